// Threads as the program's Windows code knows them, over std::jthread.
#include "platform/thread.h"

#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/sync.h"
#include "thread_internal.h"

namespace plat {

namespace {

// The state of the AfxBeginThread thread running here; null on other threads.
thread_local CWinThread::CState* t_pCurrent = nullptr;
// Kept per thread, so an error set on one thread is not seen on another.
thread_local DWORD t_nLastError = 0;

}  // namespace

CWinThread::CWinThread() : m_pState(std::make_shared<CState>()) {}

CWinThread::~CWinThread() {
    // The stop comes before the join so that a thread waiting in ThreadSleepMs wakes at once. A
    // procedure that does not look at the stop flag keeps the destructor waiting until it returns.
    RequestStop();
    if (m_pState->thread.joinable()) {
        // A thread cannot join itself, so this case has to detach.
        if (m_pState->thread.get_id() == std::this_thread::get_id()) {
            // Deleted by its own thread: the shared state outlives this object.
            m_pState->thread.detach();
        } else {
            m_pState->thread.join();
        }
    }
}

// TRUE means the exit code is final. A finished thread returns at once, and a timeout of 0 only
// polls.
BOOL CWinThread::Wait(DWORD nTimeOut) {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    auto done = [this] { return m_pState->bDone; };
    if (nTimeOut == INFINITE) {
        m_pState->cv.wait(lock, done);
        return TRUE;
    }
    return m_pState->cv.wait_for(lock, std::chrono::milliseconds(nTimeOut), done) ? TRUE : FALSE;
}

// Gives STILL_ACTIVE until the procedure's return value has been stored.
BOOL CWinThread::GetExitCode(DWORD* pnExitCode) const {
    if (pnExitCode == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    *pnExitCode = m_pState->nExitCode;
    return TRUE;
}

void CWinThread::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->bStop = true;
    }
    // Wait and ThreadSleepMs share this condition variable, so waking just one waiter could miss
    // the sleeping thread.
    m_pState->cv.notify_all();
}

BOOL CWinThread::IsStopRequested() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->bStop ? TRUE : FALSE;
}

// The four unnamed arguments are ignored and the thread starts at once. The caller owns the
// returned object; deleting it requests a stop and joins.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, void* pParam, int, UINT, DWORD, void*) {
    if (pfnThreadProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CWinThread* pThread = new (std::nothrow) CWinThread();
    if (pThread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The thread keeps its own reference, so its end never touches a freed state.
    std::shared_ptr<CWinThread::CState> pState = pThread->m_pState;
    try {
        pState->thread = std::jthread([pState, pfnThreadProc, pParam] {
            // Lets ThreadSleepMs and ThreadStopRequested find this thread's stop flag without a
            // parameter.
            t_pCurrent = pState.get();
            const UINT nExit = pfnThreadProc(pParam);
            t_pCurrent = nullptr;
            {
                std::lock_guard<std::mutex> lock(pState->mutex);
                // Exit code and bDone change under one lock, so a waiter that sees bDone also sees
                // the code.
                pState->nExitCode = nExit;
                pState->bDone = true;
            }
            pState->cv.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread was started, so the destructor has nothing to join.
        delete pThread;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pThread;
}

// TRUE after the full sleep, FALSE once a stop is requested. A stop set before the call ends the
// wait at once, because the condition is tested first.
BOOL ThreadSleepMs(int nMs) {
    CWinThread::CState* pState = t_pCurrent;
    if (nMs <= 0) {
        std::this_thread::yield();
        return ThreadStopRequested() ? FALSE : TRUE;
    }
    // A thread not begun by AfxBeginThread has no stop flag and sleeps the full time.
    if (pState == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
        return TRUE;
    }
    std::unique_lock<std::mutex> lock(pState->mutex);
    const bool bStopped = pState->cv.wait_for(lock, std::chrono::milliseconds(nMs),
                                              [pState] { return pState->bStop; });
    return bStopped ? FALSE : TRUE;
}

BOOL ThreadStopRequested() {
    CWinThread::CState* pState = t_pCurrent;
    if (pState == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(pState->mutex);
    return pState->bStop ? TRUE : FALSE;
}

DWORD GetLastError() {
    return t_nLastError;
}

void SetLastError(DWORD dwError) {
    t_nLastError = dwError;
}

}  // namespace plat
