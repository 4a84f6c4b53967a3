// The atomic writer aimed at a Windows device name: `tvane config export NUL` writes into the
// device and leaves nothing behind, where a temporary file renamed over NUL could only fail; a
// plain file beside it is still replaced whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileDevices : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tvane-atomic-devices-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(m_dir);
        ASSERT_TRUE(fs::create_directories(m_dir));
        m_old = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(m_old, ec);
        fs::remove_all(m_dir, ec);
    }
    std::size_t Entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir))
            ++n;
        return n;
    }
    fs::path m_dir;
    fs::path m_old;
};

TEST_F(AtomicFileDevices, DeviceNamesAreWrittenIntoAndLeaveNoFile) {
    for (const char* psz : {"NUL", "nul", "\\\\.\\NUL"}) {
        SCOPED_TRACE(psz);
        std::string strWhy;
        EXPECT_EQ(plat::WriteFileAtomic(psz, "a configuration\r\n", &strWhy), 0) << strWhy;
        plat::CAtomicFile file;
        ASSERT_EQ(file.Open(psz, &strWhy), 0) << strWhy;
        EXPECT_EQ(file.Write("x", 1, &strWhy), 0) << strWhy;
        EXPECT_EQ(file.Commit(&strWhy), 0) << strWhy;
        EXPECT_EQ(Entries(), 0u) << "a temporary file was left in the current folder";
    }
}

TEST_F(AtomicFileDevices, PlainFileIsStillReplacedWhole) {
    const fs::path file = m_dir / "config.txt";
    std::ofstream(file) << "an older and longer configuration";
    std::string strWhy;
    ASSERT_EQ(plat::WriteFileAtomic(file.string(), "new", &strWhy), 0) << strWhy;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(Entries(), 1u);
}

}  // namespace
