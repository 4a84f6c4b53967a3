// The read-only image file: reads in file order with a short read only at the end, refusals of
// what is not a regular file, the advisory write lock, and wide (non-ASCII) paths.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"

namespace {

// Checks plat::CFile as a read-only view of an image on disk, using real files in a temporary
// directory of its own for each test. The fixture makes the directory, Write fills files with a
// known byte pattern, Wide turns a path into the form Open takes, and TearDown removes everything.
// READ_FLAGS is the mode of every open but one: its shareDenyWrite part makes Open respect and
// hold an advisory lock, and the one open without it succeeds while a writer holds the file.
constexpr UINT READ_FLAGS =
    plat::CFile::modeRead | plat::CFile::typeBinary | plat::CFile::shareDenyWrite;

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The clock count keeps repeated or parallel runs of the same test from sharing a
        // directory.
        m_dir = std::filesystem::temp_directory_path() /
                ("imagefile-" + std::string(info->name()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a failed cleanup cannot fail the test.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path Write(const std::string& strName, std::size_t n) {
        const auto path = m_dir / strName;
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) {
            // The cast keeps the low byte: i = 37 gives 259, stored as 3. The stream closes on
            // return, so callers open a complete file.
            out.put(static_cast<char>(i * 7));
        }
        return path;
    }
    static std::wstring Wide(const std::filesystem::path& p) {
        return plat::Utf8ToWide(p.string());
    }

    std::filesystem::path m_dir;
};

TEST_F(ImageFileTest, ReadsInFileOrderAndShortOnlyAtTheEnd) {
    const auto path = Write("fw.bin", 2500);
    plat::CFile file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), -1);
    ASSERT_TRUE(file.Open(Wide(path), READ_FLAGS));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 2500);
    std::vector<unsigned char> got;
    unsigned char buf[1024];
    std::vector<UINT> counts;
    for (int i = 0; i < 4; ++i) {
        const UINT n = file.Read(buf, sizeof(buf));
        counts.push_back(n);
        got.insert(got.end(), buf, buf + n);
    }
    // 2500 = 1024 + 1024 + 452; the fourth read, at the end of the file, returns 0 rather than an
    // error.
    EXPECT_EQ(counts, (std::vector<UINT>{1024, 1024, 452, 0}));
    ASSERT_EQ(got.size(), 2500u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], static_cast<unsigned char>(i * 7)) << i;
    }
    file.Close();
    file.Close();  // harmless
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buf, sizeof(buf)), 0u);
}

TEST_F(ImageFileTest, RefusesWhatIsNotARegularFile) {
    const auto fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct CASE {
        const char* pszName;
        std::wstring strPath;
        int nError;
    };
    const CASE cases[] = {
        {"missing", Wide(m_dir / "missing.bin"), ENOENT},
        {"directory", Wide(m_dir), EISDIR},
        {"fifo without writer", Wide(fifo), EINVAL},  // must not wait for a writer
        {"empty path", L"", ENOENT},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        plat::CFile file;
        // Starts at 0 for each case, so the expected code can only have come from this Open.
        int nError = 0;
        EXPECT_FALSE(file.Open(c.strPath, READ_FLAGS, &nError));
        EXPECT_EQ(nError, c.nError);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(ImageFileTest, WriteLockKeepsCooperatingWritersOut) {
    const auto path = Write("fw.bin", 10);
    // flock locks belong to the open file description, not to the process, so this descriptor
    // conflicts with the ones CFile opens just as another program's would.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // A writer holding the file exclusively: a deny-write open fails, a plain one does not.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        plat::CFile file;
        int nError = 0;
        EXPECT_FALSE(file.Open(Wide(path), READ_FLAGS, &nError));
        EXPECT_EQ(nError, EACCES);
        EXPECT_TRUE(file.Open(Wide(path), plat::CFile::modeRead | plat::CFile::typeBinary));
        ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    }
    {
        plat::CFile file;
        ASSERT_TRUE(file.Open(Wide(path), READ_FLAGS));
        // LOCK_NB makes a refused lock return at once; without it the test would wait for a lock
        // that its own CFile holds.
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
        // Other readers are welcome.
        plat::CFile reader;
        EXPECT_TRUE(reader.Open(Wide(path), READ_FLAGS));
    }
    // Closed by the destructors: the writer gets in.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(ImageFileTest, OpenOnAnOpenFileStartsOverAndWidePathsWork) {
    const auto a = Write("a.bin", 3);
    const auto b = Write("\xC3\xA4-fw-\xE2\x82\xAC.bin", 5);  // "ä-fw-€.bin"
    plat::CFile file;
    ASSERT_TRUE(file.Open(Wide(a), READ_FLAGS));
    ASSERT_TRUE(file.Open(Wide(m_dir) + L"/\u00e4-fw-\u20ac.bin", READ_FLAGS));
    // The files differ in length, 3 and 5, so a 5 here and from Read shows that the second file
    // replaced the first and is read from its start.
    EXPECT_EQ(file.GetLength(), 5);
    unsigned char buf[8];
    EXPECT_EQ(file.Read(buf, sizeof(buf)), 5u);
}

}  // namespace
