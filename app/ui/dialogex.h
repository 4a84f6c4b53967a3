// CDialogEx: a modal dialog built from a template, with control access by ID, message maps for
// commands and posted messages, OnInitDialog / OnOK / OnCancel and EndDialog.
#pragma once

#include <QDialog>
#include <map>
#include <string>
#include <vector>

#include "dlgtemplate.h"
#include "platform/win32.h"
#include "platform/window.h"

class QComboBox;
class CDialogEx;

using INT_PTR = std::intptr_t;

constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;

// Notification codes of WM_COMMAND entries.
enum NOTIFY_CODE : UINT {
    BN_CLICKED = 0,
    EN_UPDATE = 0x0400,
    CBN_SELCHANGE = 1,
};

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int CB_ERR = -1;

using AFX_PMSG = void (CDialogEx::*)();
using AFX_PMSGW = LRESULT (CDialogEx::*)(WPARAM, LPARAM);
using AFX_PMSGSYS = void (CDialogEx::*)(UINT, LPARAM);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND, WM_SYSCOMMAND or a posted message; 0 ends the map
    UINT nCode;     // WM_COMMAND: notification code
    int nID;        // WM_COMMAND: control ID
    AFX_PMSG pfn;
    AFX_PMSGW pfnMessage;
    AFX_PMSGSYS pfnSysCommand;
};

#define DECLARE_MESSAGE_MAP() \
protected:                    \
    const AFX_MSGMAP_ENTRY* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass)                           \
    const AFX_MSGMAP_ENTRY* theClass::GetMessageMap() const { \
        using ThisClass = theClass;                           \
        static const AFX_MSGMAP_ENTRY s_aEntries[] = {
#define END_MESSAGE_MAP()                  \
    { 0, 0, 0, nullptr, nullptr, nullptr } \
    }                                      \
    ;                                      \
    return s_aEntries;                     \
    }

#define ON_COMMAND_CODE(code, id, fn) \
    {WM_COMMAND, code, id, static_cast<AFX_PMSG>(&ThisClass::fn), nullptr, nullptr},
#define ON_BN_CLICKED(id, fn) ON_COMMAND_CODE(BN_CLICKED, id, fn)
#define ON_EN_UPDATE(id, fn) ON_COMMAND_CODE(EN_UPDATE, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_COMMAND_CODE(CBN_SELCHANGE, id, fn)
#define ON_MESSAGE(msg, fn) {msg, 0, 0, nullptr, static_cast<AFX_PMSGW>(&ThisClass::fn), nullptr},
#define ON_WM_SYSCOMMAND(fn) \
    {WM_SYSCOMMAND, 0, 0, nullptr, nullptr, static_cast<AFX_PMSGSYS>(&ThisClass::fn)},

class CWnd;

class CDialogEx : public QDialog {
    Q_OBJECT
public:
    explicit CDialogEx(const DLGTEMPLATE& tmpl, QWidget* pParent = nullptr);
    ~CDialogEx() override;

    // Builds the controls afresh, runs OnInitDialog and the modal loop; IDOK, IDCANCEL or the
    // value given to EndDialog.
    virtual INT_PTR DoModal();
    // Builds the controls afresh and runs OnInitDialog, without a modal loop (the window is shown
    // modeless). FALSE if already shown.
    BOOL Create();
    void EndDialog(int nResult);

    // The handle that workers post messages to; valid for the dialog's whole life.
    HWND GetSafeHwnd() const { return m_hWnd; }
    const DLGTEMPLATE& GetTemplate() const { return m_template; }

    // Control access by ID. Unknown IDs are harmless: null, empty text, FALSE.
    QWidget* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, const std::wstring& str);
    std::wstring GetDlgItemText(int nID) const;
    // At most nMax characters of the control's text (the rest is cut off).
    std::wstring GetDlgItemText(int nID, int nMax) const;
    void SetDlgItemInt(int nID, int nValue, BOOL bSigned = TRUE);
    // Leading blanks, an optional sign (bSigned), decimal digits up to the first other character.
    // 0 and *pTrans FALSE when there are no digits or the value does not fit.
    int GetDlgItemInt(int nID, BOOL* pTrans = nullptr, BOOL bSigned = TRUE) const;
    BOOL EnableWindow(int nID, BOOL bEnable);
    BOOL IsWindowEnabled(int nID) const;
    BOOL ShowWindow(int nID, int nCmdShow);
    BOOL IsWindowVisible(int nID) const;
    void CheckDlgButton(int nID, int nCheck);
    int IsDlgButtonChecked(int nID) const;
    void SetLimitText(int nID, int nMax);
    // Combo boxes.
    int GetCurSel(int nID) const;
    void SetCurSel(int nID, int nIndex);
    // IP address controls.
    void SetIPAddress(int nID, const BYTE ab[4]);
    int GetIPAddress(int nID, BYTE ab[4]) const;
    // Picture controls: the bitmap resource shown (0 for none).
    BOOL SetPicture(int nID, int nBitmap);
    int GetPicture(int nID) const;

    // Dialog-unit conversion with the dialog font's metrics.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;
    int BaseUnitX() const { return EnsureBaseUnits().width(); }
    int BaseUnitY() const { return EnsureBaseUnits().height(); }

    // Runs the message-map handler of a posted message (also used by tests to inject one).
    LRESULT DispatchMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual const AFX_MSGMAP_ENTRY* GetMessageMap() const;
    void DDX_Control(int nID, CWnd& rControl);

    bool event(QEvent* pEvent) override;
    void setVisible(bool bVisible) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void reject() override;

private:
    // Measured when first needed: a dialog that is never opened never measures its font.
    QSize EnsureBaseUnits() const;
    void ApplyTemplateSize();
    void BuildControls();
    QWidget* CreateControl(const DLGITEM& item);
    void ConnectControl(const DLGITEM& item, QWidget* pWnd);
    void OnCommand(int nID, UINT nCode);
    static void PostReceiver(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam);

    const DLGTEMPLATE& m_template;
    HWND m_hWnd = nullptr;
    mutable int m_nBaseX = 0;
    mutable int m_nBaseY = 0;
    bool m_bSized = false;
    bool m_bEnding = false;
    int m_nResult = IDCANCEL;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_created;
};

// Event type for posted window messages.
int PostedMessageEventType();
