// The millisecond clock and sleeps.
#pragma once

#include <cstdint>

#include "ydstack/platform/export.h"

namespace plat {

// Milliseconds of real time since the process started; monotonic, never wraps.
PLATFORM_API std::int64_t ClockMs();

// Sleep(ms); 0 yields the rest of the time slice.
PLATFORM_API void SleepMs(int nMs);

}  // namespace plat
