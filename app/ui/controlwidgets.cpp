#include "controlwidgets.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <algorithm>

CIPAddressWidget::CIPAddressWidget(QWidget* pParent) : QFrame(pParent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(2, 0, 2, 0);
    pLayout->setSpacing(0);
    for (std::size_t i = 0; i < m_apField.size(); ++i) {
        if (i > 0) {
            auto* pDot = new QLabel(QStringLiteral("."), this);
            pLayout->addWidget(pDot);
        }
        auto* pField = new QLineEdit(this);
        pField->setFrame(false);
        pField->setAlignment(Qt::AlignCenter);
        pField->setMaxLength(3);
        // Digits only; a value above 255 is clamped when the field is left, not refused.
        pField->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,3}")), pField));
        pField->setObjectName(QStringLiteral("field%1").arg(i));
        // Only the first field is a tab stop: Tab enters and leaves the control as a whole.
        pField->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        pField->installEventFilter(this);
        pLayout->addWidget(pField, 1);
        m_apField[i] = pField;
    }
    setFocusProxy(m_apField[0]);
}

int CIPAddressWidget::IndexOf(const QObject* pObj) const {
    for (std::size_t i = 0; i < m_apField.size(); ++i) {
        if (m_apField[i] == pObj) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// setFocus raises FocusIn, where eventFilter selects the whole text; the cursor case must
// therefore deselect afterwards. A cursor past the end is cut to the text length, so 3 means the
// end of any field: in "10" it gives position 2.
void CIPAddressWidget::MoveTo(int nIndex, int nCursor) {
    QLineEdit* p = Field(nIndex);
    p->setFocus(Qt::OtherFocusReason);
    if (nCursor < 0) {
        p->selectAll();
    } else {
        p->deselect();
        p->setCursorPosition(std::min(nCursor, static_cast<int>(p->text().size())));
    }
}

void CIPAddressWidget::Clamp(int nIndex) {
    QLineEdit* p = Field(nIndex);
    if (p->text().toInt() > 255) {
        p->setText(QStringLiteral("255"));
    }
}

// Returns true when the key is dealt with and must not reach the line edit. m_nDotSkip is read and
// then reset, so it covers just the next key press. Typing "192." in field 0 shows why: the 2
// moves the focus to field 1 and sets m_nDotSkip to 1, and the dot is then swallowed there.
// Without that, a field 1 already holding text would be passed over to field 2.
bool CIPAddressWidget::OnKey(int nIndex, const QKeyEvent& e) {
    QLineEdit* p = Field(nIndex);
    const bool bDotSkip = m_nDotSkip == nIndex;
    m_nDotSkip = -1;
    if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;  // copy, paste and the like stay the edit's own
    }
    const QString strText = e.text();
    const int nLen = static_cast<int>(p->text().size());
    const bool bAtStart = !p->hasSelectedText() && p->cursorPosition() == 0;
    const bool bAtEnd = !p->hasSelectedText() && p->cursorPosition() == nLen;
    if (strText == QStringLiteral(".") || strText == QStringLiteral(" ")) {
        if (!bDotSkip && nIndex < 3 && nLen > 0) {
            Clamp(nIndex);
            MoveTo(nIndex + 1, -1);
        }
        return true;
    }
    if (strText.size() == 1 && strText[0].isDigit()) {
        // insert replaces a selection first, so typing into a freshly entered field overwrites its
        // old number. The move waits for three digits with the cursor behind them; a digit added
        // in the middle leaves the focus where it is.
        p->insert(strText);
        if (p->text().size() == 3 && p->cursorPosition() == 3) {
            Clamp(nIndex);
            if (nIndex < 3) {
                MoveTo(nIndex + 1, -1);
                m_nDotSkip = nIndex + 1;
            }
        }
        return true;
    }
    switch (e.key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Left:
            if (bAtStart && nIndex > 0) {
                MoveTo(nIndex - 1, 3);
                return true;
            }
            return false;
        case Qt::Key_Right:
            if (bAtEnd && nIndex < 3) {
                MoveTo(nIndex + 1, 0);
                return true;
            }
            return false;
        default:
            // Other printable characters are not part of an address.
            return !strText.isEmpty() && strText[0].isPrint();
    }
}

bool CIPAddressWidget::eventFilter(QObject* pObj, QEvent* pEvent) {
    const int nIndex = IndexOf(pObj);
    if (nIndex < 0) {
        return QFrame::eventFilter(pObj, pEvent);
    }
    switch (pEvent->type()) {
        case QEvent::KeyPress: {
            const auto* pKey = static_cast<QKeyEvent*>(pEvent);
            if (pKey->key() == Qt::Key_Tab || pKey->key() == Qt::Key_Backtab) {
                m_nDotSkip = -1;
                return false;  // focusNextPrevChild
            }
            return OnKey(nIndex, *pKey);
        }
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(pEvent)->reason() == Qt::MouseFocusReason) {
                m_nClickSelect = nIndex;  // the press would place the cursor after we select
            } else {
                Field(nIndex)->selectAll();
            }
            break;
        case QEvent::FocusOut:
            // Covers numbers that OnKey did not complete, such as a pasted 999.
            Clamp(nIndex);
            break;
        case QEvent::MouseButtonRelease:
            // Only the release that ends the entering click selects; later clicks in the same
            // field place the cursor as usual.
            if (m_nClickSelect == nIndex) {
                m_nClickSelect = -1;
                Field(nIndex)->selectAll();
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(pObj, pEvent);
}

// The base class searches from the widget that has the focus. Starting from a later field,
// Shift+Tab would stop at the first field of this same control instead of leaving it, so the focus
// goes there first.
bool CIPAddressWidget::focusNextPrevChild(bool bNext) {
    // Tab and Shift+Tab leave the control from its first field, the one tab stop it has.
    for (std::size_t i = 1; i < m_apField.size(); ++i) {
        if (m_apField[i]->hasFocus()) {
            m_apField[0]->setFocus(Qt::OtherFocusReason);
        }
    }
    return QFrame::focusNextPrevChild(bNext);
}

void CIPAddressWidget::SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3) {
    const BYTE ab[4] = {n0, n1, n2, n3};
    for (std::size_t i = 0; i < 4; ++i) {
        m_apField[i]->setText(QString::number(ab[i]));
    }
}

// All four outputs are written whatever the fields hold. With "10", "", "0" and a pasted "300" the
// bytes are 10, 0, 0, 255 and the result is 3, so only a result of 4 means a complete address.
int CIPAddressWidget::GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const {
    BYTE* ap[4] = {&n0, &n1, &n2, &n3};
    int nFilled = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const QString str = m_apField[i]->text().trimmed();
        bool bOk = false;
        const int n = str.toInt(&bOk);
        if (!str.isEmpty()) {
            ++nFilled;
        }
        // A field not yet left may still hold more than 255: it reads as the clamped value.
        *ap[i] = static_cast<BYTE>(bOk ? std::clamp(n, 0, 255) : 0);
    }
    return nFilled;
}

void CIPAddressWidget::NameFields(const QString& strName) {
    const QString strControl = strName.isEmpty() ? QStringLiteral("IP address") : strName;
    for (std::size_t i = 0; i < m_apField.size(); ++i) {
        m_apField[i]->setAccessibleName(strControl + QStringLiteral(", octet %1").arg(i + 1));
    }
}

void CIPAddressWidget::ClearAddress() {
    for (auto* p : m_apField) {
        p->clear();
    }
}

CMultiLineButton::CMultiLineButton(const QString& strText, QWidget* pParent)
    : QPushButton(pParent), m_strCaption(strText) {
    // A screen reader reads the caption, not the lines it is wrapped onto.
    setAccessibleName(m_strCaption.simplified());
    Rewrap();
}

void CMultiLineButton::SetCaption(const QString& strText) {
    m_strCaption = strText;
    setAccessibleName(m_strCaption.simplified());
    Rewrap();
}

void CMultiLineButton::resizeEvent(QResizeEvent* pEvent) {
    QPushButton::resizeEvent(pEvent);
    Rewrap();
}

// With 6 pixels a character and nWidth 60, "Read all settings" gives "Read all" (48) and
// "settings", since the whole would take 102. A single word wider than nWidth keeps a line of its
// own uncut. Runs of spaces shrink to one, and an empty paragraph gives an empty line.
QStringList CMultiLineButton::WrapLines(const QString& strCaption, const QFontMetrics& fm,
                                        int nWidth) {
    // Greedy word wrap of each line the caption gives, as a multi-line button caption does.
    QStringList lines;
    for (const QString& strPara : strCaption.split(QLatin1Char('\n'))) {
        QString strLine;
        for (const QString& w : strPara.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString strTry = strLine.isEmpty() ? w : strLine + QLatin1Char(' ') + w;
            if (!strLine.isEmpty() && fm.horizontalAdvance(strTry) > nWidth) {
                lines << strLine;
                strLine = w;
            } else {
                strLine = strTry;
            }
        }
        lines << strLine;
    }
    return lines;
}

int CMultiLineButton::TextWidth(int nButtonWidth) {
    return std::max(1, nButtonWidth - 8);
}

// Works from m_strCaption and not from text(), so line breaks put in for a narrow width vanish
// when the button grows. A caption that fits on one line is shown untouched, double spaces
// included.
void CMultiLineButton::Rewrap() {
    const QFontMetrics fm(font());
    const int nWidth = TextWidth(width());
    const QString strShown =
        !m_strCaption.contains(QLatin1Char('\n')) && fm.horizontalAdvance(m_strCaption) <= nWidth
            ? m_strCaption
            : WrapLines(m_strCaption, fm, nWidth).join(QLatin1Char('\n'));
    if (text() != strShown) {
        setText(strShown);
    }
}

namespace {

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

void SetPasswordStyle(QLineEdit* pEdit) {
    // One style object for the whole program; widgets do not own their style.
    static CPasswordStyle* const s_pStyle = new CPasswordStyle;
    pEdit->setStyle(s_pStyle);
    pEdit->setEchoMode(QLineEdit::Password);
}

namespace {

// Qt 6.4's raster engine splits a fill of about 60 rows or more among helper threads; bands of
// fewer device rows are filled on the calling thread.
constexpr int BAND_DEVICE_ROWS = 48;

class CGroupBoxStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* pOption, QPainter* pPainter,
                       const QWidget* pWidget) const override {
        if (pe != PE_FrameGroupBox || !pOption || !pPainter->device()) {
            QProxyStyle::drawPrimitive(pe, pOption, pPainter, pWidget);
            return;
        }
        // The same drawing through horizontal clip bands: each fragment is placed by the whole
        // frame, so the bands join without a seam.
        const int nBand = std::max(
            1, static_cast<int>(BAND_DEVICE_ROWS / pPainter->device()->devicePixelRatioF()));
        const QRect rc = pOption->rect;
        for (int y = rc.top(); y <= rc.bottom(); y += nBand) {
            pPainter->save();
            pPainter->setClipRect(QRect(rc.left(), y, rc.width(), nBand), Qt::IntersectClip);
            QProxyStyle::drawPrimitive(pe, pOption, pPainter, pWidget);
            pPainter->restore();
        }
    }
};

}  // namespace

void SetGroupBoxStyle(QWidget* pGroupBox) {
    static CGroupBoxStyle* const s_pStyle = new CGroupBoxStyle;
    pGroupBox->setStyle(s_pStyle);
}

namespace {

// Stops repeat every nTabPx pixels from the left edge: at 50, text ending at 12 continues at 50,
// and text ending at 63 continues at 100. The lower bound of 1 keeps the distance positive.
QTextOption TabOption(int nTabPx, Qt::Alignment align) {
    QTextOption opt(align);
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setTabStopDistance(std::max(1, nTabPx));
    return opt;
}

// Draws the item's frame and selection as the style does, then its text with the tab stops.
class CTabDelegate : public QStyledItemDelegate {
public:
    CTabDelegate(int nTabPx, QObject* pParent) : QStyledItemDelegate(pParent), m_nTabPx(nTabPx) {}

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString strText = opt.text;
        // The style must draw the background and selection without the text; otherwise the text
        // would appear twice, once without the tab stops.
        opt.text.clear();
        const QWidget* pWidget = opt.widget;
        QStyle* pStyle = pWidget ? pWidget->style() : nullptr;
        if (pStyle) {
            pStyle->drawControl(QStyle::CE_ItemViewItem, &opt, pPainter, pWidget);
        }
        pPainter->save();
        const bool bSelected = opt.state & QStyle::State_Selected;
        pPainter->setPen(opt.palette.color(
            opt.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled,
            bSelected ? QPalette::HighlightedText : QPalette::Text));
        pPainter->setFont(opt.font);
        const QRectF rc = QRectF(opt.rect).adjusted(2, 0, -2, 0);
        pPainter->setClipRect(opt.rect);
        pPainter->drawText(rc, strText, TabOption(m_nTabPx, Qt::AlignLeft | Qt::AlignVCenter));
        pPainter->restore();
    }

private:
    int m_nTabPx;
};

}  // namespace

CTabLabel::CTabLabel(const QString& strText, int nTabPx, QWidget* pParent)
    : QLabel(strText, pParent), m_nTabPx(nTabPx) {}

// Replaces QLabel's painting, so setAlignment has no effect here: the text is drawn from the top
// left.
void CTabLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRectF(contentsRect()), text(),
                     TabOption(m_nTabPx, Qt::AlignLeft | Qt::AlignTop));
}

CListBoxWidget::CListBoxWidget(int nTabPx, QWidget* pParent)
    : QListWidget(pParent), m_nTabPx(nTabPx) {
    // The view does not take ownership of a delegate; the parent given here deletes it.
    setItemDelegate(new CTabDelegate(nTabPx, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSortingEnabled(false);
    setUniformItemSizes(true);
}

CProgressWidget::CProgressWidget(QWidget* pParent) : QProgressBar(pParent) {
    setTextVisible(false);
    Apply();
}

void CProgressWidget::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
    Apply();
}

void CProgressWidget::SetPos(int nPos) {
    m_nPos = nPos;
    Apply();
}

// setRange must come before setValue, because QProgressBar ignores a value outside its current
// range. m_nPos stays unclamped: with 0 to 100 and position 150 the bar shows 100, and after
// SetRange(0, 200) it shows 150.
void CProgressWidget::Apply() {
    // A reversed range counts as empty too; returning here also keeps std::clamp from getting a
    // lower bound above the upper one.
    if (m_nUpper <= m_nLower) {
        // Qt shows a busy animation for an empty range; the Windows bar is simply empty.
        setRange(0, 1);
        setValue(0);
        return;
    }
    setRange(m_nLower, m_nUpper);
    setValue(std::clamp(m_nPos, m_nLower, m_nUpper));
}

CMultiEditWidget::CMultiEditWidget(QWidget* pParent) : QPlainTextEdit(pParent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CMultiEditWidget::SetText(const QString& str) {
    QString s = str;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(s);
    // An edit control shows a new text from its beginning.
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

// Text set with "\n" alone comes back with "\r\n", so the result can be longer than what SetText
// was given.
QString CMultiEditWidget::Text() const {
    QString s = toPlainText();
    s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return s;
}
