/*
 * Gives Qt widgets the behaviour of Windows list boxes, progress bars, edit boxes and tabbed
 * labels, and implements the thin handles that dialogs use to reach them. A handle method casts
 * m_pWnd to the widget class it needs; when that is null or of another class, setters do nothing
 * and getters return a fallback. The label and the list box share one text option, so their tabs
 * are laid out alike. The progress bar keeps the range and position as given and derives Qt's
 * values from them after each change.
 */
#include "morecontrols.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <algorithm>

namespace {

// The stop distance is in pixels and kept at 1 or more. Without wrapping, a long line runs on to
// the clip edge instead of starting a second row.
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
        // The text is taken out before the style draws the item; otherwise it would appear twice,
        // once without the tab stops.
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
        // Tab stops count from this inset edge: with stops every 40 pixels, the field after a
        // short first one starts 42 pixels into the item.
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

void CTabLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRectF(contentsRect()), text(),
                     TabOption(m_nTabPx, Qt::AlignLeft | Qt::AlignTop));
}

CListBoxWidget::CListBoxWidget(int nTabPx, QWidget* pParent)
    : QListWidget(pParent), m_nTabPx(nTabPx) {
    // The view does not take ownership of a delegate, so the list is made its parent.
    setItemDelegate(new CTabDelegate(nTabPx, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines stay in the order they were added, which AddString relies on when it returns the last
    // index.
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

// The position is stored unclamped: 150 in a range of 0 to 100 shows as 100, but shows as 150 once
// the range grows to 200.
void CProgressWidget::SetPos(int nPos) {
    m_nPos = nPos;
    Apply();
}

void CProgressWidget::Apply() {
    // A reversed range is treated as empty too.
    if (m_nUpper <= m_nLower) {
        // Qt shows a busy animation for an empty range; the Windows bar is simply empty.
        setRange(0, 1);
        setValue(0);
        return;
    }
    // The range goes first, because QProgressBar ignores a value outside its current range.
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

QString CMultiEditWidget::Text() const {
    QString s = toPlainText();
    // Qt returns "\n" between lines, so text that was set with plain "\n" also reads back with
    // "\r\n".
    s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return s;
}

void CProgressCtrl::SetRange(int nLower, int nUpper) {
    if (auto* p = qobject_cast<CProgressWidget*>(m_pWnd)) {
        // The mask changes values outside 0 to 65535: 70000 becomes 4464 and -1 becomes 65535.
        p->SetRange(nLower & 0xFFFF, nUpper & 0xFFFF);
    }
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    auto* p = qobject_cast<CProgressWidget*>(m_pWnd);
    nLower = p ? p->Lower() : 0;
    nUpper = p ? p->Upper() : 0;
}

void CProgressCtrl::SetPos(int nPos) {
    if (auto* p = qobject_cast<CProgressWidget*>(m_pWnd)) {
        p->SetPos(nPos);
    }
}

int CProgressCtrl::GetPos() const {
    auto* p = qobject_cast<CProgressWidget*>(m_pWnd);
    // The inner max keeps the bounds in order, as std::clamp requires. For a range of 50 to 10
    // both bounds are 50, and so is the result.
    return p ? std::clamp(p->Pos(), p->Lower(), std::max(p->Lower(), p->Upper())) : 0;
}

int CListBox::AddString(const std::wstring& str) {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (!p) {
        return LB_ERR;
    }
    // Slots connected to the list are not called for changes made here. The model's own signals
    // still pass, so the view is updated.
    const QSignalBlocker block(p);
    p->addItem(QString::fromStdWString(str));
    return p->count() - 1;
}

void CListBox::ResetContent() {
    if (auto* p = qobject_cast<QListWidget*>(m_pWnd)) {
        const QSignalBlocker block(p);
        p->clear();
    }
}

int CListBox::GetCount() const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    return p ? p->count() : 0;
}

int CListBox::GetCurSel() const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (!p) {
        return LB_ERR;
    }
    // The selection is asked rather than the current row, since a row can be current without being
    // selected.
    const QList<QListWidgetItem*> sel = p->selectedItems();
    return sel.isEmpty() ? LB_ERR : p->row(sel.front());
}

void CListBox::SetCurSel(int nIndex) {
    if (auto* p = qobject_cast<QListWidget*>(m_pWnd)) {
        const QSignalBlocker block(p);
        // An index outside the list, such as -1, removes both the selection and the current row.
        if (nIndex < 0 || nIndex >= p->count()) {
            p->clearSelection();
            p->setCurrentRow(-1);
        } else {
            p->setCurrentRow(nIndex);
        }
    }
}

std::wstring CListBox::GetText(int nIndex) const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    // QListWidget::item returns null for an index out of range, which gives an empty string here.
    QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr;
    return pItem ? pItem->text().toStdWString() : std::wstring();
}

void CListBox::SetItemData(int nIndex, std::intptr_t nData) {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr) {
        // Stored as a 64-bit integer, wide enough for a pointer cast to intptr_t.
        pItem->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(nData));
    }
}

std::intptr_t CListBox::GetItemData(int nIndex) const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr;
    if (!pItem) {
        return LB_ERR;
    }
    // A line whose data was never set reads as 0, because an empty QVariant converts to 0.
    return static_cast<std::intptr_t>(pItem->data(Qt::UserRole).toLongLong());
}
