// The dialog framework: templates in dialog units, control access by ID, posted messages routed
// by the message map, the modal loop's endings, and the message-box hook across threads.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "controlwidgets.h"
#include "dialogex.h"
#include "pictures.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "qtmsgbox.h"
#include "resource.h"
#include "uitest.h"

namespace {

// Exercises the dialog framework through one small dialog built from a static template, whose
// handlers count calls and record posted messages for the tests to read afterwards. Tests about
// controls call Create and inspect the widgets directly; tests about endings run DoModal, with the
// closing action scheduled first because the loop blocks. Posted messages leave a worker thread
// and must surface on the window thread once the test runs its event loop. The message-box tests
// install a shared hook, ask from a worker, answer or shut down, join the worker and then clear
// the hook so that later tests start without it.
constexpr UINT WM_TEST_NOTIFY = WM_USER + 0x55;

// Each row gives ID, kind, caption, x, y, width, height, style flags and picture ID, with
// positions in dialog units. The tests refer to rows by ID and rely on their styles, so a changed
// row needs its tests checked. ID 999 must stay unused, since one test expects to find nothing
// there.
const DLGITEM s_aItems[] = {
    {100, CTL_EDIT, L"", 10, 20, 40, 14, CTLS_NONE, 0},
    {101, CTL_EDIT, L"", 10, 40, 40, 14, CTLS_READONLY | CTLS_PASSWORD, 0},
    {102, CTL_BUTTON, L"APPLY   NEW SETTINGS", 60, 20, 75, 24, CTLS_MULTILINE, 0},
    {103, CTL_IPADDRESS, L"", 60, 50, 95, 15, CTLS_DISABLED, 0},
    {104, CTL_PICTURE, L"", 10, 60, 44, 39, CTLS_SUNKEN, IDB_WIFI},
    {105, CTL_RADIO, L"One", 10, 110, 40, 10, CTLS_NONE, 0},
    {106, CTL_RADIO, L"Two", 60, 110, 40, 10, CTLS_NONE, 0},
    {107, CTL_BUTTON, L"Hidden", 60, 80, 40, 14, CTLS_HIDDEN, 0},
    {108, CTL_COMBO, L"STATIC\nDHCP", 110, 80, 48, 30, CTLS_NONE, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 150, 110, 50, 14, CTLS_NONE, 0},
};
const DLGTEMPLATE s_tmpl = {900,      L"Framework test",  200, 130, L"MS Shell Dlg", 8, DLGS_NONE,
                            s_aItems, std::size(s_aItems)};

// The counters are never reset, so they add up over several showings of one object: m_nInit is 2
// after the second one.
class CTestDlg : public CDialogEx {
public:
    CTestDlg() : CDialogEx(s_tmpl) {}
    int m_nInit = 0;
    int m_nClicks = 0;
    int m_nUpdates = 0;
    std::vector<std::pair<WPARAM, LPARAM>> m_posted;
    // Filled together with m_posted, so the same index in both describes one message.
    std::vector<bool> m_onGuiThread;

protected:
    BOOL OnInitDialog() override {
        ++m_nInit;
        return TRUE;
    }
    void OnClick() { ++m_nClicks; }
    void OnUpdate() { ++m_nUpdates; }
    LRESULT OnNotify(WPARAM w, LPARAM l) {
        m_posted.emplace_back(w, l);
        // Records the thread that handles the message, not the one that posted it.
        m_onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Ties the handlers to single IDs, so clicks are counted for 102 and text updates for 100. IDOK
// and IDCANCEL have no entry, so the endings tested below rely on the base class.
BEGIN_MESSAGE_MAP(CTestDlg)
ON_BN_CLICKED(102, OnClick)
ON_EN_UPDATE(100, OnUpdate)
ON_MESSAGE(WM_TEST_NOTIFY, OnNotify)
END_MESSAGE_MAP()

}  // namespace

TEST(DialogFramework, BuildsControlsInDialogUnitsWithTheirStyles) {
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.m_nInit, 1);
    const int bx = dlg.BaseUnitX();
    const int by = dlg.BaseUnitY();
    // Zero base units would make every expected rectangle collapse, so the test stops before
    // computing any.
    ASSERT_GT(bx, 0);
    ASSERT_GT(by, 0);
    // Horizontal units are a quarter of the average character width, vertical an eighth of the
    // character height, rounded to the nearest pixel.
    auto h = [bx](int n) { return (n * bx + 2) / 4; };
    // Adding half the divisor makes integer division round to nearest. With a character height of
    // 13, 14 units give (14 * 13 + 4) / 8 = 23, where the exact value is 22.75.
    auto v = [by](int n) { return (n * by + 4) / 8; };
    EXPECT_EQ(dlg.GetDlgItem(100)->geometry(), QRect(h(10), v(20), h(40), v(14)));
    EXPECT_EQ(dlg.size(), QSize(h(200), v(130)));
    EXPECT_FALSE(dlg.IsWindowEnabled(103));
    EXPECT_TRUE(dlg.IsWindowEnabled(100));
    EXPECT_FALSE(dlg.IsWindowVisible(107));
    EXPECT_TRUE(dlg.IsWindowVisible(100));
    EXPECT_EQ(dlg.GetPicture(104), IDB_WIFI);
    auto* pLabel = qobject_cast<QLabel*>(dlg.GetDlgItem(104));
    ASSERT_NE(pLabel, nullptr);
    // The pixmap keeps the picture's own pixel size, whatever the row's 44 by 39 dialog units come
    // to on screen.
    EXPECT_EQ(pLabel->pixmap().size(), QSize(62, 60));
    // The caption is the template's, however the button wraps it.
    EXPECT_EQ(dlg.GetDlgItemText(102), L"APPLY   NEW SETTINGS");
    // An unknown ID gives a null widget and an empty text.
    EXPECT_EQ(dlg.GetDlgItem(999), nullptr);
    EXPECT_EQ(dlg.GetDlgItemText(999), L"");
}

// While a dialog builds its controls its font stands in for the application's (message boxes,
// menus and tooltips use that one): afterwards the application's font is as it was, and every
// control has the dialog's, twice over.
TEST(DialogFramework, ControlsTakeTheDialogFontAndTheApplicationKeepsItsOwn) {
    const QFont appFont = QGuiApplication::font();
    CTestDlg dlg;
    // The second pass covers building the controls again on the same object after EndDialog.
    for (int nShow = 0; nShow < 2; ++nShow) {
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(QGuiApplication::font(), appFont) << nShow;
        // If both fonts were equal, the other checks could not tell which one a control had taken.
        EXPECT_NE(dlg.font(), appFont);
        // This search is recursive, unlike a walk over direct children, so widgets nested inside a
        // control are checked too.
        for (QWidget* p : dlg.findChildren<QWidget*>()) {
            EXPECT_EQ(p->font(), dlg.font()) << p->metaObject()->className();
        }
        auto* pEdit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(100));
        ASSERT_NE(pEdit, nullptr);
        pEdit->setText(QStringLiteral("Wide WWW"));
        // Compares a measured width as well as the font object, so the edit's metrics must really
        // come from the dialog's font.
        EXPECT_EQ(pEdit->fontMetrics().horizontalAdvance(pEdit->text()),
                  QFontMetrics(dlg.font()).horizontalAdvance(pEdit->text()));
        dlg.EndDialog(IDCANCEL);
    }
}

TEST(DialogFramework, PicturesAndIconAreDrawnAtTheirSizes) {
    struct CASE {
        int nID;
        QSize size;
    } const aCases[] = {
        {IDB_LOGO, {161, 77}},      {IDB_ETHERNET, {62, 60}}, {IDB_ETHERNET_SEL, {62, 60}},
        {IDB_WIFI, {62, 60}},       {IDB_WIFI_SEL, {62, 60}}, {IDB_CLIENT, {62, 60}},
        {IDB_CLIENT_SEL, {62, 60}}, {IDB_SERVER, {62, 60}},   {IDB_SERVER_SEL, {62, 60}}};
    for (const CASE& c : aCases) {
        const QPixmap pm = LoadBitmapResource(c.nID);
        EXPECT_FALSE(pm.isNull()) << c.nID;
        EXPECT_EQ(pm.size(), c.size) << c.nID;
    }
    EXPECT_FALSE(LoadIconResource(IDR_MAINFRAME).isNull());
    // An ID without a picture gives a null pixmap, which is what lets SetPicture's callers be told
    // of a failure.
    EXPECT_TRUE(LoadBitmapResource(4242).isNull());
    // A selected picture has a green frame at its edge; the plain one has none.
    const QImage sel = LoadBitmapResource(IDB_WIFI_SEL).toImage();
    const QImage plain = LoadBitmapResource(IDB_WIFI).toImage();
    // One pixel in from the left edge and halfway down the 60-pixel height, the sample hits the
    // frame's side away from the corners. The loose limits accept any clear green and still reject
    // white, whose red is 255.
    const QColor cSel = sel.pixelColor(1, 30);
    EXPECT_GT(cSel.green(), 100);
    EXPECT_LT(cSel.red(), 100);
    EXPECT_EQ(plain.pixelColor(1, 30), QColor(Qt::white));
}

TEST(DialogFramework, UnknownPictureLeavesTheOldOne) {
    CTestDlg dlg;
    dlg.Create();
    EXPECT_TRUE(dlg.SetPicture(104, IDB_ETHERNET_SEL));
    // A refused change must report FALSE and leave the recorded ID as well, since GetPicture is
    // what callers read back.
    EXPECT_FALSE(dlg.SetPicture(104, 4242));
    EXPECT_EQ(dlg.GetPicture(104), IDB_ETHERNET_SEL);
}

// A group box frame drawn in bands on the window thread looks exactly as the style draws it in one
// piece: short and tall, with and without a title, disabled, at each device pixel ratio.
TEST(DialogFramework, GroupBoxFrameIsDrawnAsTheStyleDrawsIt) {
    struct BOX_CASE {
        int cx, cy;
        const char* pszTitle;
        bool bEnabled;
    };
    const BOX_CASE aCases[] = {
        {363, 348, "T-Vane main configuration", false},
        {743, 73, "Custom protocol", true},
        {362, 164, "", true},
        {120, 47, "RS232 Settings", true},
        {60, 500, "Tall", false},
    };
    for (const double dRatio : {1.0, 1.5, 2.0}) {
        for (const BOX_CASE& c : aCases) {
            QGroupBox plain(QString::fromLatin1(c.pszTitle));
            QGroupBox banded(QString::fromLatin1(c.pszTitle));
            // The style is the sole difference between the two boxes, so any differing pixel comes
            // from it.
            SetGroupBoxStyle(&banded);
            QImage aImages[2];
            int i = 0;
            // The order matters for the index: image 0 is the plain box, image 1 the banded one.
            for (QGroupBox* p : {&plain, &banded}) {
                p->setEnabled(c.bEnabled);
                p->resize(c.cx, c.cy);
                QImage& image = aImages[i++];
                // The image holds device pixels while the box keeps its logical size. Odd sizes at
                // 1.5 test the rounding: a width of 363 becomes 544.5 and is rounded to 545.
                image = QImage(QSize(c.cx, c.cy) * dRatio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dRatio);
                // A new QImage has uninitialised pixels, so anything the box leaves unpainted
                // would otherwise compare as noise.
                image.fill(Qt::white);
                p->render(&image);
            }
            EXPECT_EQ(aImages[0], aImages[1]) << c.cx << "x" << c.cy << " at " << dRatio;
        }
    }
}

// Leading blanks and a sign are accepted and reading stops at the first character that is not a
// digit, so "12ab" gives 12. Text without digits, or a number too large for an int, gives 0 with
// bTrans FALSE; 2147483647 is the largest value that still passes.
TEST(DialogFramework, GetDlgItemIntReadsLikeTheDialogManager) {
    struct CASE {
        const wchar_t* pszText;
        int nValue;
        BOOL bTrans;
    } const aCases[] = {
        {L"57600", 57600, TRUE},
        {L"  42", 42, TRUE},
        {L"-17", -17, TRUE},
        {L"70000", 70000, TRUE},
        {L"12ab", 12, TRUE},
        {L"", 0, FALSE},
        {L"abc", 0, FALSE},
        {L"-", 0, FALSE},
        {L"99999999999", 0, FALSE},
        {L"+5", 5, TRUE},
        {L"2147483647", 2147483647, TRUE},
    };
    CTestDlg dlg;
    dlg.Create();
    for (const CASE& c : aCases) {
        dlg.SetDlgItemText(100, c.pszText);
        // Starts as neither TRUE nor FALSE, so a call that fails to write the flag is caught.
        BOOL bTrans = 2;
        EXPECT_EQ(dlg.GetDlgItemInt(100, &bTrans, TRUE), c.nValue)
            << QString::fromWCharArray(c.pszText).toStdString();
        EXPECT_EQ(bTrans, c.bTrans) << QString::fromWCharArray(c.pszText).toStdString();
    }
}

TEST(DialogFramework, IPAddressFieldsFirstOctetLeftmostEmptyReadsZero) {
    CTestDlg dlg;
    dlg.Create();
    const BYTE ab[4] = {192, 168, 0, 230};
    dlg.SetIPAddress(103, ab);
    auto* pIP = qobject_cast<CIPAddressWidget*>(dlg.GetDlgItem(103));
    ASSERT_NE(pIP, nullptr);
    EXPECT_EQ(pIP->Field(0)->text(), QStringLiteral("192"));
    EXPECT_EQ(pIP->Field(3)->text(), QStringLiteral("230"));
    pIP->Field(1)->clear();
    // Filled with nines so that the 0 read for the cleared octet is known to have been written.
    BYTE out[4] = {9, 9, 9, 9};
    // The result counts the fields that hold a number: three, after one of the four was cleared.
    EXPECT_EQ(dlg.GetIPAddress(103, out), 3);
    EXPECT_EQ(out[0], 192);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], 230);
    // The fields take nothing above 255.
    pIP->Field(2)->clear();
    QTest::keyClicks(pIP->Field(2), QStringLiteral("999"));
    dlg.GetIPAddress(103, out);
    EXPECT_LE(pIP->Field(2)->text().toInt(), 255);
}

TEST(DialogFramework, PasswordEditShowsStars) {
    CTestDlg dlg;
    dlg.Create();
    dlg.SetDlgItemText(101, L"s3cret");
    auto* pEdit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(101));
    ASSERT_NE(pEdit, nullptr);
    // displayText is what the edit paints, one star per character, while reading through the
    // dialog returns the real text.
    EXPECT_EQ(pEdit->displayText(), QStringLiteral("******"));
    EXPECT_EQ(dlg.GetDlgItemText(101), L"s3cret");
}

TEST(DialogFramework, CommandsReachTheirHandlers) {
    CTestDlg dlg;
    dlg.Create();
    qobject_cast<QPushButton*>(dlg.GetDlgItem(102))->click();
    EXPECT_EQ(dlg.m_nClicks, 1);
    // An edit's update notice comes also when the program sets the text.
    dlg.SetDlgItemText(100, L"x");
    EXPECT_EQ(dlg.m_nUpdates, 1);
    // Checking a radio button by program does not uncheck the other, as a button message does not.
    dlg.CheckDlgButton(105, BST_CHECKED);
    dlg.CheckDlgButton(106, BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(105), BST_CHECKED);
    // Both buttons are on at this point; clearing 105 must leave 106 as it was, so neither change
    // spreads to the other.
    dlg.CheckDlgButton(105, BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(105), BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(106), BST_CHECKED);
}

TEST(DialogFramework, PostedMessagesArriveOnTheWindowThreadInOrder) {
    CTestDlg dlg;
    dlg.Create();
    HWND hWnd = dlg.GetSafeHwnd();
    ASSERT_NE(hWnd, nullptr);
    std::thread worker([hWnd] {
        for (int i = 0; i < 5; ++i) {
            plat::PostMessage(hWnd, WM_TEST_NOTIFY, static_cast<WPARAM>(i), 0);
        }
    });
    // Joining before any event runs shows that posting does not wait for the window thread;
    // otherwise this would deadlock. All five messages are handled afterwards, from the loop in
    // WaitFor.
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return dlg.m_posted.size() == 5; }));
    for (int i = 0; i < 5; ++i) {
        // wParam carries the sending order, so index and value must agree.
        EXPECT_EQ(dlg.m_posted[static_cast<std::size_t>(i)].first, static_cast<WPARAM>(i));
        EXPECT_TRUE(dlg.m_onGuiThread[static_cast<std::size_t>(i)]);
    }
}

TEST(DialogFramework, PostingToAWindowThatIsGoneIsHarmless) {
    HWND hWnd;
    {
        CTestDlg dlg;
        hWnd = dlg.GetSafeHwnd();
        plat::PostMessage(hWnd, WM_TEST_NOTIFY, 1, 0);  // queued, never handled
    }
    EXPECT_FALSE(plat::PostMessage(hWnd, WM_TEST_NOTIFY, 2, 0));
    // Running the loop gives a message still queued for the destroyed dialog its chance to arrive,
    // which must not reach the dead object.
    Pump(50);
}

class DialogEnding : public ::testing::TestWithParam<END_HOW> {};

TEST_P(DialogEnding, ModalLoopEndsWithTheMatchingResult) {
    CTestDlg dlg;
    const END_HOW how = GetParam();
    // Scheduled before DoModal, which does not return until something ends the dialog.
    WhenShown(&dlg, [&] { EndDialogBy(&dlg, how); });
    const INT_PTR r = dlg.DoModal();
    // Escape and the close box both count as cancelling.
    EXPECT_EQ(r, how == END_OK ? IDOK : IDCANCEL);
    EXPECT_EQ(dlg.m_nInit, 1);
    // The controls are built afresh for every showing.
    dlg.SetDlgItemText(100, L"typed");
    WhenShown(&dlg, [&] { EndDialogBy(&dlg, END_CLOSEBOX); });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_nInit, 2);
    // The text set after the first showing belonged to the old controls; the new edit starts with
    // the template's empty caption.
    EXPECT_EQ(dlg.GetDlgItemText(100), L"");
}

TEST(DialogFramework, EnterPressesTheDefaultButton) {
    CTestDlg dlg;
    WhenShown(&dlg, [&] {
        // The focus is put in the edit, so the key has to travel from there to the default button.
        dlg.GetDlgItem(100)->setFocus();
        QTest::keyClick(dlg.GetDlgItem(100), Qt::Key_Return);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

INSTANTIATE_TEST_SUITE_P(Endings, DialogEnding, ::testing::Values(END_OK, END_ESCAPE, END_CLOSEBOX),
                         [](const auto& info) { return std::string(EndName(info.param)); });

TEST(QtMessageBoxHook, WorkerWaitsForTheAnswerGivenOnTheWindowThread) {
    InstallQtMessageBoxHook();
    // -1 is no button's ID, so it marks "not answered yet".
    std::atomic<int> nAnswer{-1};
    std::atomic<bool> bBoxThread{false};
    // Answer the box the hook opens on the window thread with "Cancel".
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // No modal box may be open yet on a given tick; the cast then gives null and the next tick
        // tries again.
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            bBoxThread = QThread::currentThread() == qApp->thread();
            EXPECT_EQ(pBox->windowTitle(), QStringLiteral("T-Vane Config"));
            EXPECT_EQ(pBox->text(), QStringLiteral("Worker question"));
            EXPECT_EQ(pBox->icon(), QMessageBox::Warning);
            pBox->button(QMessageBox::Cancel)->click();
        }
    });
    timer.start();
    std::thread worker([&] {
        nAnswer = plat::MessageBoxA(nullptr, "Worker question", "T-Vane Config",
                                    MB_OKCANCEL | MB_ICONWARNING);
    });
    // The window thread has to run its loop here for the box to open and the timer to fire.
    // Joining first would block both threads, as the worker waits for the answer.
    EXPECT_TRUE(WaitFor([&] { return nAnswer.load() != -1; }));
    worker.join();
    EXPECT_EQ(nAnswer.load(), IDCANCEL);
    EXPECT_TRUE(bBoxThread.load());
    ShutdownQtMessageBoxHook();
    plat::SetMessageBoxHook(nullptr, nullptr);
}

TEST(QtMessageBoxHook, ShutdownReleasesAWaitingWorker) {
    InstallQtMessageBoxHook();
    std::atomic<int> nAnswer{-1};
    // The window thread never runs its loop while the worker asks: without the shut-down the
    // worker would wait for good.
    std::thread worker([&] {
        nAnswer = plat::MessageBoxA(nullptr, "Never shown", "T-Vane Config",
                                    MB_RETRYCANCEL | MB_ICONERROR);
    });
    // msleep blocks this thread without handling events, giving the worker time to ask and start
    // waiting.
    QThread::msleep(100);
    ShutdownQtMessageBoxHook();
    worker.join();
    // The released worker gets the same default as DefaultMessageBoxAnswer gives for these
    // buttons.
    EXPECT_EQ(nAnswer.load(), IDCANCEL);
    // Afterwards boxes are answered at once with their default.
    EXPECT_EQ(plat::MessageBoxA(nullptr, "x", "y", MB_YESNO), IDNO);
    EXPECT_EQ(plat::MessageBoxA(nullptr, "x", "y", MB_OK), IDOK);
    Pump(20);  // the queued box, if any, must not show now
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    plat::SetMessageBoxHook(nullptr, nullptr);
}

// The default is the refusing button wherever there is a choice, and IDOK where OK stands alone.
// Icon flags share the same value and must not affect the result.
TEST(DefaultMessageBoxAnswer, ByButtons) {
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_YESNO), IDNO);
}
