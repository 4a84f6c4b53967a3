// The settings store through the registry calls, with the same answers on both systems: the
// settings file on Linux, the real registry on Windows (HKEY_CURRENT_USER\Software\Brenvault).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "reg_subkeys.h"

#ifdef _WIN32
// The system's own calls, declared here in the system's types, to look at the registry past the
// library.
extern "C" {
__declspec(dllimport) long __stdcall RegOpenKeyExW(void*, const wchar_t*, unsigned long,
                                                   unsigned long, void**);
__declspec(dllimport) long __stdcall RegGetValueW(void*, const wchar_t*, const wchar_t*,
                                                  unsigned long, unsigned long*, void*,
                                                  unsigned long*);
__declspec(dllimport) long __stdcall RegCloseKey(void*);
}
#endif

namespace {

// A key of this test's own, so that runs side by side (and a user's settings) do not meet.
std::string OwnKey() {
    std::random_device rd;
    return "Software\\Brenvault\\Tests\\Store" + std::to_string(rd() % 1000000000u);
}

// Sorted: the system's registry lists subkeys in its own order.
std::vector<std::wstring> SortedSubKeys(HKEY h) {
    std::vector<std::wstring> out = SubKeys(h);
    std::sort(out.begin(), out.end());
    return out;
}

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        m_strKey = OwnKey();
        DWORD disp = 0;
        ASSERT_EQ(
            plat::RegCreateKeyExA(HKEY_CURRENT_USER, m_strKey.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey, &disp),
            ERROR_SUCCESS);
        EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    }
    void TearDown() override {
        if (m_hKey) {
            plat::RegCloseKey(m_hKey);
        }
        for (const char* sub : {"\\Two\\Deep", "\\Two", "\\One", ""}) {
            plat::RegDeleteKeyA(HKEY_CURRENT_USER, (m_strKey + sub).c_str());
        }
        HKEY h = nullptr;
        EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, m_strKey.c_str(), 0, KEY_READ, &h),
                  ERROR_FILE_NOT_FOUND);
    }

    LONG Set(const char* name, DWORD type, const std::string& bytes) {
        return plat::RegSetValueExA(m_hKey, name, 0, type,
                                    reinterpret_cast<const BYTE*>(bytes.data()),
                                    static_cast<DWORD>(bytes.size()));
    }
    // The value's type and bytes through a handle of its own, opened now.
    bool Get(const char* name, DWORD* pType, std::string* pBytes) {
        HKEY h = nullptr;
        if (plat::RegOpenKeyExA(HKEY_CURRENT_USER, m_strKey.c_str(), 0, KEY_READ, &h) !=
            ERROR_SUCCESS) {
            return false;
        }
        DWORD cb = 0;
        LONG r = plat::RegQueryValueExA(h, name, nullptr, pType, nullptr, &cb);
        pBytes->assign(cb, '\0');
        if (r == ERROR_SUCCESS) {
            r = plat::RegQueryValueExA(h, name, nullptr, pType,
                                       reinterpret_cast<BYTE*>(pBytes->data()), &cb);
            pBytes->resize(cb);
        }
        plat::RegCloseKey(h);
        return r == ERROR_SUCCESS;
    }

    std::string m_strKey;
    HKEY m_hKey = nullptr;
};

struct VALUE_CASE {
    const char* pszName;
    DWORD dwType;
    std::string bytes;  // as RegSetValueExA takes them (a text with its zero)
};

TEST_F(SettingsStore, ValuesComeBackWithTheirTypesAndSizes) {
    const DWORD dw = 0x12345678;
    const VALUE_CASE aCases[] = {
        {"Port", REG_SZ, std::string("COM3", 5)},
        {"Empty", REG_SZ, std::string(1, '\0')},
        {"Greeting", REG_SZ, std::string("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", 12)},  // UTF-8
        {"BaudRate", REG_DWORD, std::string(reinterpret_cast<const char*>(&dw), 4)},
        {"Blob", REG_BINARY, std::string("\x00\xFF\x10\x00\x7F", 5)},
    };
    for (const VALUE_CASE& c : aCases) {
        ASSERT_EQ(Set(c.pszName, c.dwType, c.bytes), ERROR_SUCCESS) << c.pszName;
    }
    for (const VALUE_CASE& c : aCases) {
        SCOPED_TRACE(c.pszName);
        DWORD type = REG_NONE;
        std::string bytes;
        ASSERT_TRUE(Get(c.pszName, &type, &bytes));
        EXPECT_EQ(type, c.dwType);
        EXPECT_EQ(bytes, c.bytes);
    }

    // Too small a buffer: the size needed, and the buffer left alone.
    char buf[3] = {'x', 'x', 'x'};
    DWORD cb = sizeof buf, type = 0;
    EXPECT_EQ(
        plat::RegQueryValueExA(m_hKey, "Port", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb),
        ERROR_MORE_DATA);
    EXPECT_EQ(cb, 5u);
    // The text through the wide call: UTF-16 with its zero.
    wchar_t wbuf[16] = {};
    cb = sizeof wbuf;
    ASSERT_EQ(plat::RegQueryValueExW(m_hKey, L"greeting", nullptr, &type,
                                     reinterpret_cast<BYTE*>(wbuf), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(wbuf), L"Gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(cb, 8 * sizeof(wchar_t));
    // A value that is not there.
    cb = sizeof buf;
    EXPECT_EQ(plat::RegQueryValueExA(m_hKey, "Missing", nullptr, &type,
                                     reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsStore, ChangingOneValueLeavesTheOthers) {
    ASSERT_EQ(Set("A", REG_SZ, std::string("first", 6)), ERROR_SUCCESS);
    ASSERT_EQ(Set("B", REG_SZ, std::string("second", 7)), ERROR_SUCCESS);
    // Through a second handle, and to another type.
    HKEY h2 = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, m_strKey.c_str(), 0, KEY_ALL_ACCESS, &h2),
              ERROR_SUCCESS);
    const DWORD dw = 7;
    ASSERT_EQ(plat::RegSetValueExA(h2, "A", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4),
              ERROR_SUCCESS);
    plat::RegCloseKey(h2);

    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Get("A", &type, &bytes));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(&dw), 4));
    ASSERT_TRUE(Get("B", &type, &bytes));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, std::string("second", 7));

    // Every value, by enumeration.
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD cch = 64;
        if (plat::RegEnumValueW(m_hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, cch);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));
}

TEST_F(SettingsStore, KeysAreCreatedOpenedListedAndDeleted) {
    HKEY h = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(
        plat::RegCreateKeyExA(m_hKey, "One", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
        ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    plat::RegCloseKey(h);
    ASSERT_EQ(
        plat::RegCreateKeyExA(m_hKey, "one", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp),
        ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));  // names fold case
    plat::RegCloseKey(h);
    ASSERT_EQ(plat::RegCreateKeyExA(m_hKey, "Two\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                    &disp),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);
    EXPECT_EQ(SortedSubKeys(m_hKey), (std::vector<std::wstring>{L"One", L"Two"}));

    // A key with a key below it stays; a leaf goes.
    EXPECT_NE(plat::RegDeleteKeyA(m_hKey, "Two"), ERROR_SUCCESS);
    EXPECT_EQ(plat::RegDeleteKeyA(m_hKey, "Two\\Deep"), ERROR_SUCCESS);
    EXPECT_EQ(plat::RegDeleteKeyA(m_hKey, "Two"), ERROR_SUCCESS);
    EXPECT_EQ(plat::RegDeleteKeyA(m_hKey, "Two"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::RegOpenKeyExA(m_hKey, "Two", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SortedSubKeys(m_hKey), (std::vector<std::wstring>{L"One"}));
}

#ifdef _WIN32
void* SystemCurrentUser() {
    return reinterpret_cast<void*>(
        static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000001u)));
}

// What the library writes is in the system's registry, where regedit and other programs see it,
// and a write changes the values it changes and nothing else: a key held open by another program
// stays valid across it.
TEST_F(SettingsStore, OnWindowsTheValuesAreTheSystemRegistrys) {
    ASSERT_EQ(Set("Greeting", REG_SZ, std::string("Gr\xC3\xBC\xC3\x9F\x65", 8)), ERROR_SUCCESS);
    const std::wstring wKey(m_strKey.begin(), m_strKey.end());
    void* hSys = nullptr;
    ASSERT_EQ(RegOpenKeyExW(SystemCurrentUser(), wKey.c_str(), 0, 0x20019 /* KEY_READ */, &hSys),
              0);
    wchar_t wbuf[16] = {};
    unsigned long type = 0, cb = sizeof wbuf;
    ASSERT_EQ(RegGetValueW(hSys, nullptr, L"Greeting", 0xFFFF /* RRF_RT_ANY */, &type, wbuf, &cb),
              0);
    EXPECT_EQ(type, 1u);  // REG_SZ
    EXPECT_EQ(std::wstring(wbuf), L"Gr\u00fc\u00dfe");

    const DWORD dw = 42;
    ASSERT_EQ(Set("Other", REG_DWORD, std::string(reinterpret_cast<const char*>(&dw), 4)),
              ERROR_SUCCESS);
    cb = sizeof wbuf;
    EXPECT_EQ(RegGetValueW(hSys, nullptr, L"Greeting", 0xFFFF, &type, wbuf, &cb), 0);
    unsigned long v = 0;
    cb = sizeof v;
    EXPECT_EQ(RegGetValueW(hSys, nullptr, L"Other", 0xFFFF, &type, &v, &cb), 0);
    EXPECT_EQ(v, 42u);
    RegCloseKey(hSys);
}

// The library keeps to its own keys: the rest of the user's registry is not its to change.
TEST_F(SettingsStore, OnWindowsKeysOutsideTheLibrarysAreRefused) {
    HKEY h = nullptr;
    EXPECT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\NotBrenvault\\X", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    void* hSys = nullptr;
    EXPECT_NE(RegOpenKeyExW(SystemCurrentUser(), L"Software\\NotBrenvault", 0, 0x20019, &hSys), 0);
}
#endif

}  // namespace
