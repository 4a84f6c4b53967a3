// The production test station's settings as tests set them: values under its key in the
// settings store, and none of its environment variables.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "device/testsettings.h"
#include "platform/registry.h"

inline void StoreTestStationValue(const char* pszName, DWORD nType, const void* pData, DWORD cb) {
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, TEST_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &h, nullptr),
              ERROR_SUCCESS);
    plat::RegSetValueExA(h, pszName, 0, nType, static_cast<const BYTE*>(pData), cb);
    plat::RegCloseKey(h);
}

inline void StoreTestStationText(const char* pszName, const std::string& str) {
    StoreTestStationValue(pszName, REG_SZ, str.c_str(), static_cast<DWORD>(str.size() + 1));
}

inline void StoreTestStationDword(const char* pszName, DWORD dw) {
    StoreTestStationValue(pszName, REG_DWORD, &dw, sizeof dw);
}

// The environment comes before the store: a test starts without it.
inline void ClearTestStationEnvironment() {
    for (const char* psz : {"TVANE_TEST_HOST", "TVANE_TEST_PORT", "TVANE_TEST_PASSPHRASE"}) {
        unsetenv(psz);
    }
}
