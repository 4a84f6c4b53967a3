// One access point of the device's Wi-Fi scan, the parser of the entry answer that carries it and
// the names of its authentication modes. Read the same way for the Wi-Fi dialog and the tool
// (CTVaneCmd::ReadScanEntry).
#pragma once

#include <cstring>
#include <iterator>

#include "device/deviceconfig.h"

struct WIFI_AP {
    char szSsid[CONFIG_TEXT_SIZE];  // at most 32 characters, zero-terminated
    unsigned char nChannel;
    signed char nRssi;
    unsigned char nAuth;
};

// The shortest entry answer (an empty name: its zero byte, then channel, signal and mode) and the
// longest (a name of 32 characters, which has no zero byte).
constexpr int WIFI_ENTRY_ANSWER_MIN = 1 + 3;
constexpr int WIFI_ENTRY_ANSWER_MAX = CONFIG_TEXT_MAX + 3;

// The authentication modes' names, as the Wi-Fi dialog's list shows them: 12 characters padded
// with blanks, except the last.
inline constexpr const char* g_apszWifiAuth[] = {"OPEN        ", "WEP         ", "WPA PSK     ",
                                                 "WPA2 PSK    ", "WPA WPA2 PSK", "MAX"};

// The name of authentication mode nAuth; null for a mode that has none.
constexpr const char* WifiAuthName(unsigned nAuth) {
    return nAuth < std::size(g_apszWifiAuth) ? g_apszWifiAuth[nAuth] : nullptr;
}

// The length an entry answer must have, judged by its name: the name up to its zero byte (none
// after 32 characters), then channel, signal strength and authentication mode. 0 when the
// answer ends before its name does.
inline int ScanEntryLength(const unsigned char* p, int nLen) {
    if (!p || nLen <= 0) {
        return 0;
    }
    int k = 0;
    while (k < CONFIG_TEXT_MAX && k < nLen && p[k] != 0) {
        ++k;
    }
    if (k == nLen) {
        return 0;
    }
    return (k < CONFIG_TEXT_MAX ? k + 1 : k) + 3;
}

// The network name, channel, signal strength and authentication mode. An answer that lacks
// one of its fields, or carries more than an entry holds, is not an entry: false, ap untouched.
inline bool ParseScanEntry(const unsigned char* p, int nLen, WIFI_AP& ap) {
    const int nNeed = ScanEntryLength(p, nLen);
    if (nNeed == 0 || nLen != nNeed) {
        return false;
    }
    int k = 0;
    while (k < CONFIG_TEXT_MAX && p[k] != 0) {
        ++k;
    }
    std::memcpy(ap.szSsid, p, static_cast<std::size_t>(k));
    ap.szSsid[k] = '\0';
    ap.nChannel = p[nNeed - 3];
    ap.nRssi = static_cast<signed char>(p[nNeed - 2]);
    ap.nAuth = p[nNeed - 1];
    return true;
}
