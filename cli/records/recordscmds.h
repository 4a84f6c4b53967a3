// tvane records: reading the production records, one file per command (list, show, export,
// summary). Each streams: records are read through a cursor and written as they are read.
#pragma once

#include <ostream>

namespace tvcli {

struct OPTIONS;

// One line per record, newest first: start, serial number, station, port, result, firmware
// after; the 50 newest on a terminal unless --limit N or --all.
int CmdRecordsList(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// Every record of the serial number opt.strValue (also as the number a unit held before), with
// its steps.
int CmdRecordsShow(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// The records to opt.strFile ("-" or empty: standard output), CSV (opt.bCsv) or JSON.
int CmdRecordsExport(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// Units, passed, failed by step and reason, yield, first and last unit, units per hour.
int CmdRecordsSummary(const OPTIONS& opt, std::ostream& out, std::ostream& err);

}  // namespace tvcli
