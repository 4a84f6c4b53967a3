// What the SQL stores share: the units table's columns (one list, read and written in its
// order), the columns each schema version added, and the WHERE clause of a filter. Each store
// spells its placeholders and table names its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "records/recordstore.h"

namespace tvrec {

// A column of the units table besides its id: a text or a number of the record.
struct UNIT_FIELD {
    const char* pszName;
    std::string UNIT_RECORD::*pstr;  // the text it holds, or null
    int64_t UNIT_RECORD::*pn;        // the number it holds, or null
    int nSince;                      // the schema version that added it
    bool bSaved;                     // written by Save (redone_by is the store's own)
};

// Every column, in order.
std::span<const UNIT_FIELD> UnitFields();

// "id, serial, serial_before, ..." with an optional table prefix ("u.").
std::string UnitColumns(const std::string& strPrefix = "");

// A value bound to a placeholder.
struct SQL_VALUE {
    bool bInt = false;
    std::string str;
    int64_t n = 0;
};

// Makes the placeholder of the nth value (from 1): "?3", "$3::bigint".
using SQL_MARK = std::function<std::string(int n, bool bInt)>;

// The conditions of a filter as " AND ..." (empty when none), its values added to aValues.
// bSerial: the serial number too (not for summaries).
std::string FilterConditions(const RECORD_FILTER& filter, bool bSerial,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark);

// " ORDER BY start_ms, id" (or DESC) and " LIMIT n" of a filter.
std::string FilterOrder(const RECORD_FILTER& filter);

// The error text a record closed as interrupted keeps, when it had none: which step it was in.
std::string InterruptedText(const std::string& strStep);

}  // namespace tvrec
