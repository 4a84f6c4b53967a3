// The about box.
#pragma once

#include "dialogex.h"

class CAboutDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};

extern const DLGTEMPLATE g_dlgAbout;
