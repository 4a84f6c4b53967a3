/*
 * Turns the shared options of the records commands into a filter, an opened store and an output,
 * and hides a password given on the command line. Option values land in RECORDS_ARGS while
 * parsing; RecordsFilter then checks them and fills the filter. Output goes through CRecordsOut in
 * a fixed order: Open, then Put as text grows, then Finish, without which a file is never
 * committed. Failures are told on the error stream and returned as false or null.
 */
#include "records/recordsargs.h"

#include <CLI/CLI.hpp>

#include "platform/cmdline.h"
#include "records/location.h"
#include "records/recordscmds.h"
#include "records/recordtime.h"
#include "session.h"

namespace tvcli {

namespace {

// Output is passed on in pieces of about this many bytes.
constexpr std::size_t OUT_CHUNK = 64 * 1024;

}  // namespace

// The options are bound to the fields of args by reference and written during parsing, so args
// must outlive the parse.
void AddRecordsFilterOptions(CLI::App& cmd, RECORDS_ARGS& args, bool bLimit) {
    cmd.add_option("--batch", args.strBatch, "only the records of this batch (work order)");
    cmd.add_option("--since", args.strSince,
                   "only records begun at or after TIME: 2027-01-03, 2027-01-03T06:00, with "
                   "seconds, Z or an offset (+02:00; none: UTC), or a time ago: 90m, 8h, 2d");
    cmd.add_option("--until", args.strUntil, "only records begun before TIME (as --since)");
    cmd.add_option("--result", args.strResult,
                   "only records with this result: running, passed, failed, interrupted");
    if (bLimit) {
        cmd.add_option("--limit", args.nLimit,
                       "the N newest records (default: 50 on a terminal, else every one)")
            ->check(CLI::Range(1, 1000000000));
        cmd.add_flag("--all", args.bAll, "every record");
    }
}

// The filter is filled as the checks go on, so after false it may be partly set and shouldn't be
// used.
bool RecordsFilter(const RECORDS_ARGS& a, tvrec::RECORD_FILTER& filter, std::ostream& err) {
    filter.strBatch = a.strBatch;
    filter.strStation = a.strStation;
    if (!a.strResult.empty() && !tvrec::IsRecordResult(a.strResult)) {
        err << "tvane: --result " << a.strResult
            << " is not a result (running, passed, failed, interrupted)\n";
        return false;
    }
    filter.strResult = a.strResult;
    // The clock is read once so that both times count back from the same moment: --since 8h with
    // --until 2h spans exactly six hours.
    const int64_t nNow = tvrec::RecordNowMs();
    // Each row refers straight to its option text and its filter field, so a parsed time lands in
    // filter. An option not given leaves its field as the caller had it.
    const struct {
        const char* pszName;
        const std::string& strText;
        int64_t& nMs;
    } aTimes[] = {{"--since", a.strSince, filter.nSinceMs},
                  {"--until", a.strUntil, filter.nUntilMs}};
    for (const auto& t : aTimes) {
        if (!t.strText.empty() && !tvrec::ParseRecordTime(t.strText, nNow, t.nMs)) {
            err << "tvane: " << t.pszName << " " << t.strText
                << " is not a time (2027-01-03, 2027-01-03T06:00:00Z, 8h, 2d)\n";
            return false;
        }
    }
    return true;
}

bool FilterGiven(const tvrec::RECORD_FILTER& f) {
    // A time of 0 stands for no bound.
    return !f.strBatch.empty() || !f.strStation.empty() || !f.strResult.empty() ||
           f.nSinceMs != 0 || f.nUntilMs != 0;
}

std::unique_ptr<tvrec::CRecordStore> OpenRecordsToRead(const RECORDS_ARGS& args,
                                                       std::ostream& err) {
    std::string strError;
    auto p = tvrec::OpenRecordStore(args.strRecords, strError, false);
    if (!p) {
        err << "tvane: " << strError << "\n";
    }
    return p;
}

bool CRecordsOut::Open(std::ostream& err) {
    if (!ToFile()) {
        return true;
    }
    std::string strWhy;
    if (m_file.Open(m_strFile, &strWhy) != 0) {
        err << "tvane: cannot write " << m_strFile << ": " << strWhy << "\n";
        return false;
    }
    return true;
}

bool CRecordsOut::Put(std::string& str, std::ostream& err, bool bNow) {
    // Short text stays in str for the caller to add to: 65,535 bytes wait, 65,536 go out. With
    // bNow anything but empty text goes out.
    if (str.empty() || (!bNow && str.size() < OUT_CHUNK)) {
        return true;
    }
    if (!ToFile()) {
        m_out.write(str.data(), static_cast<std::streamsize>(str.size()));
        str.clear();
        return true;
    }
    std::string strWhy;
    // On failure str keeps its text; it is cleared only after a successful write.
    if (m_file.Write(str.data(), str.size(), &strWhy) != 0) {
        err << "tvane: cannot write " << m_strFile << ": " << strWhy << "\n";
        return false;
    }
    str.clear();
    return true;
}

bool CRecordsOut::Finish(std::string& str, std::ostream& err) {
    // Empty text passes through Put at once, so a file with nothing in it is still committed
    // below.
    if (!Put(str, err, true)) {
        return false;
    }
    if (!ToFile()) {
        m_out.flush();
        return true;
    }
    std::string strWhy;
    if (m_file.Commit(&strWhy) != 0) {
        err << "tvane: cannot write " << m_strFile << ": " << strWhy << "\n";
        return false;
    }
    return true;
}

void GuardRecordsArgument(int argc, char** argv, const std::string& strRecords, std::ostream& err) {
    tvrec::RECORDS_LOCATION loc;
    std::string strError;
    // Text that doesn't parse as a location is passed over silently here; strError is dropped.
    if (strRecords.empty() || !tvrec::ParseRecordsLocation(strRecords, "", loc, strError) ||
        !tvrec::LocationHasPassword(loc)) {
        return;
    }
    err << "tvane: warning: the --records connection holds a password, which other users of this "
           "machine can read while tvane starts; keep it in a password file instead: "
           "PGPASSFILE, ~/.pgpass or a service file (docs/records.md)\n";
    // From now on the system shows others the connection without its password.
    const std::string strShown = tvrec::ShownLocation(loc);
    // The value can stand as an argument of its own or be joined to the option, and each form is
    // compared whole. The joined text is built from the unmasked value, since that is what argv
    // holds. The loop runs on after a match, so a repeated argument is concealed too.
    const std::string strJoined = "--records=" + strRecords;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) {
            continue;
        }
        if (strRecords == argv[i]) {
            plat::ConcealArgument(i, strShown);
        } else if (strJoined == argv[i]) {
            plat::ConcealArgument(i, "--records=" + strShown);
        }
    }
}

}  // namespace tvcli
