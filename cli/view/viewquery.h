// The query parameters the line view's routes take, read into a filter with every value checked
// and bounded: an unknown parameter, a number out of range or an over-long text is refused with
// a message (a 400 answer), never passed on to the store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/recordstore.h"

namespace tvview {

using QUERY_PARAMS = std::vector<std::pair<std::string, std::string>>;

// The longest text a filter takes (a batch, a station's name, a serial number).
constexpr std::size_t QUERY_TEXT_MAX = 128;
// The most records one list answer holds.
constexpr int64_t QUERY_LIMIT_MAX = 1000;

struct VIEW_QUERY {
    tvrec::RECORD_FILTER filter;
    std::string strFormat;  // downloads: "csv" or "json"
};

// The parameters a route allows, by name: batch, station, result, serial, since, until, limit,
// format. False with strError ("unknown parameter \"x\"", "since: not a time") otherwise. A
// parameter given twice is refused too: which one counts would be a guess.
bool ParseViewQuery(const QUERY_PARAMS& aParams, const std::vector<std::string>& astrAllowed,
                    VIEW_QUERY& query, std::string& strError);

// A record's id from a path segment: decimal, 1 to 2^53 (a number the page's JavaScript keeps
// exactly); false otherwise.
bool ParseRecordId(const std::string& str, int64_t& nId);

}  // namespace tvview
