/*
 * Shows the baud rate held in g_config and stores it back on OK; the configuration keeps an index,
 * the dialog a rate, and the two helpers convert between them. Only the copy in memory changes
 * here.
 */
#include "rs232dlg.h"

#include "device/deviceconfig.h"
#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_LBL_BAUD, CTL_STATIC, L"Baud Rate", 25, 29, 34, 8, CTLS_CENTER, 0},
    {IDC_RS232_BAUD, CTL_EDIT, L"", 69, 26, 40, 14, CTLS_AUTOHSCROLL, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 120, 53, 50, 14, CTLS_NONE, 0},
};

}  // namespace

const DLGTEMPLATE g_dlgRS232 = {IDD_RS232, L"RS232 Settings", 177,
                                74,        L"MS Shell Dlg",   8,
                                DLGS_NONE, s_aItems,          std::size(s_aItems)};

void ShowBaud(CDialogEx& dlg, int nID, int nBaud) {
    dlg.SetDlgItemInt(nID, static_cast<int>(ConfigBaudToRate(nBaud)), TRUE);
}

int BaudFromDlgItem(const CDialogEx& dlg, int nID) {
    const int nRate = dlg.GetDlgItemInt(nID, nullptr, TRUE);
    // Zero, negative numbers and plain text are caught before the cast, which would turn -1 into a
    // huge unsigned rate.
    return nRate > 0 ? ConfigRateToBaud(static_cast<unsigned long>(nRate)) : CONFIG_BAUD_OTHER;
}

CRS232Dlg::CRS232Dlg(QWidget* pParent) : CDialogEx(g_dlgRS232, pParent) {}

BOOL CRS232Dlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    ShowBaud(*this, IDC_RS232_BAUD, g_config.nBaud);
    return TRUE;
}

void CRS232Dlg::OnOK() {
    g_config.nBaud = BaudFromDlgItem(*this, IDC_RS232_BAUD);
    CDialogEx::OnOK();
}
