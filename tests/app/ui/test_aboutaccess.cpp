// The about box is reached from the main window's logo, which says so in its tooltip, and with
// F1; the context menu's item stays.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QImage>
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

// The logo is a button for the keyboard and for a screen reader too: Tab reaches it where the
// template puts it (after "Firmware Update"), a focus frame shows it, Space and Enter open the
// box (Enter must not close the window), and its accessible press action does the same.
TEST(AboutAccess, LogoIsAButtonReachedByTab) {
    CSettingsSandbox sandbox;
    CRecordingMsgBox boxes;
    ResetConfig();
    CTVaneConfigDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QLabel* pLogo = Logo(dlg);
    ASSERT_NE(pLogo, nullptr);
    const QImage unfocused = pLogo->grab().toImage();

    // Waiting for a device, the fields between the device text and the logo are disabled.
    dlg.GetDlgItem(IDC_EDIT_DEVICE)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pLogo);
    // Connected, it comes right after the firmware button, both ways.
    dlg.EnableWindow(IDC_FWUPDATE, TRUE);
    dlg.GetDlgItem(IDC_FWUPDATE)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), pLogo);
    EXPECT_NE(pLogo->grab().toImage(), unfocused) << "no focus frame";
    QTest::keyClick(pLogo, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(IDC_FWUPDATE));
    EXPECT_EQ(pLogo->grab().toImage(), unfocused) << "the frame stays after the focus left";

    const QString strAbout = QStringLiteral("Informazioni su T-VaneConfig");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        pLogo->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(OpenedBy([&] { QTest::keyClick(pLogo, key); }), strAbout) << key;
        EXPECT_TRUE(dlg.isVisible()) << key;
    }

    QAccessibleInterface* pAcc = QAccessible::queryAccessibleInterface(pLogo);
    ASSERT_NE(pAcc, nullptr);
    EXPECT_EQ(pAcc->role(), QAccessible::Button);
    EXPECT_EQ(pAcc->text(QAccessible::Name), QString::fromWCharArray(g_pszAboutItem));
    EXPECT_TRUE(pAcc->state().focusable);
    QAccessibleActionInterface* pAction = pAcc->actionInterface();
    ASSERT_NE(pAction, nullptr);
    ASSERT_TRUE(pAction->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(OpenedBy([&] { pAction->doAction(QAccessibleActionInterface::pressAction()); }),
              strAbout);
    dlg.EndDialog(IDCANCEL);
    Pump(20);
}
