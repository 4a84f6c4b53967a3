// The line view's JSON answers, each made of a few indexed queries of the records library: the
// overview the page draws (stations, units under way, last units, yield, units per hour,
// failures, step times, the batches), a search by serial number and one unit's record. Every
// text goes out as a JSON string (bytes that are not UTF-8 replaced), so the page takes it as
// text, never as markup.
#pragma once

#include <cstdint>
#include <string>

#include "records/recordstore.h"

namespace tvview {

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
bool OverviewJson(tvrec::CRecordStore& store, const OVERVIEW_QUERY& q, int64_t nNowMs,
                  std::string& strOut, std::string& strError);
// The records of a serial number (also as the number a unit had before), newest first.
bool SearchJson(tvrec::CRecordStore& store, const std::string& strSerial, std::string& strOut,
                std::string& strError);
// One record whole, as the records' JSON form has it; bFound false when there is none.
bool UnitJson(tvrec::CRecordStore& store, int64_t nId, std::string& strOut, bool& bFound,
              std::string& strError);

}  // namespace tvview
