// <windows.h> for the Windows back end. The library's own DWORD and LONG (fixed 32-bit types)
// differ from the system's (unsigned long, long), so the system's are renamed W32_DWORD and
// W32_LONG here, and so are the few others the platform headers spell their own way. Include it
// after every platform header: the system's ERROR_*, MB_* and ID* macros then only shadow constants
// of the same value.
#pragma once

#include "platform/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#define DWORD W32_DWORD
#define LONG W32_LONG
#define REGSAM W32_REGSAM
#define OSVERSIONINFOW W32_OSVERSIONINFOW
#define PHKEY W32_PHKEY
// Winsock before windows.h, or the old winsock.h comes in with it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#undef DWORD
#undef LONG
#undef REGSAM
#undef OSVERSIONINFOW
#undef PHKEY
