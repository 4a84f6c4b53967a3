// ScanWifi: let the device scan for Wi-Fi access points and fetch what it found, as the Wi-Fi
// dialog does; and the access points' forms.
#pragma once

#include <string>
#include <vector>

#include "device/wifiscanentry.h"
#include "ops/opresult.h"

namespace tvcli {

// Access-point entries of a scan, as the device sends them.
struct ACCESS_POINT {
    std::string strName;  // UTF-8
    int nChannel = 0;
    int nRssi = 0;
    int nAuth = 0;
};
// An entry as CTVaneCmd::ReadScanEntry reads it, its name in UTF-8.
ACCESS_POINT AccessPointOf(const WIFI_AP& entry);
// The mode's name without its padding ("OPEN", "WPA2 PSK", ...), or "mode N" for one without.
std::string AuthText(int nAuth);

struct SCAN_RESULT : OP_RESULT {
    int nCount = 0;                  // access points the device found
    std::vector<ACCESS_POINT> aAps;  // the first nMaxEntries of them that answered
    bool bNothingFound = false;      // the scan ran, but found nothing in the time given
};

// Starts the scan, asks for the count every 2 s until the device has found something or
// nSeconds are over (EXIT_COMM then), then fetches at most nMaxEntries entries; an entry that
// fails is left out.
SCAN_RESULT ScanWifi(const OP_TARGET& target, int nSeconds, int nMaxEntries,
                     CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
