// The main window: start-up without a device, the fill and enabling rules, the interface, mode
// and protocol choices, and, against the simulated device, connection, apply and reconnection.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cstring>

#include "connect/events.h"
#include "connect/messages.h"
#include "device/commands.h"
#include "device/deviceconfig.h"
#include "port_holder.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"

namespace {

// Runs the configuration window inside the test process and checks three things against each
// other: what its controls show, what the process-wide record g_config holds, and what the
// simulated device was asked and has stored. The number tables list the controls that are enabled
// and greyed together. Tests on the plain fixture work without a device; those on the device
// fixture start a simulator first and then create the window. The connection runs on a thread of
// its own, so tests run the event loop until an expected state appears before they read the
// controls. Modal dialogs block their caller, so the action to perform inside one is registered
// before the click that opens it.
const int s_anWifi[] = {1047, 1015, 1003, 1006, 1045, 1046, 1058};
const int s_anMode[] = {1032, 1033, 1038, 1034, 1052, 1085, 1086, 1061};
// Follows g_config.bClient: greyed when the device is set up as a server.
const int s_anClient[] = {1048, 1000, 1049, 1018, 1050, 1060};
// Follows g_config.bStaticIP: greyed under DHCP.
const int s_anStatic[] = {1042, 1043, 1044, 1016, 1017, 1019};
// Enabled by any fill from the record, whatever the modes are, and greyed while no device is
// connected.
const int s_anCommon[] = {1005, 1014, 1053, 1013, 1054, 1011, 1041, 1055, 1056, 1012, 1057, 1059};

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// change here.
template <std::size_t N>
void ExpectGroup(const CDialogEx& dlg, const int (&anIDs)[N], bool bEnabled, const char* pszName) {
    for (int nID : anIDs) {
        // The name and number are printed because all controls of a group fail on this same line.
        EXPECT_EQ(dlg.IsWindowEnabled(nID) != FALSE, bEnabled) << pszName << " control " << nID;
    }
}

// The pictures form two pairs, and the chosen one of each pair shows its _SEL variant. Ethernet
// with client is ETHERNET_SEL, WIFI, CLIENT_SEL, SERVER; before any device is found none is
// selected.
void ExpectPictures(const CDialogEx& dlg, int nEth, int nWifi, int nClient, int nServer) {
    EXPECT_EQ(dlg.GetPicture(IDC_PIC_ETHERNET), nEth);
    EXPECT_EQ(dlg.GetPicture(IDC_PIC_WIFI), nWifi);
    EXPECT_EQ(dlg.GetPicture(IDC_PIC_CLIENT), nClient);
    EXPECT_EQ(dlg.GetPicture(IDC_PIC_SERVER), nServer);
}

// Returns what the user sees, so a password field gives its mask characters, while GetDlgItemText
// gives the real text. A control that is not a line edit gives an empty string.
QString Shown(const CDialogEx& dlg, int nID) {
    auto* p = qobject_cast<QLineEdit*>(dlg.GetDlgItem(nID));
    return p ? p->displayText() : QString();
}

// 26 letters and 6 digits: exactly 32 characters, the longest network name Wi-Fi allows.
const std::string s_str32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The record is process-wide, so the last test's values are cleared before the window is
        // built.
        ResetConfig();
        // A reconnection request left set by an earlier test must not reach this window.
        g_evReconnect.ResetEvent();
        // Built but not yet created. Each test calls Create itself, so it can prepare the record
        // or start a device first.
        m_pDlg = std::make_unique<CTVaneConfigDlg>();
    }
    void TearDown() override { m_pDlg.reset(); }

    CSettingsSandbox m_sandbox;  // no port of another test is seen
    // Records message boxes instead of leaving them open for an answer, so a test can also check
    // that none appeared.
    CRecordingMsgBox m_boxes;
    std::unique_ptr<CTVaneConfigDlg> m_pDlg;
};

}  // namespace

TEST_F(MainWindow, StartsWithoutADeviceDisabledAndNotSelected) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("T-VaneConfig   V1.1 - 31/07/19"));
    // The text is awaited because it comes from the connection side, not from Create.
    ASSERT_TRUE(
        WaitFor([&] { return dlg.GetDlgItemText(IDC_EDIT_DEVICE) == L"WAIT CONNECTION..."; }));
    ExpectGroup(dlg, s_anCommon, false, "Common");
    ExpectGroup(dlg, s_anWifi, false, "Wi-Fi");
    ExpectGroup(dlg, s_anMode, false, "Mode");
    ExpectGroup(dlg, s_anClient, false, "Client");
    ExpectGroup(dlg, s_anStatic, false, "Static");
    ExpectPictures(dlg, IDB_ETHERNET, IDB_WIFI, IDB_CLIENT, IDB_SERVER);
    // The production buttons are both hidden and disabled, so neither a click nor a keyboard
    // shortcut reaches them.
    for (int nID : {IDC_BTN_SN, IDC_BTN_DEFAULT, IDC_BTN_TEST}) {
        EXPECT_FALSE(dlg.IsWindowVisible(nID)) << nID;
        EXPECT_FALSE(dlg.IsWindowEnabled(nID)) << nID;
    }
    // Outside the groups: enabled throughout, but for the link text, which follows the groups.
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_EDIT_DEVICE));
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_EDIT_LINK));
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_GRP_WIFI));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_APPLY), L"APPLY   NEW SETTINGS");
    for (int nID :
         {IDC_EDIT_DEVICE, IDC_EDIT_LINK, IDC_EDIT_BAUD, IDC_EDIT_SSID, IDC_EDIT_PASSWORD}) {
        EXPECT_TRUE(qobject_cast<QLineEdit*>(dlg.GetDlgItem(nID))->isReadOnly()) << nID;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// The fill from the record, without a device: the window's own steps on a chosen record.
struct FILL_CASE {
    const char* pszName;
    // Changes g_config only. The fill that follows must carry the change to the controls, which
    // check then reads.
    void (*setup)();
    void (*check)(const CTVaneConfigDlg&);
};

const FILL_CASE s_aFill[] = {
    {"DhcpGreysTheStaticGroup",
     [] {
         g_config.bStaticIP = 0;
         // Ethernet greys the Wi-Fi group in the same case, so two independent rules are checked
         // while the common group stays enabled.
         g_config.bEthernet = 1;
     },
     [](const CTVaneConfigDlg& d) {
         ExpectGroup(d, s_anStatic, false, "Static");
         ExpectGroup(d, s_anWifi, false, "Wi-Fi");
         ExpectGroup(d, s_anCommon, true, "Common");
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IPMODE), L"DHCP");
     }},
    {"StaticEnablesTheStaticGroup",
     [] {
         g_config.bStaticIP = 1;
         g_config.bClient = 1;
         // One octet is enough to show that the mask reaches its address control.
         g_config.abMask[0] = 255;
     },
     [](const CTVaneConfigDlg& d) {
         ExpectGroup(d, s_anStatic, true, "Static");
         ExpectGroup(d, s_anClient, true, "Client");
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IPMODE), L"STATIC");
         BYTE ab[4];
         d.GetIPAddress(IDC_IP_MASK, ab);
         EXPECT_EQ(ab[0], 255);
     }},
    {"BaudIndexZeroShowsZero", [] { g_config.nBaud = 0; },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_BAUD), L"0");
         // Filling the field also runs its store handler, which turns the text back into an index.
         // The index must survive that round trip.
         EXPECT_EQ(g_config.nBaud, 0);
     }},
    {"BaudIndexOneShows57600", [] { g_config.nBaud = 1; },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_BAUD), L"57600");
         EXPECT_EQ(g_config.nBaud, 1);
     }},
    {"ProtocolTwoLeavesTheRadios", [] { g_config.nProtocol = 2; },
     [](const CTVaneConfigDlg& d) {
         // The window checked "None" before this fill.
         EXPECT_EQ(d.IsDlgButtonChecked(IDC_RADIO_NONE), BST_CHECKED);
         // No radio stands for protocol 2, so the fill leaves both as the earlier fill with
         // protocol 0 set them.
         EXPECT_EQ(d.IsDlgButtonChecked(IDC_RADIO_CUSTOM1), BST_UNCHECKED);
     }},
    {"ProtocolOneChecksCustom", [] { g_config.nProtocol = 1; },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(d.IsDlgButtonChecked(IDC_RADIO_NONE), BST_UNCHECKED);
         EXPECT_EQ(d.IsDlgButtonChecked(IDC_RADIO_CUSTOM1), BST_CHECKED);
     }},
    {"PasswordIsNeverShownInClear",
     [] {
         g_config.bStation = 1;
         // The two passwords differ in length, so the eight mask characters also prove that the
         // station's password is shown and not the access point's five letters.
         std::strcpy(g_config.szStaPassword, "hunter22");
         std::strcpy(g_config.szApPassword, "other");
     },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(Shown(d, IDC_EDIT_PASSWORD), QStringLiteral("********"));
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_WIFIMODE), L"STATION");
     }},
    {"AccessPointShowsItsOwnTexts",
     [] {
         g_config.bStation = 0;
         std::strcpy(g_config.szApSSID, "apnet");
         std::strcpy(g_config.szStaSSID, "stanet");
     },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_SSID), L"apnet");
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_WIFIMODE), L"ACCESS POINT");
         // Showing the access point's name runs the store handler too, which must not write into
         // the station's field.
         EXPECT_STREQ(g_config.szStaSSID, "stanet");
     }},
    {"SSIDOf32CharactersSurvivesDisplayAndStore",
     [] {
         g_config.bStation = 1;
         // 33 bytes: the 32 characters and the terminator.
         std::memcpy(g_config.szStaSSID, s_str32.c_str(), 33);
     },
     [](const CTVaneConfigDlg& d) {
         EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_SSID), std::wstring(s_str32.begin(), s_str32.end()));
         // Proves the store handler, run by the fill, did not drop the last character.
         EXPECT_EQ(std::string(g_config.szStaSSID), s_str32);
     }},
};

// The parameter is an index into s_aFill, which also supplies the test's name.
class MainWindowFill : public MainWindow, public ::testing::WithParamInterface<int> {};

TEST_P(MainWindowFill, FromTheRecord) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    // A first fill with protocol 0 gives every case the same starting point. Without it the
    // protocol 2 case would have no known radio state to find unchanged.
    g_config.nProtocol = 0;
    dlg.FillFromConfig();
    const FILL_CASE& c = s_aFill[GetParam()];
    c.setup();
    dlg.FillFromConfig();
    c.check(dlg);
}

// The range's end is exclusive, so it covers exactly the table's rows and a new row is picked up
// by itself.
INSTANTIATE_TEST_SUITE_P(Cases, MainWindowFill,
                         ::testing::Range(0, static_cast<int>(std::size(s_aFill))),
                         [](const auto& info) { return std::string(s_aFill[info.param].pszName); });

TEST_F(MainWindow, StoreHandlersFollowTheWifiModeAndRefuseUnconvertibleText) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    // Access point mode: the name and password fields now store into the szAp members.
    g_config.bStation = 0;
    dlg.FillFromConfig();
    // Setting the text runs the same store handler as typing does, so no button is needed for the
    // record to change.
    dlg.SetDlgItemText(IDC_EDIT_SSID, L"caf\u00e9");  // é is in the device's code page
    EXPECT_STREQ(g_config.szApSSID, "caf\xe9");
    // The station's name stays empty, as the handler writes for the current mode alone.
    EXPECT_STREQ(g_config.szStaSSID, "");
    // A character outside it: the record keeps the last text.
    dlg.SetDlgItemText(IDC_EDIT_SSID, L"net\u4e2d");
    EXPECT_STREQ(g_config.szApSSID, "caf\xe9");
    // More than 32 characters: the first 32 are stored.
    const std::wstring str40(40, L'x');
    dlg.SetDlgItemText(IDC_EDIT_PASSWORD, str40);
    EXPECT_EQ(std::string(g_config.szApPassword), std::string(32, 'x'));
    dlg.SetDlgItemText(IDC_EDIT_BAUD, L"115200");
    EXPECT_EQ(g_config.nBaud, CONFIG_BAUD_115200);
    dlg.SetDlgItemText(IDC_EDIT_BAUD, L"?");
    // A text that is no known rate is stored as "other" and does not keep the previous index.
    EXPECT_EQ(g_config.nBaud, CONFIG_BAUD_OTHER);
}

TEST_F(MainWindow, SettingsDialogClosedWithoutOkRefillsFromTheRecord) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    dlg.FillFromConfig();
    g_config.wPort = 1234;  // changed behind the window's back
    // Registered before the click, because Click returns only when the settings dialog has been
    // closed again.
    WhenShown(&dlg.m_dlgTCPIP, [&] { EndDialogBy(&dlg.m_dlgTCPIP, END_ESCAPE); });
    Click(dlg, IDC_TCPIP_CHANGE);
    // Escape discards the dialog's edits, yet the window still refills, so the changed port
    // appears.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PORT), L"1234");
    // OK in the RS232 dialog: the window shows the new rate.
    WhenShown(&dlg.m_dlgRS232, [&] {
        dlg.m_dlgRS232.SetDlgItemText(IDC_RS232_BAUD, L"57600");
        EndDialogBy(&dlg.m_dlgRS232, END_OK);
    });
    Click(dlg, IDC_RS232_CHANGE);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_BAUD), L"57600");
    WhenShown(&dlg.m_dlgClient, [&] {
        dlg.m_dlgClient.SetDlgItemText(IDC_CLIENT_PORT, L"70000");
        EndDialogBy(&dlg.m_dlgClient, END_OK);
    });
    // The client controls are greyed in server mode, so the mode is set and filled before the
    // click.
    g_config.bClient = 1;
    dlg.FillFromConfig();
    Click(dlg, IDC_CLIENT_CHANGE);
    // The port is kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464, and the window shows the
    // stored value and not the typed one.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_CLIENTPORT), L"4464");
}

// Against the simulated device.
class MainWindowDevice : public MainWindow {
protected:
    void StartDevice(const sim::SIM_CONFIG& cfg) {
        sim::SIM_OPTIONS opt;
        opt.nTestPort = -1;
        opt.nResetDownMs = 300;
        // The configuration becomes the device's defaults, so a restore to defaults would bring
        // back these same values. The test of the default button therefore starts the device with
        // other ones.
        opt.device.defaults = cfg;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
    }
    bool WaitConnected() { return WaitMainWindowConnected(*m_pDlg); }
    // Replaces the base version, which has no other work than the window's reset done here.
    void TearDown() override {
        m_pDlg.reset();  // stops the connection thread before the device goes
        m_pSim.reset();
    }
    // Wi-Fi, station, client and static address together enable all the groups. The addresses,
    // ports, names and passwords all differ from each other, so a value that lands in the wrong
    // control is noticed.
    static sim::SIM_CONFIG RichConfig() {
        sim::SIM_CONFIG c;
        c.bEthernet = false;
        c.bClient = true;
        c.bStaticIP = true;
        c.bStation = true;
        c.nBaudRate = 57600;
        c.wPort = 6001;
        c.abServerIP = {10, 0, 0, 5};
        c.wServerPort = 7000;
        c.abIP = {192, 168, 1, 50};
        c.abGateway = {192, 168, 1, 1};
        c.abMask = {255, 255, 255, 0};
        c.strStaSSID = s_str32;
        c.strStaPassword = "pa55word";
        c.strApSSID = "apnet";
        c.strApPassword = "appass";
        c.nProtocol = 1;
        return c;
    }
    std::unique_ptr<sim::CSimulator> m_pSim;
};

TEST_F(MainWindowDevice, ConnectsAndFillsEveryControlFromTheDevice) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    // On failure the device text is printed, which tells how far the connection got.
    ASSERT_TRUE(WaitConnected())
        << QString::fromStdWString(dlg.GetDlgItemText(IDC_EDIT_DEVICE)).toStdString();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_DEVICE), L"CONNECTED (SN:SIM001 Ver. 1.0 01/01/2026)");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_LINK), L"Link active - IP:192.168.1.50");
    ExpectPictures(dlg, IDB_ETHERNET, IDB_WIFI_SEL, IDB_CLIENT_SEL, IDB_SERVER);
    ExpectGroup(dlg, s_anCommon, true, "Common");
    ExpectGroup(dlg, s_anWifi, true, "Wi-Fi");
    ExpectGroup(dlg, s_anMode, true, "Mode");
    ExpectGroup(dlg, s_anClient, true, "Client");
    ExpectGroup(dlg, s_anStatic, true, "Static");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_BAUD), L"57600");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PORT), L"6001");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_CLIENTPORT), L"7000");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_IPMODE), L"STATIC");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_WIFIMODE), L"STATION");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_SSID), std::wstring(s_str32.begin(), s_str32.end()));
    // The field holds the real password and only its display is masked. The store handler needs
    // the real text, or it would write asterisks into the record.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PASSWORD), L"pa55word");
    EXPECT_EQ(Shown(dlg, IDC_EDIT_PASSWORD), QStringLiteral("********"));
    const struct {
        int nID;
        BYTE ab[4];
    } aIPs[] = {{IDC_IP_SERVER, {10, 0, 0, 5}},
                {IDC_IP_STATIC, {192, 168, 1, 50}},
                {IDC_IP_GATEWAY, {192, 168, 1, 1}},
                {IDC_IP_MASK, {255, 255, 255, 0}}};
    for (const auto& ip : aIPs) {
        BYTE ab[4] = {};
        // The return value is the number of filled octets, so 4 tells a complete address from one
        // with blank fields.
        EXPECT_EQ(dlg.GetIPAddress(ip.nID, ab), 4) << ip.nID;
        EXPECT_EQ(std::memcmp(ab, ip.ab, 4), 0) << ip.nID;
    }
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_CUSTOM1), BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_NONE), BST_UNCHECKED);
    // The 32-character name went through the store handler unharmed.
    EXPECT_EQ(std::string(g_config.szStaSSID), s_str32);
    // RichConfig does not set this value, so it comes from the simulator's own defaults. It shows
    // that the read also fills fields that this test finds in no control.
    EXPECT_EQ(g_config.wExtra1, 4444);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(MainWindowDevice, InterfaceModeAndProtocolChoicesMakeNoRequest) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    // Cleared after the connection, whose own requests read the configuration and would fail the
    // check at the end.
    m_pSim->Model().ClearRequestLog();

    Click(dlg, IDC_BTN_ETHERNET);
    EXPECT_EQ(g_config.bEthernet, 1);
    // The interface choice repaints its own pair; the client picture stays selected.
    ExpectPictures(dlg, IDB_ETHERNET_SEL, IDB_WIFI, IDB_CLIENT_SEL, IDB_SERVER);
    ExpectGroup(dlg, s_anWifi, false, "Wi-Fi");
    Click(dlg, IDC_BTN_SERVER);
    EXPECT_EQ(g_config.bClient, 0);
    ExpectPictures(dlg, IDB_ETHERNET_SEL, IDB_WIFI, IDB_CLIENT, IDB_SERVER_SEL);
    ExpectGroup(dlg, s_anClient, false, "Client");
    Click(dlg, IDC_BTN_WIFI);
    EXPECT_EQ(g_config.bEthernet, 0);
    ExpectPictures(dlg, IDB_ETHERNET, IDB_WIFI_SEL, IDB_CLIENT, IDB_SERVER_SEL);
    // Enabled again at once from the record, without asking the device.
    ExpectGroup(dlg, s_anWifi, true, "Wi-Fi");
    Click(dlg, IDC_BTN_CLIENT);
    EXPECT_EQ(g_config.bClient, 1);
    ExpectGroup(dlg, s_anClient, true, "Client");
    Click(dlg, IDC_RADIO_NONE);
    EXPECT_EQ(g_config.nProtocol, 0);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_CUSTOM1), BST_UNCHECKED);
    Click(dlg, IDC_RADIO_CUSTOM1);
    EXPECT_EQ(g_config.nProtocol, 1);

    // Only the connection thread's watch talked to the device meanwhile.
    for (unsigned char nCmd : m_pSim->Model().GetRequestLog()) {
        // The watch goes on polling in the background, so its two requests are allowed here. Any
        // other command would have been caused by a click.
        EXPECT_TRUE(nCmd == CMD_IDENTIFY || nCmd == CMD_LINK_STATUS) << int(nCmd);
    }
}

TEST_F(MainWindowDevice, ApplyWritesTheEditsAndReadsThemBack) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    // Both edits differ from RichConfig, which has Wi-Fi and protocol 1, so the stored values
    // below can only have come from this write.
    Click(dlg, IDC_BTN_ETHERNET);
    Click(dlg, IDC_RADIO_NONE);
    // Cleared just before the click, so that the log starts with the write.
    m_pSim->Model().ClearRequestLog();
    Click(dlg, IDC_APPLY);
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Settings applied successfully");
    EXPECT_EQ(boxes[0].strCaption, "T-Vane Config");
    EXPECT_EQ(boxes[0].nType & MB_ICONMASK, MB_ICONINFORMATION);
    const sim::SIM_CONFIG stored = m_pSim->Model().GetStoredConfig();
    EXPECT_TRUE(stored.bEthernet);
    EXPECT_EQ(stored.nProtocol, 0);
    EXPECT_EQ(stored.strStaSSID, s_str32);
    EXPECT_EQ(stored.strStaPassword, "pa55word");
    // Not set by the test: a value the user did not edit must return to the device unchanged.
    EXPECT_EQ(stored.wExtra2, 3333);
    // The device keeps what was written apart from what is in force. They are equal only once the
    // apply request has followed the write.
    EXPECT_EQ(m_pSim->Model().GetAppliedConfig(), stored);
    // Disabled until the device is found again, then filled from what it holds.
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_APPLY));
    ExpectGroup(dlg, s_anMode, false, "Mode");
    ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowEnabled(IDC_APPLY) != FALSE; }));
    ExpectPictures(dlg, IDB_ETHERNET_SEL, IDB_WIFI, IDB_CLIENT_SEL, IDB_SERVER);
    const auto log = m_pSim->Model().GetRequestLog();
    // Guards the two indexed checks and the search that starts at the third entry.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], CMD_WRITE_CONFIG);
    EXPECT_EQ(log[1], CMD_APPLY);
    // The read must come after write and apply, so the refilled window shows what the device holds
    // and not the local edits.
    EXPECT_NE(std::find(log.begin() + 2, log.end(), CMD_READ_CONFIG), log.end());
}

TEST_F(MainWindowDevice, ApplyWithARefusedWriteShowsBothBoxesThenWaitsForTheDevice) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    m_pSim->Model().SetNak(CMD_WRITE_CONFIG, 5);
    Click(dlg, IDC_BTN_ETHERNET);  // an edit the device never receives
    m_pSim->Model().ClearRequestLog();
    Click(dlg, IDC_APPLY);
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].strText, "Error stroring new settings");
    EXPECT_EQ(boxes[0].nType & MB_ICONMASK, MB_ICONERROR);
    // A refused write does not stop the sequence. The apply request is still sent and reports its
    // own result in a second box.
    EXPECT_EQ(boxes[1].strText, "Settings applied successfully");
    EXPECT_EQ(boxes[1].nType & MB_ICONMASK, MB_ICONINFORMATION);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.strCaption, "T-Vane Config");
    }
    ExpectGroup(dlg, s_anCommon, false, "Common");
    ExpectGroup(dlg, s_anMode, false, "Mode");
    // The link is dropped (the window resets its pictures on the wait state) and the
    // configuration read back: the device still holds Wi-Fi.
    bool bSawWait = false;
    // The enabled state counts only once the wait state has been seen, which proves the window
    // went through a real reconnection. The condition notes the state as it passes, because it may
    // be gone when the wait ends.
    ASSERT_TRUE(WaitFor([&] {
        if (dlg.m_model.nState == CConnect::CS_WAIT) {
            bSawWait = true;
            EXPECT_FALSE(dlg.IsWindowEnabled(IDC_APPLY));
        }
        return bSawWait && dlg.IsWindowEnabled(IDC_APPLY);
    }));
    // The Ethernet choice never reached the device, so the read replaces it with the Wi-Fi setting
    // still stored there.
    EXPECT_EQ(g_config.bEthernet, 0);
    ExpectPictures(dlg, IDB_ETHERNET, IDB_WIFI_SEL, IDB_CLIENT_SEL, IDB_SERVER);
    const auto log = m_pSim->Model().GetRequestLog();
    const auto itApply = std::find(log.begin(), log.end(), CMD_APPLY);
    ASSERT_NE(itApply, log.end());
    // Searched from the apply request on, so a read made before it would not count.
    EXPECT_NE(std::find(itApply, log.end(), CMD_READ_CONFIG), log.end());
}

TEST_F(MainWindowDevice, ApplyWithBothRequestsRefusedReportsBothFailures) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    m_pSim->Model().SetNak(CMD_WRITE_CONFIG, 5);
    // With the apply request refused as well, the second box turns from a success into an error.
    m_pSim->Model().SetNak(CMD_APPLY, 5);
    Click(dlg, IDC_APPLY);
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].strText, "Error stroring new settings");
    EXPECT_EQ(boxes[1].strText, "Error! Settings not applied");
    EXPECT_EQ(boxes[1].nType & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(MainWindowDevice, ScreenshotOfTheConnectedWindow) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    // Lets the event loop handle pending paint events before the picture is taken.
    Pump(50);
    const QPixmap pm = SaveScreenshot(dlg, "mainwindow_connected");
    // The pictures are really painted: the selected Wi-Fi picture's green frame is in the shot.
    const QImage img = pm.toImage();
    // A point 3 pixels in and 30 down from the picture's corner, on its left edge. geometry() is
    // relative to the parent, which matches the coordinates of the window's image.
    const QPoint pt = dlg.GetDlgItem(IDC_PIC_WIFI)->geometry().topLeft() + QPoint(3, 30);
    const QColor c = img.pixelColor(pt);
    // Grey has equal red and green parts, so a plain background cannot pass. The margin of 40
    // allows for slight colour differences.
    EXPECT_GT(c.green(), c.red() + 40) << pt.x() << "," << pt.y();
}

TEST_F(MainWindow, EscapeAndEnterEndTheProgram) {
    for (int nKey : {Qt::Key_Escape, Qt::Key_Return}) {
        // Each key gets a window of its own, as the key ends the modal run.
        CTVaneConfigDlg dlg;
        WhenShown(&dlg, [&] {
            // Enter goes to the window itself when no push button has the focus.
            dlg.GetDlgItem(IDC_EDIT_DEVICE)->setFocus();
            QTest::keyClick(dlg.GetDlgItem(IDC_EDIT_DEVICE), static_cast<Qt::Key>(nKey));
        });
        const INT_PTR r = dlg.DoModal();
        EXPECT_EQ(r, nKey == Qt::Key_Escape ? IDCANCEL : IDOK);
    }
}

TEST_F(MainWindow, AboutItemOpensTheAboutBox) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    QString strTitle;
    QStringList texts;
    // The About box is created inside the command handler, so the test has no pointer to it
    // beforehand and takes whichever modal window appears.
    WhenModalShown([&](QWidget* p) {
        strTitle = p->windowTitle();
        // Collected while the box is open, since its labels cannot be relied on after it has
        // closed.
        for (QLabel* pLabel : p->findChildren<QLabel*>()) {
            texts << pLabel->text();
        }
        EndDialogBy(qobject_cast<QDialog*>(p), END_OK);
    });
    // Returns only when the box has been closed by the action registered above.
    dlg.DispatchMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_EQ(strTitle, QStringLiteral("Informazioni su T-VaneConfig"));
    EXPECT_TRUE(texts.contains(QStringLiteral("T-VaneConfig versione 1.0")));
    // Other system commands open nothing.
    dlg.DispatchMessage(WM_SYSCOMMAND, 0xF120, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowDevice, NotificationWhileADialogIsOpenRereadsAndOkWritesOverIt) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    sim::SIM_CONFIG changed = RichConfig();
    changed.wPort = 7777;
    // Differs from the 57600 typed later. If OK did not write its field, the window would end up
    // with 115200.
    changed.nBaudRate = 115200;
    // Changes the device behind the window's back; the window learns of it through the
    // notification sent below.
    m_pSim->Model().SetStoredConfig(changed);
    unsigned short wPortSeen = 0;
    WhenShown(&dlg.m_dlgRS232, [&] {
        // The connection manager announces a change: the window reads the device again.
        dlg.DispatchMessage(WM_CONNECT_NOTIFY, 1, 0);
        // Read straight after the dispatch: the notification is handled, device read included,
        // before DispatchMessage returns.
        wPortSeen = g_config.wPort;
        dlg.m_dlgRS232.SetDlgItemText(IDC_RS232_BAUD, L"57600");
        EndDialogBy(&dlg.m_dlgRS232, END_OK);
    });
    Click(dlg, IDC_RS232_CHANGE);
    EXPECT_EQ(wPortSeen, 7777);
    EXPECT_EQ(g_config.nBaud, CONFIG_BAUD_57600);  // the dialog's field over the device's
    // OK writes the dialog's own field and leaves the rest of the freshly read record alone, so
    // the new port survives.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PORT), L"7777");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_BAUD), L"57600");
}

// A read of the device while the Wi-Fi dialog is open does not mix into it: the mode and texts
// the user set are what OK stores, whether the read comes before or after the mode button.
TEST_F(MainWindowDevice, RereadWhileTheWifiDialogIsOpenKeepsTheUsersModeAndTexts) {
    sim::SIM_CONFIG opened = RichConfig();
    // Opened as an access point, so the station button makes a real change of mode.
    opened.bStation = false;
    StartDevice(opened);
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    sim::SIM_CONFIG changed = opened;
    changed.wPort = 7777;
    // Both names differ from those the dialog opens with, so a reread that leaks into the dialog
    // is visible.
    changed.strApSSID = "reread-ap";
    changed.strStaSSID = "reread-sta";
    m_pSim->Model().SetStoredConfig(changed);
    for (bool bReadFirst : {false, true}) {
        SCOPED_TRACE(bReadFirst ? "read before the mode button" : "read after the mode button");
        // The pass before has stored its edits in the record, so the device's configuration is
        // read afresh and then given known names and mode.
        ASSERT_EQ(m_pDlg->m_pCmd->ReadConfig(g_config), CR_OK);
        std::strcpy(g_config.szApSSID, "apnet");
        std::strcpy(g_config.szStaSSID, "Home");
        g_config.bStation = 0;
        unsigned short wPortSeen = 0;
        WhenShown(&dlg.m_dlgWifi, [&] {
            CWifiDlg& wifi = dlg.m_dlgWifi;
            auto reread = [&] {
                // The connection manager announces a change: the window reads the device again.
                dlg.DispatchMessage(WM_CONNECT_NOTIFY, 1, 0);
                wPortSeen = g_config.wPort;
            };
            if (bReadFirst) {
                reread();
            }
            Click(wifi, IDC_WIFI_STAMODE);
            // Typed after the mode button in both passes; what moves is the reread, which comes
            // either before the button or after the typing.
            TypeInto(wifi, IDC_WIFI_STA_SSID, QStringLiteral("Bar8 Alpha"));
            if (!bReadFirst) {
                reread();
            }
            // The record holds "reread-ap" by now, but the open dialog keeps the text it was
            // opened with.
            EXPECT_EQ(wifi.GetDlgItemText(IDC_WIFI_AP_SSID), L"apnet");
            EndDialogBy(&wifi, END_OK);
        });
        Click(dlg, IDC_WIFI_CHANGE);
        // Starts at 0 and is set only by the reread, so it proves the read really took place
        // inside the dialog.
        EXPECT_EQ(wPortSeen, 7777);
        EXPECT_EQ(g_config.bStation, 1);
        EXPECT_STREQ(g_config.szStaSSID, "Bar8 Alpha");
        // This text was not edited, yet OK stores it over the reread name: the dialog writes back
        // all it shows for both modes.
        EXPECT_STREQ(g_config.szApSSID, "apnet");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_WIFIMODE), L"STATION");
    }
}

// The hidden production buttons, pressed by program (a production option may show them).
TEST_F(MainWindowDevice, DefaultButtonRestoresAppliesAndReconnects) {
    sim::SIM_CONFIG cfg = RichConfig();
    StartDevice(sim::SIM_CONFIG());  // the device's defaults
    // Stored values and defaults now differ. The window first shows port 6001, and 5555 can appear
    // only after the defaults were restored and read back.
    m_pSim->Model().SetStoredConfig(cfg);
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PORT), L"6001");
    m_pSim->Model().ClearRequestLog();
    // click() does nothing on a disabled button, but it does work on a hidden one, so enabling is
    // enough.
    dlg.EnableWindow(IDC_BTN_DEFAULT, TRUE);
    qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BTN_DEFAULT))->click();
    const auto log = m_pSim->Model().GetRequestLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], CMD_DEFAULT_CONFIG);
    EXPECT_EQ(log[1], CMD_APPLY);
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_APPLY));
    EXPECT_TRUE(m_boxes.Boxes().empty());
    ASSERT_TRUE(WaitFor([&] {
        // Both conditions are needed: the controls must be enabled again and already filled with
        // the restored port.
        return dlg.IsWindowEnabled(IDC_APPLY) && dlg.GetDlgItemText(IDC_EDIT_PORT) == L"5555";
    }));
}

TEST_F(MainWindowDevice, SerialNumberButtonWritesAndTheDeviceTextFollows) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    WhenShown(&dlg.m_dlgSetSN, [&] {
        // The dialog opens with the serial number read from the device.
        EXPECT_EQ(dlg.m_dlgSetSN.GetDlgItemText(IDC_SN_EDIT), L"SIM001");
        dlg.m_dlgSetSN.SetDlgItemText(IDC_SN_EDIT, L"NEW042");
        EndDialogBy(&dlg.m_dlgSetSN, END_OK);
    });
    dlg.EnableWindow(IDC_BTN_SN, TRUE);
    qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_BTN_SN))->click();
    // The write drops the window back to waiting, so the new number shown later comes from the
    // device and not from the dialog.
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_APPLY));
    ASSERT_TRUE(WaitFor([&] {
        // Searches for a part of the text, as the version and date follow the number.
        return dlg.GetDlgItemText(IDC_EDIT_DEVICE).find(L"SN:NEW042") != std::wstring::npos;
    }));
    EXPECT_EQ(sim::SerialToText(m_pSim->Model().GetSerialNumber()), "NEW042");
}

// Unplugged: the device text returns to waiting, the link text keeps its last value but shows
// disabled with the groups, so that it does not read as current; plugged in again, it is live.
TEST_F(MainWindowDevice, AfterAnUnplugTheLastLinkTextShowsDisabled) {
    StartDevice(RichConfig());
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_EDIT_LINK));
    const std::wstring strLink = dlg.GetDlgItemText(IDC_EDIT_LINK);
    EXPECT_EQ(strLink, L"Link active - IP:192.168.1.50");
    // The simulator comes back by itself after this time. The test makes no call to plug it in
    // again before the final wait.
    m_pSim->Disconnect(3000);
    ASSERT_TRUE(
        WaitFor([&] { return dlg.GetDlgItemText(IDC_EDIT_DEVICE) == L"WAIT CONNECTION..."; }));
    // The text is kept on purpose while the field is disabled; clearing it here would break the
    // rule this test holds.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_LINK), strLink);
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_EDIT_LINK));
    ExpectGroup(dlg, s_anCommon, false, "Common");
    ExpectGroup(dlg, s_anMode, false, "Mode");
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_EDIT_DEVICE));
    SaveScreenshot(dlg, "mainwindow_unplugged");
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(dlg.IsWindowEnabled(IDC_EDIT_LINK));
}

// A second window for a port another program holds says who holds it, and connects once the
// port is free.
TEST_F(MainWindowDevice, BusyPortNamesItsHolderUntilItIsFree) {
    StartDevice(RichConfig());
    // Takes the port before the window is created, so the window's first attempt already finds it
    // busy.
    CPortHolder holder(m_sandbox.Dir(), m_pSim->GetDevicePath());
    ASSERT_GT(holder.Pid(), 0);
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    // Built from the actual port number and process id, since both change from run to run.
    const std::wstring strHeld = L"WAIT CONNECTION... COM" +
                                 std::to_wstring(m_pSim->GetComNumber()) + L" held by flock (pid " +
                                 std::to_wstring(holder.Pid()) + L")";
    ASSERT_TRUE(WaitFor([&] { return dlg.GetDlgItemText(IDC_EDIT_DEVICE) == strHeld; }))
        << QString::fromStdWString(dlg.GetDlgItemText(IDC_EDIT_DEVICE)).toStdString();
    EXPECT_FALSE(dlg.IsWindowEnabled(IDC_APPLY));
    holder.End();
    // No click or request is needed: the window keeps trying and connects once the holder has
    // ended.
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_DEVICE), L"CONNECTED (SN:SIM001 Ver. 1.0 01/01/2026)");
}

// A device text wider than its field is shown whole in the field's tooltip.
TEST_F(MainWindow, DeviceTextCutByItsFieldIsWholeInTheTooltip) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    // With its thread still running, the connection could publish its own text between the test's
    // steps.
    dlg.m_connect.Stop();  // the texts below are published by the test
    auto* pField = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_DEVICE));
    ASSERT_NE(pField, nullptr);
    // The long text comes first, so the two short ones also prove that an old tooltip is removed.
    const std::wstring astrTexts[] = {
        L"WAIT CONNECTION... COM34 held by ModemManager (pid 812345) and brltty (pid 4321)",
        L"CONNECTED (SN:SIM001 Ver. 1.0 01/01/2026)",
        L"WAIT CONNECTION...",
    };
    for (const std::wstring& str : astrTexts) {
        CConnect::MODEL model;
        model.nState = CConnect::CS_CONNECT;
        model.strDevice = str;
        // The model is published before the message is sent, because the message carries no text
        // and the window fetches it from the shared copy.
        dlg.m_connect.m_shared.Set(model);
        dlg.DispatchMessage(WM_CONNECT_NOTIFY, 1, 0);
        const QString q = QString::fromStdWString(str);
        EXPECT_EQ(pField->text(), q);
        // Measures the text in the field's own font and takes 8 pixels off its width for the part
        // that shows no text.
        const bool bCut = pField->fontMetrics().horizontalAdvance(q) > pField->width() - 8;
        EXPECT_EQ(pField->toolTip(), bCut ? q : QString()) << q.toStdString();
        // Checks the test's own data: just the first text may be too wide, or one of the two
        // branches would go untested. Comparing addresses works because the loop variable is a
        // reference into the array.
        EXPECT_EQ(bCut, &str == &astrTexts[0]) << q.toStdString();
    }
}
