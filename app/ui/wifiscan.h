// One access point of the device's Wi-Fi scan: the entry answer as the device sends it, and its
// line in the scan list. No window code here, so that the parser can be fuzzed on its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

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

// The authentication mode's name; a mode without a name shows its number.
inline std::wstring ScanAuthText(unsigned nAuth) {
    static constexpr const wchar_t* s_apszAuth[] = {L"OPEN        ", L"WEP         ",
                                                    L"WPA PSK     ", L"WPA2 PSK    ",
                                                    L"WPA WPA2 PSK", L"MAX"};
    return nAuth < std::size(s_apszAuth) ? s_apszAuth[nAuth] : std::to_wstring(nAuth);
}

inline std::wstring ScanSsid(const WIFI_AP& ap) {
    return DeviceTextToWide(ap.szSsid);
}

// The name padded to 32 characters, then channel, signal and mode separated by tabs; a name of
// at most 15 characters gets two tabs, so that the columns of both kinds come out near each other.
inline std::wstring ScanLine(const WIFI_AP& ap) {
    const std::size_t nLen = strnlen(ap.szSsid, CONFIG_TEXT_MAX);
    std::wstring str = ScanSsid(ap);
    if (str.size() < static_cast<std::size_t>(CONFIG_TEXT_MAX)) {
        str.append(CONFIG_TEXT_MAX - str.size(), L' ');
    }
    str += nLen <= 15 ? L"\t\t" : L"\t";
    str += std::to_wstring(ap.nChannel) + L'\t' + std::to_wstring(ap.nRssi) + L'\t' +
           ScanAuthText(ap.nAuth);
    return str;
}
