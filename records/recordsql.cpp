/*
 * Builds the SQL for reading and summing up records, and shapes the rows that come back; it never
 * touches a database itself. Table names come in through RECORD_TABLES and placeholders through
 * the mark function, so the builders are not tied to one database's way of writing them. Each
 * builder appends the values to bind to aValues, and a mark's number is the value's place in that
 * vector, counted from 1. The caller therefore has to run the text with exactly that vector, in
 * that order. NamesOf, InStepOrder, EmptyHours and AddUnitsOfHour then turn rows into the results
 * handed out.
 */
#include "records/recordsql.h"

#include <algorithm>

namespace tvrec {

namespace {

// Each row names a column and the member it maps to, either a text or an integer, with the other
// pointer null. The order of the rows is the order of the columns in UnitColumns, so code that
// reads by position depends on it.
const UNIT_FIELD UNIT_FIELDS[] = {
    {"serial", &UNIT_RECORD::strSerial, nullptr, 1, true},
    {"station", &UNIT_RECORD::strStation, nullptr, 1, true},
    {"port", &UNIT_RECORD::strPort, nullptr, 1, true},
    {"identity_before", &UNIT_RECORD::strIdentityBefore, nullptr, 1, true},
    {"identity_after", &UNIT_RECORD::strIdentityAfter, nullptr, 1, true},
    {"firmware_before", &UNIT_RECORD::strFirmwareBefore, nullptr, 1, true},
    {"firmware_after", &UNIT_RECORD::strFirmwareAfter, nullptr, 1, true},
    {"config", &UNIT_RECORD::strConfig, nullptr, 1, true},
    {"result", &UNIT_RECORD::strResult, nullptr, 1, true},
    {"error", &UNIT_RECORD::strError, nullptr, 1, true},
    {"start_ms", nullptr, &UNIT_RECORD::nStartMs, 1, true},
    {"end_ms", nullptr, &UNIT_RECORD::nEndMs, 1, true},
    {"serial_before", &UNIT_RECORD::strSerialBefore, nullptr, 2, true},
    {"host", &UNIT_RECORD::strHost, nullptr, 2, true},
    {"operator", &UNIT_RECORD::strOperator, nullptr, 2, true},
    {"batch", &UNIT_RECORD::strBatch, nullptr, 2, true},
    {"tvane_version", &UNIT_RECORD::strTvaneVersion, nullptr, 2, true},
    {"port_back", &UNIT_RECORD::strPortBack, nullptr, 2, true},
    {"info", &UNIT_RECORD::strInfo, nullptr, 2, true},
    {"info_long", &UNIT_RECORD::strInfoLong, nullptr, 2, true},
    {"image_size", nullptr, &UNIT_RECORD::nImageSize, 2, true},
    {"image_sha256", &UNIT_RECORD::strImageSha256, nullptr, 2, true},
    {"profile_sha256", &UNIT_RECORD::strProfileSha256, nullptr, 2, true},
    {"rework_of", nullptr, &UNIT_RECORD::nReworkOf, 2, true},
    {"redone_by", nullptr, &UNIT_RECORD::nRedoneBy, 2, false},
    {"step", &UNIT_RECORD::strStep, nullptr, 2, true},
};

}  // namespace

std::span<const UNIT_FIELD> UnitFields() {
    return UNIT_FIELDS;
}

// The id comes first and is not in UNIT_FIELDS, so field k of the table, counted from 0, is result
// column k + 1. With the prefix "u." the text starts "u.id, u.serial, u.station".
std::string UnitColumns(const std::string& strPrefix) {
    std::string str = strPrefix + "id";
    for (const UNIT_FIELD& f : UnitFields()) {
        str += ", " + strPrefix + f.pszName;
    }
    return str;
}

// Every condition starts with " AND ", so the text must follow a condition already there, such as
// WHERE 1 = 1; a filter that restricts nothing gives an empty string. Batch B7 and since 1000 give
// " AND batch = " with mark 1 and " AND start_ms >= " with mark 2. If aValues already holds
// values, the numbering goes on after them. The filter's limit and order are left to FilterOrder.
std::string FilterConditions(const RECORD_FILTER& filter, bool bSerial,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    std::string str;
    // The column name goes into the SQL as it is, so pass only literals; the value is always
    // bound. It is pushed before the mark is made, because the new size is the mark's number.
    auto Text = [&](const char* pszColumn, const std::string& strValue) {
        aValues.push_back(SQL_VALUE{false, strValue, 0});
        str += std::string(" AND ") + pszColumn + " = " +
               mark(static_cast<int>(aValues.size()), false);
    };
    if (!filter.strBatch.empty()) {
        Text("batch", filter.strBatch);
    }
    if (!filter.strStation.empty()) {
        Text("station", filter.strStation);
    }
    if (!filter.strResult.empty()) {
        Text("result", filter.strResult);
    }
    // One value is bound and its mark used twice, which needs placeholders that refer to a value
    // by number; anonymous ones would shift every value after it.
    if (bSerial && !filter.strSerial.empty()) {
        aValues.push_back(SQL_VALUE{false, filter.strSerial, 0});
        const std::string strMark = mark(static_cast<int>(aValues.size()), false);
        str += " AND (serial = " + strMark + " OR serial_before = " + strMark + ")";
    }
    // Zero means no restriction, here and for the two times below.
    if (filter.nId != 0) {
        aValues.push_back(SQL_VALUE{true, {}, filter.nId});
        str += " AND id = " + mark(static_cast<int>(aValues.size()), true);
    }
    if (filter.nSinceMs != 0) {
        aValues.push_back(SQL_VALUE{true, {}, filter.nSinceMs});
        str += " AND start_ms >= " + mark(static_cast<int>(aValues.size()), true);
    }
    // The start is included and the end is not, so the ranges 1000 to 2000 and 2000 to 3000 share
    // no record.
    if (filter.nUntilMs != 0) {
        aValues.push_back(SQL_VALUE{true, {}, filter.nUntilMs});
        str += " AND start_ms < " + mark(static_cast<int>(aValues.size()), true);
    }
    return str;
}

// The text to store for a member, with two gaps filled: an empty result becomes the running one,
// which UnitsPerHourSql leaves out, and an empty step becomes the name of the last step, if there
// is one. Other empty members stay empty.
std::string SavedText(const UNIT_RECORD& rec, std::string UNIT_RECORD::*pstr) {
    const std::string& str = rec.*pstr;
    if (!str.empty()) {
        return str;
    }
    if (pstr == &UNIT_RECORD::strResult) {
        return RESULT_RUNNING;
    }
    if (pstr == &UNIT_RECORD::strStep && !rec.aSteps.empty()) {
        return rec.aSteps.back().strName;
    }
    return str;
}

// The id settles equal start times, so the order is fixed and a limit cuts at a definite place. A
// limit of 0 or less means none.
std::string FilterOrder(const RECORD_FILTER& filter) {
    std::string str =
        filter.bNewestFirst ? " ORDER BY start_ms DESC, id DESC" : " ORDER BY start_ms, id";
    if (filter.nLimit > 0) {
        str += " LIMIT " + std::to_string(filter.nLimit);
    }
    return str;
}

namespace {

constexpr int64_t HOUR_MS = 3600 * 1000;

}  // namespace

// Gives one row per timed step: name, seq and duration d. A step with start 1000 and end 0 has not
// ended and is left out; equal start and end count as a duration of 0. The filter's serial number
// plays no part.
std::string StepDurationsSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    RECORD_FILTER units = filter;
    units.strSerial.clear();
    const std::string strUnits = FilterConditions(units, false, aValues, mark);
    // Over every record the steps alone are read; else those of the units the filter selects,
    // found through the units' indexes and then the steps' key.
    std::string str = std::string("SELECT name, seq, end_ms - start_ms AS d FROM ") + t.pszSteps +
                      " WHERE result <> 'skipped' AND start_ms > 0 AND end_ms >= start_ms";
    if (!strUnits.empty()) {
        // The conditions must stay inside this subquery, where start_ms and result are the unit's;
        // outside it they would be taken for the step's own columns.
        const std::string strIds =
            std::string("SELECT id FROM ") + t.pszUnits + " WHERE 1 = 1" + strUnits;
        // The array form is for a database that has arrays, such as PostgreSQL; IN does the same
        // elsewhere.
        str += t.bIdArray ? " AND unit_id = ANY(ARRAY(" + strIds + "))"
                          : " AND unit_id IN (" + strIds + ")";
    }
    return str;
}

// One row per step name: the lowest seq, the count, the sum, the median and the 95th percentile.
// For durations 10, 20, 30 and 40 the median is the 2nd value, 20, and the 95th percentile the
// 4th, 40, as 3.8 is rounded up.
std::string StepTimesSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                         std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    // percentile_disc(p) is the first value whose place reaches p of them: the ceil(p * n)th.
    return "WITH t AS (" + StepDurationsSql(t, filter, aValues, mark) +
           ") SELECT name, min(seq), count(*), sum(d),"
           " percentile_disc(0.5) WITHIN GROUP (ORDER BY d),"
           " percentile_disc(0.95) WITHIN GROUP (ORDER BY d) FROM t GROUP BY name";
}

// Four fixed columns come first, then one per bound in the order given. The counts are cumulative:
// durations 50, 200 and 900 with bounds 100 and 500 give 1 and 2, and the total of 3 shows that
// one lies above the last bound.
std::string StepHistogramSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                             const std::vector<int64_t>& anBoundsMs,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    std::string str = "WITH t AS (" + StepDurationsSql(t, filter, aValues, mark) +
                      ") SELECT name, min(seq), count(*), sum(d)";
    for (const int64_t nBound : anBoundsMs) {
        aValues.push_back(SQL_VALUE{true, {}, nBound});
        str += ", sum(CASE WHEN d <= " + mark(static_cast<int>(aValues.size()), true) +
               " THEN 1 ELSE 0 END)";
    }
    return str + " FROM t GROUP BY name";
}

// Counts finished units by hour and result, leaving out those another record has redone. Hours are
// counted from nFromMs, not from the full hour of a clock: with nFromMs 0, an end at 5400000 falls
// in hour 1. The range applies to the end of a unit, while the filter's own times still apply to
// its start.
std::string UnitsPerHourSql(const RECORD_TABLES& t, const RECORD_FILTER& filter, int64_t nFromMs,
                            int64_t nToMs, std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    // Runs first, so its values get the lowest numbers although its text goes last; that works
    // because marks go by number, not by place in the text.
    std::string strConditions = FilterConditions(filter, false, aValues, mark);
    aValues.push_back(SQL_VALUE{true, {}, nFromMs});
    const std::string strFrom = mark(static_cast<int>(aValues.size()), true);
    aValues.push_back(SQL_VALUE{true, {}, nToMs});
    const std::string strTo = mark(static_cast<int>(aValues.size()), true);
    // The index cannot be negative, since rows that end before nFromMs are excluded.
    return "SELECT (end_ms - " + strFrom + ") / " + std::to_string(HOUR_MS) +
           ", result, count(*) FROM " + t.pszUnits + " WHERE end_ms >= " + strFrom +
           " AND end_ms < " + strTo + " AND result <> '" + RESULT_RUNNING + "' AND redone_by = 0" +
           strConditions + " GROUP BY 1, 2";
}

// Records that another one has redone are not counted, as in UnitsPerHourSql.
std::string CountUnitsSql(const RECORD_TABLES& t) {
    return std::string("SELECT station, batch, result, count(*) FROM ") + t.pszUnits +
           " WHERE redone_by = 0 GROUP BY station, batch, result ORDER BY station, batch, result";
}

// pszColumn is pasted into the SQL, so it must be a fixed column name. With bLastStart a second
// column holds the latest start for each value, which NamesOf can sort by.
std::string DistinctSql(const RECORD_TABLES& t, const char* pszColumn, bool bLastStart) {
    // A loose index scan: the first value, then each next one above the last, one look-up each.
    const std::string strC = pszColumn;
    const std::string strU = t.pszUnits;
    // For the values A, A, C the steps give A, then C, then null, which ends the recursion and is
    // dropped by the last WHERE. An empty table gives null at once and so no rows. Without an
    // index on the column each step would read the whole table.
    return "WITH RECURSIVE v(x) AS (SELECT min(" + strC + ") FROM " + strU +
           " UNION ALL SELECT (SELECT min(" + strC + ") FROM " + strU + " WHERE " + strC +
           " > v.x) FROM v WHERE v.x IS NOT NULL) SELECT x" +
           (bLastStart ? ", (SELECT max(start_ms) FROM " + strU + " WHERE " + strC + " = v.x)"
                       : std::string()) +
           " FROM v WHERE x IS NOT NULL";
}

// Moves the names out of aRows, so the rows are not to be used afterwards. Empty names are
// dropped, and the numbers matter only for newest first.
std::vector<std::string> NamesOf(std::vector<std::pair<int64_t, std::string>>& aRows,
                                 bool bNewestFirst) {
    if (bNewestFirst) {
        // Rows with equal numbers keep the order the query gave them: (5, B), (9, A), (5, C)
        // become A, B, C.
        std::stable_sort(aRows.begin(), aRows.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    std::vector<std::string> astr;
    for (auto& [n, str] : aRows) {
        if (!str.empty()) {
            astr.push_back(std::move(str));
        }
    }
    return astr;
}

// The number with each row is its sort key, such as the lowest seq that StepTimesSql selects;
// names settle ties. The entries are moved out of aRows.
std::vector<STEP_TIMES> InStepOrder(std::vector<std::pair<int64_t, STEP_TIMES>>& aRows) {
    std::stable_sort(aRows.begin(), aRows.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.strStep < b.second.strStep;
    });
    std::vector<STEP_TIMES> aTimes;
    for (auto& [n, t] : aRows) {
        aTimes.push_back(std::move(t));
    }
    return aTimes;
}

// Entry i starts at nFromMs plus i hours, which matches the hour index of UnitsPerHourSql for the
// same nFromMs. A part of an hour at the end gets its own entry: 0 to 5400000 gives two. An end at
// or before the start gives none.
std::vector<HOUR_UNITS> EmptyHours(int64_t nFromMs, int64_t nToMs) {
    std::vector<HOUR_UNITS> aHours;
    for (int64_t n = nFromMs; n < nToMs; n += HOUR_MS) {
        aHours.push_back(HOUR_UNITS{n, 0, 0, 0});
    }
    return aHours;
}

void AddUnitsOfHour(std::vector<HOUR_UNITS>& aHours, int64_t nHour, const std::string& strResult,
                    int64_t nUnits) {
    // An index outside the prepared hours is ignored, which also keeps the cast below from
    // wrapping a negative number.
    if (nHour < 0 || nHour >= static_cast<int64_t>(aHours.size())) {
        return;
    }
    // Adds instead of assigning, because several results can fall into the same counter: whatever
    // is neither passed nor failed counts as interrupted.
    HOUR_UNITS& h = aHours[static_cast<std::size_t>(nHour)];
    (strResult == RESULT_PASSED   ? h.nPassed
     : strResult == RESULT_FAILED ? h.nFailed
                                  : h.nInterrupted) += nUnits;
}

// Call it only when the versions differ, as equal ones would get the text for an earlier version.
// strShown goes into the message unchanged, so it must be the form without a password.
std::string SchemaProblem(const std::string& strShown, int64_t nVersion, int nKnown) {
    if (nVersion > nKnown) {
        return "records " + strShown + ": written by a later tvane (schema version " +
               std::to_string(nVersion) + ", this one knows " + std::to_string(nKnown) + ")";
    }
    return "records " + strShown + ": of an earlier tvane (schema version " +
           std::to_string(nVersion) + "), which is read only once brought up to version " +
           std::to_string(nKnown) + ": run 'tvane records summary' on it once, or a station";
}

std::string InterruptedText(const std::string& strStep) {
    return strStep.empty() ? "interrupted: the station stopped"
                           : "interrupted: the station stopped during " + strStep;
}

}  // namespace tvrec
