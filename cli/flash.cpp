// tvane flash: the firmware programming engine driven from the console.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "firmware/prog.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window.h"
#include "session.h"
#include "tvanecmds.h"

namespace tvcli {

namespace {

constexpr int POLL_MS = 100;
constexpr int BAR_WIDTH = 30;
constexpr int BAR_MIN_WIDTH = 10;  // narrower, the bar is left out
constexpr int BAR_REDRAW_MS = 100;
// After a successful run, as the update dialog does: a pause, a NOP, a pause, then the device is
// looked for again (it restarts with the new firmware and its port comes back).
constexpr int DONE_PAUSE_MS = 500;
constexpr int NOP_TIMEOUT_MS = 200;
constexpr int SETTLE_PAUSE_MS = 1000;
constexpr int FIND_AGAIN_MIN_MS = 20000;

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

std::string Duration(std::int64_t nSeconds) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%d:%02d", static_cast<int>(nSeconds / 60),
                  static_cast<int>(nSeconds % 60));
    return sz;
}

}  // namespace

std::string ProgressBarLine(int nColumns, int nPercent, std::int64_t nDone, std::int64_t nTotal,
                            double dSpeed, const std::string& strLeft) {
    // The last column stays free: writing into it makes some terminals wrap at once.
    const int nRoom = std::max(nColumns - 1, 1);
    char sz[160];
    std::snprintf(sz, sizeof sz, " %3d%%  %lld/%lld bytes  %.1f KiB/s  %s left", nPercent,
                  static_cast<long long>(nDone), static_cast<long long>(nTotal), dSpeed / 1024.0,
                  strLeft.c_str());
    std::string strText = sz;
    if (static_cast<int>(strText.size()) + 2 + BAR_MIN_WIDTH > nRoom) {
        std::snprintf(sz, sizeof sz, " %3d%%  %s left", nPercent, strLeft.c_str());
        strText = sz;
    }
    const int nBar = std::clamp(nRoom - 2 - static_cast<int>(strText.size()), 0, BAR_WIDTH);
    std::string strLine;
    if (nBar >= BAR_MIN_WIDTH) {
        const int nFill = std::clamp(nPercent, 0, 100) * nBar / 100;
        strLine = "[" + std::string(static_cast<std::size_t>(nFill), '#') +
                  std::string(static_cast<std::size_t>(nBar - nFill), '.') + "]";
    }
    strLine += strText;
    // Padded to the width, so that a shorter line covers all of the one before it.
    strLine.resize(static_cast<std::size_t>(nRoom), ' ');
    return strLine;
}

namespace {

// Progress of the block transfer: bytes, percent, speed and time left.
class CProgress {
public:
    CProgress(std::ostream& out, std::int64_t nTotal, bool bBar)
        : m_out(out), m_nTotal(nTotal), m_bBar(bBar) {}

    // The engine's own length of the image, found when it opened the file: what is sent.
    void SetTotal(std::int64_t nTotal) { m_nTotal = nTotal; }

    void Update(std::int64_t nDone) {
        nDone = std::min(nDone, m_nTotal);
        std::int64_t nNow = plat::ClockMs();
        if (m_nStart < 0) {
            m_nStart = nNow;
        }
        int nPercent = m_nTotal > 0 ? static_cast<int>(nDone * 100 / m_nTotal) : 100;
        double dSeconds = (nNow - m_nStart) / 1000.0;
        double dSpeed = dSeconds > 0.2 ? nDone / dSeconds : 0.0;
        std::string strLeft =
            dSpeed > 0 ? Duration(static_cast<std::int64_t>((m_nTotal - nDone) / dSpeed)) : "-:--";
        char szLine[160];
        if (m_bBar) {
            // Every block is published; a fast link would otherwise redraw hundreds of times a
            // second.
            if (m_bDrawn && nDone < m_nTotal && nNow - m_nLastDraw < BAR_REDRAW_MS) {
                return;
            }
            m_nLastDraw = nNow;
            m_out << "\r"
                  << ProgressBarLine(plat::ConsoleColumns(plat::CONSOLE_STDOUT), nPercent, nDone,
                                     m_nTotal, dSpeed, strLeft)
                  << std::flush;
            m_bDrawn = true;
        } else if (nPercent / 10 != m_nLastTenth) {
            m_nLastTenth = nPercent / 10;
            std::snprintf(szLine, sizeof szLine, "%lld/%lld bytes (%d%%), %.1f KiB/s, %s left\n",
                          static_cast<long long>(nDone), static_cast<long long>(m_nTotal), nPercent,
                          dSpeed / 1024.0, strLeft.c_str());
            m_out << szLine << std::flush;
        }
    }
    // Ends the bar's line before any other text.
    void Break() {
        if (m_bDrawn) {
            m_out << "\n";
            m_bDrawn = false;
        }
    }

private:
    std::ostream& m_out;
    std::int64_t m_nTotal;
    bool m_bBar;
    bool m_bDrawn = false;
    std::int64_t m_nStart = -1;
    int m_nLastTenth = -1;
    std::int64_t m_nLastDraw = 0;
};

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

}  // namespace

int CmdFlash(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    // The file first: a bad one must not put the device into program mode.
    std::wstring strFile = plat::Utf8ToWide(opt.strFile);
    std::int64_t nSize = -1;
    {
        plat::CFile f;
        int nError = 0;
        if (!f.Open(strFile, plat::CFile::modeRead | plat::CFile::typeBinary, &nError)) {
            err << "tvane: cannot read " << opt.strFile << ": "
                << (nError ? std::generic_category().message(nError) : "not a regular file")
                << "\n";
            return EXIT_FILE;
        }
        nSize = f.GetLength();
    }
    if (nSize == 0) {
        // Programming mode and a reset with nothing written could leave it without firmware.
        err << "tvane: " << opt.strFile << " is empty: there is nothing to program\n";
        return EXIT_FILE;
    }
    if (nSize < 0 || nSize > CProg::MAX_IMAGE_SIZE) {
        err << "tvane: " << opt.strFile << ": " << nSize
            << " bytes is more than a firmware image can be (under 2 GiB)\n";
        return EXIT_FILE;
    }

    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    out << "Device: " << s.DeviceText() << " on " << s.m_strWhere << "\n";

    // A refusal seen while the device was searched for must not be taken for the update's.
    s.m_cmd.m_nLastNak = 0;
    // Events of its own: with --all several engines run at once, and a process-wide event
    // would go to whichever engine polled first.
    plat::CEvent evStart, evAbort, evAck;
    CProg prog({&evStart, &evAbort, &evAck});
    CPublications publications(prog);
    prog.m_pCmd = &s.m_cmd;
    prog.m_strFile = strFile;
    prog.m_hWndNotify = publications.Handle();
    if (!StartWorkerThread(CProg::ThreadProc, &prog, prog.m_pThread, prog.m_bRunning)) {
        err << "tvane: could not start the firmware thread\n";
        return EXIT_FAILED;
    }

    CProgress progress(out, nSize, !opt.bMany && plat::IsConsoleTerminal(plat::CONSOLE_STDOUT));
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
        CProg::MODEL m;
        if (!publications.Take(m, POLL_MS)) {
            continue;
        }
        if (m.nImageSize >= 0 && m.nImageSize != nSize) {
            nSize = m.nImageSize;  // the file changed since it was looked at above
            progress.SetTotal(nSize);
        }
        if (m.strText != strLastText) {
            strLastText = m.strText;
            std::string strLine = Trim(m.strText);
            if (strLine == "Reset Target...") {
                progress.Update(nSize);  // the transfer is complete
            }
            if (!strLine.empty()) {
                progress.Break();
                out << strLine << std::endl;
            }
        }
        if (m.nState == CProg::PS_PROGRAM && m.nUpper > 0 && m.nPos >= 0) {
            progress.Update(std::int64_t(m.nPos) * CProg::BLOCK_SIZE);
        }
        if (m.nState == CProg::PS_DONE || m.nState == CProg::PS_FAILED ||
            m.nState == CProg::PS_ABORTED) {
            nEnd = m.nState;
            break;
        }
    }
    prog.m_events.pAck->SetEvent();
    prog.Stop();
    progress.Break();

    if (nEnd == CProg::PS_ABORTED) {
        out << "Session aborted by the user\n";
        return EXIT_INTERRUPTED;
    }
    if (nEnd == CProg::PS_FAILED) {
        out << "ERROR !\n";
        if (prog.m_nResult == CProg::PR_CHANGED) {
            err << "tvane: " << opt.strFile
                << " changed during the update; the device was not reset (flash it again "
                   "from a file nobody writes to)\n";
            return EXIT_FILE;
        }
        if (prog.m_nResult == CProg::PR_FILE) {
            err << "tvane: reading " << opt.strFile << " failed during the update\n";
            return EXIT_FILE;
        }
        return RequestResult(s.m_cmd, s.m_cmd.m_nLastNak ? CR_NAK : CR_FAILED,
                             "the firmware update", err);
    }
    out << "Session succesfully completed\n" << std::flush;

    plat::WaitStopRequest(DONE_PAUSE_MS);
    s.m_cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr, NOP_TIMEOUT_MS);
    plat::WaitStopRequest(SETTLE_PAUSE_MS);
    std::string strPort = s.m_strPort;
    const std::string strSerial = s.SerialText();
    s.Close();
    if (plat::StopRequested()) {
        return EXIT_DONE;  // written; the user did not want to wait for the restart
    }
    out << "Waiting for the device to restart..." << std::endl;
    const int nFindMs = std::max(opt.nWaitMs, FIND_AGAIN_MIN_MS);
    // A serial port can come back under another number, and among several devices another one
    // can then be under this one's: it is looked for by its serial number.
    rc = opt.bMany && ComNumber(strPort) != 0 ? s.ConnectSerial(strSerial, nFindMs, err)
                                              : s.Connect(strPort, nFindMs, err);
    if (rc == EXIT_INTERRUPTED) {
        return EXIT_DONE;  // as above: the update itself is complete
    }
    if (rc != EXIT_DONE) {
        err << "tvane: the firmware was written, but the device was not found again\n";
        return rc;
    }
    out << "Device found again: " << s.DeviceText() << " on " << s.m_strWhere << "\n";
    if (s.SerialText() != strSerial) {
        err << "tvane: verification failed: the device found again has serial number '"
            << s.SerialText() << "', not '" << strSerial << "'\n";
        return EXIT_VERIFY;
    }
    return EXIT_DONE;
}

}  // namespace tvcli
