// Test hooks of the portability layer. Not installed: the shipped library keeps these symbols
// to itself, and the tests link the build tree's test variant of the library, which exports them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/osversion.h"
#include "platform/registry.h"
#include "platform/serial.h"

#if defined(YDSTACK_TEST_HOOKS) && !defined(_WIN32)
#define YDSTACK_TEST_API __attribute__((visibility("default")))
#elif defined(YDSTACK_TEST_HOOKS)
#define YDSTACK_TEST_API __declspec(dllexport)
#else
#define YDSTACK_TEST_API
#endif

namespace plat {

// For tests: bActive TRUE makes GetVersionExW answer bResult with the given platform and version
// (a FALSE result leaves the record untouched); bActive FALSE restores the real answer.
YDSTACK_TEST_API void SetOsVersionOverride(BOOL bActive, BOOL bResult = TRUE,
                                           DWORD dwPlatformId = VER_PLATFORM_WIN32_NT,
                                           DWORD dwMajor = 10, DWORD dwMinor = 0);

// For tests: a hook asked before each operation; answering true makes that call fail with EIO.
enum SERIAL_OP {
    SERIAL_OP_PURGE_IN,
    SERIAL_OP_PURGE_OUT,
    SERIAL_OP_READ,
    SERIAL_OP_WRITE,
    SERIAL_OP_SET_STATE,
    SERIAL_OP_CLOSE
};
using SERIAL_FAULT_HOOK = std::function<bool(SERIAL_OP)>;
YDSTACK_TEST_API void SerialSetFaultHook(SERIAL_FAULT_HOOK hook);

// For tests: SettingsGeneration(), which changes whenever the process parses another version
// of the settings file or writes one.
YDSTACK_TEST_API std::uint64_t SettingsGenerationForTests();

// A registry held in memory, for tests. Install() puts it in place of both stores (the
// settings file and the port views) for the whole process; Uninstall() or the destructor
// restores them. Keys opened while it was installed keep referring to it.
// Paths are backslash-separated and relative to the root; missing keys are created.
//
//   plat::CMemoryRegistry reg;
//   reg.SetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\ENUM\\USB\\VID\\1", "CLASS",
//   "Ports"); reg.FailOpen(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\ENUM\\ACPI");  //
//   ERROR_ACCESS_DENIED reg.Install();
class YDSTACK_TEST_API CMemoryRegistry {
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
