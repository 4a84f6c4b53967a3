#include "dialogex.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <climits>
#include <optional>

#include "accessiblenames.h"
#include "controlhandles.h"
#include "controlwidgets.h"
#include "dialogfont.h"
#include "pictures.h"

namespace {

class CPostedEvent : public QEvent {
public:
    CPostedEvent(UINT nMsg, WPARAM wParam, LPARAM lParam)
        : QEvent(static_cast<QEvent::Type>(PostedMessageEventType())),
          m_nMsg(nMsg),
          m_wParam(wParam),
          m_lParam(lParam) {}
    UINT m_nMsg;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Combo box property: the user typed into the edit part since an item was last chosen.
constexpr const char* s_pszTyped = "typed";

// A line edit lays out its empty text in the application's font before it takes its dialog's,
// which reads that face as well (a font-file scan and a fallback search): while a dialog's
// controls are made, its font stands in for the application's, which is then put back.
class CAppFontScope {
public:
    explicit CAppFontScope(const QFont& font)
        : m_old(QGuiApplication::font()), m_bSwapped(m_old != font) {
        if (m_bSwapped) {
            QGuiApplication::setFont(font);
        }
    }
    ~CAppFontScope() {
        if (m_bSwapped) {
            QGuiApplication::setFont(m_old);
        }
    }
    CAppFontScope(const CAppFontScope&) = delete;
    CAppFontScope& operator=(const CAppFontScope&) = delete;

private:
    const QFont m_old;
    const bool m_bSwapped;
};

}  // namespace

int PostedMessageEventType() {
    static const int s_nType = QEvent::registerEventType();
    return s_nType;
}

CDialogEx::CDialogEx(const DLGTEMPLATE& tmpl, QWidget* pParent)
    : QDialog(pParent), m_template(tmpl) {
    InitUiResources();
    setFont(DialogFont(tmpl.pszFont, tmpl.nPointSize, DialogPixelRatio()));
    setWindowTitle(QString::fromWCharArray(tmpl.pszCaption ? tmpl.pszCaption : L""));
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (tmpl.nStyle & DLGS_MINIMIZEBOX) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (tmpl.nStyle & DLGS_TOPMOST) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    setWindowFlags(flags);
    m_hWnd = plat::CreateWindowHandle(&CDialogEx::PostReceiver, this);
}

CDialogEx::~CDialogEx() {
    // No receiver runs after this returns, so no event can be queued for a dead object.
    plat::DestroyWindowHandle(m_hWnd);
}

// postEvent may be called from another thread and takes ownership of the event. The handler runs
// later in the dialog's thread, so the poster gets no result back.
void CDialogEx::PostReceiver(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    QCoreApplication::postEvent(static_cast<CDialogEx*>(pUser),
                                new CPostedEvent(nMsg, wParam, lParam));
}

QSize CDialogEx::EnsureBaseUnits() const {
    if (m_nBaseX <= 0) {
        LoadDialogFace(font());
        const QSize base = DialogBaseUnits(font());
        m_nBaseX = base.width();
        m_nBaseY = base.height();
    }
    return QSize(m_nBaseX, m_nBaseY);
}

// Takes effect once per dialog, so a size the user has given a resizable dialog survives a second
// build. For such a dialog the template size is also the minimum.
void CDialogEx::ApplyTemplateSize() {
    if (m_bSized) {
        return;
    }
    m_bSized = true;
    const QRect rc = MapDialogRect(0, 0, m_template.cx, m_template.cy);
    if (m_template.nStyle & DLGS_RESIZABLE) {
        resize(rc.size());
        setMinimumSize(rc.size());
    } else {
        setFixedSize(rc.size());
    }
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With a base width of 6, 7 units are 10.5 pixels: (84 + 4) / 8 gives 11, and -7 gives -11,
// because the added half follows the sign and integer division cuts towards zero.
QRect CDialogEx::MapDialogRect(int x, int y, int cx, int cy) const {
    EnsureBaseUnits();
    // Rounded to the nearest pixel, as the dialog manager's MulDiv does.
    auto h = [this](int n) { return (2 * n * m_nBaseX + (n < 0 ? -4 : 4)) / 8; };
    auto v = [this](int n) { return (2 * n * m_nBaseY + (n < 0 ? -8 : 8)) / 16; };
    return QRect(h(x), v(y), h(cx), v(cy));
}

void CDialogEx::BuildControls() {
    ApplyTemplateSize();
    // Only the template's controls: other children (dialogs owned by this one) stay.
    for (QWidget* p : m_created) {
        delete p;
    }
    m_created.clear();
    m_controls.clear();
    std::vector<QWidget*> apByItem(m_template.nItems, nullptr);
    std::optional<CAppFontScope> fontScope(std::in_place, font());
    for (std::size_t i = 0; i < m_template.nItems; ++i) {
        const DLGITEM& item = m_template.pItems[i];
        QWidget* pWnd = CreateControl(item);
        if (!pWnd) {
            continue;
        }
        m_created.push_back(pWnd);
        apByItem[i] = pWnd;
        QRect rc = MapDialogRect(item.x, item.y, item.cx, item.cy);
        if (item.nClass == CTL_STATIC && !(item.nStyle & CTLS_CENTER)) {
            // Without the metric-compatible faces the fallback font runs wider than the one the
            // positions were made for: let a label use the room to its right (controls made
            // later still draw over it).
            rc.setWidth(std::max(rc.width(),
                                 QFontMetrics(font()).horizontalAdvance(
                                     QString::fromWCharArray(item.pszText ? item.pszText : L"")) +
                                     2));
        }
        pWnd->setGeometry(rc);
        if (item.nClass == CTL_COMBO) {
            // The template's height includes the drop-down list.
            pWnd->setGeometry(rc.x(), rc.y(), rc.width(), pWnd->sizeHint().height());
        }
        pWnd->setEnabled(!(item.nStyle & CTLS_DISABLED));
        pWnd->setVisible(!(item.nStyle & CTLS_HIDDEN));
        if (item.nID != IDC_STATIC) {
            pWnd->setObjectName(QStringLiteral("ctl%1").arg(item.nID));
            m_controls[item.nID] = pWnd;
        }
        ConnectControl(item, pWnd);
    }
    fontScope.reset();
    NameTemplateControls(m_template, apByItem);
    DoDataExchange();
}

QWidget* CDialogEx::CreateControl(const DLGITEM& item) {
    const QString strText = QString::fromWCharArray(item.pszText ? item.pszText : L"");
    switch (item.nClass) {
        case CTL_STATIC: {
            // A text with tabs is drawn with the tab stops a static control uses.
            auto* p =
                strText.contains(QLatin1Char('\t'))
                    ? new CTabLabel(strText, MapDialogRect(0, 0, TABSTOP_DLU, 0).width(), this)
                    : new QLabel(strText, this);
            p->setAlignment((item.nStyle & CTLS_CENTER) ? Qt::AlignHCenter | Qt::AlignTop
                                                        : Qt::AlignLeft | Qt::AlignTop);
            return p;
        }
        case CTL_PICTURE:
        case CTL_ICON: {
            auto* p = new QLabel(this);
            p->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (item.nStyle & CTLS_SUNKEN) {
                p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            }
            const QPixmap pm = LoadBitmapResource(item.nResource);
            if (!pm.isNull()) {
                p->setPixmap(pm);
                p->setProperty("bitmap", item.nResource);
                if (item.cx == 0 || item.cy == 0 || item.nClass == CTL_ICON) {
                    p->setFixedSize(pm.size());
                }
            }
            return p;
        }
        case CTL_EDIT: {
            auto* p = new QLineEdit(strText, this);
            p->setReadOnly(item.nStyle & CTLS_READONLY);
            if (item.nStyle & CTLS_PASSWORD) {
                SetPasswordStyle(p);
            }
            return p;
        }
        case CTL_BUTTON:
        case CTL_DEFBUTTON: {
            QPushButton* p = (item.nStyle & CTLS_MULTILINE) ? new CMultiLineButton(strText, this)
                                                            : new QPushButton(strText, this);
            p->setDefault(item.nClass == CTL_DEFBUTTON);
            p->setAutoDefault(false);
            return p;
        }
        case CTL_GROUPBOX: {
            auto* p = new QGroupBox(strText, this);
            SetGroupBoxStyle(p);
            p->lower();
            return p;
        }
        case CTL_RADIO:
            return new QRadioButton(strText, this);
        case CTL_IPADDRESS:
            return new CIPAddressWidget(this);
        case CTL_COMBO: {
            auto* p = new QComboBox(this);
            p->setEditable(true);
            p->setInsertPolicy(QComboBox::NoInsert);
            if (!strText.isEmpty()) {
                p->addItems(strText.split(QLatin1Char('\n')));
            }
            p->setCurrentIndex(-1);
            // Text the user types means no selection, as in a drop-down combo box, until an
            // item is chosen again; connected before the control's own notice, which then sees
            // the choice.
            connect(p->lineEdit(), &QLineEdit::textEdited, p,
                    [p] { p->setProperty(s_pszTyped, true); });
            connect(p, &QComboBox::activated, p, [p] { p->setProperty(s_pszTyped, false); });
            return p;
        }
        case CTL_PROGRESS:
            return new CProgressWidget(this);
        case CTL_LISTBOX:
            return new CListBoxWidget(MapDialogRect(0, 0, TABSTOP_DLU, 0).width(), this);
        case CTL_MULTIEDIT: {
            auto* p = new CMultiEditWidget(this);
            p->setReadOnly(item.nStyle & CTLS_READONLY);
            return p;
        }
    }
    return nullptr;
}

// The lambdas copy the ID, so they do not depend on the item. Address, progress and multi-line
// edit controls match no branch and send nothing. A combo box emits activated only for a user's
// choice, so SetCurSel causes no notice.
void CDialogEx::ConnectControl(const DLGITEM& item, QWidget* pWnd) {
    const int nID = item.nID;
    if (auto* p = qobject_cast<QAbstractButton*>(pWnd)) {
        connect(p, &QAbstractButton::clicked, this, [this, nID] { OnCommand(nID, BN_CLICKED); });
    } else if (auto* p = qobject_cast<QLineEdit*>(pWnd)) {
        // Also when the program sets the text itself, as an edit control's update notice is.
        connect(p, &QLineEdit::textChanged, this, [this, nID] { OnCommand(nID, EN_UPDATE); });
    } else if (auto* p = qobject_cast<QComboBox*>(pWnd)) {
        connect(p, &QComboBox::activated, this, [this, nID] { OnCommand(nID, CBN_SELCHANGE); });
    } else if (auto* p = qobject_cast<QListWidget*>(pWnd)) {
        // The handles change the selection with signals blocked: only the user's choice notifies.
        connect(p, &QListWidget::itemSelectionChanged, this,
                [this, nID] { OnCommand(nID, LBN_SELCHANGE); });
    }
}

// The first entry that matches in message, ID and code and has a handler wins. IDOK and IDCANCEL
// close the dialog by default only when no entry took the click, so a handler for IDOK must call
// OnOK or EndDialog itself if the dialog is to close.
void CDialogEx::OnCommand(int nID, UINT nCode) {
    for (const AFX_MSGMAP_ENTRY* p = GetMessageMap(); p && p->nMessage != 0; ++p) {
        if (p->nMessage == WM_COMMAND && p->nID == nID && p->nCode == nCode && p->pfn) {
            (this->*(p->pfn))();
            return;
        }
    }
    if (nCode == BN_CLICKED) {
        if (nID == IDOK) {
            OnOK();
        } else if (nID == IDCANCEL) {
            OnCancel();
        }
    }
}

// An entry for the message without a usable handler is passed over and the search goes on.
// WM_SYSCOMMAND handlers have no result to pass on, so 0 stands for them, as it does for an
// unhandled message.
LRESULT CDialogEx::DispatchMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    for (const AFX_MSGMAP_ENTRY* p = GetMessageMap(); p && p->nMessage != 0; ++p) {
        if (p->nMessage != nMessage) {
            continue;
        }
        if (nMessage == WM_SYSCOMMAND && p->pfnSysCommand) {
            (this->*(p->pfnSysCommand))(static_cast<UINT>(wParam), lParam);
            return 0;
        }
        if (p->pfnMessage) {
            return (this->*(p->pfnMessage))(wParam, lParam);
        }
    }
    return 0;
}

bool CDialogEx::event(QEvent* pEvent) {
    if (pEvent->type() == PostedMessageEventType()) {
        auto* p = static_cast<CPostedEvent*>(pEvent);
        DispatchMessage(p->m_nMsg, p->m_wParam, p->m_lParam);
        return true;
    }
    return QDialog::event(pEvent);
}

void CDialogEx::setVisible(bool bVisible) {
    if (bVisible) {
        ApplyTemplateSize();  // also when shown without Create or DoModal
    }
    QDialog::setVisible(bVisible);
}

void CDialogEx::keyPressEvent(QKeyEvent* pEvent) {
    const bool bEnter = pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter;
    if (bEnter && pEvent->modifiers() == Qt::NoModifier) {
        // Enter presses the focused push button, else the default button, else means OK.
        if (auto* p = qobject_cast<QPushButton*>(focusWidget()); p && p->isVisible()) {
            // A disabled button still ends the search, so Enter then does nothing and does not
            // fall through to OnOK.
            if (p->isEnabled()) {
                p->click();
            }
            return;
        }
        for (QPushButton* p : findChildren<QPushButton*>()) {
            if (p->isDefault() && p->isVisible()) {
                if (p->isEnabled()) {
                    p->click();
                }
                return;
            }
        }
        OnOK();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

// EndDialog calls done and not reject, so the route through OnCancel does not loop.
void CDialogEx::reject() {
    // Escape and the close box.
    OnCancel();
}

// Runs after the controls are built and before the window is shown. DoModal and Create ignore the
// result.
BOOL CDialogEx::OnInitDialog() {
    return TRUE;
}

void CDialogEx::OnOK() {
    EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
    EndDialog(IDCANCEL);
}

const AFX_MSGMAP_ENTRY* CDialogEx::GetMessageMap() const {
    static const AFX_MSGMAP_ENTRY s_aEnd[] = {{0, 0, 0, nullptr, nullptr, nullptr}};
    return s_aEnd;
}

void CDialogEx::EndDialog(int nResult) {
    m_nResult = nResult;
    QDialog::done(nResult);
}

INT_PTR CDialogEx::DoModal() {
    // Tested first, because a build would delete the controls of a dialog that is in use.
    if (isVisible()) {
        return -1;
    }
    // This is the answer when exec ends without EndDialog, for example because the window was
    // hidden.
    m_nResult = IDCANCEL;
    BuildControls();
    OnInitDialog();
    setModal(true);
    exec();
    return m_nResult;
}

BOOL CDialogEx::Create() {
    if (isVisible()) {
        return FALSE;
    }
    BuildControls();
    OnInitDialog();
    show();
    return TRUE;
}

void CDialogEx::DDX_Control(int nID, CWnd& rControl) {
    rControl.Attach(GetDlgItem(nID));
}

QWidget* CDialogEx::GetDlgItem(int nID) const {
    auto it = m_controls.find(nID);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialogEx::SetDlgItemText(int nID, const std::wstring& str) {
    CWnd w;
    w.Attach(GetDlgItem(nID));
    w.SetWindowText(str);
}

std::wstring CDialogEx::GetDlgItemText(int nID) const {
    CWnd w;
    w.Attach(GetDlgItem(nID));
    return w.GetWindowText();
}

// nMax counts characters without a terminator: 3 turns "12345" into "123", 0 gives an empty string
// and a negative value sets no limit.
std::wstring CDialogEx::GetDlgItemText(int nID, int nMax) const {
    std::wstring str = GetDlgItemText(nID);
    if (nMax >= 0 && str.size() > static_cast<std::size_t>(nMax)) {
        str.resize(static_cast<std::size_t>(nMax));
    }
    return str;
}

void CDialogEx::SetDlgItemInt(int nID, int nValue, BOOL bSigned) {
    SetDlgItemText(
        nID, bSigned ? std::to_wstring(nValue) : std::to_wstring(static_cast<unsigned>(nValue)));
}

// Reads blanks, an optional sign when bSigned is set, then digits, and stops at the first other
// character: "  -12ab" gives -12. Without digits or out of range it returns 0, which only *pTrans
// tells apart from a real 0. Unsigned values above INT_MAX come back as negative ints, so
// 3000000000 reads as -1294967296 and must be cast to unsigned.
int CDialogEx::GetDlgItemInt(int nID, BOOL* pTrans, BOOL bSigned) const {
    const std::wstring str = GetDlgItemText(nID);
    if (pTrans) {
        *pTrans = FALSE;
    }
    std::size_t i = 0;
    while (i < str.size() && (str[i] == L' ' || str[i] == L'\t')) {
        ++i;
    }
    bool bNegative = false;
    if (bSigned && i < str.size() && (str[i] == L'-' || str[i] == L'+')) {
        bNegative = str[i] == L'-';
        ++i;
    }
    long long n = 0;
    bool bDigits = false;
    for (; i < str.size() && str[i] >= L'0' && str[i] <= L'9'; ++i) {
        bDigits = true;
        n = n * 10 + (str[i] - L'0');
        // Checked at each digit, so n stays far below the limit of long long however many digits
        // follow.
        if (n > static_cast<long long>(UINT_MAX)) {
            return 0;
        }
    }
    if (!bDigits) {
        return 0;
    }
    if (bNegative) {
        n = -n;
    }
    // Comes after the sign is applied, so that -2147483648 is accepted and 2147483648 is not.
    if (bSigned && (n < INT_MIN || n > INT_MAX)) {
        return 0;
    }
    if (pTrans) {
        *pTrans = TRUE;
    }
    return static_cast<int>(static_cast<long long>(bSigned ? n : static_cast<unsigned>(n)));
}

BOOL CDialogEx::EnableWindow(int nID, BOOL bEnable) {
    CWnd w;
    w.Attach(GetDlgItem(nID));
    return w.EnableWindow(bEnable);
}

BOOL CDialogEx::IsWindowEnabled(int nID) const {
    QWidget* p = GetDlgItem(nID);
    return p && p->isEnabled() ? TRUE : FALSE;
}

BOOL CDialogEx::ShowWindow(int nID, int nCmdShow) {
    QWidget* p = GetDlgItem(nID);
    if (!p) {
        return FALSE;
    }
    // isVisibleTo ignores whether the dialog itself is on the screen, so the result is also right
    // in OnInitDialog. Any nCmdShow other than SW_HIDE shows the control.
    const BOOL bWasVisible = p->isVisibleTo(this) ? TRUE : FALSE;
    p->setVisible(nCmdShow != SW_HIDE);
    return bWasVisible;
}

BOOL CDialogEx::IsWindowVisible(int nID) const {
    QWidget* p = GetDlgItem(nID);
    return p && p->isVisibleTo(this) ? TRUE : FALSE;
}

void CDialogEx::CheckDlgButton(int nID, int nCheck) {
    CButton b;
    b.Attach(GetDlgItem(nID));
    b.SetCheck(nCheck);
}

int CDialogEx::IsDlgButtonChecked(int nID) const {
    CButton b;
    b.Attach(GetDlgItem(nID));
    return b.GetCheck();
}

void CDialogEx::SetLimitText(int nID, int nMax) {
    CEdit e;
    e.Attach(GetDlgItem(nID));
    e.SetLimitText(nMax);
}

int CDialogEx::GetCurSel(int nID) const {
    auto* p = qobject_cast<QComboBox*>(GetDlgItem(nID));
    if (!p) {
        return CB_ERR;
    }
    // Text typed into the edit part means no selection, even the text of an item.
    const int n = p->currentIndex();
    // The property covers typing, and the text comparison covers text put in by the program, which
    // sends no textEdited.
    if (p->property(s_pszTyped).toBool() || (n >= 0 && p->itemText(n) != p->currentText())) {
        return CB_ERR;
    }
    return n < 0 ? CB_ERR : n;
}

void CDialogEx::SetCurSel(int nID, int nIndex) {
    if (auto* p = qobject_cast<QComboBox*>(GetDlgItem(nID))) {
        p->setCurrentIndex(nIndex);
        // setCurrentIndex emits no activated signal, so the mark left by typing has to be cleared
        // here.
        p->setProperty(s_pszTyped, false);
    }
}

void CDialogEx::SetIPAddress(int nID, const BYTE ab[4]) {
    CIPAddressCtrl c;
    c.Attach(GetDlgItem(nID));
    c.SetAddress(ab[0], ab[1], ab[2], ab[3]);
}

// ab must have room for four bytes; ab[0] takes the first octet.
int CDialogEx::GetIPAddress(int nID, BYTE ab[4]) const {
    CIPAddressCtrl c;
    c.Attach(GetDlgItem(nID));
    return c.GetAddress(ab[0], ab[1], ab[2], ab[3]);
}

BOOL CDialogEx::SetPicture(int nID, int nBitmap) {
    CStatic s;
    s.Attach(GetDlgItem(nID));
    return s.SetBitmap(nBitmap);
}

int CDialogEx::GetPicture(int nID) const {
    CStatic s;
    s.Attach(GetDlgItem(nID));
    return s.GetBitmap();
}
