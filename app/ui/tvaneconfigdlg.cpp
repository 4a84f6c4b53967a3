#include "tvaneconfigdlg.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>

#include "aboutdlg.h"
#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "pictures.h"
#include "platform/msgbox.h"
#include "resource.h"

namespace {

// Value fields in this window are read-only: what they show is edited in the dialogs behind the
// Change buttons or comes from the device.
constexpr unsigned s_nEdit = CTLS_READONLY | CTLS_AUTOHSCROLL;
constexpr unsigned s_nPicture = CTLS_SUNKEN;

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_GROUPBOX, L"Connection", 7, 7, 241, 58, CTLS_NONE, 0},
    {IDC_STATIC, CTL_STATIC, L"Device", 15, 25, 24, 8, CTLS_NONE, 0},
    {IDC_EDIT_DEVICE, CTL_EDIT, L"", 49, 21, 186, 16, s_nEdit | CTLS_MULTILINE, 0},
    {IDC_STATIC, CTL_STATIC, L"Link", 16, 45, 14, 8, CTLS_NONE, 0},
    {IDC_EDIT_LINK, CTL_EDIT, L"", 49, 41, 186, 16, s_nEdit | CTLS_MULTILINE, 0},
    {IDC_APPLY, CTL_BUTTON, L"APPLY   NEW SETTINGS", 265, 19, 75, 24, CTLS_MULTILINE, 0},
    {IDC_FWUPDATE, CTL_BUTTON, L"Firmware Update", 265, 46, 75, 14, CTLS_NONE, 0},
    {IDC_STATIC, CTL_PICTURE, L"", 369, 17, 107, 47, CTLS_NONE, IDB_LOGO, L"T-Vane"},
    {IDC_GRP_MAIN, CTL_GROUPBOX, L"T-Vane main configuration", 7, 70, 242, 214, CTLS_NONE, 0},
    {IDC_BTN_ETHERNET, CTL_BUTTON, L"Ethernet - COM", 41, 86, 64, 31, CTLS_NONE, 0},
    {IDC_BTN_WIFI, CTL_BUTTON, L"WiFi - COM", 158, 86, 64, 31, CTLS_NONE, 0},
    {IDC_PIC_ETHERNET, CTL_PICTURE, L"", 63, 118, 44, 39, s_nPicture, IDB_ETHERNET, L"Ethernet"},
    {IDC_PIC_WIFI, CTL_PICTURE, L"", 168, 121, 44, 39, s_nPicture, IDB_WIFI, L"Wi-Fi"},
    {IDC_BTN_SN, CTL_BUTTON, L"SN", 118, 142, 22, 22, CTLS_HIDDEN | CTLS_DISABLED, 0},
    {IDC_BTN_DEFAULT, CTL_BUTTON, L"DEFAULT", 111, 169, 38, 22, CTLS_HIDDEN | CTLS_DISABLED, 0},
    {IDC_BTN_CLIENT, CTL_BUTTON, L"CLIENT Mode", 41, 188, 64, 31, CTLS_NONE, 0},
    {IDC_BTN_SERVER, CTL_BUTTON, L"SERVER Mode", 158, 188, 64, 31, CTLS_NONE, 0},
    {IDC_BTN_TEST, CTL_BUTTON, L"TEST", 112, 197, 38, 22, CTLS_HIDDEN | CTLS_DISABLED, 0},
    {IDC_PIC_CLIENT, CTL_PICTURE, L"", 51, 224, 44, 39, s_nPicture, IDB_CLIENT, L"Client mode"},
    {IDC_PIC_SERVER, CTL_PICTURE, L"", 168, 224, 44, 39, s_nPicture, IDB_SERVER, L"Server mode"},
    {IDC_GRP_RS232, CTL_GROUPBOX, L"RS232 Settings", 7, 288, 242, 45, CTLS_NONE, 0},
    {IDC_LBL_BAUD, CTL_STATIC, L"Baud Rate", 21, 309, 34, 8, CTLS_CENTER, 0},
    {IDC_EDIT_BAUD, CTL_EDIT, L"", 65, 306, 43, 14, s_nEdit, 0},
    {IDC_RS232_CHANGE, CTL_BUTTON, L"Change", 165, 306, 50, 14, CTLS_NONE, 0},
    {IDC_GRP_TCPIP, CTL_GROUPBOX, L"TCP/IP Settings", 260, 71, 241, 101, CTLS_NONE, 0},
    {IDC_LBL_IPMODE, CTL_STATIC, L"T-Vane IP assignment:", 266, 91, 73, 8, CTLS_NONE, 0},
    {IDC_EDIT_IPMODE, CTL_EDIT, L"", 340, 88, 51, 14, s_nEdit, 0},
    {IDC_LBL_PORT, CTL_STATIC, L"TCP Port", 412, 91, 30, 8, CTLS_CENTER, 0},
    {IDC_EDIT_PORT, CTL_EDIT, L"", 448, 88, 40, 14, s_nEdit, 0},
    {IDC_LBL_STATICIP, CTL_STATIC, L"Static IP Address", 276, 118, 57, 8, CTLS_DISABLED, 0},
    {IDC_IP_STATIC, CTL_IPADDRESS, L"", 340, 113, 95, 15, CTLS_DISABLED, 0},
    {IDC_LBL_GATEWAY, CTL_STATIC, L"Gateway", 276, 135, 30, 8, CTLS_DISABLED, 0},
    {IDC_IP_GATEWAY, CTL_IPADDRESS, L"", 340, 131, 95, 15, CTLS_DISABLED, 0},
    {IDC_TCPIP_CHANGE, CTL_BUTTON, L"Change", 444, 131, 50, 14, CTLS_NONE, 0},
    {IDC_LBL_MASK, CTL_STATIC, L"Network mask", 276, 153, 45, 8, CTLS_DISABLED, 0},
    {IDC_IP_MASK, CTL_IPADDRESS, L"", 340, 149, 95, 15, CTLS_DISABLED, 0},
    {IDC_GRP_CLIENT, CTL_GROUPBOX, L"CLIENT Mode settings", 260, 179, 242, 62, CTLS_NONE, 0},
    {IDC_LBL_SERVERIP, CTL_STATIC, L"Server IP address", 266, 197, 58, 8, CTLS_NONE, 0},
    {IDC_IP_SERVER, CTL_IPADDRESS, L"", 327, 194, 95, 15, CTLS_NONE, 0},
    {IDC_CLIENT_CHANGE, CTL_BUTTON, L"Change", 444, 201, 50, 14, CTLS_NONE, 0},
    {IDC_LBL_CLIENTPORT, CTL_STATIC, L"TCP Port", 276, 217, 30, 8, CTLS_CENTER, 0},
    {IDC_EDIT_CLIENTPORT, CTL_EDIT, L"", 327, 214, 40, 14, s_nEdit, 0},
    {IDC_GRP_WIFI, CTL_GROUPBOX, L"WiFi Settings", 260, 245, 242, 88, CTLS_NONE, 0},
    {IDC_LBL_WIFIMODE, CTL_STATIC, L"Wifi mode", 276, 268, 34, 8, CTLS_NONE, 0},
    {IDC_EDIT_WIFIMODE, CTL_EDIT, L"", 327, 263, 106, 14, s_nEdit, 0},
    {IDC_WIFI_CHANGE, CTL_BUTTON, L"Change", 444, 283, 50, 14, CTLS_NONE, 0},
    {IDC_LBL_SSID, CTL_STATIC, L"SSID", 276, 286, 16, 8, CTLS_NONE, 0},
    {IDC_EDIT_SSID, CTL_EDIT, L"", 327, 283, 106, 14, s_nEdit, 0},
    {IDC_LBL_PASSWORD, CTL_STATIC, L"Password", 276, 304, 36, 8, CTLS_NONE, 0},
    {IDC_EDIT_PASSWORD, CTL_EDIT, L"", 327, 302, 106, 14, s_nEdit | CTLS_PASSWORD, 0},
    {IDC_GRP_PROTOCOL, CTL_GROUPBOX, L"Custom protocol", 7, 339, 495, 45, CTLS_NONE, 0},
    {IDC_RADIO_NONE, CTL_RADIO, L"None", 31, 361, 33, 10, CTLS_NONE, 0},
    {IDC_RADIO_CUSTOM1, CTL_RADIO, L"Custom protocol 1", 107, 361, 73, 10, CTLS_NONE, 0},
};

// Enabled only while g_config.bEthernet is 0.
constexpr int s_anWifi[] = {IDC_LBL_WIFIMODE, IDC_EDIT_WIFIMODE, IDC_EDIT_SSID,  IDC_EDIT_PASSWORD,
                            IDC_LBL_SSID,     IDC_LBL_PASSWORD,  IDC_WIFI_CHANGE};
// Enabled for every connected device, whatever its configuration, since these controls choose the
// configuration that the other groups depend on.
constexpr int s_anMode[] = {IDC_BTN_ETHERNET, IDC_BTN_WIFI,   IDC_BTN_CLIENT,    IDC_BTN_SERVER,
                            IDC_GRP_MAIN,     IDC_RADIO_NONE, IDC_RADIO_CUSTOM1, IDC_GRP_PROTOCOL};
// Enabled only while g_config.bClient is 1.
constexpr int s_anClient[] = {IDC_LBL_SERVERIP,    IDC_IP_SERVER,  IDC_LBL_CLIENTPORT,
                              IDC_EDIT_CLIENTPORT, IDC_GRP_CLIENT, IDC_CLIENT_CHANGE};
// Enabled only while g_config.bStaticIP is 1; under DHCP the addresses are still filled in but
// stay greyed.
constexpr int s_anStatic[] = {IDC_LBL_STATICIP, IDC_LBL_GATEWAY, IDC_LBL_MASK,
                              IDC_IP_STATIC,    IDC_IP_GATEWAY,  IDC_IP_MASK};
// DisableAllGroups uses this list, but EnableForConnected uses the shorter one below plus two
// single calls. A control added here must also be added there, or it is disabled at the first wait
// and never comes back.
constexpr int s_anCommon[] = {IDC_APPLY,    IDC_FWUPDATE,  IDC_LBL_IPMODE,   IDC_EDIT_IPMODE,
                              IDC_LBL_PORT, IDC_EDIT_PORT, IDC_TCPIP_CHANGE, IDC_GRP_TCPIP,
                              IDC_LBL_BAUD, IDC_EDIT_BAUD, IDC_GRP_RS232,    IDC_RS232_CHANGE};
// The Common group without 1005 and 1014, which the connected state enables first.
constexpr int s_anCommonRest[] = {
    IDC_LBL_BAUD,    IDC_EDIT_BAUD, IDC_GRP_RS232, IDC_RS232_CHANGE, IDC_LBL_IPMODE,
    IDC_EDIT_IPMODE, IDC_LBL_PORT,  IDC_EDIT_PORT, IDC_TCPIP_CHANGE, IDC_GRP_TCPIP};

// Caption of the message boxes only, narrow because they go through MessageBoxA; the window's own
// title is g_pszMainTitle.
constexpr const char* s_pszCaption = "T-Vane Config";

// A text wider than its field (the device text that names who holds a busy port) is shown whole
// in the field's tooltip.
void TipIfCut(QWidget* pWnd) {
    auto* p = qobject_cast<QLineEdit*>(pWnd);
    if (!p) {
        return;
    }
    const int nRoom =
        p->width() - 2 * p->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, p) - 4;
    p->setToolTip(p->fontMetrics().horizontalAdvance(p->text()) > nRoom ? p->text() : QString());
}

}  // namespace

// Holds a pointer to s_aItems, not a copy, so the table must keep static lifetime. The caption
// given here is replaced by g_pszMainTitle in OnInitDialog.
const DLGTEMPLATE g_dlgMain = {IDD_TVANECONFIG_DIALOG,
                               L"T-VANE Config",
                               509,
                               391,
                               L"MS Sans Serif",
                               8,
                               DLGS_RESIZABLE | DLGS_MINIMIZEBOX | DLGS_TOPMOST,
                               s_aItems,
                               std::size(s_aItems)};

const wchar_t* const g_pszMainTitle = L"T-VaneConfig   V1.1 - 31/07/19";

BEGIN_MESSAGE_MAP(CTVaneConfigDlg)
ON_WM_SYSCOMMAND(OnSysCommand)
ON_BN_CLICKED(IDC_APPLY, OnApply)
ON_EN_UPDATE(IDC_EDIT_SSID, OnUpdateSSID)
ON_EN_UPDATE(IDC_EDIT_PASSWORD, OnUpdatePassword)
ON_EN_UPDATE(IDC_EDIT_BAUD, OnUpdateBaud)
ON_BN_CLICKED(IDC_BTN_WIFI, OnWifi)
ON_BN_CLICKED(IDC_BTN_ETHERNET, OnEthernet)
ON_MESSAGE(WM_CONNECT_NOTIFY, OnConnectNotify)
ON_BN_CLICKED(IDC_BTN_CLIENT, OnClient)
ON_BN_CLICKED(IDC_BTN_SERVER, OnServer)
ON_BN_CLICKED(IDC_BTN_DEFAULT, OnDefault)
ON_BN_CLICKED(IDC_RADIO_NONE, OnProtocolNone)
ON_BN_CLICKED(IDC_RADIO_CUSTOM1, OnProtocolCustom1)
ON_BN_CLICKED(IDC_FWUPDATE, OnFirmwareUpdate)
ON_BN_CLICKED(IDC_TCPIP_CHANGE, OnTCPIPChange)
ON_BN_CLICKED(IDC_WIFI_CHANGE, OnWifiChange)
ON_BN_CLICKED(IDC_RS232_CHANGE, OnRS232Change)
ON_BN_CLICKED(IDC_CLIENT_CHANGE, OnClientChange)
ON_BN_CLICKED(IDC_BTN_SN, OnSetSN)
ON_BN_CLICKED(IDC_BTN_TEST, OnTest)
END_MESSAGE_MAP()

CTVaneConfigDlg::CTVaneConfigDlg(QWidget* pParent)
    : CDialogEx(g_dlgMain, pParent),
      m_hIcon(LoadIconResource(IDR_MAINFRAME)),
      m_dlgUpdateFW(this),
      m_dlgTCPIP(this),
      m_dlgWifi(this),
      m_dlgRS232(this),
      m_dlgSetSN(this),
      m_dlgClient(this),
      m_dlgTest(this) {}

// Members go in reverse order: the connection thread is stopped before the dialogs go. The
// firmware worker is stopped before all of them: it may be inside a request on the connection
// manager's command object, which goes with the connection manager.
CTVaneConfigDlg::~CTVaneConfigDlg() {
    m_dlgUpdateFW.m_prog.Stop();
}

// Binds the handle members to their controls. ResetPictures, FillFromConfig and OnConnectNotify
// work through these members, so a new one must be bound here before they use it; the baud, IP
// mode and Wi-Fi mode fields are reached by control ID instead.
void CTVaneConfigDlg::DoDataExchange() {
    DDX_Control(IDC_PIC_ETHERNET, m_staticEthernet);
    DDX_Control(IDC_PIC_WIFI, m_staticWifi);
    DDX_Control(IDC_PIC_CLIENT, m_staticClient);
    DDX_Control(IDC_PIC_SERVER, m_staticServer);
    DDX_Control(IDC_EDIT_SSID, m_editSSID);
    DDX_Control(IDC_IP_STATIC, m_ipStatic);
    DDX_Control(IDC_IP_GATEWAY, m_ipGateway);
    DDX_Control(IDC_IP_SERVER, m_ipServer);
    DDX_Control(IDC_EDIT_PORT, m_editPort);
    DDX_Control(IDC_EDIT_CLIENTPORT, m_editClientPort);
    DDX_Control(IDC_EDIT_PASSWORD, m_editPassword);
    DDX_Control(IDC_IP_MASK, m_ipMask);
    DDX_Control(IDC_EDIT_DEVICE, m_editDevice);
    DDX_Control(IDC_EDIT_LINK, m_editLink);
    DDX_Control(IDC_RADIO_NONE, m_radioNone);
    DDX_Control(IDC_RADIO_CUSTOM1, m_radioCustom1);
}

BOOL CTVaneConfigDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    setWindowTitle(QString::fromWCharArray(g_pszMainTitle));
    setWindowIcon(m_hIcon);
    ResetPictures();
    DisableAllGroups();
    // The serial-number, default and test buttons stay hidden.
    for (int nID : {IDC_BTN_SN, IDC_BTN_DEFAULT, IDC_BTN_TEST}) {
        EnableWindow(nID, FALSE);
        ShowWindow(nID, SW_HIDE);
    }
    // On a production line (--factory) they are offered.
    if (m_bFactory) {
        for (int nID : {IDC_BTN_SN, IDC_BTN_DEFAULT, IDC_BTN_TEST}) {
            ShowWindow(nID, SW_SHOW);
            EnableWindow(nID, TRUE);
        }
    }
    // The about box also from the logo and F1, not only the context menu.
    OfferAboutBox(*this, IDB_LOGO);
    if (m_connect.m_pThread == nullptr) {
        m_connect.m_hWndNotify = GetSafeHwnd();
        StartWorkerThread(&CConnect::ThreadProc, &m_connect, m_connect.m_pThread,
                          m_connect.m_bRunning);
        m_model = m_connect.GetModel();
    } else {
        // Shown again: the thread of the first showing goes on (it ends with the window
        // object), and the new controls take what it last published.
        OnConnectNotify(1, 0);
    }
    return TRUE;
}

void CTVaneConfigDlg::contextMenuEvent(QContextMenuEvent* pEvent) {
    // Stands in for the system menu's about item.
    QMenu menu(this);
    QAction* pAbout = menu.addAction(QStringLiteral("&Informazioni su T-VaneConfig..."));
    // exec blocks until the menu closes and returns null when it is dismissed, which never equals
    // pAbout.
    if (menu.exec(pEvent->globalPos()) == pAbout) {
        // Sent through the message map rather than by a direct call, so the about box has one
        // entry point, OnSysCommand.
        DispatchMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    }
}

void CTVaneConfigDlg::OnSysCommand(UINT nID, LPARAM) {
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing: 0xF012 would be compared as 0xF010. The command ID must therefore have its low
    // four bits clear, or this test could never match.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    }
}

// Takes a span so that the lists, which differ in length, share one loop. The flag applies to the
// whole list, so a caller can pass a condition and have the group greyed when it is false.
void CTVaneConfigDlg::EnableGroup(std::span<const int> ids, BOOL bEnable) {
    for (int nID : ids) {
        EnableWindow(nID, bEnable);
    }
}

// Shows all four pictures unselected, as no interface or mode is known while no device is
// connected.
void CTVaneConfigDlg::ResetPictures() {
    m_staticEthernet.SetBitmap(IDB_ETHERNET);
    m_staticWifi.SetBitmap(IDB_WIFI);
    m_staticClient.SetBitmap(IDB_CLIENT);
    m_staticServer.SetBitmap(IDB_SERVER);
}

// The device text is in no group and stays readable. Nothing here touches g_config or m_pCmd; only
// the controls change.
void CTVaneConfigDlg::DisableAllGroups() {
    // The link text keeps its last value: shown disabled it does not read as current.
    EnableWindow(IDC_EDIT_LINK, FALSE);
    EnableGroup(s_anCommon, FALSE);
    EnableGroup(s_anWifi, FALSE);
    EnableGroup(s_anClient, FALSE);
    EnableGroup(s_anStatic, FALSE);
    EnableGroup(s_anMode, FALSE);
}

// Decides from g_config, so the configuration must be up to date before the call. The three
// conditional groups are set either way, not just enabled: after a switch from Wi-Fi to Ethernet,
// bEthernet is 1, the comparison with 0 is false and the Wi-Fi fields are greyed again.
void CTVaneConfigDlg::EnableForConnected() {
    EnableWindow(IDC_EDIT_LINK, TRUE);
    EnableWindow(IDC_APPLY, TRUE);
    EnableWindow(IDC_FWUPDATE, TRUE);
    EnableGroup(s_anMode, TRUE);
    EnableGroup(s_anWifi, g_config.bEthernet == 0);
    EnableGroup(s_anStatic, g_config.bStaticIP == 1);
    EnableGroup(s_anClient, g_config.bClient == 1);
    EnableGroup(s_anCommonRest, TRUE);
}

// Redraws everything from g_config and is called after each change to it, so the handlers need not
// know which controls depend on a field. It also enables the controls, which makes it the step
// that ends the disabled state after a reconnection.
void CTVaneConfigDlg::FillFromConfig() {
    EnableForConnected();
    // Both pictures are set in each branch because the previous choice may have been the other
    // one. A value other than 0 or 1 selects neither branch and leaves the pictures as they were.
    if (g_config.bEthernet == 1) {
        m_staticEthernet.SetBitmap(IDB_ETHERNET_SEL);
        m_staticWifi.SetBitmap(IDB_WIFI);
    } else if (g_config.bEthernet == 0) {
        m_staticEthernet.SetBitmap(IDB_ETHERNET);
        m_staticWifi.SetBitmap(IDB_WIFI_SEL);
    }
    if (g_config.bClient == 1) {
        m_staticClient.SetBitmap(IDB_CLIENT_SEL);
        m_staticServer.SetBitmap(IDB_SERVER);
    } else if (g_config.bClient == 0) {
        m_staticClient.SetBitmap(IDB_CLIENT);
        m_staticServer.SetBitmap(IDB_SERVER_SEL);
    }
    ShowBaud(*this, IDC_EDIT_BAUD, g_config.nBaud);
    SetDlgItemInt(IDC_EDIT_CLIENTPORT, g_config.wServerPort, TRUE);
    SetIPAddress(IDC_IP_SERVER, g_config.abServerIP);
    // Any value other than 1 is shown as DHCP, matching EnableForConnected, which greys the static
    // addresses in the same cases.
    SetDlgItemText(IDC_EDIT_IPMODE, g_config.bStaticIP == 1 ? L"STATIC" : L"DHCP");
    SetDlgItemInt(IDC_EDIT_PORT, g_config.wPort, TRUE);
    SetIPAddress(IDC_IP_STATIC, g_config.abIP);
    SetIPAddress(IDC_IP_GATEWAY, g_config.abGateway);
    SetIPAddress(IDC_IP_MASK, g_config.abMask);
    // Setting the texts runs the store handlers, which write the same texts back.
    if (g_config.bStation == 1) {
        // This test of bStation must stay the same as the one in SSIDField and PasswordField. The
        // store handlers run during the fill, and with a different test they would write the
        // station's texts over the access point's, or the reverse.
        SetDlgItemText(IDC_EDIT_WIFIMODE, L"STATION");
        m_editSSID.SetWindowText(DeviceTextToWide(g_config.szStaSSID));
        m_editPassword.SetWindowText(DeviceTextToWide(g_config.szStaPassword));
    } else {
        SetDlgItemText(IDC_EDIT_WIFIMODE, L"ACCESS POINT");
        m_editSSID.SetWindowText(DeviceTextToWide(g_config.szApSSID));
        m_editPassword.SetWindowText(DeviceTextToWide(g_config.szApPassword));
    }
    // The radio buttons are set one by one, so each branch must also clear the other. A protocol
    // number other than 0 or 1 leaves both unchanged.
    if (g_config.nProtocol == 0) {
        m_radioNone.SetCheck(BST_CHECKED);
        m_radioCustom1.SetCheck(BST_UNCHECKED);
    } else if (g_config.nProtocol == 1) {
        m_radioNone.SetCheck(BST_UNCHECKED);
        m_radioCustom1.SetCheck(BST_CHECKED);
    }
}

// Returns a pointer into g_config, chosen anew at each call: bStation 1 gives the station's field,
// any other value the access point's. Callers pass CONFIG_TEXT_SIZE as its size, so both fields
// must have that size.
char* CTVaneConfigDlg::SSIDField() {
    return g_config.bStation == 1 ? g_config.szStaSSID : g_config.szApSSID;
}

char* CTVaneConfigDlg::PasswordField() {
    return g_config.bStation == 1 ? g_config.szStaPassword : g_config.szApPassword;
}

// A text with a character outside the device's code page is not stored: the field keeps its
// last value, and the control shows what was typed until the next fill.
void CTVaneConfigDlg::OnUpdateSSID() {
    StoreDeviceText(SSIDField(), CONFIG_TEXT_SIZE, GetDlgItemText(IDC_EDIT_SSID, CONFIG_TEXT_MAX));
}

void CTVaneConfigDlg::OnUpdatePassword() {
    StoreDeviceText(PasswordField(), CONFIG_TEXT_SIZE,
                    GetDlgItemText(IDC_EDIT_PASSWORD, CONFIG_TEXT_MAX));
}

void CTVaneConfigDlg::OnUpdateBaud() {
    // Counterpart of ShowBaud in FillFromConfig. The two must agree on the text form, because a
    // fill that runs this handler would otherwise alter the rate it has just shown.
    g_config.nBaud = BaudFromDlgItem(*this, IDC_EDIT_BAUD);
}

void CTVaneConfigDlg::OnWifi() {
    // Changes the choice in memory only; the device learns of it in OnApply. A reconnection before
    // that reads the device again and drops the choice.
    g_config.bEthernet = 0;
    FillFromConfig();
}

void CTVaneConfigDlg::OnEthernet() {
    g_config.bEthernet = 1;
    FillFromConfig();
}

void CTVaneConfigDlg::OnClient() {
    // The refill then enables the server address and port, which matter only in this mode.
    g_config.bClient = 1;
    FillFromConfig();
}

void CTVaneConfigDlg::OnServer() {
    g_config.bClient = 0;
    FillFromConfig();
}

void CTVaneConfigDlg::OnProtocolNone() {
    // No refill is needed here: no other control depends on the protocol, and the radio buttons
    // already show the click.
    g_config.nProtocol = 0;
}

void CTVaneConfigDlg::OnProtocolCustom1() {
    g_config.nProtocol = 1;
}

LRESULT CTVaneConfigDlg::OnConnectNotify(WPARAM wParam, LPARAM) {
    m_model = m_connect.GetModel();
    if (wParam != 0) {
        m_editDevice.SetWindowText(m_model.strDevice);
        TipIfCut(m_editDevice.GetSafeWnd());
        m_editLink.SetWindowText(m_model.strLink);
    }
    if (m_model.nState == CConnect::CS_WAIT) {
        ResetPictures();
        DisableAllGroups();
    } else if (m_model.nState == CConnect::CS_CONNECTED) {
        m_pCmd = &m_connect.m_cmd;
        // The firmware dialog may hand the link to its worker: nothing is read or enabled
        // until the device has been searched again after it.
        if (m_dlgUpdateFW.isVisible() || m_dlgUpdateFW.RunUnderWay()) {
            return 0;
        }
        if (m_pCmd->ReadConfig(g_config) == CR_OK) {
            FillFromConfig();
        }
    }
    return 0;
}

void CTVaneConfigDlg::OnApply() {
    // The null test comes first, so with no command object the request is not attempted and the
    // step counts as failed.
    if (!m_pCmd || m_pCmd->WriteConfig(g_config) != CR_OK) {
        plat::MessageBoxA(GetSafeHwnd(), "Error stroring new settings", s_pszCaption,
                          MB_OK | MB_ICONERROR);
    }
    if (!m_pCmd || m_pCmd->Apply() != CR_OK) {
        plat::MessageBoxA(GetSafeHwnd(), "Error! Settings not applied", s_pszCaption,
                          MB_OK | MB_ICONERROR);
    } else {
        plat::MessageBoxA(GetSafeHwnd(), "Settings applied successfully", s_pszCaption,
                          MB_OK | MB_ICONINFORMATION);
    }
    // The controls stay greyed until the search started by the event below finds the device and
    // its configuration has been read again.
    DisableAllGroups();
    g_evReconnect.SetEvent();
}

// Neither result is looked at: the reconnection reads the configuration back, so the window then
// shows what the device really holds.
void CTVaneConfigDlg::OnDefault() {
    if (m_pCmd) {
        m_pCmd->DefaultConfig();
        m_pCmd->Apply();
    }
    DisableAllGroups();
    g_evReconnect.SetEvent();
}

void CTVaneConfigDlg::OnFirmwareUpdate() {
    // Handed over at each opening, since m_pCmd is null until the first connection. It may still
    // be null here.
    m_dlgUpdateFW.m_pCmd = m_pCmd;
    // A run may start at any time while the dialog is open, and the device is searched again
    // afterwards in any case: the window shows no connected state meanwhile, and a reconnection
    // still pending from an earlier action (the device may have come back on its own since) is
    // withdrawn, so that it cannot cut the link under a transfer; the one asked below replaces it.
    DisableAllGroups();
    g_evReconnect.ResetEvent();
    m_dlgUpdateFW.DoModal();
    // Repeated because window messages are handled while the modal dialog is open; anything
    // enabled meanwhile is greyed before the new search.
    DisableAllGroups();
    // The dialog closes during a run only when the program ends (the destructor then stops the
    // worker); a reconnection would cut the link under it.
    if (!m_dlgUpdateFW.RunUnderWay()) {
        g_evReconnect.SetEvent();
    }
}

// The result of DoModal is ignored: the refill shows g_config whichever way the dialog closed, and
// unchanged values simply appear again. Nothing is sent to the device from here; that is left to
// OnApply.
void CTVaneConfigDlg::OnTCPIPChange() {
    m_dlgTCPIP.DoModal();
    FillFromConfig();
}

void CTVaneConfigDlg::OnWifiChange() {
    // Unlike the TCP/IP, RS232 and client dialogs, this one is also given the command object,
    // refreshed at each opening.
    m_dlgWifi.m_pCmd = m_pCmd;
    m_dlgWifi.DoModal();
    FillFromConfig();
}

void CTVaneConfigDlg::OnRS232Change() {
    m_dlgRS232.DoModal();
    FillFromConfig();
}

void CTVaneConfigDlg::OnClientChange() {
    m_dlgClient.DoModal();
    FillFromConfig();
}

// Ends with a reconnection instead of a refill: g_config is read again from the device rather than
// shown from memory, so edits not applied before opening the dialog are lost once that read
// succeeds.
void CTVaneConfigDlg::OnSetSN() {
    m_dlgSetSN.m_pCmd = m_pCmd;
    m_dlgSetSN.DoModal();
    DisableAllGroups();
    g_evReconnect.SetEvent();
}

// Same sequence as OnSetSN: the device is searched again after the test dialog, however it was
// closed.
void CTVaneConfigDlg::OnTest() {
    m_dlgTest.m_pCmd = m_pCmd;
    m_dlgTest.DoModal();
    DisableAllGroups();
    g_evReconnect.SetEvent();
}
