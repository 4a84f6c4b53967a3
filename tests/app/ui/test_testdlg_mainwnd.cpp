// The main window's commands for the firmware update, Wi-Fi and production test dialogs, and the
// --factory option that offers the production buttons.
#include <gtest/gtest.h>

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "testdlg.h"
#include "tvaneconfigapp.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"
#include "updatefwdlg.h"
#include "wifidlg.h"

namespace {

// The controls whose visibility and enabled state must both follow m_bFactory.
constexpr int s_anProduction[] = {IDC_BTN_SN, IDC_BTN_DEFAULT, IDC_BTN_TEST};

}  // namespace

// The rows cover the option alone, after Qt's own -platform option and its value, and together
// with --help, where the flag is still set. A value, as in --factory=1, is an error and leaves the
// flag false.
TEST(FactoryOption, CommandLine) {
    const struct {
        std::vector<const char*> args;
        APP_PARSE nResult;
        bool bFactory;
    } aCases[] = {
        {{"tvane-config"}, APP_PARSE_RUN, false},
        {{"tvane-config", "--factory"}, APP_PARSE_RUN, true},
        {{"tvane-config", "-platform", "offscreen", "--factory"}, APP_PARSE_RUN, true},
        {{"tvane-config", "--factory", "--help"}, APP_PARSE_HELP, true},
        {{"tvane-config", "--factory=1"}, APP_PARSE_ERROR, false},
    };
    for (const auto& c : aCases) {
        // New options for each row, so that a flag set by one row cannot pass for the result of
        // the next.
        APP_OPTIONS opt;
        std::string strError;
        // The vector has no null entry after the last argument, so the parser has to go by the
        // count.
        EXPECT_EQ(ParseAppOptions(static_cast<int>(c.args.size()), c.args.data(), opt, strError),
                  c.nResult)
            << c.args.back();
        EXPECT_EQ(opt.bFactory, c.bFactory) << c.args.back();
    }
    EXPECT_NE(AppHelpText().find("--factory"), std::string::npos);
}

TEST(FactoryOption, ShowsAndEnablesTheProductionButtons) {
    CSettingsSandbox sandbox;
    CRecordingMsgBox boxes;
    for (BOOL bFactory : {FALSE, TRUE}) {
        ResetConfig();
        CTVaneConfigDlg dlg;
        // Set before Create, so that the flag is known when the controls are made.
        dlg.m_bFactory = bFactory;
        ASSERT_TRUE(dlg.Create());
        for (int nID : s_anProduction) {
            EXPECT_EQ(dlg.IsWindowVisible(nID), bFactory) << nID;
            EXPECT_EQ(dlg.IsWindowEnabled(nID), bFactory) << nID;
        }
        // Losing the device does not take them away again.
        dlg.DisableAllGroups();
        EXPECT_EQ(dlg.IsWindowEnabled(IDC_BTN_TEST), bFactory);
        // The call goes through the QDialog base, where reject is public; being virtual, it still
        // reaches an override in the dialog.
        static_cast<QDialog&>(dlg).reject();
    }
}

namespace {

// Fixture with a main window that finds the simulated device by itself. SetUp returns once it is
// connected, so the tests start with a valid m_pCmd.
class MainWindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfig();
        sim::SIM_OPTIONS opt;
        opt.nTestPort = -1;
        // The station and access point names differ, so the text in the window tells which mode's
        // name it shows: "Lab" belongs to the station mode set here.
        opt.device.defaults.bEthernet = false;
        opt.device.defaults.bStation = true;
        opt.device.defaults.strStaSSID = "Lab";
        opt.device.defaults.strApSSID = "Shop";
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        m_pDlg = std::make_unique<CTVaneConfigDlg>();
        m_pDlg->m_bFactory = TRUE;
        ASSERT_TRUE(m_pDlg->Create());
        ASSERT_TRUE(WaitConnected());
    }
    void TearDown() override {
        m_pDlg.reset();
        m_pSim.reset();
    }
    bool WaitConnected() { return WaitMainWindowConnected(*m_pDlg); }
    std::size_t Identifies() {
        const auto log = m_pSim->Model().GetRequestLog();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), CMD_IDENTIFY));
    }
    // After the dialog of nButton closed: the groups are disabled at once, and the device is
    // searched, identified and read again.
    void ExpectReconnectAfter(int nButton, QDialog* pDialog, std::function<void()> inDialog) {
        // Connecting in SetUp has already caused identify requests, so a new search shows as a
        // rise above this count, not as a count above zero.
        const std::size_t nBefore = Identifies();
        WhenShown(pDialog, [&] {
            inDialog();
            if (pDialog->isVisible()) {
                pDialog->reject();
            }
        });
        Click(*m_pDlg, nButton);
        // Checked straight after the click, before any wait gives the window time to connect and
        // enable its groups again.
        EXPECT_FALSE(m_pDlg->IsWindowEnabled(IDC_APPLY));
        EXPECT_FALSE(m_pDlg->IsWindowEnabled(IDC_FWUPDATE));
        EXPECT_TRUE(WaitFor([&] { return Identifies() > nBefore; })) << "not searched again";
        EXPECT_TRUE(WaitConnected());
    }

    CSettingsSandbox m_sandbox;
    CRecordingMsgBox m_boxes;
    std::unique_ptr<sim::CSimulator> m_pSim;
    std::unique_ptr<CTVaneConfigDlg> m_pDlg;
};

}  // namespace

TEST_F(MainWindowCommands, FirmwareUpdateGetsTheDeviceAndReconnectsAfter) {
    ExpectReconnectAfter(IDC_FWUPDATE, &m_pDlg->m_dlgUpdateFW, [&] {
        EXPECT_EQ(m_pDlg->m_dlgUpdateFW.m_pCmd, m_pDlg->m_pCmd);
        // Two null pointers would also pass the comparison above, so the pointer is checked on its
        // own.
        EXPECT_NE(m_pDlg->m_pCmd, nullptr);
        EndDialogBy(&m_pDlg->m_dlgUpdateFW, END_ESCAPE);
    });
}

TEST_F(MainWindowCommands, TestDialogGetsTheDeviceAndReconnectsAfter) {
    ExpectReconnectAfter(IDC_BTN_TEST, &m_pDlg->m_dlgTest, [&] {
        EXPECT_EQ(m_pDlg->m_dlgTest.m_pCmd, m_pDlg->m_pCmd);
        EXPECT_NE(m_pDlg->m_pCmd, nullptr);
        EndDialogBy(&m_pDlg->m_dlgTest, END_OK);
    });
}

TEST_F(MainWindowCommands, WifiDialogRefillsTheWindowWithoutReconnecting) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_WIFIMODE), L"STATION");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_SSID), L"Lab");
    // Drops the requests made while connecting, so the loop at the end sees just those from here
    // on.
    m_pSim->Model().ClearRequestLog();
    WhenShown(&dlg.m_dlgWifi, [&] {
        EXPECT_EQ(dlg.m_dlgWifi.m_pCmd, dlg.m_pCmd);
        Click(dlg.m_dlgWifi, IDC_WIFI_APMODE);
        dlg.m_dlgWifi.SetDlgItemText(IDC_WIFI_AP_SSID, L"Field AP");
        EndDialogBy(&dlg.m_dlgWifi, END_OK);
    });
    Click(dlg, IDC_WIFI_CHANGE);
    // The window started with STATION and "Lab", so both fields must have been filled again from
    // what the dialog changed.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_WIFIMODE), L"ACCESS POINT");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_SSID), L"Field AP");
    // Still enabled straight after the click, unlike after the update and test dialogs, which
    // disable the groups and search again.
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_APPLY));
    // Nothing was written to the device.
    for (unsigned char nCmd : m_pSim->Model().GetRequestLog()) {
        EXPECT_NE(nCmd, CMD_WRITE_CONFIG);
    }
}
