// The comm API back end against a peer that sends back what it gets, a moment later: a
// pseudo-terminal that scripts/test-windows maps into Wine as the COM port named by
// TVANE_TEST_ECHO_PORT. Waits end on the first byte or at their time-out, reads and writes pass
// whole buffers, input discarded is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class EchoPort : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pszPort = std::getenv("TVANE_TEST_ECHO_PORT");
        if (pszPort == nullptr || *pszPort == '\0') {
            GTEST_SKIP() << "no echo peer (scripts/test-windows sets TVANE_TEST_ECHO_PORT)";
        }
        m_h = plat::SerialOpen(pszPort);
        ASSERT_NE(m_h, nullptr) << plat::SerialLastError().strText;
        plat::SERIAL_STATE st;
        st.nBaudRate = 115200;
        st.nDtrControl = plat::SERIAL_DTR_CONTROL_DISABLE;
        st.nRtsControl = plat::SERIAL_RTS_CONTROL_DISABLE;
        ASSERT_TRUE(plat::SerialSetState(m_h, &st)) << plat::SerialLastError().strText;
        plat::SERIAL_TIMEOUTS to;
        to.nWriteTotalTimeoutConstant = 5000;
        ASSERT_TRUE(plat::SerialSetTimeouts(m_h, &to));
        ASSERT_TRUE(plat::SerialPurgeInOut(m_h, nullptr));
    }
    void TearDown() override {
        if (m_h != nullptr) {
            EXPECT_TRUE(plat::SerialClose(m_h));
        }
    }

    // Everything that comes back within nTimeOut ms, up to nWant bytes.
    std::string ReadBack(std::size_t nWant, int nTimeOut) {
        std::string got;
        const Clock::time_point t0 = Clock::now();
        while (got.size() < nWant && MsSince(t0) < nTimeOut) {
            if (plat::SerialWaitInput(m_h, 200) < 0) {
                ADD_FAILURE() << plat::SerialLastError().strText;
                break;
            }
            char buf[512];
            int n = 0;
            EXPECT_TRUE(plat::SerialRead(m_h, buf, sizeof buf, &n));
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    bool Write(const std::string& s) {
        int n = 0;
        return plat::SerialWrite(m_h, s.data(), static_cast<int>(s.size()), &n) &&
               n == static_cast<int>(s.size());
    }

    plat::HSERIAL m_h = nullptr;
};

TEST_F(EchoPort, AWaitEndsOnTheFirstByteOrAtItsTimeOut) {
    // Nothing sent: nothing comes, and a read finds nothing without waiting.
    EXPECT_EQ(plat::SerialWaitInput(m_h, 0), 0);
    EXPECT_EQ(plat::SerialWaitInput(m_h, 150), 0);
    char c = 0;
    int n = -1;
    EXPECT_TRUE(plat::SerialRead(m_h, &c, 1, &n));
    EXPECT_EQ(n, 0);

    // The answer ends a long wait, well before its time-out.
    ASSERT_TRUE(Write("ping"));
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(plat::SerialWaitInput(m_h, 20000), 1);
    EXPECT_LT(MsSince(t0), 15000);
    EXPECT_EQ(ReadBack(4, 10000), "ping");

    // Bytes already queued answer a wait at once; discarded ones are gone.
    ASSERT_TRUE(Write("x"));
    ASSERT_EQ(plat::SerialWaitInput(m_h, 20000), 1);
    const Clock::time_point t1 = Clock::now();
    while (MsSince(t1) < 300) {
        EXPECT_EQ(plat::SerialWaitInput(m_h, 0), 1);
    }
    ASSERT_TRUE(plat::SerialPurge(m_h, plat::SERIAL_PURGE_RXABORT | plat::SERIAL_PURGE_RXCLEAR));
    EXPECT_EQ(plat::SerialWaitInput(m_h, 0), 0);
    EXPECT_TRUE(plat::SerialRead(m_h, &c, 1, &n));
    EXPECT_EQ(n, 0);
}

TEST_F(EchoPort, LongBuffersGoAndComeBackWhole) {
    std::string s;
    for (int i = 0; i < 3000; ++i) {
        s.push_back(static_cast<char>(i % 7 == 0 ? 0x10 : (i * 31) & 0xFF));
    }
    ASSERT_TRUE(Write(s));
    EXPECT_EQ(ReadBack(s.size(), 20000), s);
}

TEST(SerialWin32, UnknownPortsAndHandlesFail) {
    EXPECT_EQ(plat::SerialOpen("COM98"), nullptr);
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_NO_DEVICE);
    EXPECT_EQ(plat::SerialWaitInput(nullptr, 10), -1);
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_INVALID);
}

}  // namespace
