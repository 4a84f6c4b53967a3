// Who else has a serial device open, as /proc shows it: the processes with a descriptor on the
// device (those of other users only where /proc lets us look, i.e. as root) and the holders of
// an flock on it (from /proc/locks, which everyone may read). Modem probers open a port without
// any lock, so a lock of our own does not keep them off it.
#pragma once

#include <string>
#include <vector>

#include "ydstack/platform/export.h"

namespace plat {

struct PORT_HOLDER {
    int nPid = 0;
    std::string strName;   // the process's command name ("ModemManager"); "?" when unreadable
    bool bLocked = false;  // holds an flock on the device
};

// The other processes holding strPath, lock holders first. The calling process is left out, and
// so is a process that holds the master side of the pseudo-terminal strPath names (the device
// side of the link, as the simulator is). Empty when the path is no character device.
PLATFORM_API std::vector<PORT_HOLDER> FindPortHolders(const std::string& strPath);

// "held by ModemManager (pid 812)", "held by a (pid 1) and b (pid 2)"; empty for none.
PLATFORM_API std::string PortHolderText(const std::vector<PORT_HOLDER>& aHolders);

}  // namespace plat
