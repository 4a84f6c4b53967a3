// Pseudo-terminal pair for the simulator and the tests.
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"

namespace plat {

// Creates a raw pseudo-terminal pair and moves bytes through its master side without blocking.
// Open makes the pair and keeps the slave's path for another program to open. Read and Write then
// return as soon as the system answers, while WriteAll and WaitReadable add a time limit. The
// master descriptor doubles as the open flag and is -1 unless an Open has succeeded. The last
// error stays readable after Close.
CPty::CPty() : m_nMaster(-1), m_nSlave(-1), m_nErrno(0) {}

CPty::~CPty() {
    Close();
}

bool CPty::Open(bool bHoldSlave) {
    // An earlier pair is dropped first, so a failure below leaves the object closed and not on the
    // old pair.
    Close();
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        m_nErrno = errno;
        return false;
    }
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        m_nErrno = errno;
        ::close(m);
        return false;
    }
    // Opened even when the caller does not want it held, because the slave's settings are made
    // through this descriptor.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        m_nErrno = errno;
        ::close(m);
        return false;
    }
    // Raw on both sides: the line discipline must not echo or translate a single byte.
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        // With both at 0 a read on the slave returns at once with whatever is there, even nothing.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(s, TCSANOW, &t);
    }
    if (::tcgetattr(m, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m, TCSANOW, &t);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    // A held slave keeps the master out of the hang-up state that Read and WaitReadable otherwise
    // meet until some program opens the path.
    if (bHoldSlave) {
        m_nSlave = s;
    } else {
        ::close(s);
    }
    m_nMaster = m;
    m_strSlave = name;
    m_nErrno = 0;
    return true;
}

bool CPty::IsOpen() const {
    return m_nMaster >= 0;
}

const std::string& CPty::SlavePath() const {
    return m_strSlave;
}

// An answer of 0 means nothing to read right now, not the end of the stream; the caller may simply
// ask again.
int CPty::Read(void* pBuf, int nCount) {
    if (m_nMaster < 0 || nCount < 0) {
        m_nErrno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::read(m_nMaster, pBuf, static_cast<size_t>(nCount));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        // EIO: no slave open at the moment; nothing to read.
        if (errno == EAGAIN || errno == EIO)
            return 0;
        m_nErrno = errno;
        return -1;
    }
}

int CPty::Write(const void* pBuf, int nCount) {
    if (m_nMaster < 0 || nCount < 0) {
        m_nErrno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::write(m_nMaster, pBuf, static_cast<size_t>(nCount));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        m_nErrno = errno;
        return -1;
    }
}

// Returns the bytes sent by the deadline, which may be fewer than nCount, or -1 on an error, even
// if earlier rounds had sent a part.
int CPty::WriteAll(const void* pBuf, int nCount, int nTimeOut) {
    const char* p = static_cast<const char*>(pBuf);
    int done = 0;
    std::int64_t end = ClockMs() + nTimeOut;
    while (done < nCount) {
        int n = Write(p + done, nCount - done);
        if (n < 0)
            return -1;
        // If the first Write takes 6 of 10 bytes, the next one starts at offset 6 with 4 to go.
        done += n;
        if (done == nCount)
            break;
        std::int64_t left = end - ClockMs();
        // Checked after a Write, so a time-out of 0 still makes one attempt.
        if (left <= 0)
            break;
        pollfd pf{m_nMaster, POLLOUT, 0};
        ::poll(&pf, 1, static_cast<int>(left));
    }
    return done;
}

bool CPty::WaitReadable(int nTimeOut) {
    if (m_nMaster < 0)
        return false;
    std::int64_t end = ClockMs() + (nTimeOut < 0 ? 0 : nTimeOut);
    for (;;) {
        pollfd pf{m_nMaster, POLLIN, 0};
        std::int64_t left = end - ClockMs();
        int r = ::poll(&pf, 1, left > 0 ? static_cast<int>(left) : 0);
        // Tested before the hang-up: bytes left behind by a slave that has since closed still
        // count as readable.
        if (r > 0 && (pf.revents & POLLIN))
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (pf.revents & POLLHUP)) {
            // No slave open: the master reports hang-up at once; wait in small steps instead.
            if (left <= 0)
                return false;
            ::usleep(1000);
            continue;
        }
        return false;
    }
}

void CPty::Close() {
    if (m_nSlave >= 0)
        ::close(m_nSlave);
    if (m_nMaster >= 0)
        ::close(m_nMaster);
    m_nSlave = m_nMaster = -1;
    m_strSlave.clear();
}

int CPty::LastErrno() const {
    return m_nErrno;
}

}  // namespace plat
