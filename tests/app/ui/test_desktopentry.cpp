// The window belongs to its launcher: the program's names match the desktop entry that starts
// it (its file name, and the window class it announces as StartupWMClass). The window's class on
// a real X server is checked by xvfb_wmclass.sh.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QTextStream>

#include "tvaneconfigapp.h"
#include "uitest.h"

namespace {

// The keys of the [Desktop Entry] group.
QMap<QString, QString> ReadDesktopEntry(const QString& strPath) {
    QMap<QString, QString> keys;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    QTextStream in(&file);
    bool bInGroup = false;
    while (!in.atEnd()) {
        const QString strLine = in.readLine().trimmed();
        if (strLine.startsWith(QLatin1Char('['))) {
            bInGroup = strLine == QLatin1String("[Desktop Entry]");
        } else if (bInGroup && strLine.contains(QLatin1Char('='))) {
            const qsizetype n = strLine.indexOf(QLatin1Char('='));
            keys.insert(strLine.left(n).trimmed(), strLine.mid(n + 1).trimmed());
        }
    }
    return keys;
}

}  // namespace

TEST(DesktopEntry, ProgramNamesMatchItsLauncher) {
    SetApplicationNames();
    const QString strEntry = QStringLiteral(TVANE_DESKTOP_ENTRY);
    EXPECT_EQ(QFileInfo(strEntry).completeBaseName(), QGuiApplication::desktopFileName());
    EXPECT_EQ(QGuiApplication::desktopFileName(), QLatin1String(APP_DESKTOP_ENTRY));
    const QMap<QString, QString> keys = ReadDesktopEntry(strEntry);
    ASSERT_FALSE(keys.isEmpty()) << strEntry.toStdString();
    // X11 desktops match the window's class (the application name) against StartupWMClass.
    EXPECT_EQ(keys.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
    EXPECT_EQ(keys.value(QStringLiteral("StartupWMClass")), QLatin1String(APP_NAME));
    EXPECT_EQ(keys.value(QStringLiteral("Icon")), QGuiApplication::desktopFileName());
    EXPECT_EQ(keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0),
              QStringLiteral("tvane-config"));
}
