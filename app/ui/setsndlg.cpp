/*
 * Lets the user read and change the serial number, which goes straight to the device and not
 * through g_config. The caller sets m_pCmd before the dialog opens; without it the field starts
 * empty and OK writes nothing.
 */
#include "setsndlg.h"

#include <cstring>

#include "device/tvanecmd.h"
#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_STATIC, L"Serial number", 18, 31, 55, 8, CTLS_NONE, 0},
    {IDC_SN_EDIT, CTL_EDIT, L"", 78, 28, 116, 14, CTLS_AUTOHSCROLL, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 248, 51, 50, 14, CTLS_NONE, 0},
};

}  // namespace

const DLGTEMPLATE g_dlgSetSN = {
    IDD_SETSN, L"Set Serial Number", 305, 73, L"MS Shell Dlg", 8, DLGS_NONE,
    s_aItems,  std::size(s_aItems)};

void SerialNumberFromText(const std::wstring& str, unsigned char (&sn)[CMD_SN_LEN]) {
    // A refused text leaves the zeroed field as it is: an empty number.
    char sz[CMD_SN_LEN] = {};
    // Cut to six characters so that the seventh byte stays zero: "1234567" is stored as "123456"
    // and a zero byte.
    StoreDeviceText(sz, str.substr(0, SN_TEXT_MAX));
    std::memcpy(sn, sz, sizeof(sn));
}

CSetSNDlg::CSetSNDlg(QWidget* pParent) : CDialogEx(g_dlgSetSN, pParent) {}

BOOL CSetSNDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetLimitText(IDC_SN_EDIT, SN_TEXT_MAX);
    unsigned char sn[CMD_SN_LEN] = {};
    // If the number cannot be read, the field is left empty.
    if (m_pCmd && m_pCmd->ReadSerialNumber(sn) == CR_OK) {
        SetDlgItemText(IDC_SN_EDIT,
                       DeviceTextToWide(reinterpret_cast<const char*>(sn), CMD_SN_LEN));
    }
    return TRUE;
}

void CSetSNDlg::OnOK() {
    unsigned char sn[CMD_SN_LEN];
    SerialNumberFromText(GetDlgItemText(IDC_SN_EDIT), sn);
    if (m_pCmd) {
        m_pCmd->WriteSerialNumber(sn);
    }
    CDialogEx::OnOK();
}
