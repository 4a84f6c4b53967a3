// Reading the stations: heartbeat rows, then the record-only ones by their newest record.
#include "stations.h"

#include <algorithm>

namespace tvview {

// Builds one sorted station list from two sources, heartbeat rows and the station names found in
// records, and works out when a station next falls silent. Heartbeats are read first so that they
// take precedence. For a name without one, the newest record's latest time, over its start, end
// and steps, stands in as the last sign of life.
int64_t LastActivityMs(const tvrec::UNIT_RECORD& rec) {
    int64_t n = std::max(rec.nStartMs, rec.nEndMs);
    for (const tvrec::UNIT_STEP& step : rec.aSteps) {
        n = std::max({n, step.nStartMs, step.nEndMs});
    }
    return n;
}

bool ReadStations(tvrec::CRecordStore& store, std::vector<VIEW_STATION>& aStations,
                  std::string& strError) {
    aStations.clear();
    const std::vector<tvrec::STATION_HEARTBEAT> aBeats = store.ListStations(strError);
    if (!strError.empty()) {
        return false;
    }
    for (const tvrec::STATION_HEARTBEAT& b : aBeats) {
        aStations.push_back(
            {b.strName, b.strHost, b.strProfile, b.strBatch, b.nUnderWay, b.nLastSeenMs, true});
    }
    const std::vector<std::string> astrNamed = store.ListRecordStations(strError);
    if (!strError.empty()) {
        return false;
    }
    for (const std::string& strName : astrNamed) {
        // A name already listed is skipped, so a station with both sources appears once, with its
        // heartbeat's data.
        if (std::any_of(aStations.begin(), aStations.end(),
                        [&](const VIEW_STATION& st) { return st.strName == strName; })) {
            continue;
        }
        // No heartbeat: its newest record says when it was last seen at work.
        tvrec::RECORD_FILTER newest;
        newest.strStation = strName;
        newest.bNewestFirst = true;
        newest.nLimit = 1;
        const std::vector<tvrec::UNIT_RECORD> a = store.ReadAll(newest, strError);
        if (!strError.empty()) {
            return false;
        }
        VIEW_STATION st;
        st.strName = strName;
        st.nUnderWay = -1;
        // With no record to go by, 0 makes the station count as long silent.
        st.nLastSeenMs = a.empty() ? 0 : LastActivityMs(a.front());
        aStations.push_back(std::move(st));
    }
    std::sort(aStations.begin(), aStations.end(),
              [](const VIEW_STATION& a, const VIEW_STATION& b) { return a.strName < b.strName; });
    return true;
}

int64_t NextStationFlipMs(const std::vector<VIEW_STATION>& aStations, int64_t nNowMs) {
    int64_t nNext = 0;
    for (const VIEW_STATION& st : aStations) {
        const int64_t nFlip = st.nLastSeenMs + STATION_SILENT_MS;
        // A flip due exactly now has already happened, since Up needs an age below the limit: last
        // seen at 100000, a station is silent from 115000 on.
        if (nFlip > nNowMs && (nNext == 0 || nFlip < nNext)) {
            nNext = nFlip;
        }
    }
    return nNext;
}

}  // namespace tvview
