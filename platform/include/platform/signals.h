// Stop requests from outside: SIGINT and SIGTERM on POSIX (Ctrl+C and close events elsewhere).
// The handlers only record the request; the program polls or waits for it and ends cleanly.
#pragma once

#include "ydstack/export.h"

namespace plat {

// Installs the handlers; false when the system refused.
YDSTACK_API bool InstallStopSignals();
// True once a stop request has arrived.
YDSTACK_API bool StopRequested();
// Waits up to nTimeOutMs for a stop request; true when one has arrived.
YDSTACK_API bool WaitStopRequest(int nTimeOutMs);

}  // namespace plat
