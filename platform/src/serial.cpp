// The parts of the serial device that are the same on every system: the table of live handles
// (a call with a handle that is not open fails instead of touching freed memory), the calling
// thread's last error, and the tests' fault hook. The device calls are in serial_posix.cpp and
// serial_win32.cpp.
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "serial_internal.h"

namespace plat {

namespace {

thread_local SERIAL_ERROR t_lastError;
std::mutex g_mx;
std::unordered_set<HSERIAL> g_live;
SERIAL_FAULT_HOOK g_hook;
std::atomic<bool> g_bHook{false};  // lets a call skip the lock while no hook is installed

}  // namespace

namespace serial {

SERIAL_ERROR& ThreadError() {
    return t_lastError;
}

bool Live(HSERIAL h) {
    std::lock_guard<std::mutex> lk(g_mx);
    return h && g_live.count(h);
}

void AddLive(HSERIAL h) {
    std::lock_guard<std::mutex> lk(g_mx);
    g_live.insert(h);
}

void RemoveLive(HSERIAL h) {
    std::lock_guard<std::mutex> lk(g_mx);
    g_live.erase(h);
}

bool AnyLive(const std::function<bool(HSERIAL)>& fn) {
    std::lock_guard<std::mutex> lk(g_mx);
    for (HSERIAL h : g_live)
        if (fn(h))
            return true;
    return false;
}

bool Fault(SERIAL_OP op) {
    if (!g_bHook.load(std::memory_order_acquire))
        return false;
    SERIAL_FAULT_HOOK hook;
    {
        std::lock_guard<std::mutex> lk(g_mx);
        hook = g_hook;
    }
    return hook && hook(op);
}

}  // namespace serial

SERIAL_ERROR SerialLastError() {
    return t_lastError;
}

void SerialSetFaultHook(SERIAL_FAULT_HOOK hook) {
    std::lock_guard<std::mutex> lk(g_mx);
    g_hook = std::move(hook);
    g_bHook.store(static_cast<bool>(g_hook), std::memory_order_release);
}

}  // namespace plat
