#include "connect/workerthread.h"

BOOL StartWorkerThread(plat::AFX_THREADPROC pfnThreadProc, void* pParam, plat::CWinThread*& pThread,
                       BOOL& bRunning) {
    // A second thread on the same object would race the first over its members, and the first,
    // no longer known to the stop procedure, would outlive the object.
    if (pThread != nullptr) {
        if (!pThread->Wait(0)) {
            return FALSE;
        }
        delete pThread;
        pThread = nullptr;
        bRunning = 0;
    }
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
