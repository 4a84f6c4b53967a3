// The application object: builds the main window, shows it modally and ends the program when
// it closes.
#pragma once

#include <string>

#include "platform/win32.h"

// The application class the program was designed on, reduced to what it uses.
class CWinApp {
public:
    CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp() = default;
    virtual BOOL InitInstance() { return TRUE; }
};

class CTVaneConfigDlg;

struct APP_OPTIONS {
    bool bFactory = false;  // --factory: show the serial-number, default and test buttons
};

class CTVaneConfigApp : public CWinApp {
public:
    CTVaneConfigApp();
    ~CTVaneConfigApp() override;
    // Shows the main window modally; FALSE when it has closed, so that the program ends.
    BOOL InitInstance() override;

    CTVaneConfigDlg* m_pMainWnd = nullptr;
    // Set before InitInstance.
    APP_OPTIONS m_opt;
};

// Command line of tvane-config.
enum APP_PARSE {
    APP_PARSE_RUN = 0,
    APP_PARSE_HELP = 1,     // print AppHelpText() and end with 0
    APP_PARSE_VERSION = 2,  // print AppVersionText() and end with 0
    APP_PARSE_ERROR = 3,    // strError says what is wrong; end with 2
};

// The names a desktop knows the program by: the application name, which is the window's class
// (WM_CLASS "tvane-config", "T-VaneConfig"; the desktop entry's StartupWMClass), and the desktop
// entry's name (on Wayland the window's application id), so that the window is grouped with its
// launcher and icon. Call once the application object exists.
extern const char* const APP_NAME;
extern const char* const APP_DESKTOP_ENTRY;
void SetApplicationNames();

// Options of our own start with "--"; Qt's own (-platform, -style, ...) are left to Qt.
APP_PARSE ParseAppOptions(int argc, const char* const* argv, APP_OPTIONS& opt,
                          std::string& strError);
std::string AppHelpText();
std::string AppVersionText();
