// Writes the device's serial number (kept hidden in the main window).
#pragma once

#include "dialogex.h"

class CTVaneCmd;

class CSetSNDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CSetSNDlg(QWidget* pParent = nullptr);

    CTVaneCmd* m_pCmd = nullptr;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

extern const DLGTEMPLATE g_dlgSetSN;
