// The program's TCP client against a loopback server in the test.
#include <gtest/gtest.h>

#include <string>

#include "device/tcpclient.h"
#include "platform/tcp.h"

namespace {

// Drives CTCPClient over loopback against a listener that SetUp opens anew for each test, covering
// transfer, closing, destruction and failed connects. Where a test connects, it dials first and
// accepts afterwards on the same thread; this works because the system completes the handshake
// into the listen queue before Accept runs. The accepted stream is the far end, where the tests
// see what the client sent or that it has closed.
class TcpClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_listener.Listen(), 0) << m_listener.LastErrorText(); }
    unsigned Port() const { return static_cast<unsigned>(m_listener.Port()); }

    plat::CTcpListener m_listener;
    plat::CTcpStream m_server;
};

}  // namespace

TEST_F(TcpClient, ConnectSendReceiveAndRefuseASecondConnect) {
    CTCPClient client;
    EXPECT_FALSE(client.IsConnected());
    ASSERT_EQ(client.Connect(Port(), "127.0.0.1", 10, plat::TCP_AF_INET, plat::TCP_SOCK_STREAM), 0);
    ASSERT_EQ(m_listener.Accept(&m_server, 5000), 0);
    EXPECT_TRUE(client.IsConnected());
    // Refusing the second connect must leave the first one usable, which the transfers below rely
    // on.
    EXPECT_NE(client.Connect(Port(), "127.0.0.1", 10), 0);
    EXPECT_NE(std::string(client.GetLastErrorText()), "");
    EXPECT_TRUE(client.IsConnected());

    char c = 0;
    EXPECT_EQ(client.IsDataWaiting(), 0);
    EXPECT_EQ(client.Receive(&c, 1), -1);  // nothing there and no waiting

    EXPECT_EQ(client.Send("abc", 3), 3);
    char buf[3];
    int nGot = 0;
    // TCP keeps no message boundaries, so the three bytes may come in pieces; the assertion ends
    // the loop on a timeout or a close.
    while (nGot < 3) {
        int n = m_server.Receive(buf + nGot, 3 - nGot, 5000);
        ASSERT_GT(n, 0);
        nGot += n;
    }
    EXPECT_EQ(std::string(buf, 3), "abc");

    ASSERT_EQ(m_server.Send("Z", 1), 1);
    // The client's Receive does not wait, so without this the byte might not have arrived yet and
    // the call would give -1 as above.
    ASSERT_EQ(client.WaitReadable(5000), plat::TCP_WAIT_READABLE);
    EXPECT_NE(client.IsDataWaiting(), 0);
    EXPECT_EQ(client.Receive(&c, 1), 1);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(client.IsDataWaiting(), 0);
}

TEST_F(TcpClient, CloseShutsDownAndAllowsAnotherConnect) {
    CTCPClient client;
    ASSERT_EQ(client.Connect(Port(), "127.0.0.1", 10), 0);
    ASSERT_EQ(m_listener.Accept(&m_server, 5000), 0);
    EXPECT_EQ(client.CloseConnection(), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(m_server.WaitReadable(5000), plat::TCP_WAIT_CLOSED);
    // Without a connection Send reports 0 bytes, and a repeated close still returns 0.
    EXPECT_EQ(client.Send("x", 1), 0);
    EXPECT_EQ(client.IsDataWaiting(), 0);
    EXPECT_EQ(client.CloseConnection(), 0);

    ASSERT_EQ(client.Connect(Port(), "127.0.0.1", 10), 0);
    // The new connection gets its own stream, since m_server still holds the first.
    plat::CTcpStream second;
    ASSERT_EQ(m_listener.Accept(&second, 5000), 0);
    EXPECT_EQ(client.Send("y", 1), 1);
    char c = 0;
    EXPECT_EQ(second.Receive(&c, 1, 5000), 1);
    EXPECT_EQ(c, 'y');
}

TEST_F(TcpClient, DestructorClosesTheConnection) {
    {
        // The inner scope destroys the client while m_server lives on to see the close.
        CTCPClient client;
        ASSERT_EQ(client.Connect(Port(), "127.0.0.1", 10), 0);
        ASSERT_EQ(m_listener.Accept(&m_server, 5000), 0);
    }
    EXPECT_EQ(m_server.WaitReadable(5000), plat::TCP_WAIT_CLOSED);
}

TEST_F(TcpClient, ConnectFailuresAreNonzeroAndLeaveNoConnection) {
    // Listening and closing again yields a port number on which nothing listens.
    plat::CTcpListener closed;
    ASSERT_EQ(closed.Listen(), 0);
    const unsigned nClosedPort = static_cast<unsigned>(closed.Port());
    closed.Close();

    // Each row spoils one argument of a call that would otherwise connect; 70000 exceeds 65535 and
    // would become 4464 if cut to 16 bits.
    struct {
        const char* pszWhat;
        unsigned nPort;
        const char* pszAddress;
        int nFamily;
        int nType;
    } const cases[] = {
        {"refused", nClosedPort, "127.0.0.1", plat::TCP_AF_INET, plat::TCP_SOCK_STREAM},
        {"host name", Port(), "localhost", plat::TCP_AF_INET, plat::TCP_SOCK_STREAM},
        {"null address", Port(), nullptr, plat::TCP_AF_INET, plat::TCP_SOCK_STREAM},
        {"port too big", 70000, "127.0.0.1", plat::TCP_AF_INET, plat::TCP_SOCK_STREAM},
        {"IPv6 family", Port(), "127.0.0.1", 10, plat::TCP_SOCK_STREAM},
        {"datagram", Port(), "127.0.0.1", plat::TCP_AF_INET, 2},
    };
    for (const auto& c : cases) {
        CTCPClient client;
        EXPECT_NE(client.Connect(c.nPort, c.pszAddress, 10, c.nFamily, c.nType), 0) << c.pszWhat;
        EXPECT_FALSE(client.IsConnected()) << c.pszWhat;
        EXPECT_NE(client.GetLastError(), 0) << c.pszWhat;
        EXPECT_NE(std::string(client.GetLastErrorText()), "") << c.pszWhat;
    }
    plat::CTcpStream s;
    // A zero wait is enough, as a completed loopback connect would already be queued here.
    EXPECT_EQ(m_listener.Accept(&s, 0), plat::TCP_RECV_TIMEOUT)
        << "only the refused port was dialled";
}
