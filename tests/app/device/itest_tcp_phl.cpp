// The TCP physical layer against a loopback server in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/ydtcpclientphl.h"
#include "platform/clock.h"
#include "platform/tcp.h"

namespace {

// The reports seen here are 0, 0 for success, 0, 2 for a read that timed out and 1, 3 for a failed
// connect or send. The defaulted comparison allows whole report lists to be checked at once.
struct REPORT {
    int nType;
    int nCode;
    std::string strPosition;
    bool operator==(const REPORT&) const = default;
};

std::ostream& operator<<(std::ostream& os, const REPORT& r) {
    return os << "{" << r.nType << ", " << r.nCode << ", \"" << r.strPosition << "\"}";
}

// A real handler whose reports and intermediate displays are recorded instead of shown.
class CRecordingError : public CError {
public:
    explicit CRecordingError(int nAutoRetry) : CError(nAutoRetry) { m_bHandler = 0; }
    long Notify(int type, int code, const char* position) override {
        // Recorded before the base class decides, and its answer is returned unchanged, so retries
        // run as with the real handler. A null position is replaced, since a std::string cannot be
        // built from it.
        m_reports.push_back({type, code, position ? position : "(null)"});
        return CError::Notify(type, code, position);
    }
    std::vector<REPORT> m_reports;
    int m_nDisplayed = 0;

protected:
    // Replaces the base version without calling it, so nothing is shown. Reports of type 0 are not
    // counted.
    void Display(int type, int /*code*/, const char* /*position*/) override {
        if (type != 0)
            ++m_nDisplayed;
    }
};

std::string Position(int nPort) {
    return "TCP Server: 127.0.0.1, Port " + std::to_string(nPort);
}

// A loopback port with nobody listening: a connect there fails at once.
int ClosedPort() {
    // Listening first obtains a port number, and closing again leaves nobody behind it. The number
    // is read before Close; a failed Listen gives 0, which the connect test checks for.
    plat::CTcpListener l;
    if (l.Listen() != 0)
        return 0;
    int nPort = l.Port();
    l.Close();
    return nPort;
}

// Reads exactly nLen bytes from the server side, or fewer if nothing more comes in time.
std::string ReadServer(plat::CTcpStream& s, size_t nLen) {
    std::string str;
    char buf[256];
    while (str.size() < nLen) {
        // The request is capped at what is still missing, so bytes beyond nLen stay in the stream
        // for a later read. The 5 s apply to each call, not to the whole string.
        int n = s.Receive(buf, static_cast<int>(std::min(sizeof buf, nLen - str.size())), 5000);
        if (n <= 0)
            break;
        str.append(buf, static_cast<size_t>(n));
    }
    return str;
}

class TcpPhL : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_listener.Listen(), 0) << m_listener.LastErrorText(); }

    // Opens the layer on the test's listener and takes the server side of the connection.
    void Connect(CYDTCPClientPhL& phl) {
        // Connecting before Accept works in a single thread, because the system completes the
        // connection from the listener's queue.
        ASSERT_EQ(phl.Open("127.0.0.1", m_listener.Port()), PHL_OK)
            << phl.m_pClient->GetLastErrorText();
        ASSERT_EQ(m_listener.Accept(&m_server, 5000), 0);
    }

    plat::CTcpListener m_listener;
    plat::CTcpStream m_server;
};

}  // namespace

TEST_F(TcpPhL, OpenConnectsAndReportsSuccess) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    // An ASSERT inside Connect only leaves Connect itself, so the callers need this wrapper to
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    EXPECT_EQ(std::string(phl.m_szPosition), Position(m_listener.Port()));
    EXPECT_EQ(err.m_reports, (std::vector<REPORT>{{0, 0, Position(m_listener.Port())}}));
    EXPECT_TRUE(phl.m_pClient->GetSocket()->IsNoDelay());
}

TEST(TcpPhLPosition, FormatsServerAndPortWithinFiftyCharacters) {
    char sz[50];
    CYDTCPClientPhL::FormatPosition(sz, "192.168.0.230", 5555);
    EXPECT_STREQ(sz, "TCP Server: 192.168.0.230, Port 5555");

    // Open formats the text before it looks at the address; a host name is never dialled.
    CYDTCPClientPhL phl;
    // The buffer holds 49 characters and the terminator. "TCP Server: " takes 12 of them, so 37 of
    // the 80 letters remain and the port is cut off.
    const std::string strLong(80, 'h');
    EXPECT_EQ(phl.Open(strLong.c_str(), 5555), PHL_ERROR);
    EXPECT_EQ(std::strlen(phl.m_szPosition), 49u);
    EXPECT_EQ(std::string(phl.m_szPosition), ("TCP Server: " + strLong).substr(0, 49));
}

TEST_F(TcpPhL, InvalidAddressesFailAtOnceWithoutReport) {
    // An address needs four decimal parts with nothing around them, so names, blanks, hexadecimal
    // and a wrong number of parts are refused, as is the broadcast address. A null pointer is
    // refused too and appears as empty text in the position.
    const char* const bad[] = {"localhost",  "",          "255.255.255.255", "1.2.3",
                               "1.2.3.4.5",  "256.0.0.1", " 127.0.0.1",      "127.0.0.1 ",
                               "0x7f.0.0.1", nullptr};
    for (const char* psz : bad) {
        CYDTCPClientPhL phl;
        CRecordingError err(3);
        phl.SetErrorHandler(&err);
        EXPECT_EQ(phl.Open(psz, m_listener.Port()), PHL_ERROR) << (psz ? psz : "(null)");
        EXPECT_TRUE(err.m_reports.empty()) << (psz ? psz : "(null)");
        EXPECT_FALSE(phl.m_pClient->IsConnected());
        const std::string strWant = "TCP Server: " + std::string(psz ? psz : "") + ", Port " +
                                    std::to_string(m_listener.Port());
        EXPECT_EQ(std::string(phl.m_szPosition), strWant);
    }
    plat::CTcpStream s;
    // The listener outlives the loop, so one look with no waiting covers all the addresses tried.
    EXPECT_EQ(m_listener.Accept(&s, 0), plat::TCP_RECV_TIMEOUT) << "nothing may have connected";
}

TEST(TcpPhLConnect, RefusedConnectIsAttemptedAsOftenAsTheHandlerSays) {
    const int nPort = ClosedPort();
    ASSERT_GT(nPort, 0);
    {
        CYDTCPClientPhL phl;
        // The number is the total of attempts, not of repeats: 3 gives three failure reports.
        CRecordingError err(3);
        phl.SetErrorHandler(&err);
        EXPECT_EQ(phl.Open("127.0.0.1", nPort), PHL_ERROR);
        const REPORT fail{1, 3, Position(nPort)};
        EXPECT_EQ(err.m_reports, (std::vector<REPORT>{fail, fail, fail}));
        // Three reports but two displays, because the last failure does not pass through Display.
        EXPECT_EQ(err.m_nDisplayed, 2);  // the last attempt goes to the final decision
        EXPECT_NE(std::string(phl.m_pClient->GetLastErrorText()), "");
    }
    {
        CYDTCPClientPhL phl;  // no handler: one attempt
        EXPECT_EQ(phl.Open("127.0.0.1", nPort), PHL_ERROR);
    }
}

TEST_F(TcpPhL, SecondOpenFailsAndCloseAllowsReconnect) {
    CYDTCPClientPhL phl;
    CRecordingError err(1);
    phl.SetErrorHandler(&err);
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    // An open connection is not replaced. The attempt fails with one report, as the handler allows
    // one, and the first connection stays up until it is closed below.
    EXPECT_EQ(phl.Open("127.0.0.1", m_listener.Port()), PHL_ERROR);
    EXPECT_EQ(err.m_reports.back(), (REPORT{1, 3, Position(m_listener.Port())}));

    EXPECT_EQ(phl.m_pClient->CloseConnection(), 0);
    EXPECT_EQ(m_server.WaitReadable(5000), plat::TCP_WAIT_CLOSED);
    EXPECT_EQ(phl.PutByte('x', 100), PHL_ERROR);

    // Leaves only the reconnect in the list, so exactly one success report is expected.
    err.m_reports.clear();
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    EXPECT_EQ(err.m_reports, (std::vector<REPORT>{{0, 0, Position(m_listener.Port())}}));
    EXPECT_EQ(phl.PutByte('y', 100), PHL_OK);
    EXPECT_EQ(ReadServer(m_server, 1), "y");
}

TEST_F(TcpPhL, SendsReachTheServerWhateverTheTimeOut) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    err.m_reports.clear();
    std::string strWant;
    // Five time-outs, among them zero and a negative one, with two sends each give the ten success
    // reports checked at the end. The low four bits of the time-out mark the first byte: 100 gives
    // 0x84 and -1 gives 0x8F.
    for (int nTimeOut : {0, 1, 100, -1, 1000000}) {
        // Zero and 0xFF are included to show that the bytes go out as they are and that a zero
        // does not end the buffer.
        unsigned char buf[] = {0x10, 0x02, 0x00, 0xFF, 0x10, 0x03};
        EXPECT_EQ(phl.PutByte(static_cast<unsigned char>(0x80 + (nTimeOut & 0x0F)), nTimeOut),
                  PHL_OK);
        EXPECT_EQ(phl.PutBuffer(buf, sizeof buf, nTimeOut), PHL_OK);
        strWant += static_cast<char>(0x80 + (nTimeOut & 0x0F));
        strWant.append(reinterpret_cast<char*>(buf), sizeof buf);
    }
    EXPECT_EQ(ReadServer(m_server, strWant.size()), strWant);
    EXPECT_EQ(err.m_reports, std::vector<REPORT>(10, REPORT{0, 0, Position(m_listener.Port())}));
}

namespace {
// Sends for real but claims a short send, as a send that fails part-way would.
class CShortSendClient : public CTCPClient {
public:
    int Send(const char* pBuf, int nLen) override {
        ++m_nCalls;
        int n = CTCPClient::Send(pBuf, nLen);
        // All the bytes have gone out, but the count is one short: 8 sent are reported as 7.
        // Errors and zero are passed on unchanged.
        return n > 0 ? n - 1 : n;
    }
    int m_nCalls = 0;
};
}  // namespace

TEST_F(TcpPhL, FailingSendRepeatsTheWholeBuffer) {
    CYDTCPClientPhL phl;
    // The original client is freed before its pointer is overwritten, and the exchange comes
    // before Connect because the connection belongs to the client.
    delete phl.m_pClient;
    auto* pClient = new CShortSendClient;
    phl.m_pClient = pClient;
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    // Attached after connecting, so the success report of Open is not in the list.
    CRecordingError err(3);
    phl.SetErrorHandler(&err);

    unsigned char buf[] = "ABCDEFGH";
    EXPECT_EQ(phl.PutBuffer(buf, 8, 50), PHL_ERROR);
    EXPECT_EQ(pClient->m_nCalls, 3);
    const REPORT fail{1, 3, Position(m_listener.Port())};
    EXPECT_EQ(err.m_reports, (std::vector<REPORT>{fail, fail, fail}));
    // Three attempts of 8 bytes make 24. Each attempt starts again from the first byte instead of
    // sending only the one reported missing.
    EXPECT_EQ(ReadServer(m_server, 24), "ABCDEFGHABCDEFGHABCDEFGH");

    err.m_reports.clear();
    EXPECT_EQ(phl.PutByte('Z', 0), PHL_ERROR);
    EXPECT_EQ(err.m_reports.size(), 3u);
}

TEST(TcpPhLSend, SendWithoutConnectionFails) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    unsigned char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(phl.PutBuffer(buf, 4, 10), PHL_ERROR);
    EXPECT_EQ(err.m_reports.size(), 3u);
    for (const REPORT& r : err.m_reports)
        EXPECT_EQ(r.nType * 10 + r.nCode, 13);
    // Without a handler the send still fails, but nothing more is recorded, so the count stays at
    // 3.
    phl.SetErrorHandler(nullptr);
    EXPECT_EQ(phl.PutByte(7, 10), PHL_ERROR);
    EXPECT_EQ(err.m_reports.size(), 3u);
}

TEST_F(TcpPhL, GetByteTimesOutWhenNothingComes) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    const REPORT nothing{0, 2, Position(m_listener.Port())};
    // A marker value: a read that times out must leave the caller's byte alone.
    unsigned char c = 0x55;

    err.m_reports.clear();
    EXPECT_EQ(phl.GetByte(&c, 0), PHL_TIMEOUT);
    // One report per read, although the handler allows three attempts: a time-out is not repeated.
    EXPECT_EQ(err.m_reports, std::vector<REPORT>{nothing});

    err.m_reports.clear();
    std::int64_t t0 = plat::ClockMs();
    EXPECT_EQ(phl.GetByte(&c, 10), PHL_TIMEOUT);
    // The wait must last longer than the 10 ms asked for; reaching them exactly is not enough.
    EXPECT_GT(plat::ClockMs() - t0, 10);
    EXPECT_EQ(err.m_reports, std::vector<REPORT>{nothing});
    EXPECT_EQ(c, 0x55);
}

TEST_F(TcpPhL, GetByteReadsInOrderAndWakesForLateBytes) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    err.m_reports.clear();

    // The length is given because the third byte is zero and would otherwise end the text.
    ASSERT_EQ(m_server.Send("\x10\x02\x00", 3), 3);
    std::string strGot;
    for (int i = 0; i < 3; ++i) {
        unsigned char c;
        ASSERT_EQ(phl.GetByte(&c, 5000), PHL_OK);
        strGot += static_cast<char>(c);
    }
    EXPECT_EQ(strGot, std::string("\x10\x02\x00", 3));

    // A byte that comes while GetByte waits ends the wait.
    std::thread late([&] {
        plat::SleepMs(50);
        m_server.Send("\xA5", 1);
    });
    unsigned char c = 0;
    // The limit of 20 s is far above the 50 ms delay, so success shows that the arriving byte
    // ended the wait.
    EXPECT_EQ(phl.GetByte(&c, 20000), PHL_OK);
    late.join();
    EXPECT_EQ(c, 0xA5);
    EXPECT_EQ(err.m_reports, std::vector<REPORT>(4, REPORT{0, 0, Position(m_listener.Port())}));
}

TEST_F(TcpPhL, ServerThatClosesGivesTimeOuts) {
    CYDTCPClientPhL phl;
    CRecordingError err(3);
    phl.SetErrorHandler(&err);
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    ASSERT_EQ(m_server.Send("ab", 2), 2);
    // The two bytes sent before the close must still be readable; only after them does the closed
    // connection show.
    m_server.Close();
    err.m_reports.clear();

    unsigned char c = 0;
    ASSERT_EQ(phl.GetByte(&c, 5000), PHL_OK);
    EXPECT_EQ(c, 'a');
    ASSERT_EQ(phl.GetByte(&c, 5000), PHL_OK);
    EXPECT_EQ(c, 'b');
    for (int nTimeOut : {0, 30}) {
        std::int64_t t0 = plat::ClockMs();
        EXPECT_EQ(phl.GetByte(&c, nTimeOut), PHL_TIMEOUT);
        // A closed connection looks like a silent one: the read still uses up its whole time-out
        // instead of returning at once, and reports 0, 2.
        EXPECT_GE(plat::ClockMs() - t0, nTimeOut);
    }
    const std::string pos = Position(m_listener.Port());
    EXPECT_EQ(err.m_reports,
              (std::vector<REPORT>{{0, 0, pos}, {0, 0, pos}, {0, 2, pos}, {0, 2, pos}}));
    EXPECT_EQ(phl.WaitInput(20), 0);
}

TEST_F(TcpPhL, FlushKeepsReceivedBytesAndNeedsNoConnection) {
    {
        CYDTCPClientPhL phl;
        EXPECT_EQ(phl.FlushBuffer(), PHL_OK);
    }
    CYDTCPClientPhL phl;
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    ASSERT_EQ(m_server.Send("q", 1), 1);
    // Makes sure the byte has arrived before the flush; otherwise the read with time-out 0 could
    // miss it for another reason.
    ASSERT_EQ(phl.WaitInput(5000), 1);
    EXPECT_EQ(phl.FlushBuffer(), PHL_OK);
    unsigned char c = 0;
    EXPECT_EQ(phl.GetByte(&c, 0), PHL_OK);
    EXPECT_EQ(c, 'q');
}

TEST_F(TcpPhL, WaitInputReportsWhetherAByteIsThere) {
    CYDTCPClientPhL phl;
    EXPECT_EQ(phl.WaitInput(10), 0);  // not connected: just the pause
    ASSERT_NO_FATAL_FAILURE(Connect(phl));
    EXPECT_EQ(phl.WaitInput(0), 0);
    EXPECT_EQ(phl.WaitInput(10), 0);
    std::thread late([&] {
        plat::SleepMs(30);
        m_server.Send("w", 1);
    });
    EXPECT_EQ(phl.WaitInput(20000), 1);
    late.join();
    EXPECT_EQ(phl.WaitInput(0), 1);  // waiting does not consume

    // The data link finds the wait through its own interface.
    CVPhysicalLayer* pLayer = &phl;
    // The cast goes sideways from one interface of the object to another, without naming the
    // concrete class. It gives null for a layer that does not offer the wait.
    auto* pWait = dynamic_cast<CVInputWait*>(pLayer);
    ASSERT_NE(pWait, nullptr);
    EXPECT_EQ(pWait->WaitInput(0), 1);
}

TEST_F(TcpPhL, DeletingTheLayerClosesTheConnection) {
    auto* phl = new CYDTCPClientPhL;
    ASSERT_NO_FATAL_FAILURE(Connect(*phl));
    CVPhysicalLayer* pBase = phl;
    // Reaches the derived destructor only because the base has a virtual one; the server then sees
    // the connection close.
    delete pBase;  // through the base, as owners of the interface do
    EXPECT_EQ(m_server.WaitReadable(5000), plat::TCP_WAIT_CLOSED);
}

TEST(TcpPhLNoClient, EveryOperationFailsSafely) {
    CYDTCPClientPhL phl;
    delete phl.m_pClient;
    // Set to null after the delete, so that the layer meets a missing client and not a dangling
    // pointer.
    phl.m_pClient = nullptr;
    CRecordingError err(1);
    phl.SetErrorHandler(&err);
    const int nPort = ClosedPort();
    EXPECT_EQ(phl.Open("127.0.0.1", nPort), PHL_ERROR);
    unsigned char c = 0;
    EXPECT_EQ(phl.PutByte(1, 0), PHL_ERROR);
    EXPECT_EQ(phl.PutBuffer(&c, 1, 0), PHL_ERROR);
    // Without a client, reading reports a time-out where sending reports an error. Flushing still
    // succeeds, and waiting finds no input.
    EXPECT_EQ(phl.GetByte(&c, 0), PHL_TIMEOUT);
    EXPECT_EQ(phl.GetByte(&c, 10), PHL_TIMEOUT);
    EXPECT_EQ(phl.FlushBuffer(), PHL_OK);
    EXPECT_EQ(phl.WaitInput(5), 0);
}
