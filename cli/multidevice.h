// One command on several T-Vanes at once (--all, or --port more than once): each device in its
// own thread with its own session, so its own command object and port. Each device's output is
// named by its port and serial number; a summary table follows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "command.h"

namespace tvcli {

// The ports ("COMn") of every T-Vane the connection manager's search rule finds, in list order;
// pass after pass until one is found or nWaitMs is over.
std::vector<std::string> FindAllDevices(int nWaitMs);

// Runs run once per port, all at once, and returns the highest exit code. bLive: each device's
// lines are shown as they come (one line per device, redrawn, on a terminal); otherwise each
// device's output is printed as one block when it is done. With opt.bJson one JSON line per
// device instead, then no table.
int RunOnEach(const COMMAND_RUN& run, const GLOBAL_OPTIONS& opt,
              const std::vector<std::string>& astrPorts, bool bLive, std::ostream& out);

// The word of the summary table for an exit code: "done", "no device", ...
std::string ExitWord(int nExit);

}  // namespace tvcli
