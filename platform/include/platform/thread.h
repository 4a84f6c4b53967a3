// Worker threads in the shape the program was designed on (AfxBeginThread / CWinThread), over
// std::jthread.
//
// POSIX has no safe forced termination, so a thread ends by itself: its stop request cuts short
// its own ThreadSleepMs and shows in ThreadStopRequested. The thread object is never destroyed
// behind the owner's back (there is no auto-delete): whoever holds the pointer waits for the end,
// then deletes it.
#pragma once

#include <memory>

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

namespace plat {

using AFX_THREADPROC = UINT (*)(void* pParam);

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr DWORD STILL_ACTIVE = 259;

class CWinThread;

// Starts pfnThreadProc(pParam) at once. Priority, stack size, flags and security are accepted for
// the callers' sake and ignored. Null when the thread could not be created.
PLATFORM_API CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, void* pParam,
                                        int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                        DWORD dwCreateFlags = 0, void* pSecurityAttrs = nullptr);

class PLATFORM_API CWinThread {
public:
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    // Asks the thread to stop and waits for its end (unless called on the thread itself).
    virtual ~CWinThread();

    // TRUE once the thread function has returned; waits up to nTimeOut ms (INFINITE: no limit).
    BOOL Wait(DWORD nTimeOut);
    // The thread function's return value, or STILL_ACTIVE while it runs.
    BOOL GetExitCode(DWORD* pnExitCode) const;
    // Cuts short the thread's ThreadSleepMs now and later; the thread decides when to return.
    void RequestStop();
    BOOL IsStopRequested() const;
    // CPU time the thread has used so far, in ms (GetThreadTimes); FALSE once it has ended.
    BOOL GetCpuTimeMs(double* pdMs) const;

    struct CState;

private:
    CWinThread();
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, void*, int, UINT, DWORD, void*);

    std::shared_ptr<CState> m_pState;
};

// Sleep for a worker: returns FALSE early when the calling thread (started by AfxBeginThread) has
// been asked to stop, TRUE after the full time. On other threads a plain sleep; 0 yields.
PLATFORM_API BOOL ThreadSleepMs(int nMs);
// TRUE when the calling thread was started by AfxBeginThread and has been asked to stop.
PLATFORM_API BOOL ThreadStopRequested();

// The calling thread's last-error code (GetLastError / SetLastError).
// This process's id; a child made by fork has its own.
PLATFORM_API int CurrentProcessId();

PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD dwError);

}  // namespace plat
