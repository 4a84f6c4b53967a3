// tvane watch: the connection manager's published texts as T-Vane Config would show them.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "connect/connect.h"
#include "connect/workerthread.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// watch wakes on the connection thread's notifications; this only bounds a sleep.
constexpr int WATCH_WAKE_MS = 10000;

int RunWatch(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    std::ostream& lines = out.Lines();
    CConnect connect;
    // The thread's notifications wake the loop; it sleeps otherwise.
    HWND hWnd = plat::CreateWindowHandle([](void*, UINT, WPARAM, LPARAM) { plat::WakeStopWait(); },
                                         nullptr);
    // Set before the thread starts, so that its first notification already has a window to go to.
    connect.m_hWndNotify = hWnd;
    if (!StartWorkerThread(CConnect::ThreadProc, &connect, connect.m_pThread, connect.m_bRunning)) {
        // The start failed, so connect.Stop() is not called; only the window has to be released.
        plat::DestroyWindowHandle(hWnd);
        out.Problem("could not start the connection thread");
        return EXIT_FAILED;
    }
    if (!ctx.opt.bJson) {
        lines << "Watching the connection (Ctrl-C ends)." << std::endl;
    }
    CConnect::MODEL last;
    bool bFirst = true;
    // True means stop and ends the loop. False means a wake or the 10000 ms running out, and both
    // lead to a fresh look at the model, so a missed notification delays a change by ten seconds
    // at most.
    while (!plat::WaitStopOrWake(WATCH_WAKE_MS)) {
        CConnect::MODEL m = connect.GetModel();
        // last and bFirst stay untouched here, so the first usable model is still printed in full.
        if (m.nState < 0 || m.strDevice.empty()) {
            continue;  // the thread has not said anything yet
        }
        bool bDevice = bFirst || m.strDevice != last.strDevice;
        bool bLink = bFirst || m.strLink != last.strLink;
        // A change of nState alone writes a line in JSON but none in text, since neither bDevice
        // nor bLink is set. A link that becomes empty likewise shows in JSON only.
        if (bDevice || bLink || m.nState != last.nState) {
            if (ctx.opt.bJson) {
                // std::endl flushes, so a program reading through a pipe gets each change when it
                // happens.
                lines << JsonText({{"state", m.nState},
                                   {"device", plat::WideToUtf8(m.strDevice)},
                                   {"link", plat::WideToUtf8(m.strLink)}})
                      << std::endl;
            } else {
                if (bDevice) {
                    lines << "Device: " << ShownText(plat::WideToUtf8(m.strDevice)) << std::endl;
                }
                if (bLink && !m.strLink.empty()) {
                    lines << "Link:   " << ShownText(plat::WideToUtf8(m.strLink)) << std::endl;
                }
            }
        }
        // Kept even when nothing was printed, so the next round compares with the newest model.
        last = m;
        bFirst = false;
    }
    // Stopped before the window is destroyed, because the thread's notifications go to it, and
    // before connect, a local the thread works on, goes out of scope.
    connect.Stop();
    plat::DestroyWindowHandle(hWnd);
    if (!ctx.opt.bJson) {
        lines << "Stopped." << std::endl;
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupWatch(CLI::App&) {
    return RunWatch;
}

}  // namespace tvcli
