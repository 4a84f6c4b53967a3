// The control handles that dialogs bind to control IDs by DDX_Control (CEdit, CStatic, CButton,
// CIPAddressCtrl, CProgressCtrl, CListBox): non-owning, each reads and sets its widget as the
// Windows control does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

class QWidget;

constexpr int LB_ERR = -1;
// Notification code of a list box's selection change (WM_COMMAND).
constexpr UINT LBN_SELCHANGE = 1;

class CWnd {
public:
    virtual ~CWnd() = default;
    void Attach(QWidget* pWnd) { m_pWnd = pWnd; }
    QWidget* GetSafeWnd() const { return m_pWnd; }
    BOOL EnableWindow(BOOL bEnable);
    BOOL IsWindowEnabled() const;
    void SetWindowText(const std::wstring& str);
    std::wstring GetWindowText() const;

protected:
    QWidget* m_pWnd = nullptr;
};

class CStatic : public CWnd {
public:
    // Shows picture resource nBitmap; FALSE (picture unchanged) when it cannot be loaded.
    BOOL SetBitmap(int nBitmap);
    int GetBitmap() const;
};

class CEdit : public CWnd {
public:
    void SetLimitText(int nMax);
};

class CButton : public CWnd {
public:
    void SetCheck(int nCheck);
    int GetCheck() const;
};

class CIPAddressCtrl : public CWnd {
public:
    void SetAddress(BYTE n0, BYTE n1, BYTE n2, BYTE n3);
    int GetAddress(BYTE& n0, BYTE& n1, BYTE& n2, BYTE& n3) const;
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
