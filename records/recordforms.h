// The records' forms for people and programs: JSON (an object per record, steps included) and
// CSV (RFC 4180, one row per record). Both are written record by record into a buffer the
// caller empties as it likes, so that any number of records streams in little memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/recordstore.h"

namespace tvrec {

// The record as a JSON object laid out as JSON arrays of records are (two spaces per level),
// nLevel levels in; its stored JSON texts (identities, configuration, identity texts) as JSON
// again.
void AppendRecordJson(std::string& str, const UNIT_RECORD& rec, int nLevel = 0);

// A JSON array of records, written one element at a time: "[", the elements, "]\n" ("[]\n"
// when there are none), as a whole array dumped with an indent of 2 would read.
class CRecordsJsonArray {
public:
    explicit CRecordsJsonArray(std::string& str) : m_str(str) {}
    void Add(const UNIT_RECORD& rec);
    void Finish();

private:
    std::string& m_str;
    bool m_bAny = false;
};

// The CSV header line, CRLF included.
const std::string& RecordsCsvHeader();
// One record's row, CRLF included.
void AppendRecordCsv(std::string& str, const UNIT_RECORD& rec);
// One cell: quoted when it holds a separator (',' or ';'), a quote or a line break; a text a
// spreadsheet would take for a formula (=, +, -, @, a tab or a carriage return first, after any
// spaces) gets an apostrophe in front.
void AppendCsvCell(std::string& str, std::string_view strCell);
// Header and rows, whole.
std::string RecordsCsv(const std::vector<UNIT_RECORD>& aRecords);

// The steps in one line: "flash ok (1.0 -> 1.4); verify failed (ap_ssid)".
std::string StepsText(const UNIT_RECORD& rec);

}  // namespace tvrec
