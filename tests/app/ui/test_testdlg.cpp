// The production test dialog against the simulated device and its test port: each step's log and
// what the device received, refusals, the TCP connection opened twice, long answers, and the
// station settings (a missing passphrase, never a passphrase in the log).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "device/tcpclient.h"
#include "device/tvanecmd.h"
#include "scoped_env.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "testdlg.h"
#include "uitest.h"

namespace {

// A test value: sixteen lowercase letters, like the station's own.
constexpr const char* PASSPHRASE = "qzxwvutsrqponmlk";

// Each test gets its own simulator, link, station settings and dialog. The dialog object lasts for
// the whole test and may be shown several times, so whatever it holds outside its log carries over
// from one showing to the next.
class TestDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // g_config is global and keeps what an earlier test's steps wrote, while some tests expect
        // fields they never set to be empty, so every test starts from a reset.
        ResetConfig();
        sim::SIM_OPTIONS opt;
        opt.nTransport = sim::SIM_TRANSPORT_TCP;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        // A failed ASSERT leaves SetUp here. gtest then skips the test body but still runs
        // TearDown, which must therefore cope with a null m_pDlg and an unopened m_cmd.
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        ASSERT_NE(m_pSim->GetTestPort(), 0);
        ASSERT_EQ(m_cmd.Open(LINK::Tcp(127, 0, 0, 1, m_pSim->GetTcpPort())), CR_OK);
        // The settings come after the simulator's start because its test port is known only then.
        // Tests replace them after the dialog is built, which works because a step reads them when
        // it is clicked.
        m_pHost = std::make_unique<CScopedEnv>("TVANE_TEST_HOST", "127.0.0.1");
        m_pPort =
            std::make_unique<CScopedEnv>("TVANE_TEST_PORT", std::to_string(m_pSim->GetTestPort()));
        m_pPass = std::make_unique<CScopedEnv>("TVANE_TEST_PASSPHRASE", PASSPHRASE);
        m_pDlg = std::make_unique<CTestDlg>();
        // The dialog only borrows the link, so m_cmd must outlive it.
        m_pDlg->m_pCmd = &m_cmd;
    }
    void TearDown() override {
        // The dialog goes first because it points to m_cmd; then the link is closed while the
        // simulator at its other end still exists.
        m_pDlg.reset();
        m_cmd.Close();
        m_pSim.reset();
    }

    // Runs one step and returns what it appended to the log; the log is also on screen.
    std::wstring Step(int nID) {
        // The log's earlier length marks where the new text starts. After L"RESPONSE: \r\n", which
        // is 12 characters, the next step's text is taken from index 12. The click must finish the
        // step before it returns, since the log is read straight after it.
        const std::wstring strBefore = m_pDlg->m_strLog;
        Click(*m_pDlg, nID);
        EXPECT_EQ(m_pDlg->GetDlgItemText(IDC_TEST_LOG), m_pDlg->m_strLog);
        // The earlier log must still be an unchanged prefix, so a step that cleared or rewrote it
        // fails here.
        EXPECT_EQ(m_pDlg->m_strLog.compare(0, strBefore.size(), strBefore), 0);
        return m_pDlg->m_strLog.substr(strBefore.size());
    }
    // DoModal blocks, so the action is registered beforehand and runs while the dialog is up. The
    // dialog is ended afterwards unless the action already closed it. Returns what DoModal gives,
    // IDOK for the ordinary ending.
    INT_PTR Show(std::function<void()> action) {
        WhenShown(m_pDlg.get(), [this, action] {
            action();
            if (m_pDlg->isVisible()) {
                EndDialogBy(m_pDlg.get(), END_OK);
            }
        });
        return m_pDlg->DoModal();
    }
    // The old value must come back before the new one is set.
    static void Replace(std::unique_ptr<CScopedEnv>& p, const char* pszName,
                        const std::optional<std::string>& value) {
        // make_unique runs before the assignment drops the old object; without this reset the old
        // destructor would run last and undo the new value.
        p.reset();
        p = std::make_unique<CScopedEnv>(pszName, value);
    }
    // Counts how often a command stands in the simulator's request log. Clear that log first if
    // only the following steps are to count.
    std::size_t Requests(unsigned char nCmd) {
        const auto log = m_pSim->Model().GetRequestLog();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), nCmd));
    }

    CSettingsSandbox m_sandbox;
    CRecordingMsgBox m_boxes;
    std::unique_ptr<sim::CSimulator> m_pSim;
    CTVaneCmd m_cmd;
    // Held by pointer so that SetUp can create them once the port is known and Replace can swap
    // them in mid-test.
    std::unique_ptr<CScopedEnv> m_pHost, m_pPort, m_pPass;
    std::unique_ptr<CTestDlg> m_pDlg;
};

}  // namespace

// The steps share one showing and their order matters: the test step needs the connection opened
// before it, and the finishing step undoes the settings made earlier.
TEST_F(TestDlgTest, EachStepLogsAndReachesTheDevice) {
    EXPECT_EQ(Show([&] {
                  EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral("TEST"));
                  EXPECT_EQ(m_pDlg->GetDlgItemText(IDC_TEST_LOG), L"");

                  EXPECT_EQ(Step(IDC_TEST_SETWIFI), L"Set Wifi OK\r\nApply settings OK\r\n");
                  const sim::SIM_CONFIG wifi = m_pSim->Model().GetAppliedConfig();
                  EXPECT_EQ(wifi.strStaSSID, "YUND 2019");
                  EXPECT_EQ(wifi.strStaPassword, PASSPHRASE);
                  EXPECT_FALSE(wifi.bEthernet);
                  EXPECT_FALSE(wifi.bClient);
                  EXPECT_TRUE(wifi.bStaticIP);
                  EXPECT_TRUE(wifi.bStation);
                  // This address is the TVANE_TEST_HOST value from SetUp.
                  EXPECT_EQ(wifi.abIP, (sim::SIM_IP{127, 0, 0, 1}));

                  EXPECT_EQ(Step(IDC_TEST_SETLAN), L"Set LAN OK\r\nApply settings OK\r\n");
                  EXPECT_TRUE(m_pSim->Model().GetAppliedConfig().bEthernet);

                  m_pDlg->SetDlgItemText(IDC_TEST_SN, L"TV0042X");  // the seventh is cut
                  EXPECT_EQ(Step(IDC_TEST_SETSN), L"Set SN OK\r\n");
                  EXPECT_EQ(sim::SerialToText(m_pSim->Model().GetSerialNumber()), "TV0042");

                  EXPECT_EQ(Step(IDC_TEST_OPENTCP), L"Open TCP Connection OK\r\n");
                  EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: TVANE TEST OK\r\n");
                  EXPECT_EQ(m_pSim->GetTestCount(), 1);

                  EXPECT_EQ(Step(IDC_TEST_FINISH),
                            L"Set Default Config \r\nOK\r\nApply settings  OK\r\n");
                  EXPECT_EQ(m_pSim->Model().GetAppliedConfig(), m_pSim->Model().GetDefaultConfig());
                  // The finishing step itself drops the connection, as the dialog is still showing
                  // here.
                  EXPECT_FALSE(m_pDlg->m_tcp.m_pClient->IsConnected());
                  SaveScreenshot(*m_pDlg, "production_test");
                  // The passphrase went to the device, never into the log.
                  EXPECT_EQ(m_pDlg->m_strLog.find(L"qzxwvutsrqponmlk"), std::wstring::npos);
              }),
              IDOK);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(TestDlgTest, RefusalsAreLoggedAndTheNextRequestStillGoes) {
    // Each row refuses one command. In the rows with two requests, the other one must still be
    // sent and logged as OK.
    const struct {
        int nButton;
        unsigned char nRefused;
        const wchar_t* pszLog;
    } aCases[] = {
        {IDC_TEST_SETWIFI, CMD_WRITE_CONFIG, L"Set Wifi ERROR\r\nApply settings OK\r\n"},
        {IDC_TEST_SETLAN, CMD_APPLY, L"Set LAN OK\r\nApply settings ERROR\r\n"},
        {IDC_TEST_SETSN, CMD_SET_SN, L"Set SN ERROR\r\n"},
        {IDC_TEST_FINISH, CMD_DEFAULT_CONFIG,
         L"Set Default Config \r\nERROR\r\nApply settings  OK\r\n"},
    };
    Show([&] {
        for (const auto& c : aCases) {
            // Without this, the write refused in the first row would still be refused in the
            // second, whose log expects "Set LAN OK".
            m_pSim->Model().ClearNaks();
            m_pSim->Model().SetNak(c.nRefused, 5);
            EXPECT_EQ(Step(c.nButton), c.pszLog) << c.nButton;
        }
    });
    // In the last row the apply succeeds after the refusal, so a later success leaves the refusal
    // code standing.
    EXPECT_EQ(m_cmd.m_nLastNak, 5);
}

TEST_F(TestDlgTest, OpenTwiceKeepsOneConnectionThatOutlivesTheShowing) {
    Show([&] {
        // Without a connection the answer is empty.
        EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: \r\n");
        EXPECT_EQ(Step(IDC_TEST_OPENTCP), L"Open TCP Connection OK\r\n");
        EXPECT_EQ(Step(IDC_TEST_OPENTCP), L"Open TCP Connection OK\r\n");
        EXPECT_EQ(m_pDlg->m_strLog,
                  L"RESPONSE: \r\nOpen TCP Connection OK\r\nOpen TCP Connection OK\r\n");
        EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: TVANE TEST OK\r\n");
    });
    // Only the second press counts: the first had no connection, so nothing reached the test port.
    EXPECT_EQ(m_pSim->GetTestCount(), 1);
    // Shown again: an empty log, the same connection.
    Show([&] {
        EXPECT_EQ(m_pDlg->GetDlgItemText(IDC_TEST_LOG), L"");
        EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: TVANE TEST OK\r\n");
    });
    // The count rises without another open, so the second showing used the connection made in the
    // first.
    EXPECT_EQ(m_pSim->GetTestCount(), 2);
}

TEST_F(TestDlgTest, LongAnswerIsCutAtTwentyBytesAndTheRestComesNext) {
    // The reply has 25 letters and a press reads at most 20 bytes. The first press takes A to T
    // and leaves U to Y; the second gets those 5 followed by the first 15 of the next reply, A to
    // O.
    m_pSim->SetTestReply("ABCDEFGHIJKLMNOPQRSTUVWXY");
    Show([&] {
        EXPECT_EQ(Step(IDC_TEST_OPENTCP), L"Open TCP Connection OK\r\n");
        EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: ABCDEFGHIJKLMNOPQRST\r\n");
        EXPECT_EQ(Step(IDC_TEST_TEST), L"RESPONSE: UVWXYABCDEFGHIJKLMNO\r\n");
    });
}

TEST_F(TestDlgTest, SetLanKeepsTheWifiNames) {
    Show([&] {
        EXPECT_EQ(Step(IDC_TEST_SETWIFI), L"Set Wifi OK\r\nApply settings OK\r\n");
        EXPECT_EQ(Step(IDC_TEST_SETLAN), L"Set LAN OK\r\nApply settings OK\r\n");
    });
    EXPECT_STREQ(g_config.szStaSSID, "YUND 2019");
    EXPECT_STREQ(g_config.szStaPassword, PASSPHRASE);
    EXPECT_EQ(g_config.bEthernet, 1);
    EXPECT_EQ(m_pSim->Model().GetAppliedConfig().strStaSSID, "YUND 2019");

    // Names other than the station's own show that the LAN step leaves these fields alone instead
    // of filling in its own values.
    std::strcpy(g_config.szStaSSID, "Workshop");
    std::strcpy(g_config.szStaPassword, "own-pass");
    Show([&] { EXPECT_EQ(Step(IDC_TEST_SETLAN), L"Set LAN OK\r\nApply settings OK\r\n"); });
    EXPECT_STREQ(g_config.szStaSSID, "Workshop");
    EXPECT_STREQ(g_config.szStaPassword, "own-pass");
}

TEST_F(TestDlgTest, WithoutUsableSettingsTheStepsWriteNothing) {
    Replace(m_pPass, "TVANE_TEST_PASSPHRASE", std::nullopt);
    // Comparing the whole structure also catches a step that fills in some fields before it
    // notices the missing passphrase.
    const DEVICE_CONFIG before = g_config;
    m_pSim->Model().ClearRequestLog();
    Show([&] {
        const std::wstring str = Step(IDC_TEST_SETWIFI);
        // rfind with position 0 tests for a prefix only, so the wording after it may vary.
        EXPECT_EQ(str.rfind(L"Set Wifi ERROR: no test network passphrase is set", 0), 0u) << str;
        EXPECT_NE(str.find(L"TVANE_TEST_PASSPHRASE"), std::wstring::npos);
        EXPECT_EQ(str.substr(str.size() - 2), L"\r\n");
    });
    EXPECT_EQ(std::memcmp(&before, &g_config, sizeof(g_config)), 0);
    EXPECT_EQ(Requests(CMD_WRITE_CONFIG), 0u);
    EXPECT_EQ(Requests(CMD_APPLY), 0u);

    // A port that is no port: no connection is tried.
    Replace(m_pPort, "TVANE_TEST_PORT", "70000");
    // 70000 is above 65535, the highest TCP port. Unlike a passphrase, the bad value is quoted in
    // the log.
    Show([&] {
        const std::wstring str = Step(IDC_TEST_OPENTCP);
        EXPECT_EQ(str.rfind(L"Open TCP Connection ERROR: ", 0), 0u) << str;
        EXPECT_NE(str.find(L"70000"), std::wstring::npos);
    });
    EXPECT_FALSE(m_pDlg->m_tcp.m_pClient->IsConnected());
}

TEST_F(TestDlgTest, PassphraseNeverShownEvenWhenLongOrRefused) {
    // Too long for the device field: refused by the settings, and the message does not quote it.
    const std::string strLong(40, 'p');
    Replace(m_pPass, "TVANE_TEST_PASSPHRASE", strLong);
    Show([&] {
        const std::wstring str = Step(IDC_TEST_SETWIFI);
        EXPECT_EQ(str.rfind(L"Set Wifi ERROR: ", 0), 0u) << str;
        EXPECT_EQ(str.find(std::wstring(40, L'p')), std::wstring::npos);
    });
    // Still empty from SetUp's reset: the passphrase was refused before any of it was copied.
    EXPECT_EQ(g_config.szStaPassword[0], '\0');
}

// The dialog's steps and tvane's give the device one address: the test host's, here not the
// default. The tool runs against the same simulated device with the same station settings.
TEST_F(TestDlgTest, DialogAndToolGiveTheDeviceTheTestHostsAddress) {
    Replace(m_pHost, "TVANE_TEST_HOST", "127.0.0.23");
    struct STEP_CASE {
        int nID;
        const char* pszTool;
        bool bEthernet;
    };
    for (const STEP_CASE& c :
         {STEP_CASE{IDC_TEST_SETWIFI, "wifi", false}, STEP_CASE{IDC_TEST_SETLAN, "lan", true}}) {
        SCOPED_TRACE(c.pszTool);
        m_pSim->Model().SetStoredConfig(sim::SIM_CONFIG());
        Show([&] { Click(*m_pDlg, c.nID); });
        const sim::SIM_CONFIG byDialog = m_pSim->Model().GetStoredConfig();

        // The simulator serves one link at a time: the dialog's goes while the tool runs.
        m_cmd.Close();
        // Wiped again so that the dialog's values cannot pass for the tool's.
        m_pSim->Model().SetStoredConfig(sim::SIM_CONFIG());
        // The tool is a child process and inherits the environment, which is how it gets the
        // replaced host and the passphrase. The quotes keep a path with spaces in one piece.
        const std::string strCmd = std::string("'") + TVANE_EXE + "' --port tcp:127.0.0.1:" +
                                   std::to_string(m_pSim->GetTcpPort()) + " test " + c.pszTool +
                                   " > /dev/null 2>&1 < /dev/null";
        EXPECT_EQ(std::system(strCmd.c_str()), 0);
        const sim::SIM_CONFIG byTool = m_pSim->Model().GetStoredConfig();
        // Reopened because the next round's dialog step needs the link again.
        ASSERT_EQ(m_cmd.Open(LINK::Tcp(127, 0, 0, 1, m_pSim->GetTcpPort())), CR_OK);

        EXPECT_EQ(byDialog.abIP, (sim::SIM_IP{127, 0, 0, 23}));
        EXPECT_EQ(byTool.abIP, byDialog.abIP);
        EXPECT_EQ(byTool.bEthernet, c.bEthernet);
        EXPECT_EQ(byDialog.bEthernet, c.bEthernet);
        for (const sim::SIM_CONFIG& cfg : {byDialog, byTool}) {
            EXPECT_TRUE(cfg.bStaticIP);
            EXPECT_TRUE(cfg.bStation);
            EXPECT_FALSE(cfg.bClient);
        }
        // Names are compared for Wi-Fi only: the LAN step sends whatever g_config holds, and the
        // tool, a separate process, does not share the dialog's copy.
        if (!c.bEthernet) {
            EXPECT_EQ(byTool.strStaSSID, byDialog.strStaSSID);
            EXPECT_EQ(byTool.strStaPassword, byDialog.strStaPassword);
        }
    }
}
