/*
 * Drives Qt dialogs from tests with nobody at the screen. A Google Test environment creates the
 * QApplication before the tests run, and a recording hook answers message boxes. DoModal blocks
 * its caller, so an action is armed beforehand as a polling timer that fires inside the modal
 * loop; RunModal joins both steps. WaitFor and Pump turn the event loop by hand where no modal
 * loop is running.
 */
#include "uitest.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "device/deviceconfig.h"
#include "platform/msgbox.h"
#include "qtmsgbox.h"
#include "resource.h"

namespace {

// The application object for every test of the binary.
class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because QApplication keeps a reference to argc and the argv pointers for as long
        // as it lives.
        static int s_argc = 1;
        static char s_szName[] = "uitest";
        static char* s_argv[] = {s_szName, nullptr};
        // Headless, whatever the environment offers.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // Must come before the QApplication is constructed, which is when Qt picks its
            // platform plugin.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        if (!QApplication::instance()) {
            m_pApp = new QApplication(s_argc, s_argv);
        }
    }
    // The application object stays: cached pictures and styles outlive the tests.

private:
    QApplication* m_pApp = nullptr;
};

// Runs during static initialisation, ahead of RUN_ALL_TESTS; the comma expression only gives the
// call a value to store. Google Test owns and deletes the environment.
const bool s_bRegistered = (::testing::AddGlobalTestEnvironment(new CQtEnvironment), true);

}  // namespace

// Members initialise in declaration order and m_pOldHook is declared last, so the mutex, list and
// answer exist before the hook can be called. Keep it last.
CRecordingMsgBox::CRecordingMsgBox(int nAnswer)
    : m_nAnswer(nAnswer), m_pOldHook(plat::SetMessageBoxHook(&CRecordingMsgBox::Hook, this)) {
    (void)s_bRegistered;
}

CRecordingMsgBox::~CRecordingMsgBox() {
    plat::SetMessageBoxHook(m_pOldHook, nullptr);
}

int CRecordingMsgBox::Hook(void* pUser, const std::string& text, const std::string& caption,
                           UINT nType) {
    auto* pThis = static_cast<CRecordingMsgBox*>(pUser);
    std::lock_guard<std::mutex> lock(pThis->m_mutex);
    pThis->m_boxes.push_back({text, caption, nType});
    return pThis->m_nAnswer;
}

// Returns a copy made under the lock, so a test can walk it while other threads still add boxes.
std::vector<BOX_RECORD> CRecordingMsgBox::Boxes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

void CRecordingMsgBox::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.clear();
}

bool WaitFor(const std::function<bool()>& pred, int nTimeOutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // The time limit is looked at only after pred() fails, so a condition that already holds
        // returns true without running any events, even with a limit of 0.
        if (timer.elapsed() > nTimeOutMs) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void Pump(int nMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

void WhenShown(QDialog* pDlg, std::function<void()> action) {
    // As a child of pDlg the timer dies with the dialog, so the action cannot run on a destroyed
    // one.
    auto* pTimer = new QTimer(pDlg);
    pTimer->setInterval(5);
    QObject::connect(pTimer, &QTimer::timeout, pDlg, [pDlg, pTimer, action] {
        if (pDlg->isVisible()) {
            // Stopped before the action, which may run a nested event loop where another tick
            // would start it again. The timer is still emitting its signal here, hence
            // deleteLater.
            pTimer->stop();
            pTimer->deleteLater();
            action();
        }
    });
    pTimer->start();
}

void WhenModalShown(std::function<void(QWidget*)> action) {
    // Remembered now so that a modal window already open does not count as the new one. Call this
    // before the step that opens the dialog.
    QWidget* pBefore = QApplication::activeModalWidget();
    auto* pTimer = new QTimer;
    pTimer->setInterval(5);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, pBefore, action] {
        QWidget* p = QApplication::activeModalWidget();
        if (p && p != pBefore && p->isVisible()) {
            pTimer->stop();
            pTimer->deleteLater();
            action(p);
        }
    });
    pTimer->start();
}

INT_PTR RunModal(CDialogEx& dlg, std::function<void()> action) {
    WhenShown(&dlg, [&dlg, action] {
        action();
        // An action that closed the dialog itself keeps its result; otherwise reject() lets
        // DoModal return.
        if (dlg.isVisible()) {
            static_cast<QDialog&>(dlg).reject();
        }
    });
    return dlg.DoModal();
}

bool WaitMainWindowConnected(const CDialogEx& dlg) {
    return WaitFor([&] {
        // rfind from position 0 is a prefix test: "CONNECTED x" passes, "DISCONNECTED" does not.
        return dlg.GetDlgItemText(IDC_EDIT_DEVICE).rfind(L"CONNECTED", 0) == 0 &&
               !dlg.GetDlgItemText(IDC_EDIT_LINK).empty() && dlg.IsWindowEnabled(IDC_APPLY);
    });
}

void Click(CDialogEx& dlg, int nID) {
    auto* p = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(nID));
    // A failed ASSERT leaves only this function, so the calling test carries on after it.
    ASSERT_NE(p, nullptr) << nID;
    ASSERT_TRUE(p->isEnabled()) << nID;
    QTest::mouseClick(p, Qt::LeftButton);
}

void TypeInto(CDialogEx& dlg, int nID, const QString& str) {
    auto* p = qobject_cast<QLineEdit*>(dlg.GetDlgItem(nID));
    ASSERT_NE(p, nullptr) << nID;
    // The first key typed replaces the selection; an empty str sends no key and leaves the old
    // text.
    p->selectAll();
    QTest::keyClicks(p, str);
}

void EndDialogBy(QDialog* pDlg, END_HOW how) {
    switch (how) {
        case END_OK:
            for (QPushButton* p : pDlg->findChildren<QPushButton*>()) {
                if (p->objectName() == QLatin1String("ctl1")) {
                    p->click();
                    return;
                }
            }
            ADD_FAILURE() << "dialog has no OK button";
            // Ends the modal loop even though the test has failed, so the run does not hang.
            pDlg->reject();
            break;
        case END_ESCAPE:
            QTest::keyClick(pDlg, Qt::Key_Escape);
            break;
        case END_CLOSEBOX:
            pDlg->close();
            break;
    }
}

const char* EndName(END_HOW how) {
    switch (how) {
        case END_OK:
            return "OK";
        case END_ESCAPE:
            return "Escape";
        case END_CLOSEBOX:
            return "CloseBox";
    }
    return "?";
}

void ResetConfig() {
    g_config = InitialDeviceConfig();
}

QPixmap SaveScreenshot(QWidget& w, const char* pszName) {
    const QString strDir = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    EXPECT_TRUE(QDir().mkpath(strDir)) << strDir.toStdString();
    // At a ratio of 2, a 400x300 widget gives an 800x600 pixmap, whose device-independent size is
    // 400x300 again.
    const QPixmap pm = w.grab();
    // In device pixels when the desktop scales: the same picture at its ratio.
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), w.size()) << pszName;
    const QString strPath =
        strDir + QLatin1Char('/') + QLatin1String(pszName) + QStringLiteral(".png");
    EXPECT_TRUE(pm.save(strPath)) << strPath.toStdString();
    return pm;
}
