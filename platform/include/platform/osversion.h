// The operating-system version query the program was designed on (GetVersionExW). This platform
// reports the NT line, major version 10.
#pragma once

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// 276 bytes, as the callers expect: the service pack text is in 16-bit characters.
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

namespace plat {

// FALSE (ERROR_INVALID_PARAMETER) when the record is null or its size field is not
// sizeof(OSVERSIONINFOW); the record is then left as it was.
PLATFORM_API BOOL GetVersionExW(OSVERSIONINFOW* pInfo);

}  // namespace plat
