// Start and stop of the program's worker threads (the connection thread and the firmware thread),
// which share the leading members m_stop, m_hWndNotify, m_pThread and m_bRunning.
//
// There is no forced termination: the stop procedure sets the stop request, cuts short the
// thread's own sleeps (plat::ThreadSleepMs) and waits up to 2000 ms. A thread that is still inside
// a device request then is waited for until it ends (each request is bounded by its time-outs),
// because ending it from outside would leave the device-access lock held and its objects half
// used. Nothing is shown in that case. Afterwards the thread object is deleted and the pointer
// cleared.
#pragma once

#include "connect/interlock.h"
#include "platform/thread.h"

// Milliseconds Stop waits before it settles for an unbounded wait.
constexpr DWORD WORKER_STOP_TIMEOUT = 2000;

// Starts pfnThreadProc(pParam) at normal priority. On success stores the thread in pThread, sets
// bRunning to 1 and returns TRUE; otherwise returns FALSE. While the thread in pThread still runs
// nothing is started and both stay as they were; one that has ended is released first (pThread
// null, bRunning 0, also when the new one then cannot be created).
BOOL StartWorkerThread(plat::AFX_THREADPROC pfnThreadProc, void* pParam, plat::CWinThread*& pThread,
                       BOOL& bRunning);

// The stop procedure: stop.Set(1); if bRunning, end the thread as described above; bRunning = 0.
// Returns TRUE when the thread ended within WORKER_STOP_TIMEOUT (or was not running).
BOOL StopWorkerThread(CInterLock<int>& stop, plat::CWinThread*& pThread, BOOL& bRunning);
