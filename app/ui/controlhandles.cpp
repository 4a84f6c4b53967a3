#include "controlhandles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

#include "accessiblenames.h"
#include "controlwidgets.h"
#include "pictures.h"

// Returns the state before the call, TRUE when the control was disabled. Qt's isEnabled also
// counts disabled parents, so a control inside a disabled group reports TRUE here.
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

// The order of the casts matters: CMultiLineButton is also a QAbstractButton and must be tested
// first. Plain setText on it would leave its stored caption old, and the next resize would bring
// the old text back.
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
        // Qt ignores this on a combo box that is not editable.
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
        // The caption as it was set, without the line breaks put in for display.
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
    p->setProperty("bitmap", nBitmap);
    NamePicture(p);
    return TRUE;
}

int CStatic::GetBitmap() const {
    return m_pWnd ? m_pWnd->property("bitmap").toInt() : 0;
}

void CEdit::SetLimitText(int nMax) {
    if (auto* p = qobject_cast<QLineEdit*>(m_pWnd)) {
        // Zero or a negative limit restores 32767, the default of QLineEdit.
        p->setMaxLength(nMax > 0 ? nMax : 32767);
    }
}

void CButton::SetCheck(int nCheck) {
    if (auto* p = qobject_cast<QAbstractButton*>(m_pWnd)) {
        if (p->isCheckable()) {
            // An automatic radio button unchecks its siblings only when checked; clearing one
            // must not be refused by the exclusive group.
            const bool bExclusive = p->autoExclusive();
            // With exclusivity off, checking a button outside a QButtonGroup does not clear its
            // siblings either; the caller has to clear them.
            p->setAutoExclusive(false);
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
    // The outputs are set even without a control, so a caller that ignores the result still reads
    // defined values.
    n0 = n1 = n2 = n3 = 0;
    return 0;
}

void CProgressCtrl::SetRange(int nLower, int nUpper) {
    if (auto* p = qobject_cast<CProgressWidget*>(m_pWnd)) {
        // A bound of 100000 becomes 34464 (100000 - 65536), so larger totals must be scaled by the
        // caller.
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
    // std::clamp needs its low bound not above its high one. The inner max ensures this for a
    // reversed range: with 100 to 0 the result is 100.
    return p ? std::clamp(p->Pos(), p->Lower(), std::max(p->Lower(), p->Upper())) : 0;
}

int CListBox::AddString(const std::wstring& str) {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (!p) {
        return LB_ERR;
    }
    // Signals are blocked so that changes made by the program are not reported as a selection by
    // the user.
    const QSignalBlocker block(p);
    p->addItem(QString::fromStdWString(str));
    // The last index is right because addItem appends; it would not hold for a list with sorting
    // switched on.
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

// Goes by the selection and not by the current row, since a Qt list can have a current row with
// nothing selected.
int CListBox::GetCurSel() const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (!p) {
        return LB_ERR;
    }
    const QList<QListWidgetItem*> sel = p->selectedItems();
    return sel.isEmpty() ? LB_ERR : p->row(sel.front());
}

void CListBox::SetCurSel(int nIndex) {
    if (auto* p = qobject_cast<QListWidget*>(m_pWnd)) {
        const QSignalBlocker block(p);
        // An index outside the list removes the selection, and the current row with it.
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
    // QListWidget::item gives null for an index outside the list, which ends as an empty string.
    QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr;
    return pItem ? pItem->text().toStdWString() : std::wstring();
}

void CListBox::SetItemData(int nIndex, std::intptr_t nData) {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    if (QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr) {
        // Kept as a 64-bit integer, so a pointer-sized value fits.
        pItem->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(nData));
    }
}

// A line whose data was never set reads as 0. A stored -1 cannot be told from LB_ERR.
std::intptr_t CListBox::GetItemData(int nIndex) const {
    auto* p = qobject_cast<QListWidget*>(m_pWnd);
    QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr;
    if (!pItem) {
        return LB_ERR;
    }
    return static_cast<std::intptr_t>(pItem->data(Qt::UserRole).toLongLong());
}
