// The settings dialogs edit the configuration record on OK only; the serial-number dialog talks
// to the device.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <functional>

#include "aboutdlg.h"
#include "clientdlg.h"
#include "controlwidgets.h"
#include "device/deviceconfig.h"
#include "device/tvanecmd.h"
#include "resource.h"
#include "rs232dlg.h"
#include "setsndlg.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "tcpipdlg.h"
#include "uitest.h"

namespace {

void SetIP(unsigned char ab[4], unsigned char a, unsigned char b, unsigned char c,
           unsigned char d) {
    ab[0] = a;
    ab[1] = b;
    ab[2] = c;
    ab[3] = d;
}

// A record that differs from the initial one in every field the dialogs edit.
void KnownConfig() {
    // Tests share the one global record, so it is first put back to its initial state; a field not
    // set below then can't carry over from the test before.
    ResetConfig();
    SetIP(g_config.abServerIP, 10, 1, 2, 3);
    g_config.wServerPort = 4000;
    g_config.nBaud = CONFIG_BAUD_57600;
    g_config.bStaticIP = 1;
    g_config.wPort = 6000;
    SetIP(g_config.abIP, 192, 168, 5, 7);
    SetIP(g_config.abGateway, 192, 168, 5, 1);
    SetIP(g_config.abMask, 255, 255, 255, 0);
}

// Sends the keys straight to each field, whichever widget has the focus, so the automatic move
// from field to field plays no part here. The list must hold four strings, as it is indexed
// without a check. A failed assertion returns from this helper only; the caller goes on.
void TypeIP(CDialogEx& dlg, int nID, const QStringList& fields) {
    auto* p = qobject_cast<CIPAddressWidget*>(dlg.GetDlgItem(nID));
    ASSERT_NE(p, nullptr) << nID;
    for (int i = 0; i < 4; ++i) {
        // Without this the keys would be added to the octet already shown. An empty string in the
        // list thus leaves the field empty.
        p->Field(i)->clear();
        QTest::keyClicks(p->Field(i), fields[i]);
    }
}

struct DIALOG_CASE {
    const char* pszName;
    // Makes a new dialog on each call; the caller owns it.
    std::function<CDialogEx*()> make;
    std::function<void(CDialogEx&)> edit;  // the user's changes
    std::function<void()> expectStored;    // g_config after OK
};

const DIALOG_CASE s_aDialogs[] = {
    {"Client", [] { return new CClientDlg; },
     [](CDialogEx& d) {
         TypeIP(d, IDC_IP_SERVER, {"172", "16", "", "9"});
         TypeInto(d, IDC_CLIENT_PORT, "70000");
     },
     [] {
         EXPECT_EQ(g_config.abServerIP[0], 172);
         EXPECT_EQ(g_config.abServerIP[1], 16);
         EXPECT_EQ(g_config.abServerIP[2], 0);  // empty field
         EXPECT_EQ(g_config.abServerIP[3], 9);
         EXPECT_EQ(g_config.wServerPort, 4464);  // low 16 bits of 70000
     }},
    {"RS232", [] { return new CRS232Dlg; },
     [](CDialogEx& d) { TypeInto(d, IDC_RS232_BAUD, "115200"); },
     [] { EXPECT_EQ(g_config.nBaud, CONFIG_BAUD_115200); }},
    {"TCPIP", [] { return new CTCPIPDlg; },
     [](CDialogEx& d) {
         TypeInto(d, IDC_EDIT_PORT, "70000");
         TypeIP(d, IDC_IP_STATIC, {"10", "0", "0", "2"});
         TypeIP(d, IDC_IP_GATEWAY, {"10", "0", "0", "1"});
         TypeIP(d, IDC_IP_MASK, {"255", "0", "0", "0"});
     },
     [] {
         // 70000 - 65536 = 4464: the port keeps its low 16 bits, as in the client dialog.
         EXPECT_EQ(g_config.wPort, 4464);
         // The edit step does not touch the mode combo, so this is still the 1 set by KnownConfig.
         EXPECT_EQ(g_config.bStaticIP, 1);
         EXPECT_EQ(g_config.abIP[0], 10);
         EXPECT_EQ(g_config.abIP[3], 2);
         EXPECT_EQ(g_config.abGateway[3], 1);
         EXPECT_EQ(g_config.abMask[0], 255);
         EXPECT_EQ(g_config.abMask[1], 0);
     }},
};

// The parameter is an index into s_aDialogs and the way the dialog is ended. The record is set up
// afresh for each combination, before the test body constructs its dialog.
class SettingsDialog : public ::testing::TestWithParam<std::tuple<int, END_HOW>> {
protected:
    void SetUp() override { KnownConfig(); }
};

}  // namespace

TEST_P(SettingsDialog, OkStoresOtherEndingsChangeNothing) {
    const DIALOG_CASE& c = s_aDialogs[std::get<0>(GetParam())];
    const END_HOW how = std::get<1>(GetParam());
    std::unique_ptr<CDialogEx> pDlg(c.make());
    // A copy of the whole record from before the dialog opens, for the endings that must leave it
    // alone.
    const DEVICE_CONFIG before = g_config;
    // Has to be set up before DoModal, which does not return until the dialog has ended; the edits
    // and the ending run from inside that call.
    WhenShown(pDlg.get(), [&] {
        // The edits are made for every ending, so that Escape and the close box have changes to
        // discard.
        c.edit(*pDlg);
        EndDialogBy(pDlg.get(), how);
    });
    const INT_PTR r = pDlg->DoModal();
    if (how == END_OK) {
        EXPECT_EQ(r, IDOK);
        c.expectStored();
    } else {
        EXPECT_EQ(r, IDCANCEL);
        // Comparing the raw bytes covers every field without naming it, also one added later. This
        // needs the record to stay plain data.
        EXPECT_EQ(std::memcmp(&before, &g_config, sizeof(g_config)), 0);
    }
}

// Three dialogs by three endings give nine tests. A new row in s_aDialogs gets its three by
// itself, but its pszName must be unique and hold only letters, digits and underscores, since it
// becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, SettingsDialog,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(s_aDialogs))),
                       ::testing::Values(END_OK, END_ESCAPE, END_CLOSEBOX)),
    [](const auto& info) {
        return std::string(s_aDialogs[std::get<0>(info.param)].pszName) + "_" +
               EndName(std::get<1>(info.param));
    });

TEST(ClientDlg, ShowsTheRecord) {
    KnownConfig();
    CClientDlg dlg;
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_CLIENT_PORT), L"4000");
        BYTE ab[4];
        EXPECT_EQ(dlg.GetIPAddress(IDC_IP_SERVER, ab), 4);
        EXPECT_EQ(ab[0], 10);
        EXPECT_EQ(ab[3], 3);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Client mode settings"));
        EndDialogBy(&dlg, END_ESCAPE);
    });
    dlg.DoModal();
}

// The box shows and takes a rate, while the record holds an index. In these rows only 57600 and
// 115200 have an index of their own; other input ends as CONFIG_BAUD_OTHER, which is shown as 0,
// and so is the unknown index 7. The value 4295082496 is 2^32 + 115200: cut to 32 bits it would
// pass for 115200, and the row checks that it does not. Leading blanks and text after the number
// are ignored, so " 115200 baud" counts as 115200.
TEST(RS232Dlg, RatesAndIndexes) {
    struct CASE {
        int nBaudBefore;
        const wchar_t* pszShown;
        const char* pszTyped;  // null: OK without a change
        int nBaudAfter;
    } const aCases[] = {
        {CONFIG_BAUD_OTHER, L"0", nullptr, CONFIG_BAUD_OTHER},
        {CONFIG_BAUD_57600, L"57600", nullptr, CONFIG_BAUD_57600},
        {CONFIG_BAUD_115200, L"115200", "9600", CONFIG_BAUD_OTHER},
        {7, L"0", "57600", CONFIG_BAUD_57600},
        {CONFIG_BAUD_57600, L"57600", "fast", CONFIG_BAUD_OTHER},
        {CONFIG_BAUD_57600, L"57600", "", CONFIG_BAUD_OTHER},
        // Read as a signed number: a sign or a value past 32 bits is no rate of its own.
        {CONFIG_BAUD_115200, L"115200", "-57600", CONFIG_BAUD_OTHER},
        {CONFIG_BAUD_57600, L"57600", "4295082496", CONFIG_BAUD_OTHER},
        {CONFIG_BAUD_OTHER, L"0", " 115200 baud", CONFIG_BAUD_115200},
    };
    for (const CASE& c : aCases) {
        ResetConfig();
        g_config.nBaud = c.nBaudBefore;
        CRS232Dlg dlg;
        WhenShown(&dlg, [&] {
            EXPECT_EQ(dlg.GetDlgItemText(IDC_RS232_BAUD), c.pszShown);
            // Null and "" differ: null leaves the shown text alone, while "" clears the box and
            // types nothing, which stores CONFIG_BAUD_OTHER.
            if (c.pszTyped) {
                auto* p = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_RS232_BAUD));
                p->clear();
                QTest::keyClicks(p, QString::fromLatin1(c.pszTyped));
            }
            EndDialogBy(&dlg, END_OK);
        });
        dlg.DoModal();
        EXPECT_EQ(g_config.nBaud, c.nBaudAfter) << (c.pszTyped ? c.pszTyped : "(unchanged)");
    }
    // Reopened after 9600: shows 0.
    ResetConfig();
    g_config.nBaud = CONFIG_BAUD_OTHER;
    CRS232Dlg dlg;
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_RS232_BAUD), L"0");
        EndDialogBy(&dlg, END_CLOSEBOX);
    });
    dlg.DoModal();
}

TEST(TCPIPDlg, DhcpGreysTheAddressesAndStillStoresThem) {
    KnownConfig();
    CTCPIPDlg dlg;
    // The three address controls and their labels are greyed and enabled together; the port is not
    // in the group.
    const int anGroup[] = {IDC_IP_STATIC,          IDC_IP_GATEWAY,        IDC_IP_MASK,
                           IDC_TCPIP_LBL_STATICIP, IDC_TCPIP_LBL_GATEWAY, IDC_TCPIP_LBL_MASK};
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetCurSel(IDC_COMBO_IPMODE), 0);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_PORT), L"6000");
        for (int nID : anGroup) {
            EXPECT_TRUE(dlg.IsWindowEnabled(nID)) << nID;
        }
        // Typed while the fields are still enabled, since a greyed field takes no keys. These
        // values must outlast the change to DHCP below.
        TypeIP(dlg, IDC_IP_STATIC, {"1", "2", "3", "4"});
        // Choose "DHCP" the way the user does: the selection change greys the group.
        auto* pCombo = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_COMBO_IPMODE));
        ASSERT_NE(pCombo, nullptr);
        EXPECT_EQ(pCombo->itemText(0), QStringLiteral("STATIC"));
        EXPECT_EQ(pCombo->itemText(1), QStringLiteral("DHCP"));
        pCombo->setCurrentIndex(1);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it itself.
        emit pCombo->activated(1);
        for (int nID : anGroup) {
            EXPECT_FALSE(dlg.IsWindowEnabled(nID)) << nID;
        }
        EndDialogBy(&dlg, END_OK);
    });
    dlg.DoModal();
    // The combo index and the stored flag run opposite ways: index 0, STATIC, is stored as 1 and
    // index 1, DHCP, as 0.
    EXPECT_EQ(g_config.bStaticIP, 0);
    EXPECT_EQ(g_config.abIP[0], 1);
    EXPECT_EQ(g_config.abIP[3], 4);
    EXPECT_EQ(g_config.abGateway[3], 1);
}

TEST(TCPIPDlg, OpensGreyedForDhcpAndTypedTextMeansNoSelection) {
    KnownConfig();
    g_config.bStaticIP = 0;
    CTCPIPDlg dlg;
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetCurSel(IDC_COMBO_IPMODE), 1);
        EXPECT_FALSE(dlg.IsWindowEnabled(IDC_IP_STATIC));
        auto* pCombo = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_COMBO_IPMODE));
        pCombo->setCurrentIndex(0);
        // Comes after the index is set, because choosing an item replaces the edit text. Index 0
        // alone would store 1; the typed text turns that into no selection, which is stored as 0.
        pCombo->setEditText(QStringLiteral("STAT"));
        EndDialogBy(&dlg, END_OK);
    });
    dlg.DoModal();
    EXPECT_EQ(g_config.bStaticIP, 0);
}

// Typing over the text drops the selection, and no selection is stored as 0, even when the typed
// text equals an item. In the "STA" row the dialog opens on DHCP, index 1; Up then reaches STATIC,
// index 0, and 1 is stored.
TEST(TCPIPDlg, TypedTextIsNoSelectionUntilAnItemIsChosen) {
    struct CASE {
        unsigned char bStaticBefore;
        const char* pszTyped;
        bool bChooseUp;  // then the Up key chooses the item above
        unsigned char bStaticAfter;
    } const aCases[] = {
        {1, "STATIC", false, 0},  // the text of the chosen item, typed: still no selection
        {0, "DHCP", false, 0},
        {0, "STA", true, 1},
        {1, "", false, 1},  // nothing typed: the selection stands
    };
    for (const CASE& c : aCases) {
        KnownConfig();
        g_config.bStaticIP = c.bStaticBefore;
        CTCPIPDlg dlg;
        WhenShown(&dlg, [&] {
            auto* pCombo = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_COMBO_IPMODE));
            ASSERT_NE(pCombo, nullptr);
            // An empty string sends no key at all, and the old text is not cleared either, so the
            // selection is untouched.
            if (*c.pszTyped) {
                // With everything selected, the first key replaces the old text instead of adding
                // to it.
                pCombo->lineEdit()->selectAll();
                QTest::keyClicks(pCombo->lineEdit(), QString::fromLatin1(c.pszTyped));
            }
            if (c.bChooseUp) {
                pCombo->setFocus();
                QTest::keyClick(pCombo, Qt::Key_Up);
                // This row starts from DHCP with the addresses greyed, so being enabled shows that
                // the key counted as a user's choice.
                EXPECT_TRUE(dlg.IsWindowEnabled(IDC_IP_STATIC)) << c.pszTyped;
            }
            EndDialogBy(&dlg, END_OK);
        });
        dlg.DoModal();
        EXPECT_EQ(g_config.bStaticIP, c.bStaticAfter) << c.pszTyped;
    }
}

namespace {

// Opens the dialog on cmd, expects an empty field and leaves it by how with nResult.
void ExpectOpensEmpty(CTVaneCmd& cmd, END_HOW how, int nResult) {
    CSetSNDlg dlg;
    // The dialog only borrows the command object, which has to be set before DoModal and outlive
    // the dialog.
    dlg.m_pCmd = &cmd;
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SN_EDIT), L"");
        EndDialogBy(&dlg, how);
    });
    EXPECT_EQ(dlg.DoModal(), nResult);
}

}  // namespace

// Runs the dialog against a simulated device over a serial link. The sandbox is made first and, as
// the first member, destroyed last, so it is there for the whole life of the simulator and the
// link.
class SetSNDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        sim::SIM_OPTIONS opt;
        opt.nTestPort = -1;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        // The link takes a number one below the COM number: COM5 is passed as 4.
        ASSERT_EQ(m_cmd.Open(LINK::Serial(m_pSim->GetComNumber() - 1)), CR_OK);
    }
    void TearDown() override {
        // The link is closed while the simulator at its other end still exists. This also runs
        // when SetUp has failed, so Close must cope with a link that was never opened.
        m_cmd.Close();
        m_pSim.reset();
    }
    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::unique_ptr<sim::CSimulator> m_pSim;
    CTVaneCmd m_cmd;
};

TEST_F(SetSNDlgTest, ShowsAndWritesTheSerialNumber) {
    // Set before the dialog opens, because the dialog reads the number from the device to fill its
    // field.
    m_pSim->Model().SetSerialNumber(sim::SerialFromText("AB1234"));
    CSetSNDlg dlg;
    dlg.m_pCmd = &m_cmd;
    WhenShown(&dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SN_EDIT), L"AB1234");
        auto* p = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_SN_EDIT));
        // One less than the seven bytes sent, which leaves room for a closing zero.
        EXPECT_EQ(p->maxLength(), 6);
        p->clear();
        // Shorter than the old number on purpose: bytes left over from AB1234 would show up as 2,
        // 3 and 4 behind XY9.
        QTest::keyClicks(p, QStringLiteral("XY9"));
        EndDialogBy(&dlg, END_OK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Read from the simulated device and not from the dialog, so it shows what really arrived over
    // the link.
    const sim::SIM_SN sn = m_pSim->Model().GetSerialNumber();
    EXPECT_EQ(sim::SerialToText(sn), "XY9");
    // The bytes after the text are zero.
    for (std::size_t i = 3; i < sn.size(); ++i) {
        EXPECT_EQ(sn[i], 0) << i;
    }
}

TEST_F(SetSNDlgTest, SilentDeviceOpensEmptyAndEscapeWritesNothing) {
    sim::SIM_FAULTS f;
    // Switched on only now, after SetUp has opened the link with a device that answers.
    f.bSilent = true;
    m_pSim->SetFaults(f);
    // Drops the requests logged so far, so the loop below sees only those made from here on.
    // Attempts to read the number may be among them; a write may not.
    m_pSim->Model().ClearRequestLog();
    ExpectOpensEmpty(m_cmd, END_ESCAPE, IDCANCEL);
    for (unsigned char nCmd : m_pSim->Model().GetRequestLog()) {
        EXPECT_NE(nCmd, CMD_SET_SN);
    }
}

// A serial-number answer of 3 bytes is no serial number: nothing is made up from an earlier
// answer's bytes.
TEST_F(SetSNDlgTest, ShortAnswerOpensEmpty) {
    m_pSim->Model().SetSerialNumber(sim::SerialFromText("PEERLE"));
    // The field must stay empty and not show PEE, the part that did arrive.
    m_pSim->Model().SetAnswerLength(CMD_GET_SN, 3);
    ExpectOpensEmpty(m_cmd, END_ESCAPE, IDCANCEL);
}

TEST(SetSNDlg, WithoutADeviceOpensEmpty) {
    CTVaneCmd cmd;  // never opened
    // IDOK tells only that the dialog was left by OK; it comes back here although there is no
    // device to write to.
    ExpectOpensEmpty(cmd, END_OK, IDOK);
}

// The text is cut to six characters, converted to single bytes and padded with zeros to seven. One
// character without a single-byte form empties the whole result: in the last row the A and the 1
// are lost along with the Omega.
TEST(SetSNDlg, TextToTheSevenBytesTheDeviceTakes) {
    struct CASE {
        const wchar_t* pszText;
        unsigned char abExpected[CMD_SN_LEN];
    } const aCases[] = {
        {L"TV0042", {'T', 'V', '0', '0', '4', '2', 0}},
        {L"TV0042X9", {'T', 'V', '0', '0', '4', '2', 0}},  // only the first six
        {L"AB", {'A', 'B', 0, 0, 0, 0, 0}},
        {L"", {0, 0, 0, 0, 0, 0, 0}},
        {L"\u00e912\u20ac", {0xE9, '1', '2', 0x80, 0, 0, 0}},  // code-page characters
        {L"A\u03a91", {0, 0, 0, 0, 0, 0, 0}},                  // no single-byte form: empty
    };
    for (const CASE& c : aCases) {
        unsigned char sn[CMD_SN_LEN];
        // Filled with a value no row expects, so a byte the function fails to write is noticed.
        std::memset(sn, 0xCC, sizeof(sn));
        SerialNumberFromText(c.pszText, sn);
        for (int i = 0; i < CMD_SN_LEN; ++i) {
            EXPECT_EQ(sn[i], c.abExpected[i]) << i;
        }
    }
}

// Pictures of the dialogs for a reviewer, under the build tree.
TEST(SettingsDialogs, Screenshots) {
    KnownConfig();
    CClientDlg client;
    CRS232Dlg rs232;
    CTCPIPDlg tcpip;
    CAboutDlg about;
    CSetSNDlg setsn;
    const std::pair<CDialogEx*, const char*> aDialogs[] = {{&client, "client"},
                                                           {&rs232, "rs232"},
                                                           {&tcpip, "tcpip"},
                                                           {&about, "about"},
                                                           {&setsn, "setsn"}};
    for (const auto& [pDlg, pszName] : aDialogs) {
        // The names are captured as copies under the same names because C++17 does not let a
        // lambda capture structured bindings directly.
        WhenShown(pDlg, [&, pDlg = pDlg, pszName = pszName] {
            SaveScreenshot(*pDlg, pszName);
            // Escape stores nothing, so each picture is taken with the record as KnownConfig left
            // it.
            EndDialogBy(pDlg, END_ESCAPE);
        });
        pDlg->DoModal();
    }
}
