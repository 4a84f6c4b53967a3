// The atomic writer aimed at something that is not a plain file: `tvane config export /dev/null`
// or `records export --csv /dev/stdout` must write into the node, never rename a file over it
// (as root that put a plain file in place of /dev/null for every program on the machine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileNodes : public ::testing::Test {
protected:
    void SetUp() override {
        char sz[] = "/tmp/tvane-atomic-nodes-XXXXXX";
        ASSERT_NE(::mkdtemp(sz), nullptr);
        m_dir = sz;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Nothing but the nodes the test made: no temporary file left beside them.
    void ExpectOnly(std::size_t nEntries) {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir))
            ++n;
        EXPECT_EQ(n, nEntries);
    }
    fs::path m_dir;
};

// What is waiting in the pipe for its reader (the text is far below the pipe's buffer).
std::string Drain(int fd) {
    std::string str;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        str.append(buf, static_cast<std::size_t>(n));
    return str;
}

TEST_F(AtomicFileNodes, PipeAndItsLinkAreWrittenIntoAndStay) {
    const fs::path fifo = m_dir / "reader";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = m_dir / "stdout";  // as /dev/stdout leads to what the shell opened
    fs::create_symlink(fifo, link);

    // The reader is there first and never blocks, so a writer that misses the pipe fails the
    // test instead of hanging it.
    const int fdReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdReader, 0);
    for (const fs::path& target : {fifo, link}) {
        std::string strWhy;
        EXPECT_EQ(plat::WriteFileAtomic(target.string(), "{\"ok\": true}\n", &strWhy), 0) << strWhy;
        EXPECT_EQ(Drain(fdReader), "{\"ok\": true}\n") << target;
    }
    ::close(fdReader);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ExpectOnly(2);
}

TEST_F(AtomicFileNodes, DeviceNodeStaysADevice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const fs::path node = m_dir / "null";  // a second /dev/null, made here
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);

    plat::CAtomicFile file;
    std::string strWhy;
    ASSERT_EQ(file.Open(node.string(), &strWhy), 0) << strWhy;
    EXPECT_EQ(file.Write("a,b\n", 4, &strWhy), 0) << strWhy;
    EXPECT_EQ(file.Commit(&strWhy), 0) << strWhy;

    struct stat st {};
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    ExpectOnly(1);
}

TEST_F(AtomicFileNodes, FolderIsRefusedAndPlainFileStillReplacedWhole) {
    std::string strWhy;
    EXPECT_EQ(plat::WriteFileAtomic(m_dir.string(), "x", &strWhy), EISDIR);
    EXPECT_NE(strWhy.find(m_dir.string()), std::string::npos) << strWhy;

    const fs::path plain = m_dir / "config.json";
    { std::ofstream(plain) << "old\n"; }
    plat::CAtomicFile file;
    ASSERT_EQ(file.Open(plain.string(), &strWhy), 0) << strWhy;
    ASSERT_EQ(file.Write("new\n", 4, &strWhy), 0) << strWhy;
    std::ifstream before(plain);
    std::string strBefore;
    std::getline(before, strBefore);
    EXPECT_EQ(strBefore, "old");  // nothing reaches the file before Commit
    ASSERT_EQ(file.Commit(&strWhy), 0) << strWhy;
    std::ifstream after(plain);
    std::string strAfter;
    std::getline(after, strAfter);
    EXPECT_EQ(strAfter, "new");
    ExpectOnly(1);
}

}  // namespace
