// Client mode settings: the server the device connects to.
#pragma once

#include "dialogex.h"

class CClientDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CClientDlg(QWidget* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};

extern const DLGTEMPLATE g_dlgClient;
