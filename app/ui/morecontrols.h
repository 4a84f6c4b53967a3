// Controls of the firmware, Wi-Fi and test dialogs that the basic set lacks: the progress bar, the
// list box with tab stops, the multi-line edit box and a label that expands tabs; their widgets and
// the thin handles that dialogs bind to them.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <cstdint>
#include <string>

#include "controls.h"

constexpr int LB_ERR = -1;
// Notification code of a list box's selection change (WM_COMMAND).
constexpr UINT LBN_SELCHANGE = 1;

// Windows' default tab stops in list boxes and statics: every 32 dialog units.
constexpr int TABSTOP_DLU = 32;

// A label that draws tabs at fixed stops, as a static control does.
class CTabLabel : public QLabel {
    Q_OBJECT
public:
    CTabLabel(const QString& strText, int nTabPx, QWidget* pParent);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int m_nTabPx;
};

// A list box whose lines are drawn with tabs at fixed stops, so that tab-separated fields line up
// as columns.
class CListBoxWidget : public QListWidget {
    Q_OBJECT
public:
    CListBoxWidget(int nTabPx, QWidget* pParent);
    int TabStop() const { return m_nTabPx; }

private:
    int m_nTabPx;
};

// Progress bar with the Windows control's behaviour: positions outside the range are clamped and
// an empty range shows an empty bar (never Qt's busy animation). The range as set is kept.
class CProgressWidget : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressWidget(QWidget* pParent);
    void SetRange(int nLower, int nUpper);
    void SetPos(int nPos);
    int Lower() const { return m_nLower; }
    int Upper() const { return m_nUpper; }
    int Pos() const { return m_nPos; }

private:
    void Apply();
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};

// Multi-line edit box. Its window text uses "\r\n" line ends, as an edit control's does.
class CMultiEditWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CMultiEditWidget(QWidget* pParent);
    void SetText(const QString& str);  // "\r\n" or "\n" line ends
    QString Text() const;              // "\r\n" line ends
};

class CProgressCtrl : public CWnd {
public:
    // Both bounds as 16-bit halves of one value (PBM_SETRANGE): each is cut to its low 16 bits.
    void SetRange(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    void SetPos(int nPos);
    int GetPos() const;
};

class CListBox : public CWnd {
public:
    int AddString(const std::wstring& str);  // index of the new line, LB_ERR without a control
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;  // LB_ERR when nothing is selected
    void SetCurSel(int nIndex);
    std::wstring GetText(int nIndex) const;
    void SetItemData(int nIndex, std::intptr_t nData);
    std::intptr_t GetItemData(int nIndex) const;  // LB_ERR for a line that does not exist
};
