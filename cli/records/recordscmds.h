// tvane records: reading the production records (list, show SN, export as CSV or JSON).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "recordstore.h"

namespace tvcli {

// What the records commands are given.
struct RECORDS_ARGS {
    std::string strRecords;  // --records: where the records are (empty: the default store)
    bool bJson = false;      // --json
    std::string strSerial;   // show: the serial number
    bool bCsv = false;       // export --csv
    std::string strFile;     // export: the file to write ("-" or empty: standard output)
};

// One line per record: start, serial number, station, port, result, firmware after.
int CmdRecordsList(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);
// Every record of the serial number opt.strSerial, with its steps.
int CmdRecordsShow(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);
// Every record to opt.strFile ("-" or empty: standard output), CSV (opt.bCsv) or JSON.
int CmdRecordsExport(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);

// The records as CSV: a header, then one row per record; fields quoted where they must be, and
// a text that a spreadsheet would take for a formula starts with an apostrophe.
std::string RecordsCsv(const std::vector<UNIT_RECORD>& aRecords);

}  // namespace tvcli
