// The about box.
#pragma once

#include "dialogex.h"

class CAboutDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};

extern const DLGTEMPLATE g_dlgAbout;

// Where a desktop user looks for the about box, besides the window's context menu: the logo
// picture (bitmap nLogoBitmap) is a button for it (a click, or Tab and then Space or Enter), with
// a tooltip that names it and its shortcut F1, which opens it from anywhere in the window. All of
// them send the window the about item's system command. Call after the window's controls are
// built (OnInitDialog).
void OfferAboutBox(CDialogEx& wnd, int nLogoBitmap);
// The logo's tooltip, and the name a screen reader gives it (the about item's text).
extern const wchar_t* const g_pszAboutTip;
extern const wchar_t* const g_pszAboutItem;
