// tvane records: reading the production records (list, show SN, export as CSV or JSON).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "recordstore.h"
#include "tvanecmds.h"

namespace tvcli {

// One line per record: start, serial number, station, port, result, firmware after.
int CmdRecordsList(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// Every record of the serial number opt.strValue, with its steps.
int CmdRecordsShow(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// Every record to opt.strFile ("-" or empty: standard output), CSV (opt.bCsv) or JSON.
int CmdRecordsExport(const OPTIONS& opt, std::ostream& out, std::ostream& err);

// The records as CSV: a header, then one row per record; fields quoted where they must be, and
// a text that a spreadsheet would take for a formula starts with an apostrophe.
std::string RecordsCsv(const std::vector<UNIT_RECORD>& aRecords);

}  // namespace tvcli
