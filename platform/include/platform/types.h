// The platform's own vocabulary: the Win32-style types, values and error codes its interfaces
// (and the stack's above it) are written in, and the serial device handle and error kinds of
// platform/serial.h. Self-contained: a program that includes the library's headers needs nothing
// else.
#pragma once

#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error codes (winerror.h values).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_OLD_WIN_VERSION = 1150;
constexpr LONG ERROR_RETRY = 1237;
constexpr LONG ERROR_CONTINUE = 1246;

// Message box styles and answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Window messages.
constexpr UINT WM_USER = 0x0400;

namespace plat {

// One open serial device (platform/serial.h opens and uses it).
struct SERIAL_DEVICE;
using HSERIAL = SERIAL_DEVICE*;

// Why a serial call failed.
enum SERIAL_ERR {
    SERIAL_ERR_NONE = 0,
    SERIAL_ERR_NO_DEVICE,      // no such port or device (ENOENT, ENODEV, ENXIO, unknown COMn)
    SERIAL_ERR_ACCESS_DENIED,  // EACCES/EPERM: usually not in the dialout group
    SERIAL_ERR_BUSY,           // EBUSY/EWOULDBLOCK on the lock: another program holds the port
    SERIAL_ERR_SETTING,        // the driver refused a line setting (e.g. an odd rate)
    SERIAL_ERR_IO,             // read, write or ioctl failure
    SERIAL_ERR_INVALID,        // bad handle or argument
    SERIAL_ERR_NOT_SERIAL,     // the path is there but is no serial device (a file, /dev/null)
};

}  // namespace plat
