// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console's close and shutdown events, and
// SIGINT or SIGTERM raised through the C runtime (as a POSIX-minded library or test does).
#include "platform/signals.h"

#include <atomic>
#include <csignal>

#include "win32_api.h"

namespace plat {

namespace {

std::atomic<int> g_bStop{0};
std::atomic<int> g_bHold{0};
std::atomic<int> g_nSignals{0};

// Auto-reset: a wake given while nobody waits ends the next wait at once.
HANDLE WakeEvent() {
    static HANDLE hEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return hEvent;
}
const HANDLE g_hWake = WakeEvent();  // made before any handler can run

// A held first request only wakes the waits, so that the program can finish; a close, log-off or
// shutdown of the console never waits.
void OnStop(bool bHoldable) {
    if (g_nSignals.fetch_add(1) != 0 || g_bHold == 0 || !bHoldable) {
        g_bStop = 1;
    }
    ::SetEvent(g_hWake);
}

BOOL WINAPI OnConsoleEvent(W32_DWORD nType) {
    switch (nType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            OnStop(true);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            OnStop(false);
            return TRUE;
        default:
            return FALSE;
    }
}

extern "C" void OnStopSignal(int nSignal) {
    OnStop(true);
    std::signal(nSignal, OnStopSignal);  // the C runtime resets a handler before calling it
}

}  // namespace

bool InstallStopSignals() {
    if (std::signal(SIGINT, OnStopSignal) == SIG_ERR ||
        std::signal(SIGTERM, OnStopSignal) == SIG_ERR) {
        return false;
    }
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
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
    const ULONGLONG tEnd =
        ::GetTickCount64() + static_cast<ULONGLONG>(nTimeOutMs > 0 ? nTimeOutMs : 0);
    while (g_bStop == 0) {
        if (::GetTickCount64() >= tEnd) {
            return false;
        }
        ::Sleep(20);
    }
    return true;
}

bool WaitStopOrWake(int nTimeOutMs) {
    if (g_bStop != 0) {
        return true;
    }
    ::WaitForSingleObject(g_hWake, static_cast<W32_DWORD>(nTimeOutMs > 0 ? nTimeOutMs : 0));
    if (g_bStop != 0) {
        ::SetEvent(g_hWake);  // pass the stop on to any other waiter
        return true;
    }
    return false;
}

void WakeStopWait() {
    ::SetEvent(g_hWake);
}

}  // namespace plat
