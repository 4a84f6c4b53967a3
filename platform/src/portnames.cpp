// COM1..COM99: declared ports from the settings store, then the system's ports (libserialport),
// numbered by the rule in portnames.h.
#include "platform/portnames.h"

#include <libserialport.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/registry.h"
#include "platform/text.h"

namespace plat {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* const kPortsKey = "Software\\Brenvault\\YDStack\\Ports";

// The start time of a process (field 22 of /proc/<pid>/stat): tells a live owner from a
// new process that reuses its number. Empty when unknown.
std::string ProcessStart(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s))
        return {};
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return {};
    std::istringstream in(s.substr(p + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(in >> field))
            return {};
    return field;
}

bool OwnerAlive(DWORD pid, const std::string& strStart) {
    if (pid == 0)
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    if (strStart.empty())
        return true;
    std::string now = ProcessStart(static_cast<int>(pid));
    return now.empty() || now == strStart;
}

bool PathExists(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// "\Device\" plus the path below /dev, e.g. \Device\ttyUSB0, \Device\pts_3.
std::string DeviceName(const std::string& p) {
    std::string s = p.rfind("/dev/", 0) == 0 ? p.substr(5) : p;
    for (char& c : s)
        if (c == '/')
            c = '_';
    return "\\Device\\" + s;
}

std::string BaseName(const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string QueryString(HKEY h, const char* pszName) {
    char buf[1024];
    DWORD cb = sizeof buf, type = 0;
    if (RegQueryValueExA(h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) !=
            ERROR_SUCCESS ||
        type != REG_SZ || cb == 0)
        return {};
    return std::string(buf, strnlen(buf, cb));
}

DWORD QueryDword(HKEY h, const char* pszName) {
    DWORD d = 0, cb = 4, type = 0;
    if (RegQueryValueExA(h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&d), &cb) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return d;
}

// "\\.\COM12", "COM12" (any case): 12; else 0.
int ComNumber(const std::string& strName) {
    std::string s = strName;
    if (s.rfind("\\\\.\\", 0) == 0)
        s = s.substr(4);
    if (s.size() < 4 || s.size() > 5)
        return 0;
    if (!((s[0] | 0x20) == 'c' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 'm'))
        return 0;
    std::string digits = s.substr(3);
    if (!std::all_of(digits.begin(), digits.end(), IsDigit) || digits[0] == '0')
        return 0;
    int n = std::stoi(digits);
    return n >= 1 && n <= 99 ? n : 0;
}

struct DECLARED {
    SERIAL_PORT_INFO info;
    bool bOwnerAlive = true;
    DWORD nOwnerPid = 0;
};

std::vector<DECLARED> ReadDeclared() {
    std::vector<DECLARED> out;
    HKEY hPorts = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPortsKey, 0, KEY_READ, &hPorts) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t szName[64];
        DWORD cch = 64;
        LONG r = RegEnumKeyExW(hPorts, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA)
            continue;  // no COMn name is that long
        if (r != ERROR_SUCCESS)
            break;
        std::string name = WideToUtf8(szName);
        // Only "COM<1..99>" counts; anything else under the key is not ours.
        int n = ComNumber(name);
        if (!n)
            continue;
        HKEY h = nullptr;
        if (RegOpenKeyExA(hPorts, name.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            continue;
        DECLARED d;
        d.info.nCom = n;
        d.info.strPath = QueryString(h, "Path");
        d.info.strBus = QueryString(h, "Bus");
        d.info.strFriendlyName = QueryString(h, "FriendlyName");
        DWORD pid = QueryDword(h, "Pid");
        std::string start = QueryString(h, "PidStart");
        RegCloseKey(h);
        if (d.info.strPath.empty())
            continue;
        if (d.info.strBus.empty())
            d.info.strBus = "USB";
        if (d.info.strFriendlyName.empty())
            d.info.strFriendlyName = "Declared serial port";
        d.info.strDeviceId = "YDSTACK_DECLARED";
        d.info.strInstance = "COM" + std::to_string(n);
        d.info.strDeviceName = DeviceName(d.info.strPath);
        d.info.bDeclared = true;
        d.nOwnerPid = pid;
        d.bOwnerAlive = OwnerAlive(pid, start);
        d.info.bPresent = d.bOwnerAlive && PathExists(d.info.strPath);
        out.push_back(d);
    }
    RegCloseKey(hPorts);
    // Two keys may spell one number differently (COM5, com5 by hand): the first one counts.
    std::stable_sort(out.begin(), out.end(), [](const DECLARED& a, const DECLARED& b) {
        return a.info.nCom < b.info.nCom;
    });
    out.erase(std::unique(
                  out.begin(), out.end(),
                  [](const DECLARED& a, const DECLARED& b) { return a.info.nCom == b.info.nCom; }),
              out.end());
    return out;
}

// Number by the fixed rule, 0 when the name has none.
int RuleNumber(const std::string& strPath) {
    struct RULE {
        const char* pszPrefix;
        int nBase;
        int nMax;
    };
    static const RULE rules[] = {
        {"/dev/ttyS", 1, 31}, {"/dev/ttyUSB", 33, 31}, {"/dev/ttyACM", 65, 15}};
    for (const RULE& r : rules) {
        size_t len = std::strlen(r.pszPrefix);
        if (strPath.compare(0, len, r.pszPrefix) != 0 || strPath.size() == len)
            continue;
        std::string digits = strPath.substr(len);
        if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), IsDigit))
            return 0;
        int n = std::stoi(digits);
        return n <= r.nMax ? r.nBase + n : 0;
    }
    return 0;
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

// Gives system ports their numbers, avoiding every number in bTaken and marking there each one
// it gives; a port left without a number is dropped.
void NumberSystemPorts(std::vector<SERIAL_PORT_INFO>& ports, bool* bTaken) {
    std::vector<SERIAL_PORT_INFO*> rest;
    for (auto& p : ports) {
        int n = RuleNumber(p.strPath);
        if (n && !bTaken[n]) {
            p.nCom = n;
            bTaken[n] = true;
        } else {
            rest.push_back(&p);
        }
    }
    for (SERIAL_PORT_INFO* p : rest) {
        int n = 81;
        while (n <= 99 && bTaken[n])
            ++n;
        if (n > 99)
            for (n = 1; n <= 99 && bTaken[n];)
                ++n;
        if (n > 99)
            break;  // no number left: the port stays unnamed
        p->nCom = n;
        bTaken[n] = true;
    }
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [](const SERIAL_PORT_INFO& p) { return p.nCom == 0; }),
                ports.end());
}

std::vector<SERIAL_PORT_INFO> AllPorts(const std::vector<DECLARED>& declared) {
    bool bTaken[100] = {};
    std::vector<SERIAL_PORT_INFO> out;
    for (auto& d : declared) {
        bTaken[d.info.nCom] = true;
        out.push_back(d.info);
    }
    std::vector<SERIAL_PORT_INFO> sys = SystemPorts();
    // A declared path pins the device to its declared number.
    sys.erase(std::remove_if(sys.begin(), sys.end(),
                             [&](const SERIAL_PORT_INFO& s) {
                                 return std::any_of(declared.begin(), declared.end(), [&](auto& d) {
                                     return d.info.strPath == s.strPath;
                                 });
                             }),
              sys.end());
    NumberSystemPorts(sys, bTaken);
    out.insert(out.end(), sys.begin(), sys.end());
    std::sort(out.begin(), out.end(),
              [](const SERIAL_PORT_INFO& a, const SERIAL_PORT_INFO& b) { return a.nCom < b.nCom; });
    return out;
}

bool SetString(HKEY h, const char* pszName, const std::string& s) {
    return RegSetValueExA(h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                          static_cast<DWORD>(s.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

int DeclarePort(const std::string& strPath, const std::string& strBus,
                const std::string& strFriendlyName, int nOwnerPid) {
    if (strPath.empty())
        return 0;
    CSettingsTransaction lock;
    std::vector<DECLARED> declared = ReadDeclared();
    bool bTaken[100] = {};
    for (auto& d : declared)
        if (d.bOwnerAlive)
            bTaken[d.info.nCom] = true;  // a dead owner's number is free again
    // System ports keep their numbers too, unless this declaration pins one of them.
    std::vector<SERIAL_PORT_INFO> sys = SystemPorts();
    sys.erase(std::remove_if(sys.begin(), sys.end(),
                             [&](const SERIAL_PORT_INFO& s) { return s.strPath == strPath; }),
              sys.end());
    NumberSystemPorts(sys, bTaken);
    int n = 1;
    while (n <= 99 && bTaken[n])
        ++n;
    if (n > 99)
        return 0;

    int pid = nOwnerPid == 0 ? static_cast<int>(::getpid()) : nOwnerPid;
    std::string key = std::string(kPortsKey) + "\\COM" + std::to_string(n);
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD dwPid = pid > 0 ? static_cast<DWORD>(pid) : 0;
    bool ok = SetString(h, "Path", strPath) &&
              SetString(h, "Bus", strBus.empty() ? "USB" : strBus) &&
              SetString(h, "FriendlyName", strFriendlyName) &&
              RegSetValueExA(h, "Pid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwPid), 4) ==
                  ERROR_SUCCESS &&
              SetString(h, "PidStart", dwPid ? ProcessStart(pid) : std::string());
    RegCloseKey(h);
    if (!ok) {
        UndeclarePort(n);
        return 0;
    }
    return n;
}

bool UndeclarePort(int nCom) {
    if (nCom < 1 || nCom > 99)
        return false;
    CSettingsTransaction lock;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPortsKey, 0, KEY_READ | KEY_WRITE, &h) != ERROR_SUCCESS)
        return false;
    std::string sub = "COM" + std::to_string(nCom);
    LONG r = RegDeleteKeyA(h, sub.c_str());
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

std::vector<SERIAL_PORT_INFO> ListDeclaredPorts() {
    std::vector<SERIAL_PORT_INFO> out;
    for (auto& d : ReadDeclared())
        out.push_back(d.info);
    return out;
}

namespace {

// What the port list depends on besides the settings file: /dev (the system's ports), the
// folders of the declared paths and the declared ports' owners. One poll tells whether any of
// them changed since the list was built.
class CPortWatch {
public:
    CPortWatch() = default;
    CPortWatch(const CPortWatch&) = delete;
    CPortWatch& operator=(const CPortWatch&) = delete;
    ~CPortWatch() { Close(); }

    // false when something cannot be watched: the list is then never kept.
    bool Start(const std::vector<DECLARED>& declared) {
        Close();
        m_nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_nNotify < 0)
            return false;
        constexpr uint32_t kMask =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        if (::inotify_add_watch(m_nNotify, "/dev", kMask) < 0)
            return false;
        for (const DECLARED& d : declared) {
            const std::string& path = d.info.strPath;
            std::string dir = path.substr(0, path.rfind('/'));
            if (path.find('/') == std::string::npos)
                dir = ".";
            else if (dir.empty())
                dir = "/";
            if (::inotify_add_watch(m_nNotify, dir.c_str(), kMask) < 0)
                return false;
            // devpts reports no removals: a pseudo-terminal's path is looked at each time.
            struct statfs fs {};
            if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic)
                m_aLooked.push_back({path, PathExists(path)});
        }
        return true;
    }
    // An owner's exit shows as its pidfd turning readable; an owner already gone stays gone.
    bool WatchOwner(DWORD pid) {
#ifdef SYS_pidfd_open
        if (pid == 0)
            return true;
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd >= 0) {  // close-on-exec from the start
            m_aOwners.push_back(fd);
            return true;
        }
        return errno == ESRCH;
#else
        return pid == 0;
#endif
    }
    bool Changed() {
        std::vector<pollfd> fds;
        fds.push_back({m_nNotify, POLLIN, 0});
        for (int fd : m_aOwners)
            fds.push_back({fd, POLLIN, 0});
        int r;
        do {
            r = ::poll(fds.data(), fds.size(), 0);
        } while (r < 0 && errno == EINTR);
        if (r != 0)
            return true;
        for (const auto& looked : m_aLooked)
            if (PathExists(looked.first) != looked.second)
                return true;
        return false;
    }
    void Close() {
        if (m_nNotify >= 0)
            ::close(m_nNotify);
        m_nNotify = -1;
        for (int fd : m_aOwners)
            ::close(fd);
        m_aOwners.clear();
        m_aLooked.clear();
    }

private:
    static constexpr decltype(statfs::f_type) kDevptsMagic = 0x1cd1;
    int m_nNotify = -1;
    std::vector<int> m_aOwners;
    std::vector<std::pair<std::string, bool>> m_aLooked;  // path, whether it existed
};

struct PORT_CACHE {
    std::mutex mx;
    std::uint64_t nGeneration = 0;
    CPortWatch watch;
    std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pPorts;
};

PORT_CACHE& Cache() {
    static PORT_CACHE* p = new PORT_CACHE();  // never destroyed: used until the process ends
    return *p;
}

}  // namespace

std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> ListPortsShared() {
    const std::uint64_t nGeneration = SettingsGeneration();
    PORT_CACHE& c = Cache();
    std::lock_guard<std::mutex> lk(c.mx);
    if (nGeneration != 0 && c.pPorts && nGeneration == c.nGeneration && !c.watch.Changed())
        return c.pPorts;
    // The watches go up first, so that a change while the list is built is seen next time.
    c.pPorts.reset();
    bool bKeep = nGeneration != 0;
    std::vector<DECLARED> declared = ReadDeclared();
    if (bKeep) {
        bKeep = c.watch.Start(declared);
        for (const DECLARED& d : declared)
            bKeep = bKeep && c.watch.WatchOwner(d.nOwnerPid);
        declared = ReadDeclared();
    }
    auto pPorts = std::make_shared<const std::vector<SERIAL_PORT_INFO>>(AllPorts(declared));
    if (bKeep && SettingsGeneration() == nGeneration) {
        c.pPorts = pPorts;
        c.nGeneration = nGeneration;
    } else {
        c.watch.Close();
    }
    return pPorts;
}

std::vector<SERIAL_PORT_INFO> ListPorts() {
    return *ListPortsShared();
}

std::string ResolvePortName(const std::string& strName) {
    int n = ComNumber(strName);
    // Other names of the \\.\ form are no device of ours; anything else is a device path.
    if (!n)
        return strName.rfind("\\\\.\\", 0) == 0 ? std::string() : strName;
    std::vector<DECLARED> declared = ReadDeclared();
    for (auto& d : declared)
        if (d.info.nCom == n)
            return d.info.bPresent ? d.info.strPath : std::string();
    for (auto& p : AllPorts(declared))
        if (p.nCom == n && p.bPresent)
            return p.strPath;
    return {};
}

}  // namespace plat
