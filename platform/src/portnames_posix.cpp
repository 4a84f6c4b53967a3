// The POSIX part of the port list: the system's ports (libserialport), whether a declared
// port's owner still runs, and the watch on /dev and on the owners.
#include <libserialport.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "portnames_internal.h"

namespace plat {
namespace ports {

namespace {

// Lists the serial ports the system has, tells whether a port's owner still runs, and tells when a
// list built from both is out of date. SystemPorts takes a single snapshot. ProcessStart and
// OwnerAlive work as a pair: a start time noted earlier is compared with the one now found under
// the same number. A CPortWatch is set up by Start, extended by WatchOwner and then asked through
// Changed. Start begins with Close, so owners have to be added after it.
constexpr decltype(statfs::f_type) kDevptsMagic = 0x1cd1;

std::string BaseName(const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

namespace {

// Fields 3 (the state) and 22 (the start time) of /proc/<pid>/stat; false when it cannot be read.
bool ReadProcStat(int pid, char& cState, std::string& strStart) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s))
        return false;
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return false;
    std::istringstream in(s.substr(p + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(in >> field))
            return false;
        if (i == 3)
            cState = field[0];
    }
    strStart = field;
    return true;
}

}  // namespace

std::string ProcessStart(int pid) {
    char cState = 0;
    std::string strStart;
    return ReadProcStat(pid, cState, strStart) ? strStart : std::string();
}

bool OwnerAlive(DWORD pid, const std::string& strStart) {
    if (pid == 0)
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    char cState = 0;
    std::string now;
    if (!ReadProcStat(static_cast<int>(pid), cState, now))
        return true;  // no /proc to look in: kill's answer stands
    // Killed but not yet reaped by its parent (or going): its port is closed, and its number may
    // already be another program's pseudo-terminal.
    if (cState == 'Z' || cState == 'X' || cState == 'x')
        return false;
    return strStart.empty() || now == strStart;
}

bool PathExists(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

std::vector<SERIAL_PORT_INFO> SystemPorts() {
    std::vector<SERIAL_PORT_INFO> out;
    struct sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK)
        return out;
    for (int i = 0; list[i]; ++i) {
        SERIAL_PORT_INFO p;
        const char* name = sp_get_port_name(list[i]);
        if (!name)
            continue;
        p.strPath = name;
        p.bPresent = true;
        p.strDeviceName = DeviceName(p.strPath);
        enum sp_transport t = sp_get_port_transport(list[i]);
        const char* desc = sp_get_port_description(list[i]);
        if (t == SP_TRANSPORT_USB) {
            int vid = 0, pid = 0;
            sp_get_port_usb_vid_pid(list[i], &vid, &pid);
            char id[32];
            std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", vid & 0xFFFF, pid & 0xFFFF);
            p.strBus = "USB";
            p.strDeviceId = id;
            const char* serial = sp_get_port_usb_serial(list[i]);
            // Without a serial number the last part of the path tells two equal adapters apart.
            p.strInstance = serial && *serial ? serial : BaseName(p.strPath);
            p.strFriendlyName = desc && *desc ? desc : "USB Serial Port";
        } else if (t == SP_TRANSPORT_BLUETOOTH) {
            p.strBus = "BTHENUM";
            p.strDeviceId = "BLUETOOTH_SERIAL";
            p.strInstance = BaseName(p.strPath);
            p.strFriendlyName = "Standard Serial over Bluetooth link";
        } else {
            p.strBus = "ACPI";
            p.strDeviceId = "PNP0501";
            p.strInstance = BaseName(p.strPath);
            p.strFriendlyName = "Communications Port";
        }
        out.push_back(p);
    }
    sp_free_port_list(list);
    std::sort(out.begin(), out.end(), [](const SERIAL_PORT_INFO& a, const SERIAL_PORT_INFO& b) {
        return a.strPath < b.strPath;
    });
    return out;
}

namespace {

// Whether this system tells the removal of a pseudo-terminal to a watch on its path: devpts did
// not always. Found out once, on a pseudo-terminal of our own.
bool DevptsTellsRemoval() {
    static const bool bTells = [] {
        const int nMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (nMaster < 0)
            return false;
        char szName[128];
        bool b = false;
        const int nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (nNotify >= 0 && ::grantpt(nMaster) == 0 && ::unlockpt(nMaster) == 0 &&
            ::ptsname_r(nMaster, szName, sizeof szName) == 0 &&
            ::inotify_add_watch(nNotify, szName, IN_DELETE_SELF | IN_ATTRIB) >= 0) {
            ::close(nMaster);
            pollfd p{nNotify, POLLIN, 0};
            b = ::poll(&p, 1, 200) > 0;
        } else {
            ::close(nMaster);
        }
        if (nNotify >= 0)
            ::close(nNotify);
        return b;
    }();
    return bTells;
}

}  // namespace

bool CPortWatch::Add(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(m_nPoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool CPortWatch::Start(const std::vector<std::string>& aDeclaredPaths) {
    Close();
    m_nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_nNotify < 0)
        return false;
    m_nPoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nPoll < 0 || !Add(m_nNotify))
        return false;
    constexpr uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(m_nNotify, "/dev", kMask) < 0)
        return false;
    for (const std::string& path : aDeclaredPaths) {
        std::string dir = path.substr(0, path.rfind('/'));
        if (path.find('/') == std::string::npos)
            dir = ".";
        else if (dir.empty())
            dir = "/";
        if (::inotify_add_watch(m_nNotify, dir.c_str(), kMask) < 0)
            return false;
        // A pseudo-terminal's removal shows in a watch on it where devpts tells it; otherwise
        // (or while it is not there) its path is looked at each time.
        struct statfs fs {};
        if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic &&
            !(DevptsTellsRemoval() &&
              ::inotify_add_watch(m_nNotify, path.c_str(), IN_DELETE_SELF | IN_ATTRIB) >= 0))
            m_aLooked.push_back({path, PathExists(path)});
    }
    return true;
}

bool CPortWatch::WatchOwner(DWORD pid) {
#ifdef SYS_pidfd_open
    if (pid == 0)
        return true;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {  // close-on-exec from the start
        m_aOwners.push_back(fd);
        return Add(fd);
    }
    return errno == ESRCH;
#else
    return pid == 0;
#endif
}

bool CPortWatch::Changed() {
    pollfd p{m_nPoll, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r != 0)
        return true;
    for (const auto& looked : m_aLooked)
        if (PathExists(looked.first) != looked.second)
            return true;
    return false;
}

void CPortWatch::Close() {
    if (m_nPoll >= 0)
        ::close(m_nPoll);
    m_nPoll = -1;
    if (m_nNotify >= 0)
        ::close(m_nNotify);
    m_nNotify = -1;
    for (int fd : m_aOwners)
        ::close(fd);
    m_aOwners.clear();
    m_aLooked.clear();
}

}  // namespace ports
}  // namespace plat
