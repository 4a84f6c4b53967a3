// The overview, search and unit answers as JSON.
#include "viewjson.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "records/unitjson.h"

namespace tvview {

namespace {

using JSON = nlohmann::ordered_json;

// Builds each answer as a JSON tree in memory and turns it into text in one last step, so strOut
// is written only after the store's reads have succeeded. The overview collects stations, today's
// summary, hours, batch, step times and batch names into one object whose members keep their order
// of insertion. The search shares its unit lines, and a single unit takes its form from the
// records code. Text is dumped compactly, with bytes that are not UTF-8 replaced, where the
// library's default would throw.
std::string Dump(const JSON& j) {
    return j.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

// Yield and rate count ended units only. With 18 passed, 1 failed, 1 interrupted and 4 running, 20
// have ended and the yield is 18 / 20 = 0.9; with none ended it is null.
JSON SummaryJson(const VIEW_SUMMARY& s) {
    const int64_t nEnded = s.nPassed + s.nFailed + s.nInterrupted;
    JSON j = {
        {"units", s.nUnits},
        {"passed", s.nPassed},
        {"failed", s.nFailed},
        {"interrupted", s.nInterrupted},
        {"running", s.nRunning},
        {"yield",
         nEnded > 0 ? JSON(static_cast<double>(s.nPassed) / static_cast<double>(nEnded)) : JSON()},
        {"first", s.nFirstMs},
        {"last", s.nLastMs}};
    // The span runs from the first to the last time, in hours: 20 ended units over 7200000 ms are
    // 2 hours, so 10 per hour. A span of 0 gives null instead of a division by zero.
    const double dHours = static_cast<double>(s.nLastMs - s.nFirstMs) / 3600000.0;
    j["units_per_hour"] = dHours > 0 ? JSON(static_cast<double>(nEnded) / dHours) : JSON();
    // Made an array from the start, since a plain JSON value without elements would go out as null
    // instead of an empty list. The other lists here do the same.
    JSON aFailures = JSON::array();
    for (const VIEW_FAILURES& f : s.aFailures) {
        aFailures.push_back({{"step", f.strStep}, {"reason", f.strReason}, {"units", f.nUnits}});
    }
    j["failures"] = aFailures;
    return j;
}

// The step a record is at: the last one it holds.
std::string StepOf(const VIEW_RECORD& rec) {
    // The test guards back(), which must not be called on an empty vector; a record without steps
    // gives an empty name.
    return rec.aSteps.empty() ? std::string() : rec.aSteps.back().strName;
}

JSON UnitLine(const VIEW_RECORD& rec) {
    return {{"id", rec.nId},
            {"serial", rec.strSerial},
            {"station", rec.strStation},
            {"port", rec.strPort},
            {"result", rec.strResult},
            {"error", rec.strError},
            {"step", StepOf(rec)},
            {"start", rec.nStartMs},
            {"end", rec.nEndMs},
            {"firmware", rec.strFirmwareAfter}};
}

}  // namespace

int64_t NextStationFlipMs(const std::vector<VIEW_STATION>& aStations, int64_t nNowMs) {
    int64_t nNext = 0;
    for (const VIEW_STATION& st : aStations) {
        const int64_t nFlip = st.nLastSeenMs + STATION_SILENT_MS;
        // Keeps the earliest flip still to come, with 0 standing for none found yet. Stations last
        // seen at 100000 and 104000 flip at 115000 and 119000: asked at 110000 the answer is
        // 115000, at 116000 it is 119000, and at 119000 it is 0.
        if (nFlip > nNowMs && (nNext == 0 || nFlip < nNext)) {
            nNext = nFlip;
        }
    }
    return nNext;
}

bool OverviewJson(CViewStore& store, const OVERVIEW_QUERY& q, int64_t nNowMs, std::string& strOut,
                  std::string& strError) {
    // Any failed read below returns before strOut is assigned, so the caller's text is then
    // unchanged.
    std::vector<VIEW_STATION> aStations;
    if (!store.Stations(aStations, strError)) {
        return false;
    }
    JSON j;
    j["now"] = nNowMs;
    j["store"] = store.Describe();
    j["silent_after_ms"] = STATION_SILENT_MS;

    JSON aSt = JSON::array();
    for (const VIEW_STATION& st : aStations) {
        // The up member turns false once the age reaches the limit: 14999 ms is still up, 15000 ms
        // is not.
        JSON s = {
            {"name", st.strName},         {"host", st.strHost},
            {"profile", st.strProfile},   {"batch", st.strBatch},
            {"under_way", st.nUnderWay},  {"last_seen", st.nLastSeenMs},
            {"heartbeat", st.bHeartbeat}, {"up", nNowMs - st.nLastSeenMs < STATION_SILENT_MS}};
        // Its units under way with their step, and progress against its last passed unit.
        VIEW_FILTER running;
        running.strStation = st.strName;
        running.strResult = "running";
        running.nLimit = QUERY_RUNNING_MAX;
        std::vector<VIEW_RECORD> aRunning;
        if (!store.Units(running, aRunning, strError)) {
            return false;
        }
        VIEW_FILTER passed;
        passed.strStation = st.strName;
        passed.strResult = "passed";
        // One passed record is enough, as only its number of steps is used.
        passed.nLimit = 1;
        std::vector<VIEW_RECORD> aPassed;
        if (!store.Units(passed, aPassed, strError)) {
            return false;
        }
        // Stays 0 for a station without a passed unit, so a reader must not divide by it
        // unchecked.
        const std::size_t nSteps = aPassed.empty() ? 0 : aPassed.front().aSteps.size();
        JSON aUnder = JSON::array();
        for (const VIEW_RECORD& rec : aRunning) {
            JSON u = UnitLine(rec);
            u["steps_done"] = rec.aSteps.size();
            u["steps_expected"] = nSteps;
            aUnder.push_back(u);
        }
        s["units_under_way"] = aUnder;
        VIEW_FILTER last;
        last.strStation = st.strName;
        last.nLimit = OVERVIEW_LAST_UNITS;
        std::vector<VIEW_RECORD> aLast;
        if (!store.Units(last, aLast, strError)) {
            return false;
        }
        JSON aLastJson = JSON::array();
        for (const VIEW_RECORD& rec : aLast) {
            // Running units are already listed under units_under_way, so they are left out here.
            if (rec.strResult != "running") {
                aLastJson.push_back(UnitLine(rec));
            }
        }
        s["last_units"] = aLastJson;
        aSt.push_back(s);
    }
    j["stations"] = aSt;

    VIEW_FILTER today;
    today.nSinceMs = q.nDayStartMs;
    VIEW_SUMMARY sumToday;
    if (!store.Summary(today, sumToday, strError)) {
        return false;
    }
    j["today"] = SummaryJson(sumToday);
    j["day_start"] = q.nDayStartMs;

    // Units per hour over the shift: today's hours from the first unit's (at least the last 8).
    constexpr int64_t HOUR_MS = 3600 * 1000;
    // Seven hours back plus the current hour make eight, unless the day began later than that.
    int64_t nFrom = std::max(q.nDayStartMs, nNowMs - 7 * HOUR_MS);
    // A first time of 0 means that there were no units today, and must not pull the range back to
    // the epoch.
    if (sumToday.nFirstMs > 0 && sumToday.nFirstMs < nFrom) {
        nFrom = sumToday.nFirstMs;
    }
    // Whole hours are counted from the day's start, so the bars line up with the page's local
    // midnight. From a start 5 h 40 min into the day the division leaves 5, and the range begins
    // at 5 h.
    nFrom = q.nDayStartMs + (nFrom - q.nDayStartMs) / HOUR_MS * HOUR_MS;
    std::vector<VIEW_HOUR> aHours;
    if (!store.Hourly(today, nFrom, nNowMs, aHours, strError)) {
        return false;
    }
    JSON aHourly = JSON::array();
    for (const VIEW_HOUR& h : aHours) {
        aHourly.push_back({{"start", h.nStartMs}, {"passed", h.nPassed}, {"failed", h.nFailed}});
    }
    j["hourly"] = aHourly;

    // The chosen batch, or today: its failures and its step times.
    VIEW_FILTER scope = today;
    if (!q.strBatch.empty()) {
        // Replaces today's filter instead of narrowing it, so the batch counts with its units of
        // earlier days; the step times below use this scope as well.
        scope = {};
        scope.strBatch = q.strBatch;
        VIEW_SUMMARY sumBatch;
        if (!store.Summary(scope, sumBatch, strError)) {
            return false;
        }
        JSON b = SummaryJson(sumBatch);
        b["name"] = q.strBatch;
        j["batch"] = b;
    } else {
        // An explicit null keeps the member present when no batch is chosen.
        j["batch"] = nullptr;
    }
    std::vector<VIEW_STEP_TIME> aTimes;
    if (!store.StepTimes(scope, aTimes, strError)) {
        return false;
    }
    JSON aTimesJson = JSON::array();
    for (const VIEW_STEP_TIME& t : aTimes) {
        aTimesJson.push_back({{"step", t.strStep},
                              {"count", t.nCount},
                              {"median_ms", t.nMedianMs},
                              {"p95_ms", t.nP95Ms}});
    }
    j["step_times"] = aTimesJson;

    std::vector<std::string> astrBatches;
    if (!store.Batches(astrBatches, strError)) {
        return false;
    }
    j["batches"] = astrBatches;
    strOut = Dump(j);
    return true;
}

bool SearchJson(CViewStore& store, const std::string& strSerial, std::string& strOut,
                std::string& strError) {
    VIEW_FILTER f;
    f.strSerial = strSerial;
    f.nLimit = QUERY_SEARCH_MAX;
    std::vector<VIEW_RECORD> a;
    if (!store.Units(f, a, strError)) {
        return false;
    }
    JSON arr = JSON::array();
    for (const VIEW_RECORD& rec : a) {
        arr.push_back(UnitLine(rec));
    }
    // A list of key and value pairs becomes an object here. The serial searched for goes back with
    // the units, so an answer without matches still names its question.
    strOut = Dump({{"serial", strSerial}, {"units", arr}});
    return true;
}

bool UnitJson(CViewStore& store, int64_t nId, std::string& strOut, bool& bFound,
              std::string& strError) {
    VIEW_RECORD rec;
    if (!store.Unit(nId, rec, bFound, strError)) {
        return false;
    }
    // An id without a record is still a true return and leaves strOut as it was, so the caller has
    // to test bFound before using the text.
    if (bFound) {
        strOut = Dump(tvcli::RecordToJson(rec));
    }
    return true;
}

}  // namespace tvview
