// One access point of the device's Wi-Fi scan, as its entry answer carries it. Read the same way
// by the Wi-Fi dialog and the tool.
#pragma once

#include <algorithm>
#include <cstring>

#include "device/deviceconfig.h"

struct WIFI_AP {
    char szSsid[CONFIG_TEXT_SIZE];  // at most 32 characters, zero-terminated
    unsigned char nChannel;
    signed char nRssi;
    unsigned char nAuth;
};

// Entry answers are read up to this length; the longest real one is 36 bytes.
constexpr int WIFI_ENTRY_ANSWER_MAX = 64;

// The network name up to its zero byte (none after 32 characters), then channel, signal strength
// and authentication mode. The answer's length is not checked: bytes it did not carry read as 0.
inline void ParseScanEntry(const unsigned char* p, int nLen, WIFI_AP& ap) {
    unsigned char ab[WIFI_ENTRY_ANSWER_MAX] = {};
    if (p && nLen > 0) {
        std::memcpy(ab, p, static_cast<std::size_t>(std::min(nLen, WIFI_ENTRY_ANSWER_MAX)));
    }
    std::size_t k = 0;
    while (k < static_cast<std::size_t>(CONFIG_TEXT_MAX) && ab[k] != 0) {
        ++k;
    }
    std::memcpy(ap.szSsid, ab, k);
    ap.szSsid[k] = '\0';
    const std::size_t nPos = k < static_cast<std::size_t>(CONFIG_TEXT_MAX) ? k + 1 : k;
    ap.nChannel = ab[nPos];
    ap.nRssi = static_cast<signed char>(ab[nPos + 1]);
    ap.nAuth = ab[nPos + 2];
}
