// tvane records: reading the production records, one file per command (list, show, export,
// summary). Each streams: records are read through a cursor and written as they are read.
#pragma once

#include <ostream>
#include <string>

namespace tvcli {

// What the records commands are given.
struct RECORDS_ARGS {
    std::string strRecords;  // --records: where the records are (empty: the records setting)
    bool bJson = false;      // --json
    std::string strSerial;   // show: the serial number
    bool bCsv = false;       // export --csv
    std::string strFile;     // export: the file to write ("-" or empty: standard output)
    // The filter of list, export and summary (recordsargs.h).
    std::string strStation;  // --station
    std::string strBatch;    // --batch
    std::string strSince;    // --since TIME
    std::string strUntil;    // --until TIME
    std::string strResult;   // --result running|passed|failed|interrupted
    int nLimit = -1;         // list --limit N; -1: 50 on a terminal, else every record
    bool bAll = false;       // list --all
};

// One line per record, newest first: start, serial number, station, port, result, firmware
// after; the 50 newest on a terminal unless --limit N or --all.
int CmdRecordsList(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);
// Every record of the serial number opt.strSerial (also as the number a unit held before), with
// its steps.
int CmdRecordsShow(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);
// The records to opt.strFile ("-" or empty: standard output), CSV (opt.bCsv) or JSON.
int CmdRecordsExport(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);
// Units, passed, failed by step and reason, yield, first and last unit, units per hour.
int CmdRecordsSummary(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err);

}  // namespace tvcli
