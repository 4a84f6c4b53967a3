// What the `tvane records` commands share: their filter options (--batch, --since, --until,
// --result, with the global --station), the store opened for reading, where their output goes,
// and the warning for a password on the command line.
#pragma once

#include <ostream>
#include <string>

#include "platform/file.h"
#include "records/recordstore.h"

namespace CLI {
class App;
}

namespace tvcli {

struct RECORDS_ARGS;

// Adds --batch, --since, --until and --result to a records command (list, export, summary);
// bLimit: also --limit and --all (list).
void AddRecordsFilterOptions(CLI::App& cmd, RECORDS_ARGS& args, bool bLimit);

// The filter the options ask for; false after saying why on err.
bool RecordsFilter(const RECORDS_ARGS& args, tvrec::RECORD_FILTER& filter, std::ostream& err);

// Whether the filter selects anything but every record.
bool FilterGiven(const tvrec::RECORD_FILTER& filter);

// The store --records (or the records setting) names, opened to read: a file that is not
// there reads as no records and is not made. Null after saying why on err.
std::unique_ptr<tvrec::CRecordStore> OpenRecordsToRead(const RECORDS_ARGS& args, std::ostream& err);

// Output written as it is made: to standard output, or to a file that is put in place whole
// when it is finished (mode 0600; never a file half written).
class CRecordsOut {
public:
    // strFile: empty or "-" for out.
    CRecordsOut(std::ostream& out, const std::string& strFile) : m_out(out), m_strFile(strFile) {}
    bool ToFile() const { return !m_strFile.empty() && m_strFile != "-"; }
    // False after saying why on err (the file cannot be made).
    bool Open(std::ostream& err);
    // Passes on what str holds once it is long, or always with bNow; str is emptied then.
    bool Put(std::string& str, std::ostream& err, bool bNow = false);
    // Puts the rest and, for a file, puts the file in place.
    bool Finish(std::string& str, std::ostream& err);

private:
    std::ostream& m_out;
    std::string m_strFile;
    plat::CAtomicFile m_file;
};

// --records with a password in it: says so on err, and has the system show others the argument
// without it from now on (what other local users read in /proc/PID/cmdline). argv: the
// arguments as CCommandLine numbers them.
void GuardRecordsArgument(int argc, char** argv, const std::string& strRecords, std::ostream& err);

}  // namespace tvcli
