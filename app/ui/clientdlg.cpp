/*
 * Edits the server address and port kept in the global g_config. The fields are filled from it
 * when the dialog opens and written back in OnOK, so a dialog left without OK changes nothing.
 */
#include "clientdlg.h"

#include "device/deviceconfig.h"
#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_LBL_SERVERIP, CTL_STATIC, L"Server IP address", 7, 20, 64, 8, CTLS_NONE, 0},
    {IDC_IP_SERVER, CTL_IPADDRESS, L"", 77, 17, 95, 15, CTLS_NONE, 0},
    {IDC_LBL_CLIENTPORT, CTL_STATIC, L"TCP Port", 33, 41, 30, 8, CTLS_CENTER, 0},
    {IDC_CLIENT_PORT, CTL_EDIT, L"", 77, 38, 40, 14, CTLS_AUTOHSCROLL, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 164, 62, 50, 14, CTLS_NONE, 0},
};

}  // namespace

const DLGTEMPLATE g_dlgClient = {
    IDD_CLIENT, L"Client mode settings", 221, 83, L"MS Shell Dlg", 8, DLGS_NONE,
    s_aItems,   std::size(s_aItems)};

CClientDlg::CClientDlg(QWidget* pParent) : CDialogEx(g_dlgClient, pParent) {}

BOOL CClientDlg::OnInitDialog() {
    // The base call goes first, since the setters below work on the dialog's controls.
    CDialogEx::OnInitDialog();
    SetIPAddress(IDC_IP_SERVER, g_config.abServerIP);
    SetDlgItemInt(IDC_CLIENT_PORT, g_config.wServerPort, TRUE);
    return TRUE;
}

// Both values are stored before the base class ends the dialog. A typed port of 70000 is stored as
// 4464 (70000 - 65536).
void CClientDlg::OnOK() {
    GetIPAddress(IDC_IP_SERVER, g_config.abServerIP);
    // No validation: the low 16 bits of whatever number was typed (0 for no number).
    g_config.wServerPort =
        static_cast<unsigned short>(GetDlgItemInt(IDC_CLIENT_PORT, nullptr, TRUE));
    CDialogEx::OnOK();
}
