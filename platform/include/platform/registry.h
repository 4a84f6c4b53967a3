// The registry calls the stack and the program were designed on, over our own stores:
//   HKEY_CURRENT_USER   a per-user settings file (docs/settings.md), read on every access and
//                       written atomically under a lock, so two processes never lose an update;
//   HKEY_LOCAL_MACHINE  read-only views built from the port names (portnames.h):
//                       "SYSTEM\CURRENTCONTROLSET\ENUM\<bus>\<device id>\<instance>" for every
//                       known port, "HARDWARE\DEVICEMAP\SERIALCOMM" for the ports present now.
// Key names compare case-insensitively. Error codes are the Win32 ones of win32.h.
// CMemoryRegistry replaces both stores for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "ydstack/export.h"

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
YDSTACK_API LONG RegOpenKeyExA(HKEY hKey, const char* pszSubKey, DWORD ulOptions, REGSAM sam,
                               PHKEY phkResult);
YDSTACK_API LONG RegCreateKeyExA(HKEY hKey, const char* pszSubKey, DWORD dwReserved, char* pszClass,
                                 DWORD dwOptions, REGSAM sam, void* pSecurityAttributes,
                                 PHKEY phkResult, DWORD* pdwDisposition);
// *pcbData in: buffer size; out: bytes stored, or the size needed with ERROR_MORE_DATA.
// pData null: only the size and type are returned.
YDSTACK_API LONG RegQueryValueExA(HKEY hKey, const char* pszValueName, DWORD* pdwReserved,
                                  DWORD* pdwType, BYTE* pData, DWORD* pcbData);
YDSTACK_API LONG RegSetValueExA(HKEY hKey, const char* pszValueName, DWORD dwReserved, DWORD dwType,
                                const BYTE* pData, DWORD cbData);
YDSTACK_API LONG RegCloseKey(HKEY hKey);
// Deletes a key that has no subkeys (Win32 RegDeleteKeyA).
YDSTACK_API LONG RegDeleteKeyA(HKEY hKey, const char* pszSubKey);

// Wide calls: names and REG_SZ data are wchar_t (converted from the store's UTF-8).
YDSTACK_API LONG RegOpenKeyExW(HKEY hKey, const wchar_t* pszSubKey, DWORD ulOptions, REGSAM sam,
                               PHKEY phkResult);
// *pcchName in: buffer size in characters with the zero; out: characters without it.
// Too short: ERROR_MORE_DATA and *pcchName the size needed with the zero.
YDSTACK_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* pszName, DWORD* pcchName,
                               DWORD* pdwReserved, wchar_t* pszClass, DWORD* pcchClass,
                               void* pftLastWriteTime);
// Name as for RegEnumKeyExW; data as for RegQueryValueExA (bytes). ERROR_NO_MORE_ITEMS at the end.
YDSTACK_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, wchar_t* pszValueName,
                               DWORD* pcchValueName, DWORD* pdwReserved, DWORD* pdwType,
                               BYTE* pData, DWORD* pcbData);
YDSTACK_API LONG RegQueryValueExW(HKEY hKey, const wchar_t* pszValueName, DWORD* pdwReserved,
                                  DWORD* pdwType, BYTE* pData, DWORD* pcbData);

// Where HKEY_CURRENT_USER lives now: $YDSTACK_SETTINGS, else $XDG_CONFIG_HOME/ydstack/settings.ini,
// else ~/.config/ydstack/settings.ini. Read on every call.
YDSTACK_API std::string SettingsFilePath();
// Inside the library: changes whenever the settings file's kept contents do; 0 while none are
// kept (the file changed a moment ago, or the in-memory registry is installed).
std::uint64_t SettingsGeneration();

// Holds the settings-store lock (an flock on "<settings file>.lock" and a process-wide mutex)
// so that a read-modify-write of several values is atomic against other threads and
// processes. Nests; every single write takes it by itself.
class YDSTACK_API CSettingsTransaction {
public:
    CSettingsTransaction();
    ~CSettingsTransaction();
    CSettingsTransaction(const CSettingsTransaction&) = delete;
    CSettingsTransaction& operator=(const CSettingsTransaction&) = delete;
};

// A registry held in memory, for tests. Install() puts it in place of both stores (the
// settings file and the port views) for the whole process; Uninstall() or the destructor
// restores them. Keys opened while it was installed keep referring to it.
// Paths are backslash-separated and relative to the root; missing keys are created.
//
//   plat::CMemoryRegistry reg;
//   reg.SetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\ENUM\\USB\\VID\\1", "CLASS",
//   "Ports"); reg.FailOpen(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\ENUM\\ACPI");  //
//   ERROR_ACCESS_DENIED reg.Install();
class YDSTACK_API CMemoryRegistry {
public:
    CMemoryRegistry();
    ~CMemoryRegistry();
    CMemoryRegistry(const CMemoryRegistry&) = delete;
    CMemoryRegistry& operator=(const CMemoryRegistry&) = delete;

    void Install();
    void Uninstall();

    // hRoot is HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE. Subkeys enumerate in creation order.
    void CreateKey(HKEY hRoot, const std::string& strPath);
    void SetString(HKEY hRoot, const std::string& strPath, const std::string& strName,
                   const std::string& strValue);
    void SetDword(HKEY hRoot, const std::string& strPath, const std::string& strName,
                  DWORD dwValue);
    // Opening this key (or any key through it) answers ERROR_ACCESS_DENIED.
    void FailOpen(HKEY hRoot, const std::string& strPath);
    // Read back what the code under test wrote; false when the key or value is missing.
    bool KeyExists(HKEY hRoot, const std::string& strPath) const;
    bool GetDword(HKEY hRoot, const std::string& strPath, const std::string& strName,
                  DWORD* pdwValue) const;
    bool GetString(HKEY hRoot, const std::string& strPath, const std::string& strName,
                   std::string* pstrValue) const;

    struct IMPL;

private:
    std::shared_ptr<IMPL> m_pImpl;
};

}  // namespace plat
