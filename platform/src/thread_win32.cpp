// The Windows part of CWinThread: a thread's CPU time from GetThreadTimes.
#include <mutex>

#include "platform/thread.h"
#include "thread_internal.h"

#include "win32_api.h"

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
    // std::jthread::native_handle is a pthread_t under winpthreads; its Win32 handle is asked for.
    HANDLE hThread = pthread_gethandle(m_pState->thread.native_handle());
    FILETIME ftCreate{}, ftExit{}, ftKernel{}, ftUser{};
    if (hThread == nullptr || !::GetThreadTimes(hThread, &ftCreate, &ftExit, &ftKernel, &ftUser)) {
        return FALSE;
    }
    auto toTicks = [](const FILETIME& ft) {
        return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    // 100 ns units.
    *pdMs = static_cast<double>(toTicks(ftKernel) + toTicks(ftUser)) / 10000.0;
    return TRUE;
}

int CurrentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

}  // namespace plat
