/*
 * Runs the bench steps straight from the button handlers, on the window thread. Handlers add text
 * to m_strLog, and ShowLog copies it to the log box and repaints at once, since no events are
 * handled while a step blocks. Device commands go through m_pCmd; when it is null, the step logs
 * ERROR as a failed command does. The TCP connection in m_tcp is separate: OnOpenTcp opens it,
 * OnTest talks over it, and OnFinish closes it.
 */
#include "testdlg.h"

#include <QThread>
#include <cstdint>
#include <cstring>

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "device/tcpclient.h"
#include "device/testsettings.h"
#include "device/tvanecmd.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "setsndlg.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_TEST_SETWIFI, CTL_BUTTON, L"Set WIFI", 29, 21, 50, 14, CTLS_NONE, 0},
    {IDC_TEST_SETLAN, CTL_BUTTON, L"Set LAN", 86, 20, 50, 14, CTLS_NONE, 0},
    {IDC_TEST_OPENTCP, CTL_BUTTON, L"OPEN TCP", 183, 20, 50, 14, CTLS_NONE, 0},
    {IDC_TEST_TEST, CTL_BUTTON, L"TEST", 245, 20, 50, 14, CTLS_NONE, 0},
    {IDC_TEST_FINISH, CTL_BUTTON, L"FINISH\n(Set default config)", 216, 52, 77, 34, CTLS_MULTILINE,
     0},
    {IDC_TEST_SETSN, CTL_BUTTON, L"SET SN", 27, 63, 50, 14, CTLS_NONE, 0},
    {IDC_TEST_SN, CTL_EDIT, L"", 87, 64, 94, 14, CTLS_AUTOHSCROLL, 0, L"Serial number"},
    {IDC_TEST_LOG, CTL_MULTIEDIT, L"", 7, 92, 301, 143, CTLS_NONE, 0, L"Log"},
    {IDOK, CTL_DEFBUTTON, L"OK", 258, 251, 50, 14, CTLS_NONE, 0},
};

// The station's settings, or the reason they cannot be used (never holding the passphrase).
bool LoadSettings(TEST_SETTINGS& s, std::wstring& strError) {
    // On false, strError holds the text for the log and s must not be used. On true, strError is
    // left as it was.
    std::string strWhy;
    if (ReadTestSettings(s, &strWhy) != TEST_SETTINGS_OK) {
        strError = plat::Utf8ToWide(strWhy);
        return false;
    }
    return true;
}

}  // namespace

const DLGTEMPLATE g_dlgTest = {
    IDD_TEST, L"TEST", 315, 272, L"MS Shell Dlg", 8, DLGS_NONE, s_aItems, std::size(s_aItems)};

BEGIN_MESSAGE_MAP(CTestDlg)
ON_BN_CLICKED(IDC_TEST_SETWIFI, OnSetWifi)
ON_BN_CLICKED(IDC_TEST_SETLAN, OnSetLan)
ON_BN_CLICKED(IDC_TEST_OPENTCP, OnOpenTcp)
ON_BN_CLICKED(IDC_TEST_TEST, OnTest)
ON_BN_CLICKED(IDC_TEST_FINISH, OnFinish)
ON_BN_CLICKED(IDC_TEST_SETSN, OnSetSN)
END_MESSAGE_MAP()

CTestDlg::CTestDlg(QWidget* pParent) : CDialogEx(g_dlgTest, pParent) {}

void CTestDlg::DoDataExchange() {
    DDX_Control(IDC_TEST_SN, m_editSN);
    DDX_Control(IDC_TEST_LOG, m_editLog);
}

BOOL CTestDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_strLog.clear();
    ShowLog();
    return TRUE;
}

// m_strLog is the master copy: the box is rewritten in full, so text typed into it is lost at the
// next step.
void CTestDlg::ShowLog() {
    m_editLog.SetWindowText(m_strLog);
    // The steps block the window thread: draw the log now, not after the step.
    if (QWidget* p = m_editLog.GetSafeWnd()) {
        p->repaint();
    }
}

// Ends the line that the step began, as in "Set SN OK". It does not redraw, so callers follow it
// with ShowLog.
void CTestDlg::AppendResult(int nResult) {
    Append(nResult == CR_OK ? L"OK\r\n" : L"ERROR\r\n");
}

// Settings and passphrase are checked before g_config is touched, so an early return leaves
// configuration and device alone. After that WriteConfig and Apply run in this order, each with
// its own result in the log; Apply is sent whatever WriteConfig returned.
void CTestDlg::SetNetwork(bool bWifi) {
    Append(bWifi ? L"Set Wifi " : L"Set LAN ");
    TEST_SETTINGS s;
    std::wstring strError;
    if (!LoadSettings(s, strError)) {
        Append(L"ERROR: " + strError + L"\r\n");
        ShowLog();
        return;
    }
    if (bWifi && !s.bPassphrase) {
        // Nothing is written: the device would join the test network with no passphrase.
        Append(L"ERROR: " + plat::Utf8ToWide(TestPassphraseMissingText()) + L"\r\n");
        ShowLog();
        return;
    }
    SetTestNetwork(g_config, s, bWifi);
    // Drawn here so that the operator sees the step's name while WriteConfig blocks.
    ShowLog();
    AppendResult(m_pCmd ? m_pCmd->WriteConfig(g_config) : CR_FAILED);
    Append(L"Apply settings ");
    ShowLog();
    AppendResult(m_pCmd ? m_pCmd->Apply() : CR_FAILED);
    ShowLog();
}

void CTestDlg::OnSetWifi() {
    SetNetwork(true);
}

void CTestDlg::OnSetLan() {
    SetNetwork(false);
}

void CTestDlg::OnSetSN() {
    // Needs no initial value: the conversion fills all 7 bytes. "AB12" gives four characters and
    // three zero bytes.
    unsigned char sn[CMD_SN_LEN];
    SerialNumberFromText(GetDlgItemText(IDC_TEST_SN), sn);
    Append(L"Set SN ");
    ShowLog();
    AppendResult(m_pCmd ? m_pCmd->WriteSerialNumber(sn) : CR_FAILED);
    ShowLog();
}

void CTestDlg::CloseTcp() {
    // The client pointer is null as long as no connection has been made.
    if (m_tcp.m_pClient) {
        m_tcp.m_pClient->CloseConnection();
    }
}

void CTestDlg::OnOpenTcp() {
    // An earlier connection is closed first, so it is gone even when the settings turn out to be
    // unusable.
    CloseTcp();
    TEST_SETTINGS s;
    std::wstring strError;
    if (!LoadSettings(s, strError)) {
        Append(L"Open TCP Connection ERROR: " + strError + L"\r\n");
    } else if (m_tcp.Open(s.strHost.c_str(), s.nPort) == PHL_OK) {
        Append(L"Open TCP Connection OK\r\n");
    } else {
        Append(L"Open TCP Connection ERROR\r\n");
    }
    ShowLog();
}

void CTestDlg::OnTest() {
    // The length leaves out the terminating zero, so the text is sent without it.
    unsigned char abText[std::char_traits<char>::length(TEST_TEXT)];
    std::memcpy(abText, TEST_TEXT, sizeof(abText));
    m_tcp.PutBuffer(abText, static_cast<int>(sizeof(abText)), 0);
    QThread::msleep(TEST_RESPONSE_WAIT_MS);
    char szResponse[TEST_RESPONSE_MAX + 1] = {};
    int n = 0;
    unsigned char c = 0;
    // Ends at the first byte that does not arrive in time, or when the buffer is full. The array
    // has one element more than the limit, which leaves room for the final zero. Without a reply
    // the log shows "RESPONSE: " and nothing after it.
    while (n < TEST_RESPONSE_MAX && m_tcp.GetByte(&c, TEST_BYTE_TIMEOUT_MS) == PHL_OK) {
        szResponse[n++] = static_cast<char>(c);
    }
    szResponse[n] = '\0';
    Append(L"RESPONSE: " + plat::Cp1252ToWide(szResponse) + L"\r\n");
    ShowLog();
}

void CTestDlg::OnFinish() {
    // The test connection is closed before the device gets its default network settings back.
    CloseTcp();
    Append(L"Set Default Config \r\n");
    AppendResult(m_pCmd ? m_pCmd->DefaultConfig() : CR_FAILED);
    Append(L"Apply settings  ");
    ShowLog();
    AppendResult(m_pCmd ? m_pCmd->Apply() : CR_FAILED);
    ShowLog();
}
