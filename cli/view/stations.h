// The stations of the line as the view shows them: every heartbeat row (a station writes one
// while it runs), and the stations the records name that never wrote one (tvane --record, a
// station of an earlier tvane), known by their records only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/recordstore.h"

namespace tvview {

// A station is shown silent when its last sign of life is older than this.
constexpr int64_t STATION_SILENT_MS = 15000;

struct VIEW_STATION {
    std::string strName;
    std::string strHost;
    std::string strProfile;
    std::string strBatch;
    int64_t nUnderWay = 0;    // as its heartbeat says; -1 when it has none
    int64_t nLastSeenMs = 0;  // its heartbeat's time, or its last record activity
    bool bHeartbeat = false;  // false: known from its records only

    bool Up(int64_t nNowMs) const { return nNowMs - nLastSeenMs < STATION_SILENT_MS; }
};

// Every station, by name; false with strError when the store cannot be read.
bool ReadStations(tvrec::CRecordStore& store, std::vector<VIEW_STATION>& aStations,
                  std::string& strError);

// When a station's state next changes (up to silent) after nNowMs, so that the page is told
// even when the store does not change; 0 when none is due.
int64_t NextStationFlipMs(const std::vector<VIEW_STATION>& aStations, int64_t nNowMs);

// The last moment a record shows: its start, its end, its steps'.
int64_t LastActivityMs(const tvrec::UNIT_RECORD& rec);

}  // namespace tvview
