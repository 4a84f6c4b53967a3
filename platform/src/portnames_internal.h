// What the port list shares with its POSIX part: the system's ports, process owners and the
// watch that tells when the list is stale. Internal to the library, not installed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/portnames.h"
#include "platform/win32.h"

namespace plat {
namespace ports {

// "\Device\" plus the path below /dev, e.g. \Device\ttyUSB0, \Device\pts_3.
std::string DeviceName(const std::string& p);

// The start time of a process (field 22 of /proc/<pid>/stat): tells a live owner from a
// new process that reuses its number. Empty when unknown.
std::string ProcessStart(int pid);
// Whether a declared port's owner still runs: neither gone, nor a zombie (killed and not yet
// reaped), nor a new process with its number. pid 0: no owner, always alive.
bool OwnerAlive(DWORD pid, const std::string& strStart);
bool PathExists(const std::string& p);
int CurrentProcessId();
// The system's serial ports, without numbers, sorted by path.
std::vector<SERIAL_PORT_INFO> SystemPorts();

// What the port list depends on besides the settings file: /dev (the system's ports), the
// folders of the declared paths, the declared pseudo-terminals themselves and the declared
// ports' owners. One poll of one descriptor tells whether any of them changed since the list
// was built, however many ports there are.
class CPortWatch {
public:
    CPortWatch() = default;
    CPortWatch(const CPortWatch&) = delete;
    CPortWatch& operator=(const CPortWatch&) = delete;
    ~CPortWatch() { Close(); }

    // false when something cannot be watched: the list is then never kept.
    bool Start(const std::vector<std::string>& aDeclaredPaths);
    // An owner's exit shows as its pidfd turning readable; an owner already gone stays gone.
    bool WatchOwner(DWORD pid);
    bool Changed();
    void Close();

private:
    bool Add(int fd);

    int m_nNotify = -1;
    int m_nPoll = -1;  // the inotify descriptor and the owners' pidfds, in one epoll set
    std::vector<int> m_aOwners;
    std::vector<std::pair<std::string, bool>> m_aLooked;  // path, whether it existed
};

}  // namespace ports
}  // namespace plat
