// The TCP service against loopback peers in the same process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

using namespace plat;

namespace {

// A listener on an ephemeral loopback port and one accepted connection to it.
struct CPair {
    CTcpListener listener;
    CTcpStream client;
    // Stays closed until Accept() in Open() fills it.
    CTcpStream server;

    // An ASSERT leaves only this function, not the test that called it. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with unconnected streams.
    void Open() {
        ASSERT_EQ(listener.Listen(), 0) << listener.LastErrorText();
        ASSERT_GT(listener.Port(), 0);
        // Connecting before accepting works in a single thread because the kernel completes the
        // handshake and queues the connection on the listener.
        ASSERT_EQ(client.Connect("127.0.0.1", listener.Port(), 5000), 0) << client.LastErrorText();
        ASSERT_EQ(listener.Accept(&server, 5000), 0) << listener.LastErrorText();
    }
};

// A loopback port with nobody listening: taken from a listener that is closed again.
int ClosedPort() {
    // Returns 0 when no port could be had, which the caller must check.
    CTcpListener l;
    if (l.Listen() != 0)
        return 0;
    // Read before Close(), after which Port() is 0.
    int nPort = l.Port();
    l.Close();
    return nPort;
}

}  // namespace

TEST(TcpParseIPv4, AcceptsOnlyStrictDottedDecimal) {
    struct {
        const char* psz;
        bool bValid;
        std::uint32_t nAddr;
    } const cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"192.168.0.230", true, 0xC0A800E6u},
        {"10.200.3.99", true, 0x0AC80363u},
        {"", false, 0},
        {"localhost", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"1.2.3.1000", false, 0},
        {"01.2.3.4", false, 0},
        {"1.2.3.04", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"127.1", false, 0},
        {"1..2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {".1.2.3", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.-2.3.4", false, 0},
        {"1.2.3.4x", false, 0},
    };
    for (const auto& c : cases) {
        // A marker value: after a refused text it must still be there, so a failed parse leaves
        // the output untouched.
        std::uint32_t nAddr = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4(c.psz, &nAddr), c.bValid) << '"' << c.psz << '"';
        EXPECT_EQ(nAddr, c.bValid ? c.nAddr : 0xDEADBEEF) << '"' << c.psz << '"';
    }
    EXPECT_FALSE(ParseIPv4(nullptr, nullptr));
}

TEST(TcpStream, ConnectsExchangesBothWaysAndSetsNoDelay) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    EXPECT_TRUE(p.client.IsNoDelay());
    EXPECT_TRUE(p.server.IsNoDelay());
    EXPECT_EQ(p.client.PeerPort(), p.listener.Port());
    // Each end must name the other's port, which shows that the two streams are one connection.
    EXPECT_EQ(p.server.PeerPort(), p.client.LocalPort());

    const char szHello[] = "hello";
    EXPECT_EQ(p.client.Send(szHello, 5), 5);
    char buf[16] = {};
    int nGot = 0;
    // TCP keeps no message borders: "hello" may come as 2 bytes and then 3, so the loop adds up
    // until it has 5.
    while (nGot < 5) {
        int n = p.server.Receive(buf + nGot, sizeof buf - nGot, 5000);
        ASSERT_GT(n, 0);
        nGot += n;
    }
    EXPECT_EQ(std::string(buf, 5), "hello");

    EXPECT_EQ(p.server.Send("ok", 2), 2);
    ASSERT_EQ(p.client.WaitReadable(5000), TCP_WAIT_READABLE);
    EXPECT_GE(p.client.BytesWaiting(), 1);
    char c = 0;
    // Only one of the two bytes is asked for, so 'o' is taken and 'k' stays unread.
    EXPECT_EQ(p.client.ReceiveNoWait(&c, 1), 1);
    EXPECT_EQ(c, 'o');
}

TEST(TcpStream, LargeSendArrivesWholeAndInOrder) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    // More than both socket buffers hold, so the send has to block and resume.
    std::vector<unsigned char> data(8 << 20);
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1793 mod
    // 256, which is 1. A block lost or shifted by 256 bytes therefore shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::vector<unsigned char> got;
    // Send() blocks until the reader makes room, so it needs its own thread; in this one it would
    // wait for a reader that never gets its turn.
    std::thread writer([&] {
        EXPECT_EQ(p.client.Send(data.data(), static_cast<int>(data.size())),
                  static_cast<int>(data.size()));
    });
    unsigned char buf[65536];
    while (got.size() < data.size()) {
        int n = p.server.Receive(buf, sizeof buf, 10000);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    EXPECT_EQ(got, data);
}

TEST(TcpStream, NothingWaitingAndPeerClose) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    char c = 0;
    EXPECT_EQ(p.client.BytesWaiting(), 0);
    // Nothing there yet is -1, kept apart from the 0 by which Receive() reports the end of the
    // stream.
    EXPECT_EQ(p.client.ReceiveNoWait(&c, 1), -1);
    EXPECT_EQ(p.client.WaitReadable(0), TCP_WAIT_TIMEOUT);
    EXPECT_EQ(p.client.WaitReadable(20), TCP_WAIT_TIMEOUT);
    EXPECT_EQ(p.client.Receive(&c, 1, 20), TCP_RECV_TIMEOUT);

    // Data sent before the close is still delivered, then the end shows.
    ASSERT_EQ(p.server.Send("z", 1), 1);
    ASSERT_EQ(p.server.Close(), 0);
    EXPECT_FALSE(p.server.IsOpen());
    // Unread data is reported ahead of the close, even though the peer has already gone; only the
    // next wait, with 'z' taken, says closed.
    EXPECT_EQ(p.client.WaitReadable(5000), TCP_WAIT_READABLE);
    EXPECT_EQ(p.client.Receive(&c, 1, 5000), 1);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(p.client.WaitReadable(5000), TCP_WAIT_CLOSED);
    EXPECT_EQ(p.client.BytesWaiting(), 0);
    EXPECT_EQ(p.client.Receive(&c, 1, 5000), 0);
}

TEST(TcpStream, SendToAClosedPeerFailsWithoutSignal) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    ASSERT_EQ(p.server.Close(), 0);
    ASSERT_EQ(p.client.WaitReadable(5000), TCP_WAIT_CLOSED);
    // The first send may still be taken; the reset that answers it makes a later one fail.
    // A SIGPIPE would end the test program here.
    int nResult = 1;
    // Stops at the first send that fails. The limit of 50 keeps the test from running on if none
    // does.
    for (int i = 0; i < 50 && nResult == 1; ++i) {
        nResult = p.client.Send("x", 1);
        if (nResult == 1)
            p.client.WaitReadable(100);
    }
    EXPECT_EQ(nResult, -1);
    EXPECT_NE(p.client.LastError(), 0);
    EXPECT_NE(std::string(p.client.LastErrorText()).find("send"), std::string::npos);
}

TEST(TcpStream, ConnectFailuresKeepTheReason) {
    int nPort = ClosedPort();
    ASSERT_GT(nPort, 0);
    CTcpStream s;
    int nError = s.Connect("127.0.0.1", nPort, 5000);
    EXPECT_NE(nError, 0);
    // The value returned by Connect() is also the one kept in LastError().
    EXPECT_EQ(s.LastError(), nError);
    EXPECT_NE(std::string(s.LastErrorText()).find("connect"), std::string::npos);
    EXPECT_FALSE(s.IsOpen());

    // Host names are not looked up, a null address is refused rather than followed, and the ports
    // lie just outside 0 to 65535.
    struct {
        const char* pszAddr;
        int nPort;
    } const bad[] = {
        {"localhost", 80}, {"", 80}, {nullptr, 80}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
    for (const auto& b : bad) {
        EXPECT_NE(s.Connect(b.pszAddr, b.nPort, 1000), 0)
            << (b.pszAddr ? b.pszAddr : "(null)") << " " << b.nPort;
        EXPECT_FALSE(s.IsOpen());
    }
}

TEST(TcpStream, SecondConnectIsRefusedAndCloseAllowsAnother) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    EXPECT_EQ(p.client.SetRecvBuffer(4096), 0);
    EXPECT_EQ(p.client.SetSendTimeOut(1000), 0);
    EXPECT_NE(p.client.Connect("127.0.0.1", p.listener.Port(), 1000), 0);
    EXPECT_TRUE(p.client.IsOpen());  // the first connection survives the refusal

    EXPECT_EQ(p.client.Close(), 0);
    EXPECT_EQ(p.client.Close(), 0);  // closing twice is harmless
    EXPECT_EQ(p.server.WaitReadable(5000), TCP_WAIT_CLOSED);
    // On a closed stream each call fails in its own way: -1, TCP_WAIT_ERROR or a nonzero error.
    EXPECT_EQ(p.client.Send("x", 1), -1);
    EXPECT_EQ(p.client.BytesWaiting(), -1);
    EXPECT_EQ(p.client.WaitReadable(0), TCP_WAIT_ERROR);
    EXPECT_NE(p.client.SetRecvBuffer(4096), 0);
    EXPECT_NE(p.client.SetSendTimeOut(1000), 0);

    ASSERT_EQ(p.client.Connect("127.0.0.1", p.listener.Port(), 5000), 0);
    CTcpStream second;
    // Accepted into a new stream, because p.server still holds its end of the first connection.
    ASSERT_EQ(p.listener.Accept(&second, 5000), 0);
    EXPECT_EQ(p.client.Send("y", 1), 1);
    char c = 0;
    EXPECT_EQ(second.Receive(&c, 1, 5000), 1);
    EXPECT_EQ(c, 'y');
}

TEST(TcpStream, ConnectGivesUpAfterItsTimeOut) {
    // A listener that never accepts: once its queue is full, new connections go unanswered.
    CTcpListener l;
    ASSERT_EQ(l.Listen("127.0.0.1", 0, 1), 0);
    std::vector<std::unique_ptr<CTcpStream>> streams;
    int nError = 0;
    for (int i = 0; i < 16 && nError == 0; ++i) {
        // The earlier streams are kept alive on purpose: destroying one could end its connection
        // while the queue has to stay full.
        streams.push_back(std::make_unique<CTcpStream>());
        // The loop ends at the first error, so at most one of the 16 tries waits out the 300 ms.
        nError = streams.back()->Connect("127.0.0.1", l.Port(), 300);
    }
    EXPECT_NE(nError, 0) << "every connection was taken";
    EXPECT_FALSE(streams.back()->IsOpen());
}

TEST(TcpStream, MoveHandsOverTheConnection) {
    CPair p;
    ASSERT_NO_FATAL_FAILURE(p.Open());
    CTcpStream moved(std::move(p.client));
    EXPECT_FALSE(p.client.IsOpen());
    ASSERT_TRUE(moved.IsOpen());
    EXPECT_EQ(moved.Send("m", 1), 1);
    CTcpStream assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(assigned.Send("n", 1), 1);
    char buf[2] = {};
    int nGot = 0;
    // Both bytes arriving at the one server stream show that the two moves passed on the same
    // connection and neither closed it.
    while (nGot < 2) {
        int n = p.server.Receive(buf + nGot, 2 - nGot, 5000);
        ASSERT_GT(n, 0);
        nGot += n;
    }
    EXPECT_EQ(std::string(buf, 2), "mn");
}

TEST(TcpListener, ReportsPortTimesOutAndRefusesBadInput) {
    CTcpListener l;
    CTcpStream s;
    EXPECT_NE(l.Accept(&s, 0), 0);  // not listening
    EXPECT_NE(l.Listen("not-an-address", 0), 0);
    EXPECT_FALSE(l.IsOpen());
    ASSERT_EQ(l.Listen(), 0);
    EXPECT_NE(l.Listen(), 0);  // already listening
    // With 0 Accept() only looks and does not wait; a timeout is told by its own code, not as a
    // general error.
    EXPECT_EQ(l.Accept(&s, 0), TCP_RECV_TIMEOUT);
    EXPECT_EQ(l.Accept(&s, 30), TCP_RECV_TIMEOUT);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_NE(l.Accept(nullptr, 0), 0);

    // A second listener on the same port is refused with a reason.
    CTcpListener l2;
    // The first listener must still be open here, since it is what occupies the port.
    EXPECT_NE(l2.Listen("127.0.0.1", l.Port()), 0);
    EXPECT_NE(std::string(l2.LastErrorText()), "");
    l.Close();
    EXPECT_FALSE(l.IsOpen());
    EXPECT_EQ(l.Port(), 0);
}
