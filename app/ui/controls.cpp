/*
 * Supplies Windows-style controls on top of Qt, and the handles through which dialogs reach them.
 * The widgets hold the state: the address control in its four line edits, the wrapping button in a
 * stored caption from which the shown lines are worked out again when the caption or the size
 * changes. A handle keeps just a pointer, tests the widget's type when called and passes the work
 * on. Without a widget, or with a typed handle on an unsuited one, setters do nothing and getters
 * return an empty value.
 */
#include "controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <algorithm>

#include "morecontrols.h"
#include "resources.h"

CIPAddressWidget::CIPAddressWidget(QWidget* pParent) : QFrame(pParent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(2, 0, 2, 0);
    pLayout->setSpacing(0);
    // Fields are stored left to right, so index 0 is the first octet. They share the width equally
    // through stretch 1, while the dots keep their natural width.
    for (std::size_t i = 0; i < m_apField.size(); ++i) {
        if (i > 0) {
            auto* pDot = new QLabel(QStringLiteral("."), this);
            pLayout->addWidget(pDot);
        }
        auto* pField = new QLineEdit(this);
        pField->setFrame(false);
        pField->setAlignment(Qt::AlignCenter);
        pField->setMaxLength(3);
        pField->setValidator(new QIntValidator(0, 255, pField));
        pField->setObjectName(QStringLiteral("field%1").arg(i));
        pLayout->addWidget(pField, 1);
        m_apField[i] = pField;
    }
}

void CIPAddressWidget::SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3) {
    const BYTE ab[4] = {n0, n1, n2, n3};
    for (std::size_t i = 0; i < 4; ++i) {
        // The byte is promoted to int, so 10 is shown as the digits "10" and not as a character.
        m_apField[i]->setText(QString::number(ab[i]));
    }
}

int CIPAddressWidget::GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const {
    BYTE* ap[4] = {&n0, &n1, &n2, &n3};
    int nFilled = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const QString str = m_apField[i]->text().trimmed();
        bool bOk = false;
        const int n = str.toInt(&bOk);
        // Counts any text that is not blank, even if it is not a number and so reads as 0.
        if (!str.isEmpty()) {
            ++nFilled;
        }
        // The validator keeps fields in 0..255; clamp anyway so a stray value cannot wrap.
        *ap[i] = static_cast<BYTE>(bOk ? std::clamp(n, 0, 255) : 0);
    }
    return nFilled;
}

void CIPAddressWidget::ClearAddress() {
    for (auto* p : m_apField) {
        p->clear();
    }
}

// This first wrap uses the width the button has before it is laid out; resizeEvent repeats it for
// the real one.
CMultiLineButton::CMultiLineButton(const QString& strText, QWidget* pParent)
    : QPushButton(pParent), m_strCaption(strText) {
    Rewrap();
}

void CMultiLineButton::SetCaption(const QString& strText) {
    m_strCaption = strText;
    Rewrap();
}

// The line breaks depend on the width, so they are worked out again from the stored caption, not
// from the text shown.
void CMultiLineButton::resizeEvent(QResizeEvent* pEvent) {
    QPushButton::resizeEvent(pEvent);
    Rewrap();
}

void CMultiLineButton::Rewrap() {
    // Greedy word wrap at the button's inner width, as a multi-line button caption does.
    const QFontMetrics fm(font());
    // A button 60 wide leaves 52 for text. The lower limit of 1 keeps the width positive for a
    // button of 8 or less.
    const int nWidth = std::max(1, width() - 8);
    const QStringList words = m_strCaption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    QString strLine;
    for (const QString& w : words) {
        const QString strTry = strLine.isEmpty() ? w : strLine + QLatin1Char(' ') + w;
        // A word starts a new line only when the current line already holds something, so a word
        // wider than the button stands alone, uncut. If "Read device" fits but "Read device
        // settings" does not, the result is "Read device" above "settings".
        if (!strLine.isEmpty() && fm.horizontalAdvance(strTry) > nWidth) {
            lines << strLine;
            strLine = w;
        } else {
            strLine = strTry;
        }
    }
    if (!strLine.isEmpty()) {
        lines << strLine;
    }
    // A caption that fits is shown exactly as given; a wrapped one loses repeated spaces, because
    // the split skips empty parts.
    const QString strShown =
        fm.horizontalAdvance(m_strCaption) <= nWidth ? m_strCaption : lines.join(QLatin1Char('\n'));
    // setText asks for a new layout, which can resize the button and lead back here. Skipping an
    // unchanged text ends that cycle.
    if (text() != strShown) {
        setText(strShown);
    }
}

namespace {

// Answers one style hint itself and leaves the others to the underlying style, so the edit
// otherwise looks as usual.
class CPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        return QProxyStyle::styleHint(hint, pOption, pWidget, pReturn);
    }
};

}  // namespace

// The style is made on first use and never deleted, so an edit destroyed late in program exit does
// not point to a dead style.
void SetPasswordStyle(QLineEdit* pEdit) {
    // One style object for the whole program; widgets do not own their style.
    static CPasswordStyle* const s_pStyle = new CPasswordStyle;
    pEdit->setStyle(s_pStyle);
    // Only the display is masked: text() still returns the password itself.
    pEdit->setEchoMode(QLineEdit::Password);
}

// The result is the earlier state, TRUE for disabled. Without a widget it is FALSE, the same as
// for a control that was enabled.
BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (!m_pWnd) {
        return FALSE;
    }
    const BOOL bWasDisabled = m_pWnd->isEnabled() ? FALSE : TRUE;
    m_pWnd->setEnabled(bEnable != FALSE);
    return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_pWnd && m_pWnd->isEnabled() ? TRUE : FALSE;
}

// Derived types come before their bases: a CMultiLineButton caught by the QAbstractButton branch
// would show the text unwrapped and lose it at the next Rewrap.
void CWnd::SetWindowText(const std::wstring& str) {
    const QString q = QString::fromStdWString(str);
    if (auto* p = qobject_cast<QLineEdit*>(m_pWnd)) {
        p->setText(q);
        p->setCursorPosition(0);  // a long text shows its beginning, as an edit control does
    } else if (auto* p = qobject_cast<CMultiEditWidget*>(m_pWnd)) {
        p->SetText(q);
    } else if (auto* p = qobject_cast<CMultiLineButton*>(m_pWnd)) {
        p->SetCaption(q);
    } else if (auto* p = qobject_cast<QAbstractButton*>(m_pWnd)) {
        p->setText(q);
    } else if (auto* p = qobject_cast<QLabel*>(m_pWnd)) {
        p->setText(q);
    } else if (auto* p = qobject_cast<QGroupBox*>(m_pWnd)) {
        p->setTitle(q);
    } else if (auto* p = qobject_cast<QComboBox*>(m_pWnd)) {
        p->setEditText(q);
    } else if (m_pWnd) {
        m_pWnd->setWindowTitle(q);
    }
}

std::wstring CWnd::GetWindowText() const {
    QString q;
    if (auto* p = qobject_cast<QLineEdit*>(m_pWnd)) {
        q = p->text();
    } else if (auto* p = qobject_cast<CMultiEditWidget*>(m_pWnd)) {
        q = p->Text();
    } else if (auto* p = qobject_cast<CMultiLineButton*>(m_pWnd)) {
        // Taken from the stored caption, since text() may contain the added line breaks.
        q = p->Caption();
    } else if (auto* p = qobject_cast<QAbstractButton*>(m_pWnd)) {
        q = p->text();
    } else if (auto* p = qobject_cast<QLabel*>(m_pWnd)) {
        q = p->text();
    } else if (auto* p = qobject_cast<QGroupBox*>(m_pWnd)) {
        q = p->title();
    } else if (auto* p = qobject_cast<QComboBox*>(m_pWnd)) {
        q = p->currentText();
    } else if (auto* p = qobject_cast<CIPAddressWidget*>(m_pWnd)) {
        BYTE a, b, c, d;
        if (p->GetAddress(a, b, c, d) > 0) {
            q = QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
        }
    } else if (m_pWnd) {
        q = m_pWnd->windowTitle();
    }
    return q.toStdWString();
}

// A QLabel that was given text has lost its pixmap but keeps the "bitmap" number, so the shortcut
// for an unchanged picture needs both tests.
BOOL CStatic::SetBitmap(int nBitmap) {
    auto* p = qobject_cast<QLabel*>(m_pWnd);
    if (!p) {
        return FALSE;
    }
    // The search shows the same pictures again every pass: unchanged, nothing is repainted.
    if (p->property("bitmap").toInt() == nBitmap && !p->pixmap().isNull()) {
        return TRUE;
    }
    const QPixmap pm = LoadBitmapResource(nBitmap);
    if (pm.isNull()) {
        return FALSE;
    }
    p->setPixmap(pm);
    // Recorded only after a successful load, so GetBitmap keeps naming the picture last shown.
    p->setProperty("bitmap", nBitmap);
    return TRUE;
}

int CStatic::GetBitmap() const {
    return m_pWnd ? m_pWnd->property("bitmap").toInt() : 0;
}

// Has an effect on single-line edits only; a limit of 0 or less means 32767.
void CEdit::SetLimitText(int nMax) {
    if (auto* p = qobject_cast<QLineEdit*>(m_pWnd)) {
        p->setMaxLength(nMax > 0 ? nMax : 32767);
    }
}

void CButton::SetCheck(int nCheck) {
    if (auto* p = qobject_cast<QAbstractButton*>(m_pWnd)) {
        if (p->isCheckable()) {
            // An automatic radio button unchecks its siblings only when checked; clearing one
            // must not be refused by the exclusive group.
            const bool bExclusive = p->autoExclusive();
            p->setAutoExclusive(false);
            // Any value other than 0 checks the button, and GetCheck reads it back as 1.
            p->setChecked(nCheck != 0);
            p->setAutoExclusive(bExclusive);
        }
    }
}

int CButton::GetCheck() const {
    auto* p = qobject_cast<QAbstractButton*>(m_pWnd);
    return p && p->isChecked() ? 1 : 0;
}

void CIPAddressCtrl::SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3) {
    if (auto* p = qobject_cast<CIPAddressWidget*>(m_pWnd)) {
        p->SetAddress(n0, n1, n2, n3);
    }
}

int CIPAddressCtrl::GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const {
    if (auto* p = qobject_cast<CIPAddressWidget*>(m_pWnd)) {
        return p->GetAddress(n0, n1, n2, n3);
    }
    // Without an address widget the result equals that of a blank one: four zeros and a count of
    // 0.
    n0 = n1 = n2 = n3 = 0;
    return 0;
}
