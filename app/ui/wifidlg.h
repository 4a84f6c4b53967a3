// The Wi-Fi settings dialog: access point or station mode, the names and passphrases of both, and
// in station mode the device's scan for access points, listed with channel, signal and
// authentication. It edits the configuration record only; the scan goes to the device at once.
#pragma once

#include <QTimer>
#include <string>

#include "controlhandles.h"
#include "device/deviceconfig.h"
#include "device/wifiscanline.h"
#include "dialogex.h"
#include "resource.h"

class CTVaneCmd;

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
