// What the SQL stores share: the units table's columns (one list, read and written in its
// order), the columns each schema version added, and the WHERE clause of a filter. Each store
// spells its placeholders and table names its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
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

// The text a store keeps for a text field of rec: as given, but for a result not given (running)
// and a step not given (the last of the record's steps: the one it reached), so that summaries
// by step count a unit whose writer left the field empty.
std::string SavedText(const UNIT_RECORD& rec, std::string UNIT_RECORD::*pstr);

// " ORDER BY start_ms, id" (or DESC) and " LIMIT n" of a filter.
std::string FilterOrder(const RECORD_FILTER& filter);

// The tables of a store's schema, by their names there, and how its SQL is spoken.
struct RECORD_TABLES {
    const char* pszUnits;  // "units", "tvane_units"
    const char* pszSteps;
    // The units a filter selects given as an array (PostgreSQL), so that the planner looks their
    // steps up by key instead of reading every step to join them.
    bool bIdArray;
};

// The queries a view of the line makes, the same for every SQL store. Each one's rows, in order:
// StepDurationsSql: step name, its place among its unit's steps, how long it took (ms), for
// each step that ran and ended (a store works the figures out with CStepFigures).
std::string StepDurationsSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark);
// StepTimesSql, for a store with ordered-set aggregates (PostgreSQL's percentile_disc, which is
// the nearest rank): step name, its first place among a unit's steps, count, sum, median, 95th
// percentile (milliseconds).
std::string StepTimesSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                         std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark);
// StepHistogramSql: step name, its first place, count, sum, then a count per bound.
std::string StepHistogramSql(const RECORD_TABLES& t, const RECORD_FILTER& filter,
                             const std::vector<int64_t>& anBoundsMs,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark);
// UnitsPerHourSql: the hour (0 from nFromMs), result, units.
std::string UnitsPerHourSql(const RECORD_TABLES& t, const RECORD_FILTER& filter, int64_t nFromMs,
                            int64_t nToMs, std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark);
// CountUnitsSql: station, batch, result, units.
std::string CountUnitsSql(const RECORD_TABLES& t);
// DistinctSql: each value of a column of the units (an index's first), in order, found one
// index look-up each rather than by reading every record; with bLastStart each one's newest
// start too.
std::string DistinctSql(const RECORD_TABLES& t, const char* pszColumn, bool bLastStart);

// The values of DistinctSql's rows (with their newest start), the empty one left out: by name,
// or the one begun last first.
std::vector<std::string> NamesOf(std::vector<std::pair<int64_t, std::string>>& aRows,
                                 bool bNewestFirst);

// The steps of StepTimesSql's or StepHistogramSql's rows, each with its first place, in the
// order units go through them.
std::vector<STEP_TIMES> InStepOrder(std::vector<std::pair<int64_t, STEP_TIMES>>& aRows);

// Gathers the rows of UnitsPerHourSql into one element per hour.
void AddUnitsOfHour(std::vector<HOUR_UNITS>& aHours, int64_t nHour, const std::string& strResult,
                    int64_t nUnits);
std::vector<HOUR_UNITS> EmptyHours(int64_t nFromMs, int64_t nToMs);

// Why a store of schema version nVersion is not read by a tvane that knows nKnown without
// changing it: one of a later tvane, or one that must be brought up to date first.
std::string SchemaProblem(const std::string& strShown, int64_t nVersion, int nKnown);

// The error text a record closed as interrupted keeps, when it had none: which step it was in.
std::string InterruptedText(const std::string& strStep);

}  // namespace tvrec
