// The production test bench: puts the device into the test network configuration, writes its
// serial number, exchanges the test text with its network side over a TCP connection of its own,
// and restores the defaults. Each step appends what happened to a log; the operator judges.
//
// Where the device answers on its network side and the test network's passphrase are the test
// station's settings (device/testsettings.h); no step shows or logs the passphrase.
#pragma once

#include <string>

#include "controlhandles.h"
#include "device/testsettings.h"
#include "device/ydtcpclientphl.h"
#include "dialogex.h"
#include "resource.h"

class CTVaneCmd;

class CTestDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CTestDlg(QWidget* pParent = nullptr);

    CTVaneCmd* m_pCmd = nullptr;
    std::wstring m_strLog;
    CYDTCPClientPhL m_tcp;
    CEdit m_editSN;
    CEdit m_editLog;

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnSetWifi();
    void OnSetLan();
    void OnOpenTcp();
    void OnTest();
    void OnFinish();
    void OnSetSN();
    DECLARE_MESSAGE_MAP()

private:
    void ShowLog();
    void Append(const std::wstring& str) { m_strLog += str; }
    void AppendResult(int nResult);
    // The network set-up of the Wi-Fi and LAN steps.
    void SetNetwork(bool bWifi);
    void CloseTcp();
};

extern const DLGTEMPLATE g_dlgTest;
