// TCP streams and listeners over Winsock. A socket handle fits the int the classes keep (the
// system hands out small kernel handles), -1 meaning none.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/tcp.h"

#include "win32_api.h"

#include "tcp_internal.h"  // after the system's socket headers

// Opens, uses and closes TCP connections through Winsock while callers see errno values, as on
// POSIX systems. OpenSocket starts Winsock and gives a non-blocking socket; Connect turns it back
// to blocking before the stream takes it, whereas a listener keeps it non-blocking. S converts the
// stored int for each system call and SockErr translates the failure, which has to happen before
// another Winsock call can replace the code. Connect, Receive, WaitReadable and Accept wait in
// PollOne. Stream and listener change their handle only after the new socket is ready.
static_assert(plat::TCP_AF_INET == AF_INET, "address family value");
static_assert(plat::TCP_SOCK_STREAM == SOCK_STREAM, "socket type value");

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Widening through the signed intptr_t extends the sign, so -1 becomes INVALID_SOCKET and not a
// large but valid-looking number on 64-bit systems.
SOCKET S(int h) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(h));
}

// The errno value of the calling thread's last Winsock failure, as callers compare them.
int SockErr() {
    // Callers compare with errno names such as EWOULDBLOCK, whose numbers differ from the WSA
    // codes. A code without a case below becomes EIO, so one that callers must tell apart needs
    // its own line.
    switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return EWOULDBLOCK;
        case WSAEINPROGRESS:
            return EINPROGRESS;
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAECONNABORTED:
            return ECONNABORTED;
        case WSAENOTCONN:
            return ENOTCONN;
        case WSAEISCONN:
            return EISCONN;
        case WSAEADDRINUSE:
            return EADDRINUSE;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        case WSAENETUNREACH:
            return ENETUNREACH;
        case WSAEHOSTUNREACH:
            return EHOSTUNREACH;
        case WSAEACCES:
            return EACCES;
        case WSAEINVAL:
            return EINVAL;
        // A handle that is no socket is reported like a bad descriptor.
        case WSAENOTSOCK:
            return EBADF;
        // Sending after a shutdown gives EPIPE, which WaitReadable counts as closed.
        case WSAESHUTDOWN:
            return EPIPE;
        case WSAEMFILE:
            return EMFILE;
        case WSAENOBUFS:
            return ENOBUFS;
        default:
            return EIO;
    }
}

bool SetBlocking(int h, bool bBlocking) {
    // FIONBIO switches non-blocking mode on, hence the inverted value.
    u_long nOn = bBlocking ? 0 : 1;
    return ::ioctlsocket(S(h), FIONBIO, &nOn) == 0;
}

// A non-blocking IPv4 stream socket, Winsock started first; -1 with WSAGetLastError on failure.
int OpenSocket() {
    // Runs once per process, even when threads get here together. The outcome is kept, so after a
    // failed start each later call fails too.
    static const bool bStarted = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!bStarted)
        return -1;
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from holding the connection or port open.
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    const int h = static_cast<int>(s);
    // Connect and Accept rely on this mode, so a socket that cannot be switched is given up here.
    if (!SetBlocking(h, false)) {
        ::closesocket(s);
        return -1;
    }
    return h;
}

// WSAPoll on one socket, with the time that is left.
// Returns WSAPoll's result (-1 with WSAGetLastError on failure).
int PollOne(int hSocket, short nEvents, int nTimeOutMs, short* pnRevents) {
    // Fixed before the wait, so the time left is measured from the call.
    const auto tEnd =
        SteadyClock::now() + std::chrono::milliseconds(nTimeOutMs < 0 ? 0 : nTimeOutMs);
    for (;;) {
        WSAPOLLFD pfd{S(hSocket), nEvents, 0};
        // A negative time-out is passed on and waits without limit; zero returns at once.
        int nWait = nTimeOutMs;
        if (nTimeOutMs > 0) {
            // Rounded up, so that 0.4 ms left asks for 1 ms and does not become a mere check.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(tEnd - SteadyClock::now());
            nWait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        int n = ::WSAPoll(&pfd, 1, nWait);
        if (pnRevents)
            *pnRevents = n > 0 ? pfd.revents : 0;
        return n;
    }
}

void SetNoDelay(int hSocket) {
    // Best effort: a connection without it still works, only slower for byte-wise answers.
    int nOn = 1;
    ::setsockopt(S(hSocket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nOn),
                 sizeof nOn);
}

// The port of this end of the socket, or of the peer's.
constexpr auto PortOf = sockets::PortOf<SOCKET, int>;

using sockets::MakeAddress;

}  // namespace

// ---- CTcpStream ------------------------------------------------------------------------------

int CTcpStream::Connect(const char* pszAddress, int nPort, int nTimeOutMs) {
    // A connected stream is not replaced silently; Close has to come first.
    if (m_hSocket >= 0)
        return Fail(EISCONN, "connect");
    sockaddr_in addr;
    if (!MakeAddress(pszAddress, nPort, &addr))
        return Fail(EINVAL, "connect");

    int h = OpenSocket();
    if (h < 0)
        return Fail(SockErr(), "socket");

    int nError = 0;
    if (::connect(S(h), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        nError = SockErr();
        // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX says EINPROGRESS.
        if (nError == EWOULDBLOCK) {  // in progress
            // Being in progress is no failure. Left set, the code would make a successful connect
            // close its socket below.
            nError = 0;
            short nRevents = 0;
            // A negative time-out is cut to zero, so this wait is always limited.
            int n = PollOne(h, POLLOUT, nTimeOutMs < 0 ? 0 : nTimeOutMs, &nRevents);
            if (n < 0) {
                nError = SockErr();
            } else if (n == 0) {
                nError = ETIMEDOUT;
            } else {
                // SO_ERROR delivers a WSA code, so it goes into its own variable and not directly
                // into nError.
                int nSockError = 0;
                int nLen = sizeof nSockError;
                if (::getsockopt(S(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nSockError),
                                 &nLen) != 0)
                    nError = SockErr();
                else if (nSockError != 0) {
                    ::WSASetLastError(nSockError);
                    // Setting the code as the last error lets SockErr translate it:
                    // WSAECONNREFUSED from the option comes out as ECONNREFUSED.
                    nError = SockErr();
                }
            }
        }
    }
    if (nError == 0) {
        // Streams block from here on. Send counts on it, and ReceiveNoWait polls first because of
        // it.
        if (!SetBlocking(h, true))
            nError = SockErr();
    }
    // The code was translated before closesocket, which could overwrite the thread's last error.
    if (nError != 0) {
        ::closesocket(S(h));
        return Fail(nError, "connect");
    }
    SetNoDelay(h);
    m_hSocket = h;
    Succeed();
    return 0;
}

int CTcpStream::SetRecvBuffer(int nBytes) {
    if (m_hSocket < 0)
        return Fail(ENOTCONN, "setsockopt SO_RCVBUF");
    if (::setsockopt(S(m_hSocket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes),
                     sizeof nBytes) != 0)
        return Fail(SockErr(), "setsockopt SO_RCVBUF");
    Succeed();
    return 0;
}

int CTcpStream::SetSendTimeOut(int nTimeOutMs) {
    if (m_hSocket < 0)
        return Fail(ENOTCONN, "setsockopt SO_SNDTIMEO");
    // Zero stands for no limit, and negative values are treated alike.
    if (nTimeOutMs < 0)
        nTimeOutMs = 0;
    // The option takes a DWORD here, not the timeval of POSIX: 2500 is passed as 2500.
    const W32_DWORD nMs = static_cast<W32_DWORD>(nTimeOutMs);  // milliseconds on Windows
    if (::setsockopt(S(m_hSocket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&nMs),
                     sizeof nMs) != 0)
        return Fail(SockErr(), "setsockopt SO_SNDTIMEO");
    Succeed();
    return 0;
}

// Returns -1 on failure only; a success does not clear an error recorded earlier.
int CTcpStream::BytesWaiting() {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "ioctl FIONREAD");
        return -1;
    }
    u_long nCount = 0;
    if (::ioctlsocket(S(m_hSocket), FIONREAD, &nCount) != 0) {
        Fail(SockErr(), "ioctl FIONREAD");
        return -1;
    }
    return static_cast<int>(nCount);
}

int CTcpStream::ReceiveNoWait(void* pBuf, int nLen) {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "recv");
        return -1;
    }
    if (nLen <= 0)
        return 0;
    // The socket blocks; a recv only follows a poll that says it will not wait.
    short nRevents = 0;
    const int nReady = PollOne(m_hSocket, POLLIN, 0, &nRevents);
    if (nReady <= 0) {
        // Nothing ready is reported as EWOULDBLOCK, the same answer a non-blocking recv would
        // give. Receive depends on this code to recognise a time-out.
        Fail(nReady < 0 ? SockErr() : EWOULDBLOCK, "recv");
        return -1;
    }
    const int n = ::recv(S(m_hSocket), static_cast<char*>(pBuf), nLen, 0);
    if (n < 0) {
        Fail(SockErr(), "recv");
        return -1;
    }
    // Zero means that the peer has finished sending; a buffer length of zero or less also gives 0,
    // but without asking the socket.
    return n;
}

int CTcpStream::Receive(void* pBuf, int nLen, int nTimeOutMs) {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "recv");
        return -1;
    }
    if (nLen <= 0)
        return 0;
    short nRevents = 0;
    int n = PollOne(m_hSocket, POLLIN, nTimeOutMs, &nRevents);
    if (n < 0) {
        Fail(SockErr(), "poll");
        return -1;
    }
    if (n == 0)
        return TCP_RECV_TIMEOUT;
    int nRead = ReceiveNoWait(pBuf, nLen);
    // ReceiveNoWait polls again, and what the first poll saw may be gone by then. Its recorded
    // code turns that into a time-out, although m_nError keeps the value.
    if (nRead < 0 && (m_nError == EAGAIN || m_nError == EWOULDBLOCK))
        return TCP_RECV_TIMEOUT;
    return nRead;
}

int CTcpStream::Send(const void* pBuf, int nLen) {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "send");
        return -1;
    }
    if (nLen <= 0)
        return 0;
    const char* p = static_cast<const char*>(pBuf);
    int nSent = 0;
    while (nSent < nLen) {
        // One send may take only part of the data, so the loop goes on from p + nSent. No flag
        // against signals is needed, as Winsock raises no SIGPIPE.
        const int n = ::send(S(m_hSocket), p + nSent, nLen - nSent, 0);
        if (n <= 0) {
            Fail(n < 0 ? SockErr() : EPIPE, "send");
            // Bytes already sent are reported even when a later send fails. A result below nLen
            // therefore means failure, with the reason in m_nError.
            return nSent > 0 ? nSent : -1;
        }
        nSent += static_cast<int>(n);
    }
    Succeed();
    return nSent;
}

TCP_WAIT CTcpStream::WaitReadable(int nTimeOutMs) {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "poll");
        return TCP_WAIT_ERROR;
    }
    // Shared by all passes, so a false wake-up does not lengthen the total wait.
    const auto tEnd =
        SteadyClock::now() + std::chrono::milliseconds(nTimeOutMs < 0 ? 0 : nTimeOutMs);
    for (;;) {
        int nLeft = nTimeOutMs;
        if (nTimeOutMs > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(tEnd - SteadyClock::now());
            nLeft = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        short nRevents = 0;
        int n = PollOne(m_hSocket, POLLIN, nLeft, &nRevents);
        if (n < 0) {
            Fail(SockErr(), "poll");
            return TCP_WAIT_ERROR;
        }
        if (n == 0)
            return TCP_WAIT_TIMEOUT;
        // Readable also means end of stream or a pending error: tell them apart.
        char c;
        // The byte stays queued for the next Receive. Winsock has no MSG_DONTWAIT; the poll just
        // above is what keeps this blocking socket from waiting.
        const int nPeek = ::recv(S(m_hSocket), &c, 1, MSG_PEEK);
        if (nPeek > 0)
            return TCP_WAIT_READABLE;
        if (nPeek == 0) {
            // An orderly end is recorded as ECONNRESET, so m_nError is set for a closed peer in
            // either case.
            Fail(ECONNRESET, "peer closed");
            return TCP_WAIT_CLOSED;
        }
        int nError = SockErr();
        if (nError == EWOULDBLOCK) {
            // With a time-out of zero the caller wants one look only; otherwise the loop polls
            // again for the time left.
            if (nTimeOutMs == 0)
                return TCP_WAIT_TIMEOUT;
            continue;  // spurious wake-up
        }
        Fail(nError, "recv");
        return nError == ECONNRESET || nError == EPIPE ? TCP_WAIT_CLOSED : TCP_WAIT_ERROR;
    }
}

// Stops both directions while the handle stays with the stream; Close is still needed to release
// it.
int CTcpStream::Shutdown() {
    if (m_hSocket < 0)
        return Fail(ENOTCONN, "shutdown");
    if (::shutdown(S(m_hSocket), SD_BOTH) != 0)
        return Fail(SockErr(), "shutdown");
    Succeed();
    return 0;
}

int CTcpStream::Close() {
    if (m_hSocket < 0)
        return 0;
    // A peer that already went away makes shutdown fail with ENOTCONN; the close still counts.
    ::shutdown(S(m_hSocket), SD_BOTH);
    int h = m_hSocket;
    // Cleared before closesocket, so a failure still leaves the stream closed and the destructor
    // does not close a number that may by then belong to another socket.
    m_hSocket = -1;
    if (::closesocket(S(h)) != 0)
        return Fail(SockErr(), "close");
    Succeed();
    return 0;
}

// A closed stream or a failed query gives false, and the recorded error is not touched.
bool CTcpStream::IsNoDelay() const {
    int nOn = 0;
    int nLen = sizeof nOn;
    return m_hSocket >= 0 &&
           ::getsockopt(S(m_hSocket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&nOn),
                        &nLen) == 0 &&
           nOn != 0;
}

// Gives 0 on a closed stream, as PortOf checks the handle.
int CTcpStream::LocalPort() const {
    return PortOf(m_hSocket, false);
}
int CTcpStream::PeerPort() const {
    return PortOf(m_hSocket, true);
}

// ---- CTcpListener ----------------------------------------------------------------------------

int CTcpListener::Listen(const char* pszAddress, int nPort, int nBacklog) {
    // A listener that is already open has to be closed before it can take another address.
    if (m_hSocket >= 0)
        return Fail(EISCONN, "listen");
    sockaddr_in addr;
    if (!MakeAddress(pszAddress ? pszAddress : "127.0.0.1", nPort, &addr))
        return Fail(EINVAL, "listen");
    // Non-blocking, so that an accept after poll() cannot hang on a connection that went away.
    int h = OpenSocket();
    if (h < 0)
        return Fail(SockErr(), "socket");
    // Exclusive: on Windows SO_REUSEADDR would let another program take the port over.
    int nOn = 1;
    ::setsockopt(S(h), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&nOn),
                 sizeof nOn);
    // Each failure from here on must close h itself, since the object does not own it yet. The
    // error is read first, because closesocket may replace it.
    if (::bind(S(h), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int nError = SockErr();
        ::closesocket(S(h));
        return Fail(nError, "bind");
    }
    // At least one waiting connection is asked for, whatever the caller passes.
    if (::listen(S(h), nBacklog > 0 ? nBacklog : 1) != 0) {
        int nError = SockErr();
        ::closesocket(S(h));
        return Fail(nError, "listen");
    }
    m_hSocket = h;
    // For port 0 the system picks a free port, so the real one is read back from the bound socket.
    m_nPort = PortOf(h, false);
    m_nError = 0;
    m_strError.clear();
    return 0;
}

// Returns 0, TCP_RECV_TIMEOUT or an error code. Only a result of 0 changes pStream.
int CTcpListener::Accept(CTcpStream* pStream, int nTimeOutMs) {
    if (m_hSocket < 0)
        return Fail(EBADF, "accept");
    if (!pStream)
        return Fail(EINVAL, "accept");
    short nRevents = 0;
    int n = PollOne(m_hSocket, POLLIN, nTimeOutMs, &nRevents);
    if (n < 0)
        return Fail(SockErr(), "poll");
    if (n == 0)
        return TCP_RECV_TIMEOUT;
    SOCKET s = ::accept(S(m_hSocket), nullptr, nullptr);
    // INVALID_SOCKET is mapped to -1 explicitly, which fits the classes' rule that a negative
    // handle means none.
    int h = s == INVALID_SOCKET ? -1 : static_cast<int>(s);
    if (h < 0) {
        int nError = SockErr();
        // The non-blocking listener answers EWOULDBLOCK when the connection that woke the poll is
        // gone. The caller can simply try again, so this is not recorded as an error.
        if (nError == EAGAIN || nError == EWOULDBLOCK || nError == ECONNABORTED)
            return TCP_RECV_TIMEOUT;  // the peer gave up before we took it
        return Fail(nError, "accept");
    }
    // An accepted socket inherits the listener's non-blocking mode; streams block.
    SetBlocking(h, true);
    SetNoDelay(h);
    // Closes a connection the stream may still hold, which would leak if its handle were
    // overwritten.
    pStream->Close();
    pStream->m_hSocket = h;
    pStream->Succeed();
    m_nError = 0;
    m_strError.clear();
    return 0;
}

// Can be called repeatedly, and the destructor does so too. The port goes back to 0, while the
// last error remains.
void CTcpListener::Close() {
    if (m_hSocket >= 0) {
        ::closesocket(S(m_hSocket));
        m_hSocket = -1;
    }
    m_nPort = 0;
}

}  // namespace plat
