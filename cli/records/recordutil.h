// Small pieces both record stores share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "recordstore.h"

namespace tvcli {

// Milliseconds since the epoch, UTC.
inline int64_t RecordNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The serial number's text of a number of a range: prefix then the decimal number ("TV1000").
inline std::string RangeSerialText(const SERIAL_RANGE& range, int64_t n) {
    return range.strPrefix + std::to_string(n);
}

// Why a range cannot be drawn from; empty when it can.
inline std::string RangeProblem(const SERIAL_RANGE& range) {
    if (range.nFirst < 0 || range.nLast < range.nFirst) {
        return "the serial number range " + std::to_string(range.nFirst) + ".." +
               std::to_string(range.nLast) + " is empty or negative";
    }
    return {};
}

}  // namespace tvcli
