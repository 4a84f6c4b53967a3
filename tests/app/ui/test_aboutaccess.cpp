// The about box is reached from the main window's logo, which says so in its tooltip, and with
// F1; the context menu's item stays.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <functional>

#include "aboutdlg.h"
#include "device/deviceconfig.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"

namespace {

QLabel* Logo(CDialogEx& dlg) {
    for (QLabel* p : dlg.findChildren<QLabel*>()) {
        if (p->property("bitmap").toInt() == IDB_LOGO) {
            return p;
        }
    }
    return nullptr;
}

// Runs ask() and returns the caption of the modal window it opened (closed again), or "".
QString OpenedBy(const std::function<void()>& ask) {
    QString strTitle;
    WhenModalShown([&](QWidget* p) {
        strTitle = p->windowTitle();
        EndDialogBy(qobject_cast<QDialog*>(p), END_OK);
    });
    ask();
    WaitFor([&] { return !strTitle.isEmpty(); }, 5000);
    WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000);
    return strTitle;
}

}  // namespace

TEST(AboutAccess, LogoAndF1OpenTheAboutBox) {
    CSettingsSandbox sandbox;
    CRecordingMsgBox boxes;
    ResetConfig();
    CTVaneConfigDlg dlg;
    // Shown twice: the controls are built anew, the logo must work again and F1 open one box.
    for (int nShow = 0; nShow < 2; ++nShow) {
        ASSERT_TRUE(dlg.Create());
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        QLabel* pLogo = Logo(dlg);
        ASSERT_NE(pLogo, nullptr);
        EXPECT_EQ(pLogo->toolTip(), QString::fromWCharArray(g_pszAboutTip));
        EXPECT_TRUE(pLogo->toolTip().contains(QStringLiteral("F1")));
        EXPECT_EQ(pLogo->cursor().shape(), Qt::PointingHandCursor);
        const QString strAbout = QStringLiteral("Informazioni su T-VaneConfig");
        EXPECT_EQ(OpenedBy([&] { QTest::mouseClick(pLogo, Qt::LeftButton); }), strAbout) << nShow;
        // Back in the main window, as the window manager brings it back after the box.
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        EXPECT_EQ(OpenedBy([&] { QTest::keyClick(&dlg, Qt::Key_F1); }), strAbout) << nShow;
        // A right click on the logo still offers the context menu, not the box at once.
        QTest::mouseClick(pLogo, Qt::RightButton);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        dlg.EndDialog(IDCANCEL);
        Pump(20);
    }
}
