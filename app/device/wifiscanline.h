// How an access point of the Wi-Fi scan reads in the Wi-Fi dialog's list: its name, its
// authentication mode and the whole tab-separated line. Beside the entry parser and free of window
// code, so that the fuzz target covers both.
#pragma once

#include <cstring>
#include <string>

#include "device/deviceconfig.h"
#include "device/wifiscanentry.h"

// The authentication mode's name; a mode without a name shows its number.
inline std::wstring ScanAuthText(unsigned nAuth) {
    const char* pszName = WifiAuthName(nAuth);
    return pszName ? std::wstring(pszName, pszName + std::strlen(pszName)) : std::to_wstring(nAuth);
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
