/*
 * Answers the version query with fixed numbers, 10.0 build 19045, unless an override is active,
 * which can replace them or make the query fail. Setter and query hold the same mutex, so a query
 * never sees half of an override.
 */
#include "platform/osversion.h"

#include <cstring>
#include <mutex>

#include "platform/testhooks.h"
#include "platform/thread.h"

namespace plat {

namespace {

struct OVERRIDE {
    std::mutex mutex;
    bool bActive = false;
    bool bResult = true;
    DWORD dwPlatformId = VER_PLATFORM_WIN32_NT;
    DWORD dwMajor = 10;
    DWORD dwMinor = 0;
};

OVERRIDE& Override() {
    static OVERRIDE o;
    return o;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* pInfo) {
    // The caller must fill in the size beforehand; a mismatch is refused with nothing written.
    if (pInfo == nullptr || pInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Collected in locals first, so a failing override leaves *pInfo untouched.
    DWORD dwPlatformId = VER_PLATFORM_WIN32_NT;
    DWORD dwMajor = 10;
    DWORD dwMinor = 0;
    DWORD dwBuild = 19045;
    {
        OVERRIDE& o = Override();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.bActive) {
            if (!o.bResult) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            dwPlatformId = o.dwPlatformId;
            dwMajor = o.dwMajor;
            dwMinor = o.dwMinor;
            // An override carries no build number, so 0 is reported.
            dwBuild = 0;
        }
    }
    pInfo->dwMajorVersion = dwMajor;
    pInfo->dwMinorVersion = dwMinor;
    pInfo->dwBuildNumber = dwBuild;
    pInfo->dwPlatformId = dwPlatformId;
    std::memset(pInfo->szCSDVersion, 0, sizeof(pInfo->szCSDVersion));
    return TRUE;
}

void SetOsVersionOverride(BOOL bActive, BOOL bResult, DWORD dwPlatformId, DWORD dwMajor,
                          DWORD dwMinor) {
    OVERRIDE& o = Override();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.bActive = bActive != FALSE;
    o.bResult = bResult != FALSE;
    o.dwPlatformId = dwPlatformId;
    o.dwMajor = dwMajor;
    o.dwMinor = dwMinor;
}

}  // namespace plat
