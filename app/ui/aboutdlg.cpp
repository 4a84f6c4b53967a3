/*
 * Describes the about box as a static control table and gives a host window two ways to open it, a
 * left click on its logo and a shortcut key. Both paths meet in one helper that queues a
 * WM_SYSCOMMAND to the host window, so the box is created by that command's handler and not here.
 * The click filters belong to the logo labels and go away with them, while the shortcut belongs to
 * the window and stays.
 */
#include "aboutdlg.h"

#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>

#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_ICON, L"", 14, 14, 21, 20, CTLS_NONE, IDR_MAINFRAME},
    {IDC_STATIC, CTL_STATIC, L"T-VaneConfig versione 1.0", 42, 14, 114, 8, CTLS_NONE, 0},
    {IDC_STATIC, CTL_STATIC, L"Copyright (C) 2019", 42, 26, 114, 8, CTLS_NONE, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 113, 41, 50, 14, CTLS_NONE, 0},
};

// The window is also the context object of the queued call: if it is destroyed first, Qt drops the
// call and the captured reference is not used.
void OpenAbout(CDialogEx& wnd) {
    // After the event that asked for it is done: the box runs a modal loop of its own.
    QMetaObject::invokeMethod(
        &wnd, [&wnd] { wnd.DispatchMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0); },
        Qt::QueuedConnection);
}

// Opens the about box on a left click of the picture it is installed on.
class CAboutClick : public QObject {
public:
    // The label is the QObject parent, so the filter is deleted with the picture it watches. The
    // window is held by reference and must outlive it.
    CAboutClick(CDialogEx& wnd, QLabel* pLogo) : QObject(pLogo), m_wnd(wnd) {}

protected:
    bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::MouseButtonRelease) {
            const auto* pMouse = static_cast<QMouseEvent*>(pEvent);
            auto* pLogo = static_cast<QWidget*>(pObj);
            // Qt sends the release to the widget that was pressed, even when the pointer has left
            // it. Testing the position lets a user cancel the click by dragging off the picture.
            if (pMouse->button() == Qt::LeftButton &&
                pLogo->rect().contains(pMouse->position().toPoint())) {
                OpenAbout(m_wnd);
                return true;
            }
        }
        return QObject::eventFilter(pObj, pEvent);
    }

private:
    CDialogEx& m_wnd;
};

// Object name by which a later OfferAboutBox call finds the shortcut made by an earlier one.
constexpr const char* s_pszShortcutName = "aboutShortcut";

}  // namespace

const wchar_t* const g_pszAboutTip = L"Informazioni su T-VaneConfig... (F1)";

void OfferAboutBox(CDialogEx& wnd, int nLogoBitmap) {
    for (QLabel* p : wnd.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        // The same property that CStatic::SetBitmap writes; a label without it reads as 0.
        if (p->property("bitmap").toInt() == nLogoBitmap) {
            p->setToolTip(QString::fromWCharArray(g_pszAboutTip));
            p->setCursor(Qt::PointingHandCursor);
            p->installEventFilter(new CAboutClick(wnd, p));
        }
    }
    // The controls are built anew for every showing; the shortcut is made once.
    if (!wnd.findChild<QShortcut*>(QLatin1String(s_pszShortcutName))) {
        auto* pShortcut = new QShortcut(QKeySequence(Qt::Key_F1), &wnd);
        pShortcut->setObjectName(QLatin1String(s_pszShortcutName));
        pShortcut->setContext(Qt::WindowShortcut);
        QObject::connect(pShortcut, &QShortcut::activated, &wnd, [&wnd] { OpenAbout(wnd); });
    }
}

// The item count comes from the array itself, so a row can be added without a change here.
const DLGTEMPLATE g_dlgAbout = {IDD_ABOUTBOX,
                                L"Informazioni su T-VaneConfig",
                                170,
                                62,
                                L"MS Shell Dlg",
                                8,
                                DLGS_NONE,
                                s_aItems,
                                std::size(s_aItems)};

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialogEx(g_dlgAbout, pParent) {}
