// tvane-config: the T-Vane configuration program.
#include <QApplication>
#include <cstdio>

#include "tvaneconfigapp.h"

int main(int argc, char** argv) {
    APP_OPTIONS opt;
    std::string strError;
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
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("T-VaneConfig"));
    CTVaneConfigApp theApp;
    theApp.m_opt = opt;
    theApp.InitInstance();
    return 0;
}
