// ScanWifi: the scan request, the count polled until there is one, then the entries.
#include "ops/wifiscan.h"

#include <algorithm>

#include "device/commands.h"
#include "ops/opreport.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "session.h"

namespace tvcli {

namespace {

constexpr int SCAN_POLL_MS = 2000;
// How long the count asked for at the scan's deadline may take to come.
constexpr int SCAN_LAST_ANSWER_MS = 150;

}  // namespace

ACCESS_POINT AccessPointOf(const WIFI_AP& entry) {
    ACCESS_POINT ap;
    ap.strName = plat::Cp1252ToUtf8(entry.szSsid);
    ap.nChannel = entry.nChannel;
    ap.nRssi = entry.nRssi;
    ap.nAuth = entry.nAuth;
    return ap;
}

std::string AuthText(int nAuth) {
    const char* pszName = nAuth >= 0 ? WifiAuthName(static_cast<unsigned>(nAuth)) : nullptr;
    if (!pszName) {
        return "mode " + std::to_string(nAuth);
    }
    std::string str = pszName;
    str.erase(str.find_last_not_of(' ') + 1);
    return str;
}

SCAN_RESULT ScanWifi(const OP_TARGET& target, int nSeconds, int nMaxEntries,
                     CVOpObserver* pObserver) {
    SCAN_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    report.Observer().StepStart(OS_SCAN);
    if (!report.Request(s.m_cmd, s.m_cmd.ScanWifi(), OS_SCAN, "the Wi-Fi scan")) {
        return r;
    }
    // As the Wi-Fi dialog: ask for the count every 2 s until the device has found something.
    // The last pause is cut to the time left, and the count requests end shortly after it.
    const std::int64_t nDeadline = plat::ClockMs() + std::int64_t(nSeconds) * 1000;
    s.m_cmd.SetDeadline(nDeadline + SCAN_LAST_ANSWER_MS);
    while (r.nCount == 0) {
        const std::int64_t nLeft = std::max<std::int64_t>(nDeadline - plat::ClockMs(), 0);
        if (plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(SCAN_POLL_MS, nLeft)))) {
            report.Fail(EXIT_INTERRUPTED, "interrupted");
            return r;
        }
        s.m_cmd.ReadScanCount(r.nCount);
        if (r.nCount == 0 && plat::ClockMs() >= nDeadline) {
            r.bNothingFound = true;
            report.Fail(
                EXIT_COMM,
                "the device found no access point within " + std::to_string(nSeconds) + " s",
                "the Wi-Fi scan");
            return r;
        }
    }
    s.m_cmd.SetDeadline(0);
    const int nTake = std::min(r.nCount, nMaxEntries);
    for (int i = 0; i < nTake; ++i) {
        WIFI_AP entry{};
        if (s.m_cmd.ReadScanEntry(i, entry) == CR_OK) {
            r.aAps.push_back(AccessPointOf(entry));
        }  // an entry that fails is left out, as in the dialog
    }
    return r;
}

}  // namespace tvcli
