// The registry calls the stack and the program were designed on, over our own stores:
//   HKEY_CURRENT_USER   a per-user settings file (docs/settings.md), read on every access and
//                       written atomically under a lock, so two processes never lose an update;
//   HKEY_LOCAL_MACHINE  read-only views built from the port names (portnames.h):
//                       "SYSTEM\CURRENTCONTROLSET\ENUM\<bus>\<device id>\<instance>" for every
//                       known port, "HARDWARE\DEVICEMAP\SERIALCOMM" for the ports present now.
// Key names compare case-insensitively. Error codes are the Win32 ones of win32.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

namespace plat {

// Narrow calls: texts are passed through as bytes (REG_SZ data includes its terminating zero).
PLATFORM_API LONG RegOpenKeyExA(HKEY hKey, const char* pszSubKey, DWORD ulOptions, REGSAM sam,
                                PHKEY phkResult);
PLATFORM_API LONG RegCreateKeyExA(HKEY hKey, const char* pszSubKey, DWORD dwReserved,
                                  char* pszClass, DWORD dwOptions, REGSAM sam,
                                  void* pSecurityAttributes, PHKEY phkResult,
                                  DWORD* pdwDisposition);
// *pcbData in: buffer size; out: bytes stored, or the size needed with ERROR_MORE_DATA.
// pData null: only the size and type are returned.
PLATFORM_API LONG RegQueryValueExA(HKEY hKey, const char* pszValueName, DWORD* pdwReserved,
                                   DWORD* pdwType, BYTE* pData, DWORD* pcbData);
PLATFORM_API LONG RegSetValueExA(HKEY hKey, const char* pszValueName, DWORD dwReserved,
                                 DWORD dwType, const BYTE* pData, DWORD cbData);
PLATFORM_API LONG RegCloseKey(HKEY hKey);
// Not a Win32 call: a number that stays the same while what the open key hKey shows does (the
// port views below HKEY_LOCAL_MACHINE are snapshots, each with its own number), so that a
// caller may keep what it read of it; 0 where the store cannot tell, and then every read must
// look again.
PLATFORM_API std::uint64_t RegKeyVersion(HKEY hKey);
// Deletes a key that has no subkeys (Win32 RegDeleteKeyA).
PLATFORM_API LONG RegDeleteKeyA(HKEY hKey, const char* pszSubKey);

// Wide calls: names and REG_SZ data are wchar_t (converted from the store's UTF-8).
PLATFORM_API LONG RegOpenKeyExW(HKEY hKey, const wchar_t* pszSubKey, DWORD ulOptions, REGSAM sam,
                                PHKEY phkResult);
// *pcchName in: buffer size in characters with the zero; out: characters without it.
// Too short: ERROR_MORE_DATA and *pcchName the size needed with the zero.
PLATFORM_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* pszName, DWORD* pcchName,
                                DWORD* pdwReserved, wchar_t* pszClass, DWORD* pcchClass,
                                void* pftLastWriteTime);
// Name as for RegEnumKeyExW; data as for RegQueryValueExA (bytes). ERROR_NO_MORE_ITEMS at the end.
PLATFORM_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, wchar_t* pszValueName,
                                DWORD* pcchValueName, DWORD* pdwReserved, DWORD* pdwType,
                                BYTE* pData, DWORD* pcbData);
PLATFORM_API LONG RegQueryValueExW(HKEY hKey, const wchar_t* pszValueName, DWORD* pdwReserved,
                                   DWORD* pdwType, BYTE* pData, DWORD* pcbData);

// Where HKEY_CURRENT_USER lives now: $YDSTACK_SETTINGS, else $XDG_CONFIG_HOME/ydstack/settings.ini,
// else ~/.config/ydstack/settings.ini. Read on every call.
PLATFORM_API std::string SettingsFilePath();
// Inside the library: changes whenever the settings file's kept contents do; 0 while none are
// kept (the file changed a moment ago, or the in-memory registry is installed).
std::uint64_t SettingsGeneration();

// Why the last access could not use the settings file, with its path ("the settings file
// /x/settings.ini is not used: is a FIFO, not a regular file"); empty when it could. A file that
// cannot be read is also told on standard error, once per reason and process.
PLATFORM_API std::string SettingsStoreProblem();

// Holds the settings-store lock (an flock on "<settings file>.lock" and a process-wide mutex)
// so that a read-modify-write of several values is atomic against other threads and
// processes. Nests; every single write takes it by itself. The settings file is written once,
// when the outermost transaction ends (or at Commit): other threads and processes see all of
// its changes or none, the thread that holds it sees them as it makes them.
class PLATFORM_API CSettingsTransaction {
public:
    CSettingsTransaction();
    // Writes what is not yet written; a failure is told by SettingsStoreProblem().
    ~CSettingsTransaction();
    // Writes the changes made so far: ERROR_SUCCESS, or ERROR_ACCESS_DENIED when the file could
    // not be written (the changes are then lost, and SettingsStoreProblem() says why).
    LONG Commit();
    CSettingsTransaction(const CSettingsTransaction&) = delete;
    CSettingsTransaction& operator=(const CSettingsTransaction&) = delete;
};

}  // namespace plat
