// The POSIX part of CWinThread: a thread's CPU time from its clock.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/thread.h"
#include "thread_internal.h"

namespace plat {

BOOL CWinThread::GetCpuTimeMs(double* pdMs) const {
    if (pdMs == nullptr) {
        return FALSE;
    }
    // The handle stays valid until the join, which only the owner does: not during this call.
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (m_pState->bDone || !m_pState->thread.joinable()) {
        return FALSE;
    }
    clockid_t clock;
    if (pthread_getcpuclockid(m_pState->thread.native_handle(), &clock) != 0) {
        return FALSE;
    }
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) {
        return FALSE;
    }
    *pdMs = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    return TRUE;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

}  // namespace plat
