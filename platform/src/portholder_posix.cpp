// Who holds a serial device, from /proc: the processes' descriptors and /proc/locks.
#include "platform/portholder.h"

#include "portholder_internal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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
        if (n > 0 && end && *end == '\0') {
            a.push_back(static_cast<int>(n));
        }
    }
    ::closedir(d);
    return a;
}

std::vector<std::string> FdNames(int nPid) {
    std::vector<std::string> a;
    const std::string strDir = "/proc/" + std::to_string(nPid) + "/fd";
    DIR* d = ::opendir(strDir.c_str());
    if (!d) {
        return a;  // gone, or another user's
    }
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') {
            a.push_back(e->d_name);
        }
    }
    ::closedir(d);
    return a;
}

// Whether a descriptor may be a device node: its link names a path below /dev. Sockets, pipes,
// anonymous inodes and files elsewhere are passed over without the cost of a stat; a device
// node opened by any other name still reads as its /dev path.
bool MayBeDevice(const std::string& strLink) {
    char sz[16];
    const ssize_t n = ::readlink(strLink.c_str(), sz, sizeof sz);
    return n < 0 || (n >= 5 && std::memcmp(sz, "/dev/", 5) == 0);
}

std::string CommandName(int nPid) {
    std::ifstream f("/proc/" + std::to_string(nPid) + "/comm");
    std::string str;
    std::getline(f, str);
    return str.empty() ? "?" : str;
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
        if (!(is >> strId >> strKind >> strMode >> strAccess >> nPid >> strFile) ||
            strKind != "FLOCK") {
            continue;
        }
        unsigned nMajor = 0, nMinor = 0;
        unsigned long long nInode = 0;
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
    std::set<int> open;
    std::set<int> masters;
    for (int nPid : pOnly ? *pOnly : ProcessIds()) {
        if (nPid == nSelf) {
            continue;
        }
        const std::string strFdDir = "/proc/" + std::to_string(nPid) + "/fd/";
        for (const std::string& strFd : FdNames(nPid)) {
            struct stat st {};
            const std::string strLink = strFdDir + strFd;
            if (!MayBeDevice(strLink) || ::stat(strLink.c_str(), &st) != 0 ||
                !S_ISCHR(st.st_mode)) {
                continue;
            }
            if (st.st_rdev == target.st_rdev) {
                open.insert(nPid);
            } else if (nPtyIndex >= 0 && st.st_rdev == makedev(PTMX_MAJOR, PTMX_MINOR) &&
                       MasterIndex(nPid, strFd) == nPtyIndex) {
                masters.insert(nPid);
            }
        }
    }
    std::set<int> all = open;
    all.insert(locked.begin(), locked.end());
    for (int nPid : all) {
        if (nPid == nSelf || masters.count(nPid)) {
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
