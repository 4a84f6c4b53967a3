// Two processes and the settings file: writing at once, neither corrupts it nor loses the other's
// updates; a process that keeps the file parsed sees what another wrote, however quickly and
// however little it changed; a transaction's changes reach the file, and the others, at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "platform/testhooks.h"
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

DWORD ReadValue(const std::string& key, const std::string& name) {
    HKEY h = nullptr;
    DWORD v = 0xFFFFFFFF, cb = 4, type = 0;
    if (plat::RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return v;
    plat::RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    plat::RegCloseKey(h);
    return v;
}

// Runs fn in a child process; its exit code.
template <class FN>
int InChild(FN fn) {
    const pid_t kid = ::fork();
    if (kid == 0)
        ::_exit(fn());
    int status = 0;
    if (kid < 0 || ::waitpid(kid, &status, 0) != kid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The file is rewritten by another process right after this one read (or wrote) it, with a
// value of the same length, so that only its times and inode tell the versions apart.
TEST(SettingsProcesses, ReaderSeesAnotherProcesssChangeAtOnce) {
    CSettingsSandbox sandbox;
    const std::string key = "Software\\Test\\Seen";
    ASSERT_TRUE(WriteValue(key, "v", 10));
    for (DWORD i = 11; i < 40; ++i) {
        ASSERT_EQ(ReadValue(key, "v"), i - 1);  // kept by this process
        ASSERT_EQ(InChild([&] { return WriteValue(key, "v", i) ? 0 : 1; }), 0);
        ASSERT_EQ(ReadValue(key, "v"), i) << "stale after the other process's write";
        if (i % 2 == 0)
            ASSERT_TRUE(WriteValue(key, "w", i));  // this process's own write, kept as written
    }
}

// A process that kept the file parsed parses it again only when its bytes changed: another
// process writing the same value again changes nothing here; a new value does.
TEST(SettingsProcesses, SameBytesAreNotParsedAgain) {
    CSettingsSandbox sandbox;
    const std::string key = "Software\\Test\\Same";
    ASSERT_TRUE(WriteValue(key, "v", 1));
    // Settled, so that what was read is trusted by its stamp alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(ReadValue(key, "v"), 1u);
    const std::uint64_t nKept = plat::SettingsGenerationForTests();
    ASSERT_NE(nKept, 0u);
    struct stat before {};
    ASSERT_EQ(::stat(sandbox.Path().c_str(), &before), 0);
    ASSERT_EQ(InChild([&] { return WriteValue(key, "v", 1) ? 0 : 1; }), 0);
    struct stat after {};
    ASSERT_EQ(::stat(sandbox.Path().c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino);  // a new file, the same bytes
    EXPECT_EQ(ReadValue(key, "v"), 1u);
    EXPECT_EQ(plat::SettingsGenerationForTests(), nKept);
    ASSERT_EQ(InChild([&] { return WriteValue(key, "v", 2) ? 0 : 1; }), 0);
    EXPECT_EQ(ReadValue(key, "v"), 2u);
    EXPECT_NE(plat::SettingsGenerationForTests(), nKept);
}

// Inside a transaction the holder sees its changes as it makes them; the file, another thread
// and another process see none of them until it ends, then all of them; Commit writes them
// earlier and tells whether they could be written.
TEST(SettingsProcesses, TransactionIsWrittenOnceAndWholeAtItsEnd) {
    CSettingsSandbox sandbox;
    const std::string key = "Software\\Test\\Whole";
    ASSERT_TRUE(WriteValue(key, "a", 1));
    ASSERT_TRUE(WriteValue(key, "b", 1));
    {
        plat::CSettingsTransaction lock;
        ASSERT_TRUE(WriteValue(key, "a", 2));
        ASSERT_TRUE(WriteValue(key, "b", 2));
        EXPECT_EQ(ReadValue(key, "a"), 2u);
        DWORD nOther = 0;
        std::thread([&] { nOther = ReadValue(key, "a"); }).join();
        EXPECT_EQ(nOther, 1u);
        EXPECT_NE(sandbox.Text().find("\"a\"=dword:1"), std::string::npos) << sandbox.Text();
        EXPECT_EQ(sandbox.Text().find("dword:2"), std::string::npos) << sandbox.Text();
    }
    EXPECT_EQ(InChild([&] { return ReadValue(key, "a") == 2 && ReadValue(key, "b") == 2 ? 0 : 1; }),
              0);
    {
        plat::CSettingsTransaction lock;
        ASSERT_TRUE(WriteValue(key, "a", 3));
        EXPECT_EQ(lock.Commit(), ERROR_SUCCESS);
        EXPECT_EQ(InChild([&] { return ReadValue(key, "a") == 3 ? 0 : 1; }), 0);
    }
    if (::geteuid() != 0) {  // root writes into a read-only folder all the same
        ASSERT_EQ(::chmod(sandbox.Dir().c_str(), 0500), 0);
        {
            plat::CSettingsTransaction lock;
            ASSERT_TRUE(WriteValue(key, "a", 4));  // kept for the end of the transaction
            EXPECT_EQ(lock.Commit(), ERROR_ACCESS_DENIED);
        }
        ::chmod(sandbox.Dir().c_str(), 0700);
        EXPECT_EQ(ReadValue(key, "a"), 3u);  // what could not be written is not seen either
    }
}

}  // namespace
