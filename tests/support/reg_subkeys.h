// The names of a key's subkeys, in the order the registry lists them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"

inline std::vector<std::wstring> SubKeys(HKEY h) {
    std::vector<std::wstring> out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD cch = 256;
        LONG r = plat::RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        if (r != ERROR_SUCCESS)
            break;
        out.emplace_back(name, cch);
    }
    return out;
}
