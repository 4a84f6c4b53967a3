// Handing out serial numbers from a range, as every store does it: the text of a number, and
// the lowest number of a range not taken yet, found by counts over an index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/recordstore.h"

namespace tvrec {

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

// The lowest number of [nFrom, nLast] not taken yet. count(a, b, nCount, nMax) tells how many
// numbers of [a, b] are taken and the highest of them (false on a failure, which makes bOk
// false). Numbers are taken lowest first, so the taken ones are mostly one block from nFrom:
// one count finds the next then; a gap (ranges that overlap, numbers passed over) is found by
// halving, a few counts more. Each count is a range of one index, never a scan of the table.
template <class COUNT>
std::optional<int64_t> LowestFree(int64_t nFrom, int64_t nLast, COUNT count, bool& bOk) {
    bOk = true;
    int64_t nCount = 0;
    int64_t nMax = 0;
    if (!count(nFrom, nLast, nCount, nMax)) {
        bOk = false;
        return std::nullopt;
    }
    if (nCount == 0) {
        return nFrom;
    }
    if (nCount == nLast - nFrom + 1) {
        return std::nullopt;  // all taken
    }
    if (nCount == nMax - nFrom + 1) {
        return nMax + 1;  // one block from nFrom
    }
    // A free number lies in [nLo, nHi]: halve until one is left.
    int64_t nLo = nFrom;
    int64_t nHi = nMax;
    while (nLo < nHi) {
        const int64_t nMid = nLo + (nHi - nLo) / 2;
        if (!count(nLo, nMid, nCount, nMax)) {
            bOk = false;
            return std::nullopt;
        }
        if (nCount < nMid - nLo + 1) {
            nHi = nMid;
        } else {
            nLo = nMid + 1;
        }
    }
    return nLo;
}

}  // namespace tvrec
