// The main window: shows what the connection manager publishes, reads the device configuration
// when a device is connected, edits it (interface, mode, custom protocol, and through the settings
// dialogs) and writes and applies it.
#pragma once

#include <QIcon>
#include <span>

#include "clientdlg.h"
#include "connect/connect.h"
#include "controlhandles.h"
#include "dialogex.h"
#include "rs232dlg.h"
#include "setsndlg.h"
#include "tcpipdlg.h"
#include "testdlg.h"
#include "updatefwdlg.h"
#include "wifidlg.h"

class QContextMenuEvent;

class CTVaneConfigDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CTVaneConfigDlg(QWidget* pParent = nullptr);
    ~CTVaneConfigDlg() override;

    // The main window's steps, also used after the dialogs it opens.
    void ResetPictures();
    void DisableAllGroups();
    void EnableForConnected();
    void FillFromConfig();

    // Set before showing: the serial-number, default and test buttons are shown and enabled.
    BOOL m_bFactory = FALSE;

    QIcon m_hIcon;
    CTVaneCmd* m_pCmd = nullptr;
    // Dialog members, in this order (the firmware update, Wi-Fi and production test dialogs are
    // added where marked by their owner).
    CUpdateFWDlg m_dlgUpdateFW;
    CTCPIPDlg m_dlgTCPIP;
    CWifiDlg m_dlgWifi;
    CRS232Dlg m_dlgRS232;
    CSetSNDlg m_dlgSetSN;
    CClientDlg m_dlgClient;
    CTestDlg m_dlgTest;
    CConnect m_connect;
    CConnect::MODEL m_model;
    CStatic m_staticEthernet, m_staticWifi, m_staticClient, m_staticServer;
    CEdit m_editSSID;
    CIPAddressCtrl m_ipStatic, m_ipGateway, m_ipServer;
    CEdit m_editPort, m_editClientPort, m_editPassword;
    CIPAddressCtrl m_ipMask;
    CEdit m_editDevice, m_editLink;
    CButton m_radioNone, m_radioCustom1;

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnApply();
    void OnUpdateSSID();
    void OnUpdatePassword();
    void OnUpdateBaud();
    void OnWifi();
    void OnEthernet();
    LRESULT OnConnectNotify(WPARAM wParam, LPARAM lParam);
    void OnClient();
    void OnServer();
    void OnDefault();
    void OnProtocolNone();
    void OnProtocolCustom1();
    // Dialog commands.
    void OnFirmwareUpdate();
    void OnTCPIPChange();
    void OnWifiChange();
    void OnRS232Change();
    void OnClientChange();
    void OnSetSN();
    void OnTest();
    DECLARE_MESSAGE_MAP()

private:
    void EnableGroup(std::span<const int> ids, BOOL bEnable);
    // The configuration fields the Wi-Fi text controls edit, by the current Wi-Fi mode.
    char* SSIDField();
    char* PasswordField();
};

extern const DLGTEMPLATE g_dlgMain;

// The title the main window shows.
extern const wchar_t* const g_pszMainTitle;
