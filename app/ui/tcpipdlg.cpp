/*
 * Edits the address mode, port and static addresses of g_config. Opening the dialog copies them
 * into the controls, changing the mode only enables or greys out the address group, and OK copies
 * everything back. Nothing is sent to the device here.
 */
#include "tcpipdlg.h"

#include "device/deviceconfig.h"
#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_STATIC, L"T-Vane IP assignment:", 8, 20, 73, 8, CTLS_NONE, 0},
    {IDC_COMBO_IPMODE, CTL_COMBO, L"STATIC\nDHCP", 92, 19, 48, 30, CTLS_NONE, 0},
    {IDC_STATIC, CTL_STATIC, L"TCP Port", 162, 20, 30, 8, CTLS_CENTER, 0},
    {IDC_EDIT_PORT, CTL_EDIT, L"", 194, 18, 40, 14, CTLS_AUTOHSCROLL, 0},
    {IDC_TCPIP_LBL_STATICIP, CTL_STATIC, L"Static IP Address", 7, 47, 57, 8, CTLS_NONE, 0},
    {IDC_IP_STATIC, CTL_IPADDRESS, L"", 65, 43, 95, 15, CTLS_NONE, 0},
    {IDC_TCPIP_LBL_GATEWAY, CTL_STATIC, L"Gateway", 28, 64, 30, 8, CTLS_NONE, 0},
    {IDC_IP_GATEWAY, CTL_IPADDRESS, L"", 65, 61, 95, 15, CTLS_NONE, 0},
    {IDC_TCPIP_LBL_MASK, CTL_STATIC, L"Network mask", 14, 82, 45, 8, CTLS_NONE, 0},
    {IDC_IP_MASK, CTL_IPADDRESS, L"", 65, 79, 95, 15, CTLS_NONE, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 194, 103, 50, 14, CTLS_NONE, 0},
};

// The address fields with their labels, greyed out together under DHCP. The port is not among
// them, as it applies in both modes.
constexpr int s_anStaticGroup[] = {IDC_IP_STATIC,         IDC_IP_GATEWAY,
                                   IDC_IP_MASK,           IDC_TCPIP_LBL_STATICIP,
                                   IDC_TCPIP_LBL_GATEWAY, IDC_TCPIP_LBL_MASK};

}  // namespace

const DLGTEMPLATE g_dlgTCPIP = {IDD_TCPIP, L"TCP/IP Settings", 251,
                                124,       L"MS Shell Dlg",    8,
                                DLGS_NONE, s_aItems,           std::size(s_aItems)};

BEGIN_MESSAGE_MAP(CTCPIPDlg)
ON_CBN_SELCHANGE(IDC_COMBO_IPMODE, OnSelChangeIPMode)
END_MESSAGE_MAP()

CTCPIPDlg::CTCPIPDlg(QWidget* pParent) : CDialogEx(g_dlgTCPIP, pParent) {}

// Changes only whether the group can be used; the addresses stay in the fields, so switching to
// DHCP and back loses none.
void CTCPIPDlg::EnableStatic(BOOL bEnable) {
    for (int nID : s_anStaticGroup) {
        EnableWindow(nID, bEnable);
    }
}

BOOL CTCPIPDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // Group and combo box are set from the same flag so that they agree from the start. Row 0 is
    // STATIC and row 1 DHCP, in the order of the template's text.
    EnableStatic(g_config.bStaticIP != 0);
    SetCurSel(IDC_COMBO_IPMODE, g_config.bStaticIP != 0 ? 0 : 1);
    SetDlgItemInt(IDC_EDIT_PORT, g_config.wPort, TRUE);
    SetIPAddress(IDC_IP_STATIC, g_config.abIP);
    SetIPAddress(IDC_IP_GATEWAY, g_config.abGateway);
    SetIPAddress(IDC_IP_MASK, g_config.abMask);
    return TRUE;
}

void CTCPIPDlg::OnSelChangeIPMode() {
    EnableStatic(GetCurSel(IDC_COMBO_IPMODE) == 0);
}

void CTCPIPDlg::OnOK() {
    // The reverse of OnInitDialog: row 0 stores 1, anything else 0.
    g_config.bStaticIP = GetCurSel(IDC_COMBO_IPMODE) == 0 ? 1 : 0;
    g_config.wPort = static_cast<unsigned short>(GetDlgItemInt(IDC_EDIT_PORT, nullptr, TRUE));
    // Stored as they stand, also when greyed out.
    GetIPAddress(IDC_IP_STATIC, g_config.abIP);
    GetIPAddress(IDC_IP_GATEWAY, g_config.abGateway);
    GetIPAddress(IDC_IP_MASK, g_config.abMask);
    CDialogEx::OnOK();
}
