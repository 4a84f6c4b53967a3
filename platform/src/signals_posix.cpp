#include "platform/signals.h"

#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {

namespace {

// Lock-free, so the handler may set it; atomic, so other threads see it.
std::atomic<int> g_bStop{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_bHold{0};
std::atomic<int> g_nSignals{0};

// Posted by the handler (sem_post may be called there) and by WakeStopWait.
sem_t* WakeSem() {
    static sem_t* pSem = [] {
        static sem_t sem;
        sem_init(&sem, 0, 0);
        return &sem;
    }();
    return pSem;
}
sem_t* const g_pWake = WakeSem();  // made before any handler can run

extern "C" void OnStopSignal(int) {
    if (g_nSignals.fetch_add(1) == 0 && g_bHold != 0) {
        sem_post(g_pWake);
        return;
    }
    g_bStop = 1;
    sem_post(g_pWake);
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

void HoldFirstStop(bool bHold) {
    g_bHold = bHold ? 1 : 0;
}

bool FinishRequested() {
    return g_nSignals != 0 || g_bStop != 0;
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

bool WaitStopOrWake(int nTimeOutMs) {
    if (g_bStop != 0) {
        return true;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long nNs = ts.tv_nsec + (nTimeOutMs > 0 ? nTimeOutMs : 0) * 1000000LL;
    ts.tv_sec += static_cast<time_t>(nNs / 1000000000LL);
    ts.tv_nsec = static_cast<long>(nNs % 1000000000LL);
    while (sem_clockwait(g_pWake, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR && g_bStop == 0) {
    }
    if (g_bStop != 0) {
        sem_post(g_pWake);  // pass the stop on to any other waiter
        return true;
    }
    return false;
}

void WakeStopWait() {
    sem_post(g_pWake);
}

}  // namespace plat
