// TCP/IP settings: address assignment, the device's own TCP port and its static addresses.
#pragma once

#include "dialogex.h"

class CTCPIPDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CTCPIPDlg(QWidget* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSelChangeIPMode();
    DECLARE_MESSAGE_MAP()

private:
    void EnableStatic(BOOL bEnable);
};

extern const DLGTEMPLATE g_dlgTCPIP;
