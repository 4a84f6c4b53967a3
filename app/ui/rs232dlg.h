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

// The rate shown for a baud-rate index (0 for any index but 1 and 2), and back.
int BaudIndexToRate(int nBaud);
int BaudRateToIndex(int nRate);
