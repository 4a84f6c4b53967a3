// TCP streams and listeners over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/tcp.h"
#include "tcp_internal.h"

// Opens, uses and closes TCP connections through descriptors, with failures kept as errno values.
// Connect and Listen build a socket in a local variable and store it in the object only once it is
// ready; Accept does the same for the stream it fills. Connect, Receive, WaitReadable and Accept
// bound their waits with PollOne, while Send blocks in the system, limited by SetSendTimeOut.
// Calls that set something up return 0 or the error code; those that count bytes return -1 and
// leave the code in m_nError.
static_assert(plat::TCP_AF_INET == AF_INET, "address family value");
static_assert(plat::TCP_SOCK_STREAM == SOCK_STREAM, "socket type value");

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

// poll() on one descriptor, restarted after signals with the time that is left.
// Returns poll's result (-1 with errno on failure).
int PollOne(int hSocket, short nEvents, int nTimeOutMs, short* pnRevents) {
    // The deadline is fixed once, so repeated signals cannot stretch the wait.
    const auto tEnd =
        SteadyClock::now() + std::chrono::milliseconds(nTimeOutMs < 0 ? 0 : nTimeOutMs);
    for (;;) {
        pollfd pfd{hSocket, nEvents, 0};
        // A negative time-out reaches poll as it is and waits without limit; zero only looks.
        int nWait = nTimeOutMs;
        if (nTimeOutMs > 0) {
            // Rounded up: with 0.4 ms left poll gets 1, not 0, and so does not report a time-out
            // before the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(tEnd - SteadyClock::now());
            nWait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        int n = ::poll(&pfd, 1, nWait);
        if (n < 0 && errno == EINTR)
            continue;
        if (pnRevents)
            *pnRevents = n > 0 ? pfd.revents : 0;
        return n;
    }
}

void SetNoDelay(int hSocket) {
    // Best effort: a connection without it still works, only slower for byte-wise answers.
    int nOn = 1;
    ::setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
}

// The port of this end of the socket, or of the peer's.
constexpr auto PortOf = sockets::PortOf<int, socklen_t>;

using sockets::MakeAddress;

}  // namespace

// ---- CTcpStream ------------------------------------------------------------------------------

int CTcpStream::Connect(const char* pszAddress, int nPort, int nTimeOutMs) {
    // An open stream is refused rather than replaced; the caller has to close it first.
    if (m_hSocket >= 0)
        return Fail(EISCONN, "connect");
    sockaddr_in addr;
    if (!MakeAddress(pszAddress, nPort, &addr))
        return Fail(EINVAL, "connect");

    // Non-blocking, so that connect returns at once and the wait for the peer can be limited by
    // the caller's time-out.
    int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (h < 0)
        return Fail(errno, "socket");

    int nError = 0;
    if (::connect(h, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            nError = errno;
        } else {
            short nRevents = 0;
            // Unlike in Receive, a negative time-out counts as zero here, so a connect never waits
            // without limit.
            int n = PollOne(h, POLLOUT, nTimeOutMs < 0 ? 0 : nTimeOutMs, &nRevents);
            if (n < 0) {
                nError = errno;
            } else if (n == 0) {
                nError = ETIMEDOUT;
            } else {
                // Writable only means that the attempt has ended. SO_ERROR puts its outcome
                // straight into nError: 0 when connected, or for example ECONNREFUSED.
                socklen_t nLen = sizeof nError;
                if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
                    nError = errno;
            }
        }
    }
    if (nError == 0) {
        // Back to blocking mode, which Send needs: on a non-blocking socket it would give up with
        // EAGAIN as soon as the send buffer is full.
        int nFlags = ::fcntl(h, F_GETFL);
        if (nFlags < 0 || ::fcntl(h, F_SETFL, nFlags & ~O_NONBLOCK) != 0)
            nError = errno;
    }
    // The failure was copied to nError earlier because close may change errno.
    if (nError != 0) {
        ::close(h);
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
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes) != 0)
        return Fail(errno, "setsockopt SO_RCVBUF");
    Succeed();
    return 0;
}

int CTcpStream::SetSendTimeOut(int nTimeOutMs) {
    if (m_hSocket < 0)
        return Fail(ENOTCONN, "setsockopt SO_SNDTIMEO");
    // Zero means no time limit to the system, so a negative value also turns the limit off.
    if (nTimeOutMs < 0)
        nTimeOutMs = 0;
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 microseconds; tv_usec has to stay below one million.
    tv.tv_sec = nTimeOutMs / 1000;
    tv.tv_usec = (nTimeOutMs % 1000) * 1000;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return Fail(errno, "setsockopt SO_SNDTIMEO");
    Succeed();
    return 0;
}

// Success leaves the recorded error as it was, so the -1 tells a failure, not m_nError.
int CTcpStream::BytesWaiting() {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "ioctl FIONREAD");
        return -1;
    }
    int nCount = 0;
    if (::ioctl(m_hSocket, FIONREAD, &nCount) != 0) {
        Fail(errno, "ioctl FIONREAD");
        return -1;
    }
    return nCount;
}

int CTcpStream::ReceiveNoWait(void* pBuf, int nLen) {
    if (m_hSocket < 0) {
        Fail(ENOTCONN, "recv");
        return -1;
    }
    if (nLen <= 0)
        return 0;
    for (;;) {
        // MSG_DONTWAIT applies to this call only; the socket itself stays blocking. With nothing
        // to read the result is -1 with EAGAIN recorded.
        ssize_t n = ::recv(m_hSocket, pBuf, static_cast<size_t>(nLen), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Fail(errno, "recv");
            return -1;
        }
        // Zero here means the peer has ended its sending side, as an empty buffer length was
        // handled above.
        return static_cast<int>(n);
    }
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
        Fail(errno, "poll");
        return -1;
    }
    if (n == 0)
        return TCP_RECV_TIMEOUT;
    int nRead = ReceiveNoWait(pBuf, nLen);
    // The data poll announced can be gone by the time of the recv. ReceiveNoWait has put the
    // reason in m_nError, which lets this case count as a time-out instead of a failure.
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
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error; otherwise SIGPIPE would by default
        // end the process.
        ssize_t n = ::send(m_hSocket, p + nSent, static_cast<size_t>(nLen - nSent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail(n < 0 ? errno : EPIPE, "send");
            // After a partial send the count wins over the -1: if 300 of 1000 bytes went out, the
            // result is 300 and the reason is in m_nError. A caller has to compare the count with
            // nLen.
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
    // One deadline covers all passes of the loop, so false wake-ups do not start the time-out
    // afresh.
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
            Fail(errno, "poll");
            return TCP_WAIT_ERROR;
        }
        if (n == 0)
            return TCP_WAIT_TIMEOUT;
        // Readable also means end of stream or a pending error: tell them apart.
        char c;
        // MSG_PEEK leaves the byte in the queue for the next Receive.
        ssize_t nPeek = ::recv(m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (nPeek > 0)
            return TCP_WAIT_READABLE;
        if (nPeek == 0) {
            Fail(ECONNRESET, "peer closed");
            return TCP_WAIT_CLOSED;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // A plain check must not loop. With a positive time-out the next pass polls only for
            // what is left.
            if (nTimeOutMs == 0)
                return TCP_WAIT_TIMEOUT;
            continue;  // spurious wake-up
        }
        // Copied because Fail builds a text and may change errno before the comparison below.
        int nError = errno;
        Fail(nError, "recv");
        return nError == ECONNRESET || nError == EPIPE ? TCP_WAIT_CLOSED : TCP_WAIT_ERROR;
    }
}

// Ends both directions but keeps the descriptor, so IsOpen stays true until Close.
int CTcpStream::Shutdown() {
    if (m_hSocket < 0)
        return Fail(ENOTCONN, "shutdown");
    if (::shutdown(m_hSocket, SHUT_RDWR) != 0)
        return Fail(errno, "shutdown");
    Succeed();
    return 0;
}

int CTcpStream::Close() {
    if (m_hSocket < 0)
        return 0;
    // A peer that already went away makes shutdown fail with ENOTCONN; the close still counts.
    ::shutdown(m_hSocket, SHUT_RDWR);
    int h = m_hSocket;
    // The handle is dropped before the close, so the stream counts as closed even if that fails
    // and the number is not closed twice. By then the system may have given it to another file.
    m_hSocket = -1;
    if (::close(h) != 0 && errno != EINTR)
        return Fail(errno, "close");
    Succeed();
    return 0;
}

bool CTcpStream::IsNoDelay() const {
    int nOn = 0;
    socklen_t nLen = sizeof nOn;
    return m_hSocket >= 0 && ::getsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, &nLen) == 0 &&
           nOn != 0;
}

int CTcpStream::LocalPort() const {
    return PortOf(m_hSocket, false);
}
int CTcpStream::PeerPort() const {
    return PortOf(m_hSocket, true);
}

// ---- CTcpListener ----------------------------------------------------------------------------

int CTcpListener::Listen(const char* pszAddress, int nPort, int nBacklog) {
    if (m_hSocket >= 0)
        return Fail(EISCONN, "listen");
    sockaddr_in addr;
    if (!MakeAddress(pszAddress ? pszAddress : "127.0.0.1", nPort, &addr))
        return Fail(EINVAL, "listen");
    // Non-blocking, so that an accept after poll() cannot hang on a connection that went away.
    int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (h < 0)
        return Fail(errno, "socket");
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    int nOn = 1;
    ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    if (::bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int nError = errno;
        ::close(h);
        return Fail(nError, "bind");
    }
    // A backlog of zero or less is raised to 1.
    if (::listen(h, nBacklog > 0 ? nBacklog : 1) != 0) {
        int nError = errno;
        ::close(h);
        return Fail(nError, "listen");
    }
    m_hSocket = h;
    // Asked from the system because port 0 lets it choose a free one; m_nPort then holds the real
    // number.
    m_nPort = PortOf(h, false);
    m_nError = 0;
    m_strError.clear();
    return 0;
}

// Gives 0 with the connection in pStream, TCP_RECV_TIMEOUT when none came, or an error code. A
// negative time-out waits without limit.
int CTcpListener::Accept(CTcpStream* pStream, int nTimeOutMs) {
    if (m_hSocket < 0)
        return Fail(EBADF, "accept");
    if (!pStream)
        return Fail(EINVAL, "accept");
    short nRevents = 0;
    int n = PollOne(m_hSocket, POLLIN, nTimeOutMs, &nRevents);
    if (n < 0)
        return Fail(errno, "poll");
    if (n == 0)
        return TCP_RECV_TIMEOUT;
    int h;
    do {
        // On Linux the new socket does not inherit the listener's non-blocking mode, so the stream
        // blocks as one made by Connect does.
        h = ::accept4(m_hSocket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (h < 0 && errno == EINTR);
    if (h < 0) {
        int nError = errno;
        if (nError == EAGAIN || nError == EWOULDBLOCK || nError == ECONNABORTED)
            return TCP_RECV_TIMEOUT;  // the peer gave up before we took it
        return Fail(nError, "accept");
    }
    SetNoDelay(h);
    // An earlier connection in pStream is closed only now, so a time-out or a failed accept leaves
    // it untouched.
    pStream->Close();
    pStream->m_hSocket = h;
    pStream->Succeed();
    m_nError = 0;
    m_strError.clear();
    return 0;
}

// The last error stays readable, and a second call does nothing more.
void CTcpListener::Close() {
    if (m_hSocket >= 0) {
        ::close(m_hSocket);
        m_hSocket = -1;
    }
    m_nPort = 0;
}

}  // namespace plat
