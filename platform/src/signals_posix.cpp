#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {

namespace {

volatile sig_atomic_t g_bStop = 0;

extern "C" void OnStopSignal(int) {
    g_bStop = 1;
}

}  // namespace

bool InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool StopRequested() {
    return g_bStop != 0;
}

bool WaitStopRequest(int nTimeOutMs) {
    // A short sleep loop: the handler may not touch a condition variable.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeOutMs);
    while (g_bStop == 0) {
        if (std::chrono::steady_clock::now() >= tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace plat
