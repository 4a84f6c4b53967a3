// Flash: the firmware programming engine driven to its end, then the device found again.
#include "ops/flash.h"

#include "sha256.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "firmware/prog.h"
#include "ops/findagain.h"
#include "ops/opreport.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window.h"
#include "session.h"

namespace tvcli {

namespace {

constexpr int POLL_MS = 100;
// After a successful run, as the update dialog does: a pause, a NOP, a pause, then the device is
// looked for again (it restarts with the new firmware and its port comes back).
constexpr int DONE_PAUSE_MS = 500;
constexpr int NOP_TIMEOUT_MS = 200;
constexpr int SETTLE_PAUSE_MS = 1000;
constexpr int FIND_AGAIN_MIN_MS = 20000;
// The ports are looked at this often while the restart is waited for: a port that goes away
// at a reset stays away longer than that.
constexpr int WATCH_MS = 250;
// The engine's status line before it sends the reset: the transfer is complete then.
const char* const ENGINE_RESET_TEXT = "Reset Target...";

std::string Trim(const std::wstring& w) {
    std::string str = plat::WideToUtf8(w);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r' || str.back() == ' ')) {
        str.pop_back();
    }
    while (!str.empty() && str.front() == ' ') {
        str.erase(str.begin());
    }
    return str;
}

// Every publication of the engine, in order. The receiver runs on the worker thread right after
// the publication, so the copy it takes is the one just published; polling the shared model
// instead would miss a status line that a loaded machine replaced before the next look.
class CPublications {
public:
    explicit CPublications(CProg& prog) : m_prog(prog) {
        m_hWnd = plat::CreateWindowHandle(&CPublications::Receive, this);
    }
    CPublications(const CPublications&) = delete;
    CPublications& operator=(const CPublications&) = delete;
    ~CPublications() { plat::DestroyWindowHandle(m_hWnd); }

    HWND Handle() const { return m_hWnd; }

    // The oldest publication not yet taken; false when none came within nMs.
    bool Take(CProg::MODEL& m, int nMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(nMs),
                           [&] { return !m_queue.empty(); })) {
            return false;
        }
        m = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

private:
    static void Receive(void* pUser, UINT nMsg, WPARAM, LPARAM) {
        auto* p = static_cast<CPublications*>(pUser);
        if (nMsg != WM_PROG_NOTIFY) {
            return;
        }
        CProg::MODEL m = p->m_prog.m_shared.Get();
        {
            std::lock_guard<std::mutex> lock(p->m_mutex);
            p->m_queue.push_back(std::move(m));
        }
        p->m_cv.notify_one();
    }

    CProg& m_prog;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<CProg::MODEL> m_queue;
};

// A pause that a stop request cuts short, looking at the ports meanwhile.
void Pause(int nMs, CRestartWatch& watch) {
    const std::int64_t nEnd = plat::ClockMs() + nMs;
    for (;;) {
        watch.Look();
        const std::int64_t nLeft = nEnd - plat::ClockMs();
        if (nLeft <= 0 ||
            plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(WATCH_MS, nLeft)))) {
            return;
        }
    }
}

// The image file looked at before the device is touched: its size, or the problem.
bool CheckImage(const std::string& strImage, std::int64_t& nSize, COpReport& report) {
    plat::CFile f;
    int nError = 0;
    if (!f.Open(plat::Utf8ToWide(strImage), plat::CFile::modeRead | plat::CFile::typeBinary,
                &nError)) {
        report.Fail(EXIT_FILE,
                    "cannot read " + strImage + ": " +
                        (nError ? std::generic_category().message(nError) : "not a regular file"),
                    "reading the image");
        return false;
    }
    nSize = f.GetLength();
    if (nSize == 0) {
        // Programming mode and a reset with nothing written could leave it without firmware.
        report.Fail(EXIT_FILE, strImage + " is empty: there is nothing to program",
                    "reading the image");
        return false;
    }
    if (nSize < 0 || nSize > CProg::MAX_IMAGE_SIZE) {
        report.Fail(EXIT_FILE,
                    strImage + ": " + std::to_string(nSize) +
                        " bytes is more than a firmware image can be (under 2 GiB)",
                    "reading the image");
        return false;
    }
    return true;
}

// The engine's run on the open session, to its end; the engine's last state.
int RunEngine(CDeviceSession& s, const std::string& strImage, FLASH_RESULT& r, COpReport& report,
              CRestartWatch& watch, CProg& prog) {
    CVOpObserver& obs = report.Observer();
    CPublications publications(prog);
    prog.m_pCmd = &s.m_cmd;
    prog.m_strFile = plat::Utf8ToWide(strImage);
    prog.m_hWndNotify = publications.Handle();
    if (!StartWorkerThread(CProg::ThreadProc, &prog, prog.m_pThread, prog.m_bRunning)) {
        return -1;
    }
    obs.StepStart(OS_PROGRAM);
    std::wstring strLastText;
    bool bAbortSent = false;
    int nEnd = -1;
    for (;;) {
        if (plat::StopRequested() && !bAbortSent) {
            // The transfer ends after the block in flight; the device gets no reset.
            prog.m_events.pAbort->SetEvent();
            // The engine is ended once the abort is reported; stopping it now also ends a run
            // that has not yet put the device into program mode before it does.
            prog.m_stop.Set(1);
            bAbortSent = true;
        }
        watch.Look();
        CProg::MODEL m;
        if (!publications.Take(m, POLL_MS)) {
            continue;
        }
        if (m.nImageSize >= 0 && m.nImageSize != r.nImageSize) {
            r.nImageSize = m.nImageSize;  // the file changed since it was looked at
        }
        if (m.strText != strLastText) {
            strLastText = m.strText;
            const std::string strLine = Trim(m.strText);
            if (strLine == ENGINE_RESET_TEXT) {
                // The transfer is complete; from here on the unit's port may go away.
                obs.Progress(r.nImageSize, r.nImageSize);
                watch.Before(r.device.nCom);
            }
            if (!strLine.empty()) {
                obs.EngineText(strLine);
            }
        }
        if (m.nState == CProg::PS_PROGRAM && m.nUpper > 0 && m.nPos >= 0) {
            obs.Progress(
                std::min<std::int64_t>(std::int64_t(m.nPos) * CProg::BLOCK_SIZE, r.nImageSize),
                r.nImageSize);
        }
        if (m.nState == CProg::PS_DONE || m.nState == CProg::PS_FAILED ||
            m.nState == CProg::PS_ABORTED) {
            nEnd = m.nState;
            break;
        }
    }
    prog.m_events.pAck->SetEvent();
    prog.Stop();
    return nEnd;
}

}  // namespace

FLASH_RESULT Flash(const OP_TARGET& target, const std::string& strImage, CVOpObserver* pObserver) {
    FLASH_RESULT r;
    COpReport report(r, pObserver);
    CVOpObserver& obs = report.Observer();
    // The file first: a bad one must not put the device into program mode.
    if (!CheckImage(strImage, r.nImageSize, report)) {
        return r;
    }
    // What the record of the run says of the image (the engine reads the file anew).
    std::string strWhy;
    if (!Sha256File(strImage, r.nImageBytes, r.strImageSha256, strWhy)) {
        r.nImageBytes = 0;
    }
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }

    // A refusal seen while the device was searched for must not be taken for the update's.
    s.m_cmd.m_nLastNak = 0;
    CRestartWatch watch;
    // Events of its own: with --all several engines run at once, and a process-wide event
    // would go to whichever engine polled first.
    plat::CEvent evStart, evAbort, evAck;
    CProg prog({&evStart, &evAbort, &evAck});
    r.nEnd = RunEngine(s, strImage, r, report, watch, prog);
    if (r.nEnd < 0) {
        report.Fail(EXIT_FAILED, "could not start the firmware thread", "starting the update");
        return r;
    }
    if (r.nEnd == CProg::PS_ABORTED) {
        obs.StepEnd(OS_PROGRAM, EXIT_INTERRUPTED);
        report.Fail(EXIT_INTERRUPTED, "", "the firmware update");
        return r;
    }
    if (r.nEnd == CProg::PS_FAILED) {
        int rc = EXIT_FILE;
        std::string strProblem;
        if (prog.m_nResult == CProg::PR_CHANGED) {
            strProblem = strImage +
                         " changed during the update; the device was not reset (flash it again "
                         "from a file nobody writes to)";
        } else if (prog.m_nResult == CProg::PR_FILE) {
            strProblem = "reading " + strImage + " failed during the update";
        } else {
            rc = RequestResult(s.m_cmd, s.m_cmd.m_nLastNak ? CR_NAK : CR_FAILED,
                               "the firmware update", strProblem);
            if (s.m_cmd.m_nLastNak) {
                r.nRefusal = s.m_cmd.m_nLastNak;
            }
        }
        obs.StepEnd(OS_PROGRAM, rc);
        report.Fail(rc, strProblem, "the firmware update");
        return r;
    }
    r.bWritten = true;
    obs.StepEnd(OS_PROGRAM, EXIT_DONE);

    if (!watch.Started()) {
        watch.Before(r.device.nCom);  // no reset line was seen: from now on, then
    }
    // The wait for the restart begins with the pauses, so that it is told before them.
    obs.StepStart(OS_RESTART);
    Pause(DONE_PAUSE_MS, watch);
    s.m_cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr, NOP_TIMEOUT_MS);
    Pause(SETTLE_PAUSE_MS, watch);
    const std::string strSerial = s.SerialText();
    s.Close();
    if (plat::StopRequested()) {
        // Written; the user did not want to wait for the restart.
        obs.StepEnd(OS_RESTART, EXIT_DONE);
        return r;
    }
    const int nFindMs = std::max(target.nWaitMs, FIND_AGAIN_MIN_MS);
    // A serial port can come back under another number, and among several devices another one
    // can then be under this one's: it is looked for by its serial number.
    std::string strProblem;
    const int rc = target.bMany && ComNumber(target.strPort) != 0
                       ? FindAgain(s, watch, strSerial, nFindMs, strProblem)
                       : s.Connect(target.strPort, nFindMs, strProblem);
    if (rc == EXIT_INTERRUPTED) {
        // As above: the update itself is complete.
        obs.StepEnd(OS_RESTART, EXIT_DONE);
        r.astrProblems.push_back(strProblem);
        obs.Problem(strProblem);
        return r;
    }
    if (rc != EXIT_DONE) {
        obs.StepEnd(OS_RESTART, rc);
        report.Fail(rc, strProblem, "finding the device again");
        report.Fail(rc, "the firmware was written, but the device was not found again");
        return r;
    }
    report.Found(s.Identity(), true);
    if (r.deviceAfter.Serial() != strSerial) {
        obs.StepEnd(OS_RESTART, EXIT_VERIFY);
        report.Fail(EXIT_VERIFY,
                    "verification failed: the device found again has serial number '" +
                        r.deviceAfter.Serial() + "', not '" + strSerial + "'",
                    "finding the device again");
        return r;
    }
    obs.StepEnd(OS_RESTART, EXIT_DONE);
    return r;
}

}  // namespace tvcli
