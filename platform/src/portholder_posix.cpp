// Who holds a serial device, from /proc: the processes' descriptors and /proc/locks.
#include "platform/portholder.h"

#include "portholder_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace plat {

namespace {

constexpr unsigned PTY_SLAVE_MAJOR_FIRST = 136;  // Unix98 pseudo-terminal slaves: 136..143
constexpr unsigned PTY_SLAVE_MAJOR_LAST = 143;
constexpr unsigned PTMX_MAJOR = 5;  // /dev/ptmx and /dev/pts/ptmx: the masters
constexpr unsigned PTMX_MINOR = 2;

std::vector<int> ProcessIds() {
    std::vector<int> a;
    DIR* d = ::opendir("/proc");
    if (!d) {
        return a;
    }
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long n = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are a number to the last character: "self" parses as 0, and "12a"
        // stops at the "a".
        if (n > 0 && end && *end == '\0') {
            a.push_back(static_cast<int>(n));
        }
    }
    ::closedir(d);
    return a;
}

// The open descriptors of one process, through its /proc fd folder opened once: a descriptor's
// link and stat are then one lookup below it, not a walk of the whole path.
class CFdDir {
public:
    explicit CFdDir(int nPid)
        : m_fd(::open(("/proc/" + std::to_string(nPid) + "/fd").c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~CFdDir() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    CFdDir(const CFdDir&) = delete;
    CFdDir& operator=(const CFdDir&) = delete;

    // Empty when the process is gone or another user's.
    std::vector<std::string> Names() const {
        std::vector<std::string> a;
        alignas(8) char buf[8192];
        for (ssize_t n; m_fd >= 0 && (n = ::getdents64(m_fd, buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf + i);
                if (e->d_name[0] != '.') {
                    a.push_back(e->d_name);
                }
                i += e->d_reclen;
            }
        }
        return a;
    }
    // The text of the descriptor's link ("/dev/pts/3", "socket:[812]"); empty when unreadable.
    std::string Link(const std::string& strFd) const {
        char sz[256];
        const ssize_t n = ::readlinkat(m_fd, strFd.c_str(), sz, sizeof sz);
        return n > 0 ? std::string(sz, static_cast<std::size_t>(n)) : std::string();
    }
    bool Stat(const std::string& strFd, struct stat* pSt) const {
        return ::fstatat(m_fd, strFd.c_str(), pSt, 0) == 0;
    }

private:
    int m_fd;
};

enum FD_KIND {
    FD_OTHER,      // not the device: passed over without a stat
    FD_MAYBE,      // may be the device: its stat tells
    FD_PTY_MASTER  // a pseudo-terminal master: which one, only its fdinfo tells
};

// What a descriptor may be, from its link's text: a device node reads as its path below /dev
// (by whatever name it was opened), another pseudo-terminal as its own devpts name, the memory
// devices as theirs; sockets, pipes, anonymous inodes and files are no device at all.
FD_KIND FdKind(const std::string& strText, const std::string& strDevice) {
    if (strText.empty()) {
        return FD_MAYBE;  // unreadable: only its stat can tell
    }
    if (strText == strDevice) {
        return FD_MAYBE;
    }
    if (strText == "/dev/ptmx" || strText == "/dev/pts/ptmx") {
        return FD_PTY_MASTER;
    }
    if (strText.rfind("/dev/", 0) != 0 || strText.rfind("/dev/pts/", 0) == 0) {
        return FD_OTHER;
    }
    for (const char* psz : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
        if (strText == psz) {
            return FD_OTHER;
        }
    }
    return FD_MAYBE;
}

std::string CommandName(int nPid) {
    std::ifstream f("/proc/" + std::to_string(nPid) + "/comm");
    std::string str;
    std::getline(f, str);
    return str.empty() ? "?" : PrintableProcessName(str);
}

// The pseudo-terminal index of a master descriptor, from its fdinfo; -1 for anything else.
int MasterIndex(int nPid, const std::string& strFd) {
    std::ifstream f("/proc/" + std::to_string(nPid) + "/fdinfo/" + strFd);
    std::string strLine;
    while (std::getline(f, strLine)) {
        if (strLine.rfind("tty-index:", 0) == 0) {
            return std::atoi(strLine.c_str() + 10);
        }
    }
    return -1;
}

// Whether nPid holds the master of pseudo-terminal nIndex.
bool HoldsMaster(int nPid, int nIndex) {
    const CFdDir dir(nPid);
    for (const std::string& strFd : dir.Names()) {
        struct stat st {};
        if (FdKind(dir.Link(strFd), std::string()) == FD_PTY_MASTER && dir.Stat(strFd, &st) &&
            st.st_rdev == makedev(PTMX_MAJOR, PTMX_MINOR) && MasterIndex(nPid, strFd) == nIndex) {
            return true;
        }
    }
    return false;
}

// Processes with an flock on the file with this inode on this file system.
std::set<int> LockHolders(const struct stat& st) {
    std::set<int> pids;
    std::ifstream f("/proc/locks");
    std::string strLine;
    while (std::getline(f, strLine)) {
        // "1: FLOCK  ADVISORY  WRITE 812 00:05:123 0 EOF"
        std::istringstream is(strLine);
        std::string strId, strKind, strMode, strAccess, strFile;
        long nPid = 0;
        // A process still waiting for a lock has "->" in the second field, so it is skipped along
        // with the other kinds of lock.
        if (!(is >> strId >> strKind >> strMode >> strAccess >> nPid >> strFile) ||
            strKind != "FLOCK") {
            continue;
        }
        unsigned nMajor = 0, nMinor = 0;
        unsigned long long nInode = 0;
        // Device numbers are hexadecimal and the inode decimal: 00:05:123 is major 0, minor 5,
        // inode 123. They name the file system holding the device node, hence st_dev and not
        // st_rdev.
        if (std::sscanf(strFile.c_str(), "%x:%x:%llu", &nMajor, &nMinor, &nInode) == 3 &&
            nMajor == major(st.st_dev) && nMinor == minor(st.st_dev) && nInode == st.st_ino &&
            nPid > 0) {
            pids.insert(static_cast<int>(nPid));
        }
    }
    return pids;
}

}  // namespace

std::vector<PORT_HOLDER> FindPortHoldersAmong(const std::string& strPath,
                                              const std::vector<int>* pOnly) {
    std::vector<PORT_HOLDER> aHolders;
    struct stat target {};
    if (::stat(strPath.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) {
        return aHolders;
    }
    const unsigned nMajor = major(target.st_rdev);
    const int nPtyIndex =
        nMajor >= PTY_SLAVE_MAJOR_FIRST && nMajor <= PTY_SLAVE_MAJOR_LAST
            ? static_cast<int>((nMajor - PTY_SLAVE_MAJOR_FIRST) * 256 + minor(target.st_rdev))
            : -1;
    const int nSelf = static_cast<int>(::getpid());
    std::set<int> locked = LockHolders(target);
    if (pOnly) {
        std::erase_if(locked, [&](int n) {
            return std::find(pOnly->begin(), pOnly->end(), n) == pOnly->end();
        });
    }
    char szReal[PATH_MAX];
    const std::string strDevice =
        ::realpath(strPath.c_str(), szReal) ? std::string(szReal) : strPath;
    std::set<int> open;
    for (int nPid : pOnly ? *pOnly : ProcessIds()) {
        if (nPid == nSelf) {
            continue;
        }
        const CFdDir dir(nPid);
        for (const std::string& strFd : dir.Names()) {
            struct stat st {};
            if (FdKind(dir.Link(strFd), strDevice) == FD_MAYBE && dir.Stat(strFd, &st) &&
                S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev) {
                open.insert(nPid);
                break;
            }
        }
    }
    std::set<int> all = open;
    all.insert(locked.begin(), locked.end());
    for (int nPid : all) {
        // The other side of the pseudo-terminal is the device, not a holder.
        if (nPid == nSelf || (nPtyIndex >= 0 && HoldsMaster(nPid, nPtyIndex))) {
            continue;
        }
        aHolders.push_back({nPid, CommandName(nPid), locked.count(nPid) != 0});
    }
    std::stable_sort(
        aHolders.begin(), aHolders.end(),
        [](const PORT_HOLDER& a, const PORT_HOLDER& b) { return a.bLocked > b.bLocked; });
    return aHolders;
}

std::vector<PORT_HOLDER> FindPortHolders(const std::string& strPath) {
    return FindPortHoldersAmong(strPath, nullptr);
}

}  // namespace plat
