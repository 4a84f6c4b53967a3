// Writes the device's serial number (kept hidden in the main window).
#pragma once

#include <string>

#include "device/commands.h"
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

// The number a control shows (at most its first 6 characters) as the 7 bytes the device takes,
// zero bytes after it; a text without a single-byte form gives an empty number.
void SerialNumberFromText(const std::wstring& str, unsigned char (&sn)[CMD_SN_LEN]);

// Longest serial number a control takes.
constexpr int SN_TEXT_MAX = CMD_SN_LEN - 1;
