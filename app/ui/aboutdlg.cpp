#include "aboutdlg.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleOptionFocusRect>

#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_ICON, L"", 14, 14, 21, 20, CTLS_NONE, IDR_MAINFRAME, L"T-VaneConfig"},
    {IDC_STATIC, CTL_STATIC, L"T-VaneConfig versione 1.0", 42, 14, 114, 8, CTLS_NONE, 0},
    {IDC_STATIC, CTL_STATIC, L"Copyright (C) 2019", 42, 26, 114, 8, CTLS_NONE, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 113, 41, 50, 14, CTLS_NONE, 0},
};

// The logo's property that makes it the about box's button.
constexpr const char* s_pszAboutButton = "aboutButton";

// The window is also the context object of the queued call: if it is destroyed first, Qt drops the
// call and the captured reference is not used.
void OpenAbout(CDialogEx& wnd) {
    // After the event that asked for it is done: the box runs a modal loop of its own.
    QMetaObject::invokeMethod(
        &wnd, [&wnd] { wnd.DispatchMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0); },
        Qt::QueuedConnection);
}

// Makes the picture it is installed on a button for the about box: a left click, or Space or
// Enter once Tab has brought the focus to it (shown by a focus frame) opens the box.
class CAboutClick : public QObject {
public:
    // The label is the QObject parent, so the filter is deleted with the picture it watches. The
    // window is held by reference and must outlive it.
    CAboutClick(CDialogEx& wnd, QLabel* pLogo) : QObject(pLogo), m_wnd(wnd) {}

protected:
    bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        auto* pLogo = static_cast<QLabel*>(pObj);
        switch (pEvent->type()) {
            case QEvent::MouseButtonRelease: {
                const auto* pMouse = static_cast<QMouseEvent*>(pEvent);
                if (pMouse->button() == Qt::LeftButton &&
                    pLogo->rect().contains(pMouse->position().toPoint())) {
                    OpenAbout(m_wnd);
                    return true;
                }
                break;
            }
            case QEvent::KeyPress: {
                // Enter must not reach the window, where it would close it.
                const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
                if (nKey == Qt::Key_Space || nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
                    OpenAbout(m_wnd);
                    return true;
                }
                break;
            }
            case QEvent::Paint:
                if (pLogo->hasFocus()) {
                    static_cast<QObject*>(pLogo)->event(pEvent);
                    QPainter painter(pLogo);
                    QStyleOptionFocusRect opt;
                    opt.initFrom(pLogo);
                    opt.rect = pLogo->rect().adjusted(1, 1, -1, -1);
                    pLogo->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, pLogo);
                    return true;
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(pObj, pEvent);
    }

private:
    CDialogEx& m_wnd;
};

// What a screen reader makes of the logo: a push button whose press opens the about box.
class CAboutButtonAccessible : public QAccessibleWidget {
public:
    explicit CAboutButtonAccessible(QWidget* pLogo)
        : QAccessibleWidget(pLogo, QAccessible::Button) {}

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& strAction) override {
        auto* pWnd = qobject_cast<CDialogEx*>(widget()->window());
        if (strAction == pressAction() && pWnd) {
            OpenAbout(*pWnd);
            return;
        }
        QAccessibleWidget::doAction(strAction);
    }
};

QAccessibleInterface* AboutButtonFactory(const QString&, QObject* pObj) {
    if (pObj && pObj->isWidgetType() && pObj->property(s_pszAboutButton).toBool()) {
        return new CAboutButtonAccessible(static_cast<QWidget*>(pObj));
    }
    return nullptr;
}

// Object name by which a later OfferAboutBox call finds the shortcut made by an earlier one.
constexpr const char* s_pszShortcutName = "aboutShortcut";

}  // namespace

const wchar_t* const g_pszAboutTip = L"Informazioni su T-VaneConfig... (F1)";
const wchar_t* const g_pszAboutItem = L"Informazioni su T-VaneConfig...";

void OfferAboutBox(CDialogEx& wnd, int nLogoBitmap) {
    static const bool s_bFactory = (QAccessible::installFactory(&AboutButtonFactory), true);
    (void)s_bFactory;
    for (QLabel* p : wnd.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (p->property("bitmap").toInt() == nLogoBitmap) {
            p->setProperty(s_pszAboutButton, true);
            // Met as a picture while the controls were made, the logo is met as a button now.
            QAccessibleInterface* pMet = QAccessible::queryAccessibleInterface(p);
            if (pMet && pMet->role() != QAccessible::Button) {
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(pMet));
            }
            p->setToolTip(QString::fromWCharArray(g_pszAboutTip));
            p->setAccessibleName(QString::fromWCharArray(g_pszAboutItem));
            p->setCursor(Qt::PointingHandCursor);
            // In the Tab order where the template puts it; a click does not move the focus.
            p->setFocusPolicy(Qt::TabFocus);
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
