#include "aboutdlg.h"

#include "resource.h"

namespace {

const DLGITEM s_aItems[] = {
    {IDC_STATIC, CTL_ICON, L"", 14, 14, 21, 20, CTLS_NONE, IDR_MAINFRAME},
    {IDC_STATIC, CTL_STATIC, L"T-VaneConfig versione 1.0", 42, 14, 114, 8, CTLS_NONE, 0},
    {IDC_STATIC, CTL_STATIC, L"Copyright (C) 2019", 42, 26, 114, 8, CTLS_NONE, 0},
    {IDOK, CTL_DEFBUTTON, L"OK", 113, 41, 50, 14, CTLS_NONE, 0},
};

}  // namespace

const DLGTEMPLATE g_dlgAbout = {IDD_ABOUTBOX,
                                L"Informazioni su T-VaneConfig",
                                170,
                                62,
                                L"MS Shell Dlg",
                                8,
                                DLGS_NONE,
                                s_aItems,
                                std::size(s_aItems)};

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialogEx(g_dlgAbout, pParent) {}
