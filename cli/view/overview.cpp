// The overview, search and unit answers, written with the records library's JSON writer.
#include "overview.h"

#include <algorithm>
#include <string_view>

#include "records/jsonout.h"
#include "records/recordforms.h"
#include "stations.h"

namespace tvview {

namespace {

using tvrec::CJsonOut;
using tvrec::RECORD_FILTER;
using tvrec::UNIT_RECORD;

// Queries a record store and streams the results as JSON text, so members appear in the order the
// calls are made and each opened object or array must be closed by hand. The helpers share one
// writer and add to whatever object the caller has open. The overview goes through the stations
// first, then today's summary, hours, batch, step times and batch names; the search reuses its
// unit lines, while a single unit is written by the records library. Store failures come back
// through strError and end the answer early.
constexpr int64_t HOUR_MS = 3600 * 1000;

// Key and value are written as a pair here and in Number, so a key cannot be left without its
// value.
void Text(CJsonOut& j, const char* pszKey, const std::string& str) {
    j.Key(pszKey);
    j.String(str);
}

void Number(CJsonOut& j, const char* pszKey, int64_t n) {
    j.Key(pszKey);
    j.Int(n);
}

// Writes members only, without opening or closing an object, so the caller can put a name in front
// of them as the batch does.
void SummaryMembers(CJsonOut& j, const tvrec::RECORDS_SUMMARY& s) {
    Number(j, "units", s.nUnits);
    Number(j, "passed", s.nPassed);
    Number(j, "failed", s.nFailed);
    Number(j, "interrupted", s.nInterrupted);
    Number(j, "running", s.nRunning);
    j.Key("yield");
    // Running units do not count as ended: with 5 running and none ended the yield is null, which
    // a reader can tell from a true yield of 0.
    if (s.nPassed + s.nFailed + s.nInterrupted > 0) {
        j.Double(s.Yield());
    } else {
        j.Null();
    }
    Number(j, "first", s.nFirstMs);
    Number(j, "last", s.nLastMs);
    j.Key("units_per_hour");
    // A rate needs a span of time. With no units, or with first and last at the same moment, there
    // is none, and null goes out.
    if (s.nLastMs > s.nFirstMs) {
        j.Double(s.UnitsPerHour());
    } else {
        j.Null();
    }
    j.Key("failures");
    j.BeginArray();
    for (const tvrec::STEP_FAILURES& f : s.aFailures) {
        j.BeginObject();
        Text(j, "step", f.strStep);
        Text(j, "reason", f.strReason);
        Number(j, "units", f.nUnits);
        j.EndObject();
    }
    j.EndArray();
}

// The step a record is at, or ended at.
std::string StepOf(const UNIT_RECORD& rec) {
    // A step named by the record itself wins. The test for an empty list also guards back() below,
    // which must not be called on an empty vector; such a record gives an empty step.
    if (!rec.strStep.empty() || rec.aSteps.empty()) {
        return rec.strStep;
    }
    return rec.aSteps.back().strName;
}

// One unit in a list; the caller ends the object (to add to it).
void BeginUnitLine(CJsonOut& j, const UNIT_RECORD& rec) {
    j.BeginObject();
    Number(j, "id", rec.nId);
    Text(j, "serial", rec.strSerial);
    Text(j, "serial_before", rec.strSerialBefore);
    Text(j, "station", rec.strStation);
    Text(j, "batch", rec.strBatch);
    Text(j, "port", rec.strPort);
    Text(j, "result", rec.strResult);
    Text(j, "error", rec.strError);
    Text(j, "step", StepOf(rec));
    Number(j, "start", rec.nStartMs);
    Number(j, "end", rec.nEndMs);
    Text(j, "firmware", rec.strFirmwareAfter);
}

// Newest first together with the limit picks the latest nLimit records of one result. bSteps asks
// for their steps too, which callers want only where they count them.
RECORD_FILTER OfStation(const std::string& strStation, const char* pszResult, int64_t nLimit,
                        bool bSteps) {
    RECORD_FILTER f;
    f.strStation = strStation;
    f.strResult = pszResult;
    f.bNewestFirst = true;
    f.nLimit = nLimit;
    f.bSteps = bSteps;
    return f;
}

bool NewerFirst(const UNIT_RECORD& a, const UNIT_RECORD& b) {
    // The id settles equal start times, so the order is the same on every call: of units 41 and 42
    // started in the same millisecond, 42 comes first.
    return a.nStartMs != b.nStartMs ? a.nStartMs > b.nStartMs : a.nId > b.nId;
}

// A station's card: its heartbeat, its units under way with their progress, its last units.
bool StationMembers(CJsonOut& j, tvrec::CRecordStore& store, const VIEW_STATION& st, int64_t nNowMs,
                    std::string& strError) {
    // Each list by the index on (station, result, start): a few rows read, whatever the store
    // holds.
    std::vector<UNIT_RECORD> aRunning = store.ReadAll(
        OfStation(st.strName, tvrec::RESULT_RUNNING, QUERY_RUNNING_MAX, true), strError);
    // An empty list is a normal answer for an idle station, so only strError tells a failed read
    // from one without rows.
    if (!strError.empty()) {
        return false;
    }
    std::vector<UNIT_RECORD> aLast;
    std::size_t nStepsExpected = 0;
    // Each result is asked for the full number of last units, because the newest ones may all have
    // the same result. Up to 3 x 8 = 24 records are then merged, sorted and cut to 8.
    for (const char* psz :
         {tvrec::RESULT_PASSED, tvrec::RESULT_FAILED, tvrec::RESULT_INTERRUPTED}) {
        // Compared as string_view so that the characters decide, not the pointers. Only the passed
        // units need their steps read, for the expected count.
        const bool bPassed = std::string_view(psz) == tvrec::RESULT_PASSED;
        std::vector<UNIT_RECORD> a =
            store.ReadAll(OfStation(st.strName, psz, OVERVIEW_LAST_UNITS, bPassed), strError);
        if (!strError.empty()) {
            return false;
        }
        // Taken before the merge, while the front of the list is still the newest pass. Without a
        // pass the count stays 0, so 0 means that no expectation is known.
        if (bPassed && !a.empty()) {
            // Progress: the steps a unit has done against those of the station's last pass.
            nStepsExpected = a.front().aSteps.size();
        }
        aLast.insert(aLast.end(), a.begin(), a.end());
    }
    // The three lists are each in order but their concatenation is not, so the sort must come
    // before the cut or newer units would be dropped.
    std::sort(aLast.begin(), aLast.end(), NewerFirst);
    if (aLast.size() > static_cast<std::size_t>(OVERVIEW_LAST_UNITS)) {
        aLast.resize(static_cast<std::size_t>(OVERVIEW_LAST_UNITS));
    }

    Text(j, "name", st.strName);
    Text(j, "host", st.strHost);
    Text(j, "profile", st.strProfile);
    Text(j, "batch", st.strBatch);
    // A station without a heartbeat carries -1 as its count, so its running records are counted
    // instead; that figure stops at QUERY_RUNNING_MAX.
    Number(j, "under_way", st.bHeartbeat ? st.nUnderWay : static_cast<int64_t>(aRunning.size()));
    Number(j, "last_seen", st.nLastSeenMs);
    j.Key("heartbeat");
    j.Bool(st.bHeartbeat);
    j.Key("up");
    j.Bool(st.Up(nNowMs));
    j.Key("units_under_way");
    j.BeginArray();
    for (const UNIT_RECORD& rec : aRunning) {
        // The object is still open after this call, which lets the progress members join it. A
        // unit with 5 steps at a station whose last pass had 12 shows 5 of 12.
        BeginUnitLine(j, rec);
        Number(j, "steps_done", static_cast<int64_t>(rec.aSteps.size()));
        Number(j, "steps_expected", static_cast<int64_t>(nStepsExpected));
        j.EndObject();
    }
    j.EndArray();
    j.Key("last_units");
    j.BeginArray();
    for (const UNIT_RECORD& rec : aLast) {
        BeginUnitLine(j, rec);
        j.EndObject();
    }
    j.EndArray();
    return true;
}

}  // namespace

bool OverviewJson(tvrec::CRecordStore& store, const OVERVIEW_QUERY& q, int64_t nNowMs,
                  std::string& strOut, std::string& strError) {
    // The writer fills strOut while the queries run, so after a false return it may hold an
    // unfinished object and must not be sent.
    strOut.clear();
    std::vector<VIEW_STATION> aStations;
    if (!ReadStations(store, aStations, strError)) {
        return false;
    }
    CJsonOut j(strOut);
    j.BeginObject();
    Number(j, "now", nNowMs);
    Text(j, "store", store.Describe());
    Number(j, "silent_after_ms", STATION_SILENT_MS);
    Number(j, "day_start", q.nDayStartMs);

    j.Key("stations");
    j.BeginArray();
    for (const VIEW_STATION& st : aStations) {
        j.BeginObject();
        // Leaves the station's object and the array open on failure, as the whole text is given up
        // then.
        if (!StationMembers(j, store, st, nNowMs, strError)) {
            return false;
        }
        j.EndObject();
    }
    j.EndArray();

    RECORD_FILTER today;
    today.nSinceMs = q.nDayStartMs;
    tvrec::RECORDS_SUMMARY sumToday;
    if (!store.Summarize(today, sumToday, strError)) {
        return false;
    }
    j.Key("today");
    j.BeginObject();
    SummaryMembers(j, sumToday);
    j.EndObject();

    // Units per hour over the shift: today's hours from the first unit's (at least the last 8),
    // by the hour each unit ended in.
    int64_t nFrom = std::max(q.nDayStartMs, nNowMs - 7 * HOUR_MS);
    // A first time of 0 means no units today. An earlier first unit widens the range, but never to
    // before the start of the day.
    if (sumToday.nFirstMs > 0 && sumToday.nFirstMs < nFrom) {
        nFrom = std::max(q.nDayStartMs, sumToday.nFirstMs);
    }
    // Rounds down to a whole hour counted from the day's start, not from the epoch, so the hours
    // also fit time zones with a half-hour offset. At 10:20 the range starts from 03:20, which
    // becomes 03:00; the hours 03 to 10 are the eight wanted.
    nFrom = q.nDayStartMs + (nFrom - q.nDayStartMs) / HOUR_MS * HOUR_MS;
    std::vector<tvrec::HOUR_UNITS> aHours;
    // The range ends one millisecond past now, so that now itself lies below its end.
    if (!store.UnitsPerHour({}, nFrom, nNowMs + 1, aHours, strError)) {
        return false;
    }
    j.Key("hourly");
    j.BeginArray();
    for (const tvrec::HOUR_UNITS& h : aHours) {
        j.BeginObject();
        Number(j, "start", h.nStartMs);
        Number(j, "passed", h.nPassed);
        // Interrupted units count as failed in the hourly figures: 3 failed and 1 interrupted give
        // 4. The summaries keep them apart.
        Number(j, "failed", h.nFailed + h.nInterrupted);
        j.EndObject();
    }
    j.EndArray();

    // The chosen batch, or today: its failures and its step times.
    RECORD_FILTER scope = today;
    // The key is written ahead of the choice, so the member is present either way, as an object or
    // as null.
    j.Key("batch");
    if (!q.strBatch.empty()) {
        // Drops today's start time, so a batch that ran over several days is summed whole. The
        // step times below follow the same scope.
        scope = {};
        scope.strBatch = q.strBatch;
        tvrec::RECORDS_SUMMARY sumBatch;
        if (!store.Summarize(scope, sumBatch, strError)) {
            return false;
        }
        j.BeginObject();
        Text(j, "name", q.strBatch);
        SummaryMembers(j, sumBatch);
        j.EndObject();
    } else {
        j.Null();
    }
    std::vector<tvrec::STEP_TIMES> aTimes;
    if (!store.StepTimes(scope, aTimes, strError)) {
        return false;
    }
    j.Key("step_times");
    j.BeginArray();
    for (const tvrec::STEP_TIMES& t : aTimes) {
        j.BeginObject();
        Text(j, "step", t.strStep);
        Number(j, "count", t.nCount);
        Number(j, "median_ms", t.nMedianMs);
        Number(j, "p95_ms", t.nP95Ms);
        j.EndObject();
    }
    j.EndArray();

    const std::vector<std::string> astrBatches = store.ListBatches(strError);
    if (!strError.empty()) {
        return false;
    }
    j.Key("batches");
    j.BeginArray();
    for (const std::string& str : astrBatches) {
        j.String(str);
    }
    j.EndArray();
    j.EndObject();
    strOut += '\n';
    return true;
}

bool SearchJson(tvrec::CRecordStore& store, const std::string& strSerial, std::string& strOut,
                std::string& strError) {
    // The steps are not asked for, as a search line shows no progress; its step then comes from
    // the record's own step name.
    RECORD_FILTER f;
    f.strSerial = strSerial;
    f.bNewestFirst = true;
    f.nLimit = QUERY_SEARCH_MAX;
    f.bSteps = false;
    const std::vector<UNIT_RECORD> a = store.ReadAll(f, strError);
    if (!strError.empty()) {
        return false;
    }
    // Cleared only once the read has succeeded, so a failed search leaves the caller's text as it
    // was.
    strOut.clear();
    CJsonOut j(strOut);
    j.BeginObject();
    Text(j, "serial", strSerial);
    j.Key("units");
    j.BeginArray();
    for (const UNIT_RECORD& rec : a) {
        BeginUnitLine(j, rec);
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    strOut += '\n';
    return true;
}

bool UnitJson(tvrec::CRecordStore& store, int64_t nId, std::string& strOut, bool& bFound,
              std::string& strError) {
    RECORD_FILTER f;
    f.nId = nId;
    const std::vector<UNIT_RECORD> a = store.ReadAll(f, strError);
    // Set even when the read fails, so bFound has a meaning only after a true return.
    bFound = !a.empty();
    if (!strError.empty()) {
        return false;
    }
    // An unknown id is no error: the answer is true with bFound false and an empty strOut.
    strOut.clear();
    if (bFound) {
        tvrec::AppendRecordJson(strOut, a.front());
        strOut += '\n';
    }
    return true;
}

}  // namespace tvview
