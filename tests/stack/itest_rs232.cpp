// CRS232 and CRS232PhysicalLayer over a pseudo-terminal declared as a COM port.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/portnames.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/testhooks.h"
#include "pty_pair.h"
#include "recording_error.h"
#include "settings_sandbox.h"
#include "ydstack/rs232.h"

namespace {

using REPORT = CRecordingError::REPORT;

class RS232 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pair.Open()); }
    void TearDown() override { plat::SerialSetFaultHook(nullptr); }
    RS232_PORT Port() const { return static_cast<RS232_PORT>(m_pair.PortIndex()); }
    RS232_ERROR OpenPort(CRS232& port) {
        return port.Open(Port(), RS232_BAUD_115200, RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1);
    }
    // Opens the layer on the pair's port with err as its handler; the open's reports are dropped.
    int OpenLayer(CRS232PhysicalLayer& phl, CRecordingError& err) {
        phl.SetErrorHandler(&err);
        const int r =
            phl.Open(Port(), RS232_BAUD_115200, RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1);
        err.m_reports.clear();
        return r;
    }
    std::string Position() const { return "RS232 COM" + std::to_string(m_pair.Com()); }

    CSettingsSandbox m_sandbox;
    CPtyPair m_pair;
};

TEST_F(RS232, OpenAndCloseCodes) {
    CRS232 port;
    EXPECT_EQ(port.m_hCom, nullptr);
    EXPECT_EQ(port.IsOpen(), 0);
    for (int bad : {99, -1, 1000})
        EXPECT_EQ(port.Open(static_cast<RS232_PORT>(bad), RS232_BAUD_9600, RS232_PARITY_NONE,
                            RS232_DATA_8, RS232_STOP_1),
                  RS232_BAD_PORT)
            << bad;

    // Every operation on a closed port: 3, without touching anything.
    unsigned char c = 0;
    EXPECT_EQ(port.Close(), RS232_NOT_OPEN);
    EXPECT_EQ(port.Rdch(&c, 0), RS232_NOT_OPEN);
    EXPECT_EQ(port.Wrtch('x'), RS232_NOT_OPEN);
    EXPECT_EQ(port.Wrtst(1, &c, 100), RS232_NOT_OPEN);
    EXPECT_EQ(port.Iflsh(), RS232_NOT_OPEN);
    EXPECT_EQ(port.Oflsh(), RS232_NOT_OPEN);

    ASSERT_EQ(OpenPort(port), RS232_OK) << port.LastError().szText;
    EXPECT_NE(port.IsOpen(), 0);
    EXPECT_EQ(OpenPort(port), RS232_ALREADY_OPEN);
    EXPECT_EQ(port.Close(), RS232_OK);
    EXPECT_EQ(port.Close(), RS232_NOT_OPEN);
    EXPECT_EQ(port.IsOpen(), 0);
}

TEST_F(RS232, MissingDeviceGivesSystemFailureWithItsReason) {
    int com = plat::DeclarePort("/dev/ydstack-unplugged", "USB", "gone");
    ASSERT_GT(com, 0);
    CRS232 port;
    EXPECT_EQ(port.Open(static_cast<RS232_PORT>(com - 1), RS232_BAUD_115200, RS232_PARITY_NONE,
                        RS232_DATA_8, RS232_STOP_1),
              RS232_SYSTEM);
    EXPECT_EQ(port.LastError().eErr, plat::SERIAL_ERR_NO_DEVICE);
    EXPECT_NE(std::string(port.LastError().szText), "");
    EXPECT_EQ(port.IsOpen(), 0);
}

TEST_F(RS232, SecondOpenFailsInThisProcessAndInAChild) {
    CRS232 first, second;
    ASSERT_EQ(OpenPort(first), RS232_OK);
    EXPECT_EQ(OpenPort(second), RS232_SYSTEM);
    EXPECT_EQ(second.LastError().eErr, plat::SERIAL_ERR_BUSY) << second.LastError().szText;

    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        CRS232 other;
        ::_exit(OpenPort(other));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), RS232_SYSTEM);

    EXPECT_EQ(first.Close(), RS232_OK);
    EXPECT_EQ(OpenPort(second), RS232_OK);  // free again
    second.Close();
}

TEST_F(RS232, EveryLineSettingOpens) {
    CRS232 port;
    for (int b = 0; b < 14; ++b) {
        for (int parity = 0; parity < 3; ++parity) {
            RS232_ERROR e = port.Open(
                Port(), static_cast<RS232_BAUD>(b), static_cast<RS232_PARITY>(parity),
                static_cast<RS232_DATA_LEN>(b % 2), static_cast<RS232_STOPBITS>(parity % 2));
            EXPECT_EQ(e, RS232_OK) << CRS232::aszBaudRate[b] << " parity " << parity << ": "
                                   << port.LastError().szText;
            if (e == RS232_OK)
                port.Close();
        }
    }
    EXPECT_STREQ(CRS232::aszBaudRate[10], "7812");
    EXPECT_STREQ(CRS232::aszBaudRate[6], "600");
}

TEST_F(RS232, RdchWithoutAndWithTimeOut) {
    CRS232PhysicalLayer phl;
    CRecordingError err;
    ASSERT_EQ(OpenLayer(phl, err), 0);
    EXPECT_STREQ(phl.m_szPosition, Position().c_str());

    unsigned char c = 0;
    EXPECT_EQ(phl.m_RS232.Rdch(&c, 0), RS232_NO_CHAR);
    EXPECT_EQ(phl.GetByte(&c, 0), PHL_TIMEOUT);
    ASSERT_EQ(err.m_reports.size(), 1u);
    EXPECT_EQ(err.m_reports[0], (REPORT{0, 5, Position()}));  // not a failure

    err.m_reports.clear();
    std::int64_t t0 = plat::ClockMs();
    EXPECT_EQ(phl.GetByte(&c, 20), PHL_TIMEOUT);
    EXPECT_GE(plat::ClockMs() - t0, 20);
    ASSERT_EQ(err.m_reports.size(), 1u);
    EXPECT_EQ(err.m_reports[0], (REPORT{1, 7, Position()}));

    // A byte that arrives while waiting is taken; bytes keep their order.
    ASSERT_EQ(m_pair.Master().WriteAll("xy", 2, 1000), 2);
    ASSERT_EQ(phl.GetByte(&c, 5000), PHL_OK);
    EXPECT_EQ(c, 'x');
    ASSERT_EQ(phl.GetByte(&c, 5000), PHL_OK);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(phl.Close(), 0);
}

TEST_F(RS232, HandlerDecidesRepeats) {
    CRS232PhysicalLayer phl;
    CRecordingError err;
    ASSERT_EQ(OpenLayer(phl, err), 0);
    // Two repeats of a time-out, then the byte is there on the third attempt.
    err.m_answers = {ERROR_RETRY, ERROR_RETRY};
    std::thread feeder([&] {
        plat::SleepMs(60);
        m_pair.Master().WriteAll("z", 1, 1000);
    });
    unsigned char c = 0;
    PHL_RESULT r = phl.GetByte(&c, 40);
    feeder.join();
    // The byte arrives after the 2nd or 3rd attempt started; either way it ends the cycle.
    if (r == PHL_OK) {
        EXPECT_EQ(c, 'z');
        EXPECT_EQ(err.m_reports.back().type, 0);
    }
    EXPECT_GE(err.m_reports.size(), 2u);
    EXPECT_EQ(err.m_reports[0], (REPORT{1, 7, Position()}));

    // PutByte ignores its time-out argument.
    for (int t : {0, 1, 100000})
        EXPECT_EQ(phl.PutByte('a', t), PHL_OK);
    EXPECT_EQ(m_pair.ReadMaster(3, 5000), "aaa");
    phl.Close();

    // Without a handler a failing operation is attempted once and nothing is reported.
    CRS232PhysicalLayer bare;
    EXPECT_EQ(bare.GetByte(&c, 0), PHL_ERROR);  // not open: 3
    EXPECT_EQ(bare.PutBuffer(&c, 1, 10), PHL_ERROR);
}

TEST_F(RS232, PositionTextNamesThePortNumber) {
    CRS232PhysicalLayer phl;
    phl.Open(RS232_COM1, RS232_BAUD_115200, RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1);
    EXPECT_STREQ(phl.m_szPosition, "RS232 COM1");
    phl.Close();
    phl.Open(RS232_COM99, RS232_BAUD_115200, RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1);
    EXPECT_STREQ(phl.m_szPosition, "RS232 COM99");
    phl.Close();
    phl.Open(static_cast<RS232_PORT>(99), RS232_BAUD_115200, RS232_PARITY_NONE, RS232_DATA_8,
             RS232_STOP_1);
    EXPECT_STREQ(phl.m_szPosition, "RS232 COM100");
    CRS232PhysicalLayer copy(phl);
    EXPECT_STREQ(copy.m_szPosition, "RS232 COM100");
}

TEST_F(RS232, WrtstCarriesOnAfterPartialWritesUntilDoneOrTimedOut) {
    CRS232 port;
    ASSERT_EQ(OpenPort(port), RS232_OK);
    // Fill the line so that the next write can only be partial.
    // The kernel moves pty data to the other side in the background, so room can reappear
    // shortly after a write found none: full means several writes in a row took nothing.
    plat::SERIAL_TIMEOUTS quick;
    quick.nWriteTotalTimeoutConstant = 20;
    ASSERT_TRUE(plat::SerialSetTimeouts(port.m_hCom, &quick));
    std::string filler(4096, 'f');
    size_t nFilled = 0;
    for (int nEmpty = 0; nEmpty < 5;) {
        int n = 0;
        ASSERT_TRUE(
            plat::SerialWrite(port.m_hCom, filler.data(), static_cast<int>(filler.size()), &n));
        nFilled += static_cast<size_t>(n);
        nEmpty = n > 0 ? 0 : nEmpty + 1;
    }
    plat::SERIAL_TIMEOUTS normal;
    normal.nWriteTotalTimeoutMultiplier = 3;
    normal.nWriteTotalTimeoutConstant = 100;
    ASSERT_TRUE(plat::SerialSetTimeouts(port.m_hCom, &normal));

    // Nobody reads: more than the time-out passes and Wrtst gives up.
    std::vector<unsigned char> msg(64);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<unsigned char>('A' + i % 26);
    std::int64_t t0 = plat::ClockMs();
    EXPECT_EQ(port.Wrtst(static_cast<int>(msg.size()), msg.data(), 150), RS232_TIMEOUT);
    EXPECT_GT(plat::ClockMs() - t0, 150);

    // A slow reader: starts after a pause and drains; the message arrives whole, in order.
    std::string whole(msg.begin(), msg.end());
    std::string drained;
    std::thread reader([&] {
        plat::SleepMs(400);
        std::int64_t end = plat::ClockMs() + 20000;
        while (plat::ClockMs() < end &&
               !(drained.size() >= nFilled + whole.size() &&
                 drained.compare(drained.size() - whole.size(), whole.size(), whole) == 0))
            drained += m_pair.ReadMaster(256, 100);
    });
    EXPECT_EQ(port.Wrtst(static_cast<int>(msg.size()), msg.data(), 20000), RS232_OK);
    reader.join();
    // The timed-out call may have left part of its message on the line before the whole one.
    ASSERT_GE(drained.size(), nFilled + msg.size());
    EXPECT_EQ(drained.substr(drained.size() - msg.size()), whole);
    EXPECT_EQ(drained.substr(0, nFilled), std::string(nFilled, 'f'));
    port.Close();
}

TEST_F(RS232, FlushBufferKeepsOutputWhenInputDiscardFails) {
    CRS232PhysicalLayer phl;
    CRecordingError err;
    ASSERT_EQ(OpenLayer(phl, err), 0);
    std::vector<plat::SERIAL_OP> asked;
    plat::SerialSetFaultHook([&](plat::SERIAL_OP op) {
        asked.push_back(op);
        return op == plat::SERIAL_OP_PURGE_IN;
    });
    EXPECT_EQ(phl.FlushBuffer(), PHL_ERROR);
    plat::SerialSetFaultHook(nullptr);
    EXPECT_EQ(asked, std::vector<plat::SERIAL_OP>{plat::SERIAL_OP_PURGE_IN});
    ASSERT_EQ(err.m_reports.size(), 1u);
    EXPECT_EQ(err.m_reports[0], (REPORT{1, 8, Position()}));
    EXPECT_EQ(phl.m_RS232.LastError().nErrno, EIO);

    err.m_reports.clear();
    EXPECT_EQ(phl.FlushBuffer(), PHL_OK);
    EXPECT_EQ(err.m_reports.size(), 2u);  // input, then output
    phl.Close();
}

// Bytes are taken from the system in one read and served from the port's buffer: a flush must
// discard what was already taken as well as what the system still holds, and a failing output
// discard comes after input was discarded, as two separate purges would have it.
TEST_F(RS232, FlushBufferDiscardsBytesAlreadyTakenFromTheSystem) {
    CRS232PhysicalLayer phl;
    CRecordingError err;
    ASSERT_EQ(OpenLayer(phl, err), 0);
    const std::string strSent = "abcdefgh";
    ASSERT_EQ(m_pair.Master().WriteAll(strSent.data(), static_cast<int>(strSent.size()), 1000),
              static_cast<int>(strSent.size()));
    unsigned char c = 0;
    ASSERT_EQ(phl.GetByte(&c, 1000), PHL_OK);
    EXPECT_EQ(c, 'a');
    ASSERT_EQ(phl.GetByte(&c, 1000), PHL_OK);
    EXPECT_EQ(c, 'b');  // served in order from what the first read took
    EXPECT_EQ(phl.WaitInput(0), 1);

    struct CASE {
        bool bOutFails;
        PHL_RESULT result;
        std::vector<REPORT> reports;
    };
    const CASE cases[] = {
        {false, PHL_OK, {REPORT{0, 0, Position()}, REPORT{0, 0, Position()}}},
        {true, PHL_ERROR, {REPORT{0, 0, Position()}, REPORT{1, 8, Position()}}},
    };
    for (const CASE& k : cases) {
        ASSERT_EQ(m_pair.Master().WriteAll("xyz", 3, 1000), 3);
        ASSERT_EQ(phl.GetByte(&c, 1000), PHL_OK);  // the rest is in the buffer or the system
        std::vector<plat::SERIAL_OP> asked;
        plat::SerialSetFaultHook([&](plat::SERIAL_OP op) {
            asked.push_back(op);
            return k.bOutFails && op == plat::SERIAL_OP_PURGE_OUT;
        });
        err.m_reports.clear();
        EXPECT_EQ(phl.FlushBuffer(), k.result) << k.bOutFails;
        plat::SerialSetFaultHook(nullptr);
        EXPECT_EQ(asked, (std::vector<plat::SERIAL_OP>{plat::SERIAL_OP_PURGE_IN,
                                                       plat::SERIAL_OP_PURGE_OUT}));
        EXPECT_EQ(err.m_reports, k.reports) << k.bOutFails;
        err.m_reports.clear();
        // Nothing of the earlier bytes is left, in the buffer or in the system.
        EXPECT_EQ(phl.WaitInput(0), 0) << k.bOutFails;
        EXPECT_EQ(phl.GetByte(&c, 0), PHL_TIMEOUT) << k.bOutFails;
    }
    // Bytes after the flush arrive as usual.
    ASSERT_EQ(m_pair.Master().WriteAll("Q", 1, 1000), 1);
    ASSERT_EQ(phl.GetByte(&c, 1000), PHL_OK);
    EXPECT_EQ(c, 'Q');
    phl.Close();
}

TEST_F(RS232, OpenDelayAppliesToItsOwnPortOnly) {
    // A second port, so that one has the delay and the other not.
    CPtyPair other;
    ASSERT_TRUE(other.Open("other"));
    CPtyPair& delayed = m_pair.Com() == 3 ? m_pair : other;  // COM3 when the numbers allow
    CPtyPair& plain = &delayed == &m_pair ? other : m_pair;

    YDStackCnf::RS232::aCOM[delayed.PortIndex()].nOpenDelay.Set(500);
    EXPECT_EQ(YDStackCnf::RS232::aCOM[delayed.PortIndex()].nOpenDelay.Get(0), 500);
    EXPECT_EQ(YDStackCnf::RS232::aCOM[plain.PortIndex()].nOpenDelay.Get(0), 0);

    CRS232 port;
    std::int64_t t0 = plat::ClockMs();
    ASSERT_EQ(port.Open(static_cast<RS232_PORT>(delayed.PortIndex()), RS232_BAUD_115200,
                        RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1),
              RS232_OK);
    EXPECT_GE(plat::ClockMs() - t0, 500);
    port.Close();
    std::string text = m_sandbox.Text();
    EXPECT_NE(text.find("[Software\\Brenvault\\YDStack\\RS232\\COM" +
                        std::to_string(delayed.Com()) + "]\n\"nOpenDelay\"=dword:500"),
              std::string::npos)
        << text;
}

}  // namespace
