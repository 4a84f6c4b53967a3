// RS232 settings: the baud rate of the device's serial side.
#pragma once

#include "dialogex.h"

class CRS232Dlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CRS232Dlg(QWidget* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

extern const DLGTEMPLATE g_dlgRS232;

// A baud-rate index shown as its rate (0 for any index but 1 and 2), and the index of the rate a
// control shows, read as a signed number (0 for any other number or text).
void ShowBaud(CDialogEx& dlg, int nID, int nBaud);
int BaudFromDlgItem(const CDialogEx& dlg, int nID);
