// What the serial back ends (serial_posix.cpp, serial_win32.cpp) share: the table of live
// handles, the calling thread's last error and the tests' fault hook (serial.cpp). Internal to
// the library, not installed.
#pragma once

#include <functional>

#include "platform/serial.h"
#include "platform/testhooks.h"

namespace plat {
namespace serial {

// The calling thread's last error, which SerialLastError reports.
SERIAL_ERROR& ThreadError();

// Whether h is a handle SerialOpen gave and SerialClose has not yet taken back.
bool Live(HSERIAL h);
void AddLive(HSERIAL h);
void RemoveLive(HSERIAL h);
// Whether fn holds for one of the live handles; the table is locked meanwhile.
bool AnyLive(const std::function<bool(HSERIAL)>& fn);

// Whether the tests' hook wants operation op to fail.
bool Fault(SERIAL_OP op);

}  // namespace serial
}  // namespace plat
