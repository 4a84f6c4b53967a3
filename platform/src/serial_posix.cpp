// The serial device over POSIX termios (Linux).
#include "platform/serial.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/portholder.h"
#include "platform/portnames.h"
#include "platform/testhooks.h"
#include "portholder_internal.h"
#include "serial_internal.h"

// Arbitrary rates (7812, 10400) need the kernel's termios2, whose header clashes with
// <termios.h>; the layout and numbers below are those of the generic Linux ABI.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
#define YD_HAVE_TERMIOS2 1
namespace {
struct KTERMIOS2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kTCGETS2 = _IOR('T', 0x2A, KTERMIOS2);
constexpr unsigned long kTCSETS2 = _IOW('T', 0x2B, KTERMIOS2);
constexpr tcflag_t kCBAUD = 0010017;
constexpr tcflag_t kBOTHER = 0010000;
}  // namespace
#endif

namespace plat {

struct SERIAL_DEVICE {
    int fd = -1;
    std::string strPath;
    dev_t rdev = 0;  // the device: another open of it by another name is the same
    termios saved{};
    bool bSaved = false;
    serial_struct savedSerial{};
    bool bSerialChanged = false;
    SERIAL_STATE state;
    SERIAL_TIMEOUTS timeouts;
    bool bRateExact = true;
    // What the kernel held at the last read, served before the next read() is made.
    unsigned char aRx[4096];
    int nRxHead = 0;
    int nRxTail = 0;
};

namespace {

constexpr int HOLDER_RECHECK_MS = 100;

using serial::Fault;
using serial::Live;

SERIAL_ERR Classify(int e) {
    switch (e) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return SERIAL_ERR_NO_DEVICE;
        case EACCES:
        case EPERM:
            return SERIAL_ERR_ACCESS_DENIED;
        case EBUSY:
        case EWOULDBLOCK:
            return SERIAL_ERR_BUSY;
        case EBADF:
            return SERIAL_ERR_INVALID;
        default:
            return SERIAL_ERR_IO;
    }
}

// A user or group name, or its number where the system has none.
std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* ppw = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &ppw) != 0 || ppw == nullptr)
        return std::to_string(uid);
    return ppw->pw_name;
}

std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* pgr = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &pgr) != 0 || pgr == nullptr)
        return std::to_string(gid);
    return pgr->gr_name;
}

// strPath: the device node, whose owner, group and mode a permission failure gives.
bool Fail(const std::string& strWhat, int e, SERIAL_ERR eErr = SERIAL_ERR_NONE,
          const std::string& strPath = std::string()) {
    SERIAL_ERROR& t_lastError = serial::ThreadError();
    t_lastError.nErrno = e;
    t_lastError.strHolder.clear();
    t_lastError.eErr = eErr != SERIAL_ERR_NONE ? eErr : Classify(e);
    t_lastError.strText = strWhat + ": " + std::strerror(e);
    t_lastError.strGroup.clear();
    t_lastError.strOwner.clear();
    t_lastError.nMode = 0;
    struct stat st {};
    if (t_lastError.eErr == SERIAL_ERR_BUSY) {
        t_lastError.strText += " (another program holds the port, e.g. ModemManager or brltty)";
    } else if (t_lastError.eErr == SERIAL_ERR_ACCESS_DENIED) {
        if (!strPath.empty() && ::stat(strPath.c_str(), &st) == 0) {
            t_lastError.strOwner = UserName(st.st_uid);
            t_lastError.strGroup = GroupName(st.st_gid);
            t_lastError.nMode = st.st_mode;
        }
        switch (SerialNodeAccess(t_lastError)) {
            case SERIAL_NODE_GROUP:
                t_lastError.strText += " (is the user in the " + t_lastError.strGroup + " group?)";
                break;
            case SERIAL_NODE_OWNER:
                t_lastError.strText +=
                    " (only its owner, " + t_lastError.strOwner + ", may open it)";
                break;
            case SERIAL_NODE_ANYONE:
                t_lastError.strText += " (though its mode lets everyone open it)";
                break;
            default:
                t_lastError.strText += " (is the user in the dialout group?)";
                break;
        }
    } else if (t_lastError.eErr == SERIAL_ERR_NOT_SERIAL) {
        t_lastError.strText = strWhat;
    }
    return false;
}

const char* NodeKind(mode_t m) {
    if (S_ISREG(m))
        return "a regular file";
    if (S_ISDIR(m))
        return "a directory";
    if (S_ISFIFO(m))
        return "a FIFO";
    if (S_ISSOCK(m))
        return "a socket";
    if (S_ISBLK(m))
        return "a block device";
    return "a device without a serial line";
}

void NameHolders(const std::vector<PORT_HOLDER>& aHolders) {
    SERIAL_ERROR& t_lastError = serial::ThreadError();
    t_lastError.strHolder = PortHolderText(aHolders);
    if (!t_lastError.strHolder.empty()) {
        t_lastError.strText = t_lastError.strText.substr(0, t_lastError.strText.rfind(" (")) +
                              " (" + t_lastError.strHolder + ")";
    }
}

// Holders still there a moment later: another client that opened the port only to find it
// locked closes it again at once, and must not make us give the port up. One scan of every
// process; a moment later only those it found are looked at again.
std::vector<PORT_HOLDER> LastingHolders(const std::string& strPath) {
    std::vector<PORT_HOLDER> aFirst = FindPortHolders(strPath);
    if (aFirst.empty()) {
        return aFirst;
    }
    ::usleep(HOLDER_RECHECK_MS * 1000);
    std::vector<int> anPids;
    for (const PORT_HOLDER& h : aFirst) {
        anPids.push_back(h.nPid);
    }
    return FindPortHoldersAmong(strPath, &anPids);
}

// This process, as a holder is named.
PORT_HOLDER SelfHolder() {
    static const std::string strName = [] {
        std::string str;
        if (FILE* f = std::fopen("/proc/self/comm", "re")) {
            char sz[64] = {};
            if (std::fgets(sz, sizeof sz, f)) {
                str = sz;
            }
            std::fclose(f);
        }
        while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) {
            str.pop_back();
        }
        return str.empty() ? std::string("?") : PrintableProcessName(str);
    }();
    return {static_cast<int>(::getpid()), strName, true};
}

// Whether one of this process's own handles has the device at strPath open.
bool HeldHere(const std::string& strPath) {
    struct stat st {};
    if (::stat(strPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    return serial::AnyLive([&](HSERIAL h) { return h->rdev == st.st_rdev; });
}

bool BadHandle() {
    return Fail("serial port", EBADF, SERIAL_ERR_INVALID);
}

// The rates termios names with a constant; any other needs termios2.
struct STANDARD_RATE {
    unsigned int nRate;
    speed_t speed;
};
constexpr STANDARD_RATE kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

speed_t StandardSpeed(unsigned int n) {
    for (const STANDARD_RATE& r : kStandardRates)
        if (r.nRate == n)
            return r.speed;
    return 0;
}

unsigned int SpeedValue(speed_t s) {
    for (const STANDARD_RATE& r : kStandardRates)
        if (r.speed == s)
            return r.nRate;
    return 0;
}

void SetModemLines(int fd, int nDtr, int nRts) {
    // A pseudo-terminal refuses these; that is not a failure.
    int set = 0, clear = 0;
    (nDtr == SERIAL_DTR_CONTROL_DISABLE ? clear : set) |= TIOCM_DTR;
    (nRts == SERIAL_RTS_CONTROL_DISABLE ? clear : set) |= TIOCM_RTS;
    if (clear)
        ::ioctl(fd, TIOCMBIC, &clear);
    if (set)
        ::ioctl(fd, TIOCMBIS, &set);
}

}  // namespace

std::string SerialHolderText(const SERIAL_ERROR& e, const char* pszName) {
    if (!e.strHolder.empty() || e.eErr != SERIAL_ERR_BUSY || !pszName) {
        return e.strHolder;
    }
    const std::string strPath = ResolvePortName(pszName);
    if (strPath.empty()) {
        return std::string();
    }
    if (HeldHere(strPath)) {
        return PortHolderText({SelfHolder()});
    }
    return PortHolderText(FindPortHolders(strPath));
}

HSERIAL SerialOpen(const char* pszName) {
    if (!pszName || !*pszName) {
        Fail("serial port", EINVAL, SERIAL_ERR_INVALID);
        return nullptr;
    }
    std::string path = ResolvePortName(pszName);
    if (path.empty()) {
        Fail(std::string(pszName) + ": no such port", ENOENT, SERIAL_ERR_NO_DEVICE);
        return nullptr;
    }
    // Only a character device can be a serial line; a file must not be opened for writing.
    struct stat stNode {};
    if (::stat(path.c_str(), &stNode) == 0 && !S_ISCHR(stNode.st_mode)) {
        Fail(path + " is not a serial device (it is " + NodeKind(stNode.st_mode) + ")", ENOTTY,
             SERIAL_ERR_NOT_SERIAL);
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail("open " + path, errno, SERIAL_ERR_NONE, path);
        return nullptr;
    }
    // flock as well as TIOCEXCL: root passes TIOCEXCL, and flock also covers our own process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        Fail("lock " + path, e == EWOULDBLOCK ? EBUSY : e);
        // Another thread of ours is no stranger to look for: named at once. Anyone else is
        // looked for only where the text is shown (SerialHolderText).
        if (serial::ThreadError().eErr == SERIAL_ERR_BUSY && HeldHere(path)) {
            NameHolders({SelfHolder()});
        }
        return nullptr;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        int e = errno;
        ::close(fd);
        if (e == ENOTTY || e == EINVAL)
            Fail(path + " is not a serial device (it is " + NodeKind(S_IFCHR) + ")", e,
                 SERIAL_ERR_NOT_SERIAL);
        else
            Fail("not a serial device " + path, e, SERIAL_ERR_NO_DEVICE);
        return nullptr;
    }
    // The lock keeps out those who lock too; a prober that opened the port without one would
    // still read our answers and write into the line.
    std::vector<PORT_HOLDER> aHolders = LastingHolders(path);
    if (!aHolders.empty()) {
        ::close(fd);
        Fail("open " + path, EBUSY);
        NameHolders(aHolders);
        return nullptr;
    }
    // Not on a pseudo-terminal: its other side (the simulator) keeps the tty open, so a flag
    // left by a client that crashed would make the port busy until the simulator ends.
    // The flock, released with the process, is exclusive enough there.
    struct stat st {};
    bool bPty = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                major(st.st_rdev) <= 143;
    if (!bPty && ::ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        ::close(fd);
        Fail("exclusive " + path, e);
        return nullptr;
    }
    auto* d = new SERIAL_DEVICE;
    d->fd = fd;
    d->strPath = path;
    d->rdev = st.st_rdev;
    d->saved = tio;
    d->bSaved = true;

    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | HUPCL);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // With O_NONBLOCK reads never wait; VMIN 1 makes an empty read EAGAIN, so that 0 (end of
    // file) means a hang-up and needs no second look.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        int e = errno;
        ::tcsetattr(fd, TCSANOW, &d->saved);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        delete d;
        Fail("raw mode " + path, e, SERIAL_ERR_SETTING);
        return nullptr;
    }
    d->state.nBaudRate = SpeedValue(::cfgetospeed(&tio));
    d->state.nDtrControl = SERIAL_DTR_CONTROL_DISABLE;
    d->state.nRtsControl = SERIAL_RTS_CONTROL_DISABLE;
    SetModemLines(fd, SERIAL_DTR_CONTROL_DISABLE, SERIAL_RTS_CONTROL_DISABLE);
    // Low latency where a USB adapter's driver has it; without it the line still works.
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        d->savedSerial = ss;
        if (!(ss.flags & ASYNC_LOW_LATENCY)) {
            ss.flags |= ASYNC_LOW_LATENCY;
            d->bSerialChanged = ::ioctl(fd, TIOCSSERIAL, &ss) == 0;
        }
    }
    serial::AddLive(d);
    return d;
}

bool SerialSetup(HSERIAL h, unsigned int, unsigned int) {
    // The kernel's queues are fixed (4 KiB or more); nothing to size.
    return Live(h) ? true : BadHandle();
}

namespace {

// Input first, as two separate purges would: output stays when input could not be discarded.
// Both queues go in one tcflush where both are asked for and neither is made to fail.
bool Purge(HSERIAL h, bool bIn, bool bOut, bool* pbInDone) {
    *pbInDone = false;
    if (bIn && Fault(SERIAL_OP_PURGE_IN))
        return Fail("discard input " + h->strPath, EIO);
    const bool bOutFault = bOut && Fault(SERIAL_OP_PURGE_OUT);
    if (bIn) {
        if (::tcflush(h->fd, bOut && !bOutFault ? TCIOFLUSH : TCIFLUSH) != 0)
            return Fail("discard input " + h->strPath, errno);
        h->nRxHead = h->nRxTail = 0;  // bytes already taken from the kernel go too
        *pbInDone = true;
    } else if (bOut && !bOutFault && ::tcflush(h->fd, TCOFLUSH) != 0) {
        return Fail("discard output " + h->strPath, errno);
    }
    if (bOutFault)
        return Fail("discard output " + h->strPath, EIO);
    return true;
}

}  // namespace

bool SerialPurge(HSERIAL h, unsigned int nFlags) {
    if (!Live(h))
        return BadHandle();
    bool bInDone = false;
    return Purge(h, (nFlags & (SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)) != 0,
                 (nFlags & (SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR)) != 0, &bInDone);
}

bool SerialPurgeInOut(HSERIAL h, bool* pbInDone) {
    bool bInDone = false;
    bool b = Live(h) ? Purge(h, true, true, &bInDone) : BadHandle();
    if (pbInDone)
        *pbInDone = bInDone;
    return b;
}

bool SerialGetState(HSERIAL h, SERIAL_STATE* pState) {
    if (!Live(h))
        return BadHandle();
    if (!pState)
        return Fail("get state", EINVAL, SERIAL_ERR_INVALID);
    termios tio{};
    if (::tcgetattr(h->fd, &tio) != 0)
        return Fail("get state " + h->strPath, errno);
    SERIAL_STATE s = h->state;  // what the driver does not report is what was last set
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            s.nByteSize = 5;
            break;
        case CS6:
            s.nByteSize = 6;
            break;
        case CS7:
            s.nByteSize = 7;
            break;
        default:
            s.nByteSize = 8;
            break;
    }
    // A pseudo-terminal drops parity; keep reporting what was asked for.
    if (tio.c_cflag & PARENB)
        s.nParity = (tio.c_cflag & PARODD) ? SERIAL_ODDPARITY : SERIAL_EVENPARITY;
    s.nStopBits = (tio.c_cflag & CSTOPB) ? SERIAL_TWOSTOPBITS : SERIAL_ONESTOPBIT;
    s.bParityCheck = (tio.c_iflag & INPCK) != 0;
    s.bOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    s.bOutX = (tio.c_iflag & IXON) != 0;
    s.bInX = (tio.c_iflag & IXOFF) != 0;
    *pState = s;
    return true;
}

bool SerialSetState(HSERIAL h, const SERIAL_STATE* pState) {
    if (!Live(h))
        return BadHandle();
    if (!pState)
        return Fail("set state", EINVAL, SERIAL_ERR_INVALID);
    if (Fault(SERIAL_OP_SET_STATE))
        return Fail("set state " + h->strPath, EIO);
    const SERIAL_STATE& s = *pState;
    termios tio{};
    if (::tcgetattr(h->fd, &tio) != 0)
        return Fail("get state " + h->strPath, errno);
    const termios before = tio;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.nByteSize) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        case 8:
            tio.c_cflag |= CS8;
            break;
        default:
            return Fail("data bits " + std::to_string(s.nByteSize), EINVAL, SERIAL_ERR_SETTING);
    }
    if (s.nParity == SERIAL_EVENPARITY)
        tio.c_cflag |= PARENB;
    else if (s.nParity == SERIAL_ODDPARITY)
        tio.c_cflag |= PARENB | PARODD;
    else if (s.nParity != SERIAL_NOPARITY)
        return Fail("parity " + std::to_string(s.nParity), EINVAL, SERIAL_ERR_SETTING);
    if (s.nStopBits == SERIAL_TWOSTOPBITS)
        tio.c_cflag |= CSTOPB;
    else if (s.nStopBits != SERIAL_ONESTOPBIT)
        return Fail("stop bits " + std::to_string(s.nStopBits), EINVAL, SERIAL_ERR_SETTING);
    if (s.bOutxCtsFlow)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (s.bParityCheck)
        tio.c_iflag |= INPCK;
    if (s.bOutX)
        tio.c_iflag |= IXON;
    if (s.bInX)
        tio.c_iflag |= IXOFF;

    speed_t sp = StandardSpeed(s.nBaudRate);
    bool bExact = true;
    if (sp) {
#ifdef CIBAUD
        tio.c_cflag &= ~CIBAUD;  // a separate input rate left by an arbitrary rate
#endif
        ::cfsetispeed(&tio, sp);
        ::cfsetospeed(&tio, sp);
        if (::tcsetattr(h->fd, TCSANOW, &tio) != 0)
            return Fail("line settings " + h->strPath, errno, SERIAL_ERR_SETTING);
        // tcsetattr succeeds when any of the settings could be made: a UART's driver that
        // cannot run the rate falls back to one of its own. Refused then, as Windows refuses
        // it, with the line as it was.
        termios back{};
        if (::tcgetattr(h->fd, &back) == 0 && ::cfgetospeed(&back) != sp) {
            ::tcsetattr(h->fd, TCSANOW, &before);
            return Fail(
                "rate " + std::to_string(s.nBaudRate) + " bit/s: " + h->strPath + " cannot run it",
                EINVAL, SERIAL_ERR_SETTING);
        }
    } else {
#ifdef YD_HAVE_TERMIOS2
        // One call with the kernel's own structure: flags and the arbitrary rate together.
        KTERMIOS2 t2{};
        if (::ioctl(h->fd, kTCGETS2, &t2) != 0)
            return Fail("rate " + std::to_string(s.nBaudRate) + " bit/s (no arbitrary rates)",
                        errno, SERIAL_ERR_SETTING);
        t2.c_iflag = tio.c_iflag;
        t2.c_oflag = tio.c_oflag;
        t2.c_lflag = tio.c_lflag;
        t2.c_cflag = (tio.c_cflag & ~(kCBAUD | (kCBAUD << 16))) | kBOTHER | (kBOTHER << 16);
        for (size_t i = 0; i < sizeof t2.c_cc && i < NCCS; ++i)
            t2.c_cc[i] = tio.c_cc[i];
        t2.c_ispeed = s.nBaudRate;
        t2.c_ospeed = s.nBaudRate;
        if (::ioctl(h->fd, kTCSETS2, &t2) != 0)
            return Fail("rate " + std::to_string(s.nBaudRate) + " bit/s", errno,
                        SERIAL_ERR_SETTING);
        KTERMIOS2 back{};
        // The driver may round to what its clock divides; note whether it did.
        if (::ioctl(h->fd, kTCGETS2, &back) == 0 && back.c_ospeed != 0)
            bExact = back.c_ospeed == s.nBaudRate;
#else
        return Fail("rate " + std::to_string(s.nBaudRate) + " bit/s (not on this system)", EINVAL,
                    SERIAL_ERR_SETTING);
#endif
    }
    SetModemLines(h->fd, s.nDtrControl, s.nRtsControl);
    h->state = s;
    h->bRateExact = bExact;
    return true;
}

bool SerialRateExact(HSERIAL h) {
    return Live(h) && h->bRateExact;
}

bool SerialSetTimeouts(HSERIAL h, const SERIAL_TIMEOUTS* pTimeouts) {
    if (!Live(h))
        return BadHandle();
    if (!pTimeouts)
        return Fail("time-outs", EINVAL, SERIAL_ERR_INVALID);
    h->timeouts = *pTimeouts;
    return true;
}

bool SerialRead(HSERIAL h, void* pBuf, int nCount, int* pnRead) {
    if (!Live(h))
        return BadHandle();
    if (!pnRead || nCount < 0 || (!pBuf && nCount))
        return Fail("read", EINVAL, SERIAL_ERR_INVALID);
    *pnRead = 0;
    if (Fault(SERIAL_OP_READ))
        return Fail("read " + h->strPath, EIO);
    if (nCount == 0)
        return true;
    // One read() takes all the kernel holds; the bytes of an answer are then served from here.
    if (h->nRxHead == h->nRxTail) {
        h->nRxHead = h->nRxTail = 0;
        for (;;) {
            ssize_t n = ::read(h->fd, h->aRx, sizeof h->aRx);
            if (n > 0) {
                h->nRxTail = static_cast<int>(n);
                break;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;  // nothing waiting
            if (n < 0)
                return Fail("read " + h->strPath, errno);
            // End of file: a device that hung up (unplugged adapter, closed master) reads
            // empty forever.
            pollfd p{h->fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return Fail("read " + h->strPath, EIO);
            return true;
        }
    }
    const int nTake = std::min(nCount, h->nRxTail - h->nRxHead);
    std::memcpy(pBuf, h->aRx + h->nRxHead, static_cast<std::size_t>(nTake));
    h->nRxHead += nTake;
    *pnRead = nTake;
    return true;
}

bool SerialWrite(HSERIAL h, const void* pBuf, int nCount, int* pnWritten) {
    if (!Live(h))
        return BadHandle();
    if (!pnWritten || nCount < 0 || (!pBuf && nCount))
        return Fail("write", EINVAL, SERIAL_ERR_INVALID);
    *pnWritten = 0;
    if (Fault(SERIAL_OP_WRITE))
        return Fail("write " + h->strPath, EIO);
    const SERIAL_TIMEOUTS& t = h->timeouts;
    bool bLimit = t.nWriteTotalTimeoutMultiplier || t.nWriteTotalTimeoutConstant;
    std::int64_t deadline = ClockMs() +
                            static_cast<std::int64_t>(t.nWriteTotalTimeoutMultiplier) * nCount +
                            t.nWriteTotalTimeoutConstant;
    const char* p = static_cast<const char*>(pBuf);
    int done = 0;
    while (done < nCount) {
        ssize_t n = ::write(h->fd, p + done, static_cast<size_t>(nCount - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            *pnWritten = done;
            return Fail("write " + h->strPath, errno);
        }
        int wait = -1;
        if (bLimit) {
            std::int64_t left = deadline - ClockMs();
            if (left <= 0)
                break;
            wait = static_cast<int>(left);
        }
        pollfd pf{h->fd, POLLOUT, 0};
        int r = ::poll(&pf, 1, wait);
        if (r < 0 && errno != EINTR) {
            *pnWritten = done;
            return Fail("write " + h->strPath, errno);
        }
        if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pf.revents & POLLOUT)) {
            *pnWritten = done;
            return Fail("write " + h->strPath, EIO);
        }
    }
    *pnWritten = done;
    return true;
}

int SerialWaitInput(HSERIAL h, int nTimeOut) {
    if (!Live(h)) {
        BadHandle();
        return -1;
    }
    if (h->nRxHead < h->nRxTail)
        return 1;  // already taken from the kernel
    pollfd p{h->fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, nTimeOut < 0 ? 0 : nTimeOut);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        Fail("wait " + h->strPath, errno);
        return -1;
    }
    // A hang-up counts as readable, so that the read that follows reports it at once.
    return r > 0 ? 1 : 0;
}

bool SerialClose(HSERIAL h) {
    if (!Live(h))
        return BadHandle();
    if (Fault(SERIAL_OP_CLOSE))
        return Fail("close " + h->strPath, EIO);
    if (h->bSerialChanged)
        ::ioctl(h->fd, TIOCSSERIAL, &h->savedSerial);
    if (h->bSaved)
        ::tcsetattr(h->fd, TCSANOW, &h->saved);
    // Exclusivity stays on the tty while anyone else holds it open (a pty's master side).
    ::ioctl(h->fd, TIOCNXCL);
    ::close(h->fd);  // closed even when it reports EINTR (Linux)
    serial::RemoveLive(h);
    delete h;
    return true;
}

}  // namespace plat
