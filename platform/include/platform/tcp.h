// TCP streams over the operating system's sockets: a client connection with a connect time-out,
// and a listener for loopback servers (the simulator and tests). Every failure keeps the OS
// reason (error number and text) for the caller to show.
#pragma once

#include <cstdint>
#include <string>

#include "ydstack/platform/export.h"

namespace plat {

// The address family and socket type that callers name (the Winsock and POSIX values agree).
constexpr int TCP_AF_INET = 2;
constexpr int TCP_SOCK_STREAM = 1;

// Results of the calls that wait.
enum TCP_WAIT {
    TCP_WAIT_TIMEOUT = 0,   // nothing within the time
    TCP_WAIT_READABLE = 1,  // at least one byte can be read without blocking
    TCP_WAIT_CLOSED = 2,    // the peer closed its side (or the connection was reset)
    TCP_WAIT_ERROR = 3,     // not connected, or the wait itself failed
};

// A receive that found nothing within its time-out.
constexpr int TCP_RECV_TIMEOUT = -2;

// Strict dotted-decimal IPv4: exactly four decimal numbers 0-255 separated by dots, no signs,
// spaces, hexadecimal, octal (leading zeros) or shortened forms. On success stores the address
// with the first octet in the most significant byte and returns true.
PLATFORM_API bool ParseIPv4(const char* pszText, std::uint32_t* pnAddress);

// One connected TCP stream, client or server side. Closes its socket on destruction.
// Not thread-safe: one thread uses a stream at a time.
class PLATFORM_API CTcpStream {
public:
    CTcpStream();
    CTcpStream(const CTcpStream&) = delete;
    CTcpStream& operator=(const CTcpStream&) = delete;
    CTcpStream(CTcpStream&& other) noexcept;
    CTcpStream& operator=(CTcpStream&& other) noexcept;
    ~CTcpStream();

    // Connects to a dotted IPv4 address; waits at most nTimeOutMs for the connection. The
    // connected socket is blocking and has TCP_NODELAY set. 0 on success, else the OS error
    // number (EISCONN when already connected, EINVAL for a bad address or port, ETIMEDOUT).
    int Connect(const char* pszAddress, int nPort, int nTimeOutMs);
    bool IsOpen() const;

    // SO_RCVBUF in bytes; 0 on success, else the OS error number.
    int SetRecvBuffer(int nBytes);
    // SO_SNDTIMEO: bounds a blocking send (0 = no bound); 0 on success, else the OS error number.
    int SetSendTimeOut(int nTimeOutMs);

    // Bytes that can be read without blocking (FIONREAD); -1 when the test fails.
    int BytesWaiting();
    // Reads up to nLen bytes without waiting: the count, 0 when the peer has closed, -1 on an
    // error or when nothing is there.
    int ReceiveNoWait(void* pBuf, int nLen);
    // Waits up to nTimeOutMs for data, then reads up to nLen bytes: the count, 0 when the peer
    // has closed, TCP_RECV_TIMEOUT when nothing came, -1 on an error.
    int Receive(void* pBuf, int nLen, int nTimeOutMs);
    // Sends all nLen bytes (never raises SIGPIPE): the count sent, which is short only when
    // the send failed part-way, or -1 when nothing could be sent.
    int Send(const void* pBuf, int nLen);
    // Waits up to nTimeOutMs (negative: without limit) for something to read.
    TCP_WAIT WaitReadable(int nTimeOutMs);

    // Shuts both directions down; 0 on success, else the OS error number.
    int Shutdown();
    // Shuts down and closes; 0 on success (also when nothing was open), else the OS error number.
    int Close();

    // Whether TCP_NODELAY is set on the connection.
    bool IsNoDelay() const;

    // Port numbers of the two ends, in host order; 0 when not connected.
    int LocalPort() const;
    int PeerPort() const;

    // The OS reason of the last failure: error number and text.
    int LastError() const { return m_nError; }
    const char* LastErrorText() const { return m_strError.c_str(); }

private:
    friend class CTcpListener;
    int Fail(int nError, const char* pszWhat);
    void Succeed();

    int m_hSocket;
    int m_nError;
    std::string m_strError;
};

// A listening socket for loopback servers.
class PLATFORM_API CTcpListener {
public:
    CTcpListener();
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;
    ~CTcpListener();

    // Listens on a dotted IPv4 address and port (0 picks a free one; Port() tells which).
    // 0 on success, else the OS error number.
    int Listen(const char* pszAddress = "127.0.0.1", int nPort = 0, int nBacklog = 8);
    bool IsOpen() const;
    int Port() const { return m_nPort; }

    // Waits up to nTimeOutMs (negative: without limit) for a connection and hands it to
    // *pStream (closing what that stream held). 0 on success, TCP_RECV_TIMEOUT when none came,
    // else the OS error number.
    int Accept(CTcpStream* pStream, int nTimeOutMs);
    void Close();

    int LastError() const { return m_nError; }
    const char* LastErrorText() const { return m_strError.c_str(); }

private:
    int Fail(int nError, const char* pszWhat);

    int m_hSocket;
    int m_nPort;
    int m_nError;
    std::string m_strError;
};

}  // namespace plat
