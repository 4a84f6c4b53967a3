#include "tvaneconfigapp.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/signals.h"
#include "platform/version.h"
#include "qtmsgbox.h"
#include "tvane_version.h"
#include "tvaneconfigdlg.h"

namespace {

constexpr int STOP_POLL_MS = 100;

}  // namespace

const char* const APP_NAME = "T-VaneConfig";
const char* const APP_DESKTOP_ENTRY = "com.brenvault.TVaneConfig";

void SetApplicationNames() {
    QCoreApplication::setApplicationName(QLatin1String(APP_NAME));
    QGuiApplication::setDesktopFileName(QLatin1String(APP_DESKTOP_ENTRY));
}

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

namespace {

const char* const APP_DESCRIPTION =
    "Configures a T-Vane connected to a USB serial port. The device is searched on its\n"
    "own: start the program and plug in the device (or start tvane-sim).";
const char* const APP_FOOTER =
    "Qt's own options (for example -platform offscreen) are passed to Qt.\n"
    "Environment: YDSTACK_SETTINGS names the settings file (default: per user).";

// The options of tvane-config; one definition gives the parser and the help text.
void DefineAppOptions(CLI::App& app, APP_OPTIONS& opt) {
    app.description(APP_DESCRIPTION);
    app.footer(APP_FOOTER);
    app.allow_extras();  // Qt's options
    app.set_help_flag();
    auto pFormat = std::make_shared<CLI::Formatter>();
    pFormat->column_width(15);
    pFormat->label("OPTIONS", "options");
    app.formatter(pFormat);
    app.add_flag_callback(
           "-h,--help", [] { throw CLI::CallForHelp(); }, "show this text and exit")
        ->disable_flag_override()
        ->trigger_on_parse();
    app.add_flag_callback(
           "--version", [] { throw CLI::CallForVersion(); },
           "show the program and library versions and exit")
        ->disable_flag_override()
        ->trigger_on_parse();
    app.add_flag_callback(
           "--factory", [&opt] { opt.bFactory = true; },
           "production line: show the SN, DEFAULT and TEST buttons (off by\n"
           "default); the test reaches the device at TVANE_TEST_HOST and\n"
           "TVANE_TEST_PORT (default 192.168.0.230:5555) and sets its Wi-Fi\n"
           "passphrase from TVANE_TEST_PASSPHRASE")
        ->disable_flag_override()
        ->trigger_on_parse();
}

}  // namespace

APP_PARSE ParseAppOptions(int argc, const char* const* argv, APP_OPTIONS& opt,
                          std::string& strError) {
    CLI::App app{"", "tvane-config"};
    DefineAppOptions(app, opt);
    std::vector<std::string> astrArgs;
    for (int i = argc - 1; i >= 1; --i) {
        astrArgs.push_back(argv[i] ? argv[i] : "");
    }
    try {
        app.parse(astrArgs);
    } catch (const CLI::CallForHelp&) {
        return APP_PARSE_HELP;
    } catch (const CLI::CallForVersion&) {
        return APP_PARSE_VERSION;
    } catch (const CLI::ArgumentMismatch& e) {
        // The flags take no value ("--factory=1").
        const std::string strWhat = e.what();
        strError = "option --" + strWhat.substr(0, strWhat.find(' ')) + " takes no value";
        return APP_PARSE_ERROR;
    } catch (const CLI::ParseError& e) {
        strError = e.what();
        return APP_PARSE_ERROR;
    }
    // Qt's options have one dash; two dashes are ours.
    for (const std::string& strArg : app.remaining()) {
        if (strArg.rfind("--", 0) == 0) {
            strError = "unknown option '" + strArg.substr(0, strArg.find('=')) + "'";
            return APP_PARSE_ERROR;
        }
    }
    return APP_PARSE_RUN;
}

std::string AppHelpText() {
    APP_OPTIONS opt;
    CLI::App app{"", "tvane-config"};
    DefineAppOptions(app, opt);
    // The usage line first, as the other programs have it.
    std::string str = app.help();
    const std::string strUsage = "Usage: tvane-config [options]\n";
    auto pos = str.find(strUsage);
    if (pos != std::string::npos) {
        str.erase(pos, strUsage.size());
        str.insert(0, strUsage);
    }
    return str;
}

std::string AppVersionText() {
    return std::string("tvane-config ") + TVANE_VERSION + " (YDStack " + plat::LibraryVersion() +
           ")\n";
}
