/*
 * Starts a worker thread and ends it by request and wait, keeping thread pointer and running flag
 * in step.
 */
#include "connect/workerthread.h"

BOOL StartWorkerThread(plat::AFX_THREADPROC pfnThreadProc, void* pParam, plat::CWinThread*& pThread,
                       BOOL& bRunning) {
    plat::CWinThread* pNew = plat::AfxBeginThread(pfnThreadProc, pParam);
    if (pNew == nullptr) {
        return FALSE;
    }
    pThread = pNew;
    bRunning = 1;
    return TRUE;
}

BOOL StopWorkerThread(CInterLock<int>& stop, plat::CWinThread*& pThread, BOOL& bRunning) {
    stop.Set(1);
    if (!bRunning) {
        return TRUE;
    }
    BOOL bInTime = TRUE;
    if (pThread != nullptr) {
        // Comes after the stop value is set, so that a thread woken from its sleep already finds
        // the request.
        pThread->RequestStop();
        if (!pThread->Wait(WORKER_STOP_TIMEOUT)) {
            bInTime = FALSE;
            pThread->Wait(plat::INFINITE);
        }
        delete pThread;
        pThread = nullptr;
    }
    bRunning = 0;
    return bInTime;
}
