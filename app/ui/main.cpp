// tvane-config: the T-Vane configuration program.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstring>

#include "tvaneconfigapp.h"

namespace {

// The Qt platform the program would start on: -platform NAME, else QT_QPA_PLATFORM.
QByteArray ChosenPlatform(int argc, char** argv) {
    // Stopping one short of argc keeps argv[i + 1] a real argument: a trailing -platform without a
    // name is passed over and the environment decides. The first match wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return QByteArray(argv[i + 1]);
        }
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// Whether the chosen platform needs a display server that is not there; Qt would abort.
bool DisplayMissing(const QByteArray& strPlatform) {
    // A variable that is set but empty counts as no display.
    const bool bX11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool bWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (strPlatform.isEmpty()) {
        return !bX11 && !bWayland;
    }
    // "xcb;wayland" lists fallbacks; each needs its own display.
    for (const QByteArray& strOne : strPlatform.split(';')) {
        // One usable entry is enough. With "xcb;wayland" and only WAYLAND_DISPLAY set, xcb fails,
        // wayland matches and the result is false. Names with neither prefix, such as offscreen,
        // pass without a display.
        if ((strOne.startsWith("xcb") && bX11) || (strOne.startsWith("wayland") && bWayland) ||
            (!strOne.startsWith("xcb") && !strOne.startsWith("wayland"))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    APP_OPTIONS opt;
    std::string strError;
    // Help, version and option errors return before the display check, so they work without a
    // desktop session.
    switch (ParseAppOptions(argc, argv, opt, strError)) {
        case APP_PARSE_HELP:
            std::fputs(AppHelpText().c_str(), stdout);
            return 0;
        case APP_PARSE_VERSION:
            std::fputs(AppVersionText().c_str(), stdout);
            return 0;
        case APP_PARSE_ERROR:
            std::fprintf(stderr, "tvane-config: %s\n", strError.c_str());
            return 2;
        case APP_PARSE_RUN:
            break;
    }
    if (DisplayMissing(ChosenPlatform(argc, argv))) {
        std::fputs(
            "tvane-config: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
            "not set).\n"
            "Start it in a desktop session, set QT_QPA_PLATFORM=offscreen to run it without "
            "one,\n"
            "or follow the device from a terminal with 'tvane watch'.\n",
            stderr);
        return 2;
    }
    // QApplication removes the Qt options it recognises from argc and argv, so both are read
    // before this point. Declared ahead of theApp, it is also destroyed after it.
    QApplication app(argc, argv);
    SetApplicationNames();
    CTVaneConfigApp theApp;
    theApp.m_opt = opt;
    theApp.InitInstance();
    return 0;
}
