// The records' times: milliseconds since the epoch, UTC, shown and read as ISO 8601 texts.
#pragma once

#include <cstdint>
#include <string>

namespace tvrec {

// Now, in milliseconds since the epoch, UTC.
int64_t RecordNowMs();

// "2027-01-03T06:10:20.123Z"; empty for 0 or less.
std::string RecordTimeText(int64_t nMs);

// A time as --since and --until take it: "2027-01-03", "2027-01-03T06:10", with seconds and
// milliseconds, a "T" or a space between date and time, and "Z" or an offset ("+02:00") after
// (none: UTC, as the records show their times); or a time before nNowMs: "90m", "8h", "2d"
// ("30s" too). False on anything else.
bool ParseRecordTime(const std::string& str, int64_t nNowMs, int64_t& nMs);

}  // namespace tvrec
