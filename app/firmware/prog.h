// The firmware programming engine: a worker thread that sends an image file to the device in
// 1024-byte blocks through the shared command object, publishes its progress in m_shared and
// announces each publication with WM_PROG_NOTIFY (wParam 1 when strText changed, else 0).
//
// The dialog (or any other driver) on its own thread:
//   prog.m_hWndNotify = hWnd; prog.m_pCmd = pCmd; prog.m_strFile = L"/path/image.bin";
//   StartWorkerThread(CProg::ThreadProc, &prog, prog.m_pThread, prog.m_bRunning);
//   ... on WM_PROG_NOTIFY: CProg::MODEL m = prog.m_shared.Get();
//   PS_PROGRAM: g_evProgAbort.SetEvent() aborts after the block in flight.
//   PS_DONE / PS_FAILED / PS_ABORTED: g_evProgAck.SetEvent() returns the thread to PS_WAIT.
//   PS_WAIT: set m_strFile (and m_pCmd, m_hWndNotify), then g_evProgStart.SetEvent().
// m_strFile, m_pCmd and m_hWndNotify are written only while the worker is not in PS_PROGRAM.
// Stop() (also done by the destructor) ends the thread; a run under way ends after the block in
// flight as if aborted, without the reset request.
//
// An engine is steered by the process-wide events unless it is built with events of its own:
// engines that run at once (one per device) each need their own, or one engine's poll takes
// the signal meant for another.
//   plat::CEvent evStart, evAbort, evAck;  // outlive the engine
//   CProg prog({&evStart, &evAbort, &evAck});
//   ... prog.m_events.pAbort->SetEvent();
#pragma once

#include <cstdint>
#include <string>

#include "connect/interlock.h"
#include "device/tvanecmd.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"

class CProg {
public:
    // Thread states (MODEL::nState).
    enum PROG_STATE {
        PS_WAIT = 0,     // idle; waits for the start event
        PS_PROGRAM = 1,  // a run is under way; a new worker begins here
        PS_DONE = 3,     // the run succeeded; waits for the acknowledgement
        PS_FAILED = 4,   // the run failed; waits for the acknowledgement
        PS_ABORTED = 5,  // the run was aborted; waits for the acknowledgement
    };

    // Results of a programming step (m_nResult).
    enum PROG_RESULT {
        PR_OK = 0,
        PR_FILE = 1,  // the image could not be opened, is empty or too large, or a block read short
        PR_COMM = 4,  // a device request failed: no valid reply, or a NAK
        PR_ABORT = 5,    // the abort event (or a stop request) during the block transfer
        PR_CHANGED = 6,  // the image file changed (or was replaced) while it was being sent
    };

    // What PollEvents found.
    enum PROG_EVENT {
        PE_NONE = 0,
        PE_ABORT = 1,
        PE_ACK = 2,
        PE_START = 3,
    };

    // Copied as a whole.
    struct MODEL {
        int nState = -1;  // before the first publication: no state
        int nPos = -1;    // -1 hides the progress bar
        int nLower = 0;
        int nUpper = 100;
        std::wstring strText;   // the last line written by Log
        std::wstring strBlock;  // "Block n.%d", or empty
        std::wstring strSpeed;  // "Speed %3d Kb/sec", or empty
        // Bytes of the image this run sends (its length when it was opened); -1 before.
        std::int64_t nImageSize = -1;
    };

    // The events a driver steers the engine with; the engine only consumes their signals.
    struct EVENTS {
        plat::CEvent* pStart;  // PS_WAIT -> PS_PROGRAM
        plat::CEvent* pAbort;  // ends the block transfer with PR_ABORT
        plat::CEvent* pAck;    // PS_DONE, PS_FAILED, PS_ABORTED -> PS_WAIT
    };
    // g_evProgStart, g_evProgAbort and g_evProgAck: the update dialog's.
    static EVENTS ProcessEvents();

    static constexpr int BLOCK_SIZE = 1024;
    // Lengths are signed 32-bit counts on the wire side: larger images are refused.
    static constexpr std::int64_t MAX_IMAGE_SIZE = 0x7FFFFFFF;
    static constexpr int REQUEST_TIMEOUT = 1500;  // ms, every programming request

    CProg();  // steered by ProcessEvents()
    explicit CProg(const EVENTS& events);
    CProg(const CProg&) = delete;
    CProg& operator=(const CProg&) = delete;
    virtual ~CProg();

    // Worker entry; pParam is the CProg. Runs Run and returns 0.
    static UINT ThreadProc(void* pParam);

    // Worker thread only.
    void Run();
    int PollEvents();      // PROG_EVENT; consumes the signal it found
    int Program();         // one run; returns PS_DONE, PS_FAILED or PS_ABORTED
    void WriteBin();       // the block transfer; sets m_nResult
    int SendBlock(int n);  // PROG_RESULT
    // Whether the open image or the file at m_strFile is no longer the one opened (m_stamp).
    bool ImageChanged() const;
    // printf-style into m_model.strText (wide: use %ls for a wide text); does not publish.
    void Log(const wchar_t* pszFormat, ...);
    void Publish();

    // Window thread: the stop procedure of connect/workerthread.h.
    void Stop();

    CInterLock<int> m_stop;
    HWND m_hWndNotify;
    plat::CWinThread* m_pThread;
    BOOL m_bRunning;
    MODEL m_model;
    CInterLock<MODEL> m_shared;
    int m_nResult;
    plat::CFile m_file;
    plat::FILE_STAMP m_stamp;  // m_file when it was opened
    std::wstring m_strFile;
    CTVaneCmd* m_pCmd;
    const EVENTS m_events;

private:
    // One programming request through the command object (under its lock); a block (pData not
    // null) goes after its length. TRUE when acknowledged; a NAK's code goes to m_nLastNak.
    BOOL Request(unsigned char nCmd, const unsigned char* pData, int nData);
    // Sleeps that a stop request cuts short.
    static void Pause(int nMs);
};
