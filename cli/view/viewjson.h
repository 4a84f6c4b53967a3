// The line view's JSON answers, made from the records adapter's reads: the overview the page
// draws (stations, units under way, last units, yield, units per hour, failures, step times), a
// search by serial number and one unit's record. Every text goes out as a JSON string (bytes that
// are not UTF-8 replaced), so the page takes it as text, never as markup.
#pragma once

#include <cstdint>
#include <string>

#include "viewstore.h"

namespace tvview {

// A station is shown silent when its last sign of life is older than this.
constexpr int64_t STATION_SILENT_MS = 15000;
// How many of each station's last units the overview holds.
constexpr int64_t OVERVIEW_LAST_UNITS = 8;
// The most units under way shown per station, and the most records a search answers with.
constexpr int64_t QUERY_RUNNING_MAX = 100;
constexpr int64_t QUERY_SEARCH_MAX = 200;

struct OVERVIEW_QUERY {
    int64_t nDayStartMs = 0;  // the start of "today" where the page is (its local midnight)
    std::string strBatch;     // a chosen batch; empty: none
};

// The overview; false with strError when the store cannot be read.
bool OverviewJson(CViewStore& store, const OVERVIEW_QUERY& q, int64_t nNowMs, std::string& strOut,
                  std::string& strError);
// The records of a serial number (also as the number a unit had before), newest first.
bool SearchJson(CViewStore& store, const std::string& strSerial, std::string& strOut,
                std::string& strError);
// One record whole, as the records' JSON form has it; bFound false when there is none.
bool UnitJson(CViewStore& store, int64_t nId, std::string& strOut, bool& bFound,
              std::string& strError);

// The time of the next change of a station's state (up to silent) after nNowMs, so that the
// page is told even when the store does not change; 0 when none is due.
int64_t NextStationFlipMs(const std::vector<VIEW_STATION>& aStations, int64_t nNowMs);

}  // namespace tvview
