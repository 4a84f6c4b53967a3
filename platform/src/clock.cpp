#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace plat {

namespace {

using CLOCK = std::chrono::steady_clock;

// The origin is taken on first use; the static below makes that the library's load, so that
// readings start near 0 at process start even for callers in other static initialisers.
CLOCK::time_point Origin() {
    static const CLOCK::time_point t = CLOCK::now();
    return t;
}

const CLOCK::time_point g_tLoaded = Origin();

}  // namespace

std::int64_t ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(CLOCK::now() - Origin()).count();
}

void SleepMs(int nMs) {
    if (nMs <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

}  // namespace plat
