#include "tvaneconfigapp.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstring>

#include "platform/signals.h"
#include "platform/version.h"
#include "qtmsgbox.h"
#include "tvaneconfigdlg.h"

namespace {

constexpr int STOP_POLL_MS = 100;

}  // namespace

CTVaneConfigApp::CTVaneConfigApp() {
    // The restart-manager registration of the original has no counterpart here.
}

CTVaneConfigApp::~CTVaneConfigApp() {
    delete m_pMainWnd;
}

BOOL CTVaneConfigApp::InitInstance() {
    CWinApp::InitInstance();
    InstallQtMessageBoxHook();
    m_pMainWnd = new CTVaneConfigDlg;
    m_pMainWnd->m_bFactory = m_opt.bFactory ? TRUE : FALSE;
    // Ctrl+C and SIGTERM (a logout, a kill) end every window's loop, so that the program goes
    // the ordinary way below: a firmware transfer under way is stopped without a reset, the
    // worker threads end and the port is closed.
    QTimer stopPoll;
    if (plat::InstallStopSignals()) {
        QObject::connect(&stopPoll, &QTimer::timeout, [] {
            if (plat::StopRequested()) {
                QCoreApplication::exit(0);
            }
        });
        stopPoll.start(STOP_POLL_MS);
    }
    m_pMainWnd->DoModal();
    stopPoll.stop();
    // Workers still asking a question get their default answer, so that stopping them below
    // cannot wait on a box that will never be shown.
    ShutdownQtMessageBoxHook();
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    return FALSE;
}

APP_PARSE ParseAppOptions(int argc, const char* const* argv, APP_OPTIONS& opt,
                          std::string& strError) {
    for (int i = 1; i < argc; ++i) {
        const char* psz = argv[i];
        if (!psz) {
            continue;
        }
        if (std::strcmp(psz, "--help") == 0 || std::strcmp(psz, "-h") == 0) {
            return APP_PARSE_HELP;
        }
        if (std::strcmp(psz, "--version") == 0) {
            return APP_PARSE_VERSION;
        }
        if (std::strcmp(psz, "--factory") == 0) {
            opt.bFactory = true;
            continue;
        }
        if (std::strncmp(psz, "--", 2) == 0) {
            strError = std::string("unknown option: ") + psz + " (see --help)";
            return APP_PARSE_ERROR;
        }
    }
    return APP_PARSE_RUN;
}

std::string AppHelpText() {
    return "Usage: tvane-config [options]\n"
           "\n"
           "Configures a T-Vane connected to a USB serial port. The device is searched on its\n"
           "own: start the program and plug in the device (or start tvane-sim).\n"
           "\n"
           "Options:\n"
           "  --help, -h   show this text and exit\n"
           "  --version    show the program and library versions and exit\n"
           "  --factory    production line: show the SN, DEFAULT and TEST buttons (off by\n"
           "               default); the test reaches the device at TVANE_TEST_HOST and\n"
           "               TVANE_TEST_PORT (default 192.168.0.230:5555) and sets its Wi-Fi\n"
           "               passphrase from TVANE_TEST_PASSPHRASE\n"
           "\n"
           "Qt's own options (for example -platform offscreen) are passed to Qt.\n"
           "Environment: YDSTACK_SETTINGS names the settings file (default: per user).\n";
}

std::string AppVersionText() {
    return std::string("T-VaneConfig V1.1 - 31/07/19 (YDStack ") + plat::LibraryVersion() + ")\n";
}
