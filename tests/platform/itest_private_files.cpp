// Private files in a folder another user can write to (no sticky bit): the atomic writer that
// tvane's export and the settings store share, attacked by a second local user who prepares
// names beside the target before the victim writes. Needs root to create the two users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "test_users.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Two users made for the test and removed afterwards.
class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strWhy;
        if (!m_users.Create(2, &strWhy)) {
            GTEST_SKIP() << strWhy;
        }
        m_attacker = m_users[0];
        m_victim = m_users[1];

        char szTemplate[] = "/tmp/ydstack-shared-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_shared = szTemplate;
        ASSERT_EQ(::chmod(m_shared.c_str(), 0777), 0);  // writable by all, no sticky bit
        char szHome[] = "/tmp/ydstack-victim-XXXXXX";
        ASSERT_NE(::mkdtemp(szHome), nullptr);
        m_home = szHome;
        ASSERT_EQ(::chown(m_home.c_str(), m_victim.nUid, m_victim.nGid), 0);
    }

    void TearDown() override {
        std::error_code ec;
        if (!m_shared.empty())
            fs::remove_all(m_shared, ec);
        if (!m_home.empty())
            fs::remove_all(m_home, ec);
        EXPECT_TRUE(m_users.RemoveAll()) << "could not remove the test users";
    }

    static int As(const CTestUsers::USER& user, const std::function<int()>& fn) {
        return CTestUsers::RunAs(user, fn);
    }

    // Writes a file as user; 0 when it was written.
    static int WriteAs(const CTestUsers::USER& user, const fs::path& path, const char* pszText) {
        return As(user, [&] {
            std::ofstream f(path);
            f << pszText;
            return f.good() ? 0 : 1;
        });
    }

    static struct stat Lstat(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st;
    }

    CTestUsers m_users;
    CTestUsers::USER m_attacker, m_victim;
    fs::path m_shared;  // the folder both may write
    fs::path m_home;    // the victim's own folder
};

TEST_F(TwoUsers, PreparedTemporaryFileNeverReceivesTheData) {
    const fs::path target = m_shared / "exp.json";
    const fs::path trap = m_shared / "exp.json.tmp";
    ASSERT_EQ(As(m_attacker,
                 [&] {
                     const int fd = ::open(trap.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                     return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 ? 0 : 1;
                 }),
              0);

    ASSERT_EQ(As(m_victim,
                 [&] {
                     std::string strWhy;
                     return plat::WriteFileAtomic(target.string(), "passphrase=s3cret\n",
                                                  &strWhy) == 0
                                ? 0
                                : 1;
                 }),
              0);

    EXPECT_EQ(ReadAll(trap), "");  // the attacker's file got nothing
    EXPECT_EQ(Lstat(trap).st_uid, m_attacker.nUid);
    const struct stat st = Lstat(target);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, m_victim.nUid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadAll(target), "passphrase=s3cret\n");
    // Nothing else is left behind, and the attacker cannot read the export.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_shared), fs::directory_iterator()), 2);
    EXPECT_NE(As(m_attacker, [&] { return ::open(target.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0);
}

TEST_F(TwoUsers, LinksUnderTheTargetsNamesAreNotWrittenThrough) {
    const fs::path own = m_home / "own.txt";
    ASSERT_EQ(WriteAs(m_victim, own, "the victim's own file\n"), 0);
    const fs::path target = m_shared / "exp.json";
    ASSERT_EQ(As(m_attacker,
                 [&] {
                     const char* apszLinks[] = {"exp.json", "exp.json.tmp", ".exp.json.tmp"};
                     for (const char* psz : apszLinks)
                         if (::symlink(own.c_str(), (m_shared / psz).c_str()) != 0)
                             return 1;
                     return 0;
                 }),
              0);

    ASSERT_EQ(
        As(m_victim, [&] { return plat::WriteFileAtomic(target.string(), "new\n") == 0 ? 0 : 1; }),
        0);
    EXPECT_EQ(ReadAll(own), "the victim's own file\n");
    EXPECT_TRUE(S_ISREG(Lstat(target).st_mode));  // the link itself was replaced
    EXPECT_EQ(ReadAll(target), "new\n");
    EXPECT_TRUE(S_ISLNK(Lstat(m_shared / "exp.json.tmp").st_mode));
}

TEST_F(TwoUsers, SettingsStoreWriterResistsTheSameTraps) {
    const fs::path store = m_shared / "settings.ini";
    const fs::path own = m_home / "own.txt";
    const fs::path made = m_home / "made-through-link";
    ASSERT_EQ(WriteAs(m_victim, own, "mine\n"), 0);
    ASSERT_EQ(
        As(m_attacker,
           [&] {
               // The old temporary names (".tmp", ".tmp.<pid>" for the next pids) and a
               // lock file that would create a file of the victim's elsewhere.
               const int fd = ::open((store.string() + ".tmp").c_str(), O_WRONLY | O_CREAT, 0666);
               if (fd < 0 || ::fchmod(fd, 0666) != 0)
                   return 1;
               ::close(fd);
               for (pid_t p = ::getpid(); p < ::getpid() + 64; ++p)
                   if (::symlink(own.c_str(),
                                 (store.string() + ".tmp." + std::to_string(p)).c_str()) != 0)
                       return 2;
               return ::symlink(made.c_str(), (store.string() + ".lock").c_str()) == 0 ? 0 : 3;
           }),
        0);

    ASSERT_EQ(
        As(m_victim,
           [&] {
               ::setenv("YDSTACK_SETTINGS", store.c_str(), 1);
               HKEY h = nullptr;
               if (plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brenvault\\Test", 0, nullptr,
                                         0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
                   return 1;
               const DWORD v = 7;
               const LONG r = plat::RegSetValueExA(h, "nSecret", 0, REG_DWORD,
                                                   reinterpret_cast<const BYTE*>(&v), 4);
               plat::RegCloseKey(h);
               return r == ERROR_SUCCESS ? 0 : 2;
           }),
        0);

    EXPECT_EQ(ReadAll(own), "mine\n");
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(ReadAll(store.string() + ".tmp"), "");
    const struct stat st = Lstat(store);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, m_victim.nUid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(ReadAll(store).find("\"nSecret\"=dword:7"), std::string::npos) << ReadAll(store);
}

}  // namespace
