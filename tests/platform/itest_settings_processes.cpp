// Two processes writing the settings file at once: neither corrupts it nor loses the other's
// updates.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include "platform/registry.h"
#include "settings_sandbox.h"

namespace {

// Two forked children run Writer at the same time on one settings file, each filling a key of its
// own and bumping one shared counter kWrites times. The parent waits for both, then reads every
// value and the counter back through the registry calls. Private values show whether a write was
// lost when the other process rewrote the file; the counter shows whether read-modify-write steps
// were kept apart.
constexpr int kWrites = 60;

bool WriteValue(const std::string& key, const std::string& name, DWORD v) {
    HKEY h = nullptr;
    if (plat::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = plat::RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) ==
              ERROR_SUCCESS;
    plat::RegCloseKey(h);
    return ok;
}

// A read-modify-write under the transaction: a shared counter that both processes bump.
bool Bump(const char* key) {
    // Held until the function returns, on the early exit too. Without it both processes could read
    // 5 and both write 6, losing one bump.
    plat::CSettingsTransaction lock;
    HKEY h = nullptr;
    if (plat::RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &h, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD v = 0, cb = 4, type = 0;
    // The result is not checked: the first bump finds no count and relies on v staying 0, so it
    // writes 1.
    plat::RegQueryValueExA(h, "count", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    ++v;
    bool ok = plat::RegSetValueExA(h, "count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) ==
              ERROR_SUCCESS;
    plat::RegCloseKey(h);
    return ok;
}

int Writer(int id) {
    for (int i = 0; i < kWrites; ++i) {
        std::string key = "Software\\Test\\P" + std::to_string(id);
        // Writer 1 stores 1005 under v5. With kWrites below 1000 the two writers' numbers never
        // overlap, so a value in the wrong key is noticed.
        if (!WriteValue(key, "v" + std::to_string(i), static_cast<DWORD>(id * 1000 + i)))
            return 1;
        if (!Bump("Software\\Test\\Shared"))
            return 2;
    }
    return 0;
}

TEST(SettingsProcesses, TwoWritersAtOnceKeepEveryWrite) {
    // Made before the forks, so both children work on the same settings file.
    CSettingsSandbox sandbox;
    pid_t kids[2];
    for (int id = 0; id < 2; ++id) {
        kids[id] = ::fork();
        ASSERT_GE(kids[id], 0);
        if (kids[id] == 0)
            ::_exit(Writer(id));
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(k, &status, 0), k);
        ASSERT_TRUE(WIFEXITED(status));
        // 1 means a private write failed, 2 a bump.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int id = 0; id < 2; ++id) {
        HKEY h = nullptr;
        std::string key = "Software\\Test\\P" + std::to_string(id);
        ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h),
                  ERROR_SUCCESS);
        for (int i = 0; i < kWrites; ++i) {
            DWORD v = 0, cb = 4, type = 0;
            std::string name = "v" + std::to_string(i);
            ASSERT_EQ(plat::RegQueryValueExA(h, name.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(&v), &cb),
                      ERROR_SUCCESS)
                << key << " " << name;
            EXPECT_EQ(v, static_cast<DWORD>(id * 1000 + i));
        }
        plat::RegCloseKey(h);
    }
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test\\Shared", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    DWORD v = 0, cb = 4, type = 0;
    EXPECT_EQ(plat::RegQueryValueExA(h, "count", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb),
              ERROR_SUCCESS);
    // Two writers with 60 bumps each give 120; less means an update was overwritten.
    EXPECT_EQ(v, static_cast<DWORD>(2 * kWrites));
    plat::RegCloseKey(h);
    // No temp file left behind.
    EXPECT_EQ(sandbox.Text().find("tmp"), std::string::npos);
}

}  // namespace
