// The Wi-Fi settings dialog: access point or station mode, the names and passphrases of both, and
// in station mode the device's scan for access points, listed with channel, signal and
// authentication. It edits the configuration record only; the scan goes to the device at once.
#pragma once

#include <QTimer>
#include <string>

#include "controls.h"
#include "device/deviceconfig.h"
#include "device/scanline.h"
#include "dialogex.h"
#include "morecontrols.h"

class CTVaneCmd;

// Template 152 and its controls.
constexpr int IDD_WIFI = 152;
constexpr int IDC_WIFI_APMODE = 1066;
constexpr int IDC_WIFI_PIC_AP = 1068;
constexpr int IDC_WIFI_PIC_STA = 1040;
constexpr int IDC_WIFI_STAMODE = 1067;
constexpr int IDC_WIFI_LBL_APSSID = 1048;
constexpr int IDC_WIFI_AP_SSID = 1063;
constexpr int IDC_WIFI_LBL_APPASS = 1049;
constexpr int IDC_WIFI_AP_PASS = 1064;
constexpr int IDC_WIFI_LBL_STASSID = 1070;
constexpr int IDC_WIFI_STA_SSID = 1061;
constexpr int IDC_WIFI_LBL_STAPASS = 1071;
constexpr int IDC_WIFI_STA_PASS = 1062;
constexpr int IDC_WIFI_SCAN = 1004;
constexpr int IDC_WIFI_HEADER = 1047;
constexpr int IDC_WIFI_LIST = 1007;
constexpr int IDC_WIFI_PROGRESS = 1069;

// Access points the dialog keeps from one scan; a device that announces more gets the rest
// counted in a last line of the list.
constexpr int WIFI_AP_MAX = 20;
constexpr int WIFI_POLL_MS = 2000;

class CWifiDlg : public CDialogEx {
    Q_OBJECT
public:
    using AP = WIFI_AP;

    explicit CWifiDlg(QWidget* pParent = nullptr);

    // The last line of a list cut to WIFI_AP_MAX entries.
    static std::wstring SurplusLine(int nAnnounced);

    CTVaneCmd* m_pCmd = nullptr;
    int m_nApCount = 0;
    AP m_aAp[WIFI_AP_MAX] = {};
    CEdit m_editStaSsid, m_editStaPass;
    CListBox m_listAp;
    CStatic m_picAp, m_picSta;
    CProgressCtrl m_progress;
    CEdit m_editApSsid, m_editApPass;

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnScan();
    void OnTimer();
    void OnApMode();
    void OnStationMode();
    void OnSelchangeApList();
    void OnOK() override;
    void closeEvent(QCloseEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    DECLARE_MESSAGE_MAP()

private:
    // The Wi-Fi part of the record as the dialog opened, with the mode the user chose: what the
    // dialog shows and, with the typed texts, what OK stores. A read of the record from the device
    // while the dialog is open does not reach it.
    struct WIFI_PART {
        unsigned char bStation;
        char szApSSID[CONFIG_TEXT_SIZE];
        char szApPassword[CONFIG_TEXT_SIZE];
        char szStaSSID[CONFIG_TEXT_SIZE];
        char szStaPassword[CONFIG_TEXT_SIZE];
    };

    void UpdateMode();
    void FillApList();

    QTimer m_timer;  // timer 0
    WIFI_PART m_wifi = {};
};

extern const DLGTEMPLATE g_dlgWifi;
