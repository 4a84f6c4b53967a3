/*
 * Edits the Wi-Fi part of the configuration record and lists the access points the device finds.
 * OnInitDialog copies the fields of g_config into m_wifi, UpdateMode draws the controls from that
 * copy, and OnOK writes mode and texts back to g_config. A scan runs over several steps: OnScan
 * sends the request and zeroes m_nApCount, the timer then polls until the device reports a count,
 * and FillApList fetches the entries one by one. Picking a line puts its name into the station
 * SSID edit. Device requests need m_pCmd; without it the dialog still edits the record.
 */
#include "wifidlg.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <algorithm>
#include <cstring>

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "device/tvanecmd.h"
#include "resource.h"

namespace {

// Controls that the code addresses have an ID of their own, while the two group boxes share
// IDC_STATIC and so can't be told apart by ID. The progress bar starts hidden until a scan or a
// fill shows it.
const DLGITEM s_aItems[] = {
    {IDC_WIFI_APMODE, CTL_BUTTON, L"ACCESS POINT Mode", 39, 20, 64, 31, CTLS_MULTILINE, 0},
    {IDC_WIFI_PIC_AP, CTL_PICTURE, L"", 110, 16, 44, 39, CTLS_NONE, IDB_SERVER,
     L"Access point mode"},
    {IDC_WIFI_PIC_STA, CTL_PICTURE, L"", 223, 16, 44, 39, CTLS_NONE, IDB_CLIENT, L"Station mode"},
    {IDC_WIFI_STAMODE, CTL_BUTTON, L"STATION Mode", 274, 20, 64, 31, CTLS_MULTILINE, 0},
    {IDC_STATIC, CTL_GROUPBOX, L"Wi-Fi Access Point settings", 7, 65, 361, 58, CTLS_NONE, 0},
    {IDC_WIFI_LBL_APSSID, CTL_STATIC, L"SSID", 28, 84, 16, 8, CTLS_NONE, 0},
    {IDC_WIFI_AP_SSID, CTL_EDIT, L"", 68, 81, 106, 14, CTLS_AUTOHSCROLL, 0},
    {IDC_WIFI_LBL_APPASS, CTL_STATIC, L"Password", 28, 102, 36, 8, CTLS_NONE, 0},
    {IDC_WIFI_AP_PASS, CTL_EDIT, L"", 68, 100, 106, 14, CTLS_AUTOHSCROLL | CTLS_PASSWORD, 0},
    {IDC_STATIC, CTL_GROUPBOX, L"Wi-Fi Station settings", 7, 127, 361, 201, CTLS_NONE, 0},
    {IDC_WIFI_LBL_STASSID, CTL_STATIC, L"SSID", 28, 143, 16, 8, CTLS_NONE, 0},
    {IDC_WIFI_STA_SSID, CTL_EDIT, L"", 68, 140, 106, 14, CTLS_AUTOHSCROLL, 0},
    {IDC_WIFI_LBL_STAPASS, CTL_STATIC, L"Password", 28, 161, 36, 8, CTLS_NONE, 0},
    {IDC_WIFI_STA_PASS, CTL_EDIT, L"", 68, 159, 106, 14, CTLS_AUTOHSCROLL | CTLS_PASSWORD, 0},
    {IDC_WIFI_SCAN, CTL_BUTTON, L"Scan Access Points", 193, 143, 62, 26, CTLS_MULTILINE, 0},
    {IDC_WIFI_HEADER, CTL_STATIC, L"\tSSID\t\t\tChannel\t\tRSSI\tAuthentication Mode", 18, 180, 257,
     8, CTLS_NONE, 0},
    {IDC_WIFI_LIST, CTL_LISTBOX, L"", 15, 191, 344, 131, CTLS_NONE, 0},
    {IDC_WIFI_PROGRESS, CTL_PROGRESS, L"", 16, 333, 287, 10, CTLS_HIDDEN, 0, L"Scan progress"},
    {IDOK, CTL_DEFBUTTON, L"OK", 318, 331, 50, 14, CTLS_NONE, 0},
};

// Enabled in station mode only. The two mode buttons are in neither this list nor the next, so the
// user can always switch back.
constexpr int s_anStation[] = {IDC_WIFI_LBL_STASSID, IDC_WIFI_LBL_STAPASS, IDC_WIFI_STA_SSID,
                               IDC_WIFI_STA_PASS,    IDC_WIFI_SCAN,        IDC_WIFI_LIST,
                               IDC_WIFI_HEADER};
constexpr int s_anAccessPoint[] = {IDC_WIFI_AP_SSID, IDC_WIFI_AP_PASS, IDC_WIFI_LBL_APSSID,
                                   IDC_WIFI_LBL_APPASS};

// A text of the dialog into a record field: at most 32 characters; one that has no single-byte
// form is stored empty.
void StoreText(char (&szField)[CONFIG_TEXT_SIZE], const std::wstring& str) {
    if (!StoreDeviceText(szField, str)) {
        // Clears the whole array, not just its first byte, so that nothing of an earlier text
        // stays in the record.
        std::memset(szField, 0, sizeof(szField));
    }
}

}  // namespace

const DLGTEMPLATE g_dlgWifi = {IDD_WIFI,  L"Wi-Fi Settings", 375,
                               352,       L"MS Shell Dlg",   8,
                               DLGS_NONE, s_aItems,          std::size(s_aItems)};

BEGIN_MESSAGE_MAP(CWifiDlg)
ON_BN_CLICKED(IDC_WIFI_SCAN, OnScan)
ON_BN_CLICKED(IDC_WIFI_APMODE, OnApMode)
ON_BN_CLICKED(IDC_WIFI_STAMODE, OnStationMode)
ON_COMMAND_CODE(LBN_SELCHANGE, IDC_WIFI_LIST, OnSelchangeApList)
END_MESSAGE_MAP()

CWifiDlg::CWifiDlg(QWidget* pParent) : CDialogEx(g_dlgWifi, pParent) {
    m_timer.setInterval(WIFI_POLL_MS);
    m_timer.setSingleShot(false);
    // Passing this as the context object makes Qt drop the connection when the dialog is
    // destroyed. The timer is only set up here; OnInitDialog starts it.
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

std::wstring CWifiDlg::SurplusLine(int nAnnounced) {
    // Expects nAnnounced above WIFI_AP_MAX, which FillApList checks before the call: 23 announced
    // with a limit of 20 gives "(3 more access points found: only 20 can be listed)".
    return L"(" + std::to_wstring(nAnnounced - WIFI_AP_MAX) + L" more access points found: only " +
           std::to_wstring(WIFI_AP_MAX) + L" can be listed)";
}

void CWifiDlg::DoDataExchange() {
    DDX_Control(IDC_WIFI_STA_SSID, m_editStaSsid);
    DDX_Control(IDC_WIFI_STA_PASS, m_editStaPass);
    DDX_Control(IDC_WIFI_LIST, m_listAp);
    DDX_Control(IDC_WIFI_PIC_AP, m_picAp);
    DDX_Control(IDC_WIFI_PIC_STA, m_picSta);
    DDX_Control(IDC_WIFI_PROGRESS, m_progress);
    DDX_Control(IDC_WIFI_AP_SSID, m_editApSsid);
    DDX_Control(IDC_WIFI_AP_PASS, m_editApPass);
}

BOOL CWifiDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    ShowWindow(IDC_WIFI_PROGRESS, SW_HIDE);
    m_wifi.bStation = g_config.bStation;
    std::memcpy(m_wifi.szApSSID, g_config.szApSSID, sizeof m_wifi.szApSSID);
    std::memcpy(m_wifi.szApPassword, g_config.szApPassword, sizeof m_wifi.szApPassword);
    std::memcpy(m_wifi.szStaSSID, g_config.szStaSSID, sizeof m_wifi.szStaSSID);
    std::memcpy(m_wifi.szStaPassword, g_config.szStaPassword, sizeof m_wifi.szStaPassword);
    // Has to follow the copies above, as it fills the edits from m_wifi.
    UpdateMode();
    // Polling starts with the dialog, not with the Scan button: while m_nApCount is 0, the first
    // tick already asks the device for a count.
    m_timer.start();
    return TRUE;
}

// Brings all controls in line with m_wifi: exactly one of the two groups is enabled, and the
// picture of the active mode gets its selected form.
void CWifiDlg::UpdateMode() {
    const bool bStation = m_wifi.bStation != 0;
    for (int nID : s_anStation) {
        EnableWindow(nID, bStation);
    }
    for (int nID : s_anAccessPoint) {
        EnableWindow(nID, !bStation);
    }
    m_picAp.SetBitmap(bStation ? IDB_SERVER : IDB_SERVER_SEL);
    m_picSta.SetBitmap(bStation ? IDB_CLIENT_SEL : IDB_CLIENT);
    // Typed text reaches m_wifi nowhere, so each mode switch refills the edits with the texts the
    // dialog opened with.
    m_editStaSsid.SetWindowText(DeviceTextToWide(m_wifi.szStaSSID));
    m_editStaPass.SetWindowText(DeviceTextToWide(m_wifi.szStaPassword));
    m_editApSsid.SetWindowText(DeviceTextToWide(m_wifi.szApSSID));
    m_editApPass.SetWindowText(DeviceTextToWide(m_wifi.szApPassword));
}

// The record's mode changes at once too, so it stays changed when the dialog ends without OK.
void CWifiDlg::OnApMode() {
    m_wifi.bStation = 0;
    g_config.bStation = 0;
    UpdateMode();
}

void CWifiDlg::OnStationMode() {
    m_wifi.bStation = 1;
    g_config.bStation = 1;
    UpdateMode();
}

void CWifiDlg::OnScan() {
    m_progress.SetRange(0, WIFI_AP_MAX);
    ShowWindow(IDC_WIFI_PROGRESS, SW_SHOW);
    m_progress.SetPos(1);
    if (m_pCmd) {
        m_pCmd->ScanWifi();
    }
    // A count of 0 is what makes OnTimer poll again. The old lines and their entries stay
    // selectable until FillApList replaces them.
    m_nApCount = 0;
}

void CWifiDlg::OnTimer() {
    // A nonzero count means the list has been filled, so later ticks send no request until OnScan
    // sets it back to 0.
    if (m_nApCount == 0 && m_pCmd) {
        m_pCmd->ReadScanCount(m_nApCount);  // a failed request leaves it at 0: polling goes on
        if (m_nApCount != 0) {
            FillApList();
        }
    }
    // Ticks that fell due during a long fill are dropped: the next one is a whole period away.
    if (m_timer.isActive()) {
        // Starting a running QTimer restarts its period. The test before it keeps a timer that was
        // stopped meanwhile from coming back to life.
        m_timer.start();
    }
}

void CWifiDlg::FillApList() {
    // The table holds WIFI_AP_MAX entries; the rest of a longer list is only counted.
    const int nFetch = std::min(m_nApCount, WIFI_AP_MAX);
    // With 30 announced, nFetch is 20 and the bar runs from 1 to 20; with 5 it runs from 1 to 5,
    // so it ends full either way.
    m_progress.SetRange(0, nFetch);
    ShowWindow(IDC_WIFI_PROGRESS, SW_SHOW);
    m_progress.SetPos(1);
    m_listAp.ResetContent();
    for (int i = 0; i < nFetch; ++i) {
        m_progress.SetPos(i + 1);
        if (QWidget* p = GetDlgItem(IDC_WIFI_PROGRESS)) {
            // The loop doesn't return to the event loop between entries, so an ordinary update
            // would wait until the end; repaint draws at once.
            p->repaint();
        }
        repaint();
        if (!m_pCmd || m_pCmd->ReadScanEntry(i, m_aAp[i]) != CR_OK) {
            continue;
        }
        const int nLine = m_listAp.AddString(ScanLine(m_aAp[i]));
        m_listAp.SetItemData(nLine, i);
    }
    if (m_nApCount > WIFI_AP_MAX) {
        // This line stands for no entry; LB_ERR as its data makes OnSelchangeApList ignore it.
        m_listAp.SetItemData(m_listAp.AddString(SurplusLine(m_nApCount)), LB_ERR);
    }
}

void CWifiDlg::OnSelchangeApList() {
    const int nLine = m_listAp.GetCurSel();
    if (nLine == LB_ERR) {
        return;
    }
    // The entry the line shows: lines of entries that failed are missing from the list.
    const std::intptr_t nEntry = m_listAp.GetItemData(nLine);
    // Guards the index into m_aAp and turns away the surplus line, whose data is negative.
    if (nEntry < 0 || nEntry >= WIFI_AP_MAX) {
        return;
    }
    // Changes the edit only; the record gets the name when OK is pressed.
    m_editStaSsid.SetWindowText(ScanSsid(m_aAp[nEntry]));
}

void CWifiDlg::OnOK() {
    // The mode the texts were typed for goes with them.
    g_config.bStation = m_wifi.bStation;
    // The texts of both modes are stored, those of the disabled group included, so the settings of
    // the unused mode are kept.
    StoreText(g_config.szApSSID, GetDlgItemText(IDC_WIFI_AP_SSID, CONFIG_TEXT_MAX));
    StoreText(g_config.szStaSSID, GetDlgItemText(IDC_WIFI_STA_SSID, CONFIG_TEXT_MAX));
    StoreText(g_config.szApPassword, GetDlgItemText(IDC_WIFI_AP_PASS, CONFIG_TEXT_MAX));
    StoreText(g_config.szStaPassword, GetDlgItemText(IDC_WIFI_STA_PASS, CONFIG_TEXT_MAX));
    // Comes last so that the record is complete when the dialog ends. Nothing is sent to the
    // device here.
    CDialogEx::OnOK();
}

void CWifiDlg::closeEvent(QCloseEvent* pEvent) {
    m_timer.stop();
    CDialogEx::closeEvent(pEvent);
}

void CWifiDlg::hideEvent(QHideEvent* pEvent) {
    // However the dialog ends, its timer ends with it, as a window's timer does.
    m_timer.stop();
    CDialogEx::hideEvent(pEvent);
}
