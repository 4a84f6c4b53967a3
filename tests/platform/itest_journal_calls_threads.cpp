// The platform calls a station's journal and its label printer stand on: a durable append that
// never follows a link, a lock that two holders (threads or processes) take in turn, and a
// program started with an argument vector, each argument reaching it as it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

class JournalCalls : public ::testing::Test {
protected:
    void SetUp() override {
        char sz[] = "/tmp/tvane-journal-calls-XXXXXX";
        ASSERT_NE(::mkdtemp(sz), nullptr);
        m_dir = sz;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static std::string ReadAll(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    fs::path m_dir;
};

TEST_F(JournalCalls, AppendMakesAPrivateFileAddsToItAndNeverFollowsALink) {
    const fs::path p = m_dir / "journal";
    std::string strWhy;
    ASSERT_EQ(plat::AppendFileSynced(p.string(), "one\n", &strWhy), 0) << strWhy;
    ASSERT_EQ(plat::AppendFileSynced(p.string(), "two\n", &strWhy), 0) << strWhy;
    EXPECT_EQ(ReadAll(p), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link in its place, even one that points nowhere, is refused and its target untouched.
    const fs::path target = m_dir / "elsewhere";
    fs::create_symlink(target, m_dir / "link");
    EXPECT_NE(plat::AppendFileSynced((m_dir / "link").string(), "x\n", &strWhy), 0);
    EXPECT_FALSE(strWhy.empty());
    EXPECT_FALSE(fs::exists(target));
    std::ofstream(target) << "kept\n";
    EXPECT_NE(plat::AppendFileSynced((m_dir / "link").string(), "x\n", &strWhy), 0);
    EXPECT_EQ(ReadAll(target), "kept\n");
    // A folder is no file to append to.
    EXPECT_NE(plat::AppendFileSynced(m_dir.string(), "x\n", &strWhy), 0);
}

// The second holder gets the lock only once the first lets it go.
TEST_F(JournalCalls, LockIsTakenInTurn) {
    const std::string strLock = (m_dir / "journal.lock").string();
    plat::CFileLock first;
    std::string strWhy;
    ASSERT_EQ(first.Lock(strLock, &strWhy), 0) << strWhy;
    std::atomic<bool> bSecondHolds{false};
    std::atomic<bool> bFirstReleased{false};
    bool bInOrder = false;
    std::thread t([&] {
        plat::CFileLock second;
        EXPECT_EQ(second.Lock(strLock), 0);
        bInOrder = bFirstReleased.load();
        bSecondHolds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bSecondHolds.load());
    bFirstReleased = true;
    first.Unlock();
    t.join();
    EXPECT_TRUE(bSecondHolds.load());
    EXPECT_TRUE(bInOrder);
    struct stat st {};
    ASSERT_EQ(::stat(strLock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each argument arrives whole, whatever it holds: nothing is read by a shell.
TEST_F(JournalCalls, ProgramGetsItsArgumentsAsTheyAre) {
    const std::vector<std::string> astrOdd = {
        "a b", "$(touch " + (m_dir / "ran").string() + ")", "; echo no", "'\"", "-d", ""};
    std::vector<std::string> astrArgs = {"printf", "[%s]"};
    astrArgs.insert(astrArgs.end(), astrOdd.begin(), astrOdd.end());
    plat::PROGRAM_RUN r;
    std::string strWhy;
    ASSERT_EQ(plat::RunProgram(astrArgs, 10000, r, &strWhy), 0) << strWhy;
    EXPECT_EQ(r.nExit, 0);
    std::string strWant;
    for (const std::string& str : astrOdd) {
        strWant += "[" + str + "]";
    }
    EXPECT_EQ(r.strOutput, strWant);
    EXPECT_FALSE(fs::exists(m_dir / "ran"));

    // Its exit code and its error output come back.
    ASSERT_EQ(plat::RunProgram({"sh", "-c", "echo oops >&2; exit 3"}, 10000, r), 0);
    EXPECT_EQ(r.nExit, 3);
    EXPECT_EQ(r.strOutput, "oops\n");
    // No such program.
    EXPECT_EQ(plat::RunProgram({"tvane-no-such-program"}, 10000, r, &strWhy), ENOENT);
    EXPECT_NE(strWhy.find("tvane-no-such-program"), std::string::npos) << strWhy;
    // One that does not end in time is ended.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(plat::RunProgram({"sleep", "30"}, 300, r), 0);
    EXPECT_EQ(r.nExit, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(JournalCalls, HostAndLoginNames) {
    EXPECT_FALSE(plat::HostName().empty());
    EXPECT_FALSE(plat::LoginName().empty());  // the tests run as a user with a passwd entry
}

}  // namespace
