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

int BaudIndexToRate(int nBaud) {
    switch (nBaud) {
        case CONFIG_BAUD_57600:
            return 57600;
        case CONFIG_BAUD_115200:
            return 115200;
        default:
            return 0;
    }
}

int BaudRateToIndex(int nRate) {
    switch (nRate) {
        case 57600:
            return CONFIG_BAUD_57600;
        case 115200:
            return CONFIG_BAUD_115200;
        default:
            return CONFIG_BAUD_OTHER;
    }
}

CRS232Dlg::CRS232Dlg(QWidget* pParent) : CDialogEx(g_dlgRS232, pParent) {}

BOOL CRS232Dlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetDlgItemInt(IDC_RS232_BAUD, BaudIndexToRate(g_config.nBaud), TRUE);
    return TRUE;
}

void CRS232Dlg::OnOK() {
    g_config.nBaud = BaudRateToIndex(GetDlgItemInt(IDC_RS232_BAUD, nullptr, TRUE));
    CDialogEx::OnOK();
}
