// Stop requests from outside: SIGINT and SIGTERM on POSIX (Ctrl+C and close events elsewhere).
// The handlers only record the request; the program polls or waits for it and ends cleanly.
#pragma once

#include "ydstack/platform/export.h"

namespace plat {

// Installs the handlers; false when the system refused.
PLATFORM_API bool InstallStopSignals();
// True once a stop request has arrived.
PLATFORM_API bool StopRequested();
// While held, the first SIGINT or SIGTERM is only a request to finish (FinishRequested): work
// under way goes on, and the second one is the stop request. For a program that ends its
// current jobs before it exits.
PLATFORM_API void HoldFirstStop(bool bHold);
// True once a stop signal has arrived, held or not.
PLATFORM_API bool FinishRequested();
// Waits up to nTimeOutMs for a stop request; true when one has arrived.
PLATFORM_API bool WaitStopRequest(int nTimeOutMs);
// Sleeps until a stop request, a WakeStopWait or nTimeOutMs; true when a stop has arrived.
// A wake given while nobody waits ends the next wait at once.
PLATFORM_API bool WaitStopOrWake(int nTimeOutMs);
// Ends a WaitStopOrWake early; may be called from any thread.
PLATFORM_API void WakeStopWait();

}  // namespace plat
