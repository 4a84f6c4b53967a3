// What a screen reader hears, read through QAccessible: every control of every dialog has a name,
// from its caption, the label before it or its group box; the controls that take the focus have
// names of their own; address fields name their octets; pictures say what they show.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <cstring>
#include <map>
#include <string>

#include "aboutdlg.h"
#include "clientdlg.h"
#include "controlwidgets.h"
#include "device/deviceconfig.h"
#include "dialogex.h"
#include "resource.h"
#include "rs232dlg.h"
#include "setsndlg.h"
#include "settings_sandbox.h"
#include "tcpipdlg.h"
#include "testdlg.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"
#include "updatefwdlg.h"
#include "wifidlg.h"

namespace {

// Builds each dialog template, asks QAccessible for the names of its controls and compares them
// with what a screen reader should be given. The first test sweeps a table of templates for
// general rules: no empty names, and no shared name among Tab stops. The second checks exact names
// control by control, still on bare templates. The last opens the program's main dialog, changes
// g_config and refills it, because picture names there depend on the current settings. The three
// share NameOf, which turns a widget into its spoken name.
struct TEMPLATE_CASE {
    const char* pszName;
    const DLGTEMPLATE* pTemplate;
};

// The row index is the test parameter and the name becomes the test's suffix, so names must be
// unique and made of letters, digits or underscores. A new row is picked up without other changes.
const TEMPLATE_CASE s_aTemplates[] = {
    {"Main", &g_dlgMain},   {"About", &g_dlgAbout}, {"Client", &g_dlgClient},
    {"RS232", &g_dlgRS232}, {"TCPIP", &g_dlgTCPIP}, {"SetSN", &g_dlgSetSN},
    {"Test", &g_dlgTest},   {"Wifi", &g_dlgWifi},   {"UpdateFW", &g_dlgUpdateFW},
};

QAccessibleInterface* Accessible(QWidget* p) {
    return p ? QAccessible::queryAccessibleInterface(p) : nullptr;
}

// A null widget, such as the result for an ID the dialog lacks, yields "(no interface)", so a
// comparison fails with readable text instead of dereferencing null.
std::string NameOf(QWidget* p) {
    QAccessibleInterface* pAcc = Accessible(p);
    return pAcc ? pAcc->text(QAccessible::Name).toStdString() : std::string("(no interface)");
}

std::string Describe(const char* pszDialog, QWidget* p) {
    return std::string(pszDialog) + " " + p->objectName().toStdString() + " " +
           p->metaObject()->className();
}

class AccessibleNames : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(AccessibleNames, EveryControlIsNamedAndFocusableOnesApart) {
    const TEMPLATE_CASE& c = s_aTemplates[GetParam()];
    CDialogEx dlg(*c.pTemplate);
    ASSERT_TRUE(dlg.Create());
    std::map<std::string, std::string> focusable;  // name -> control
    // Direct children are the dialog's controls; the octet fields are fetched through their
    // address control below.
    for (QWidget* p : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const std::string strWhat = Describe(c.pszName, p);
        const std::string strName = NameOf(p);
        EXPECT_FALSE(strName.empty()) << strWhat;
        QWidget* pFocus = p;
        if (auto* pIp = qobject_cast<CIPAddressWidget*>(p)) {
            for (int i = 0; i < 4; ++i) {
                // Fields count from 0 but are spoken from 1: field 0 of "Gateway" must read
                // "Gateway, octet 1".
                EXPECT_EQ(NameOf(pIp->Field(i)), strName + ", octet " + std::to_string(i + 1))
                    << strWhat;
            }
            // An address control takes the focus in its fields, so the first field stands in for
            // it in the uniqueness check.
            pFocus = pIp->Field(0);
        }
        if (pFocus->focusPolicy() & Qt::TabFocus) {
            // emplace keeps an existing entry, so on a clash `it` points to the earlier control
            // and the message names both.
            const auto [it, bNew] = focusable.emplace(NameOf(pFocus), strWhat);
            EXPECT_TRUE(bNew) << strWhat << " has the name \"" << it->first << "\" of "
                              << it->second;
        }
    }
    dlg.EndDialog(IDCANCEL);
}

// Range excludes its end, so nine rows give the parameters 0 to 8. These run as
// Templates/AccessibleNames, apart from the plain tests declared under AccessibleNames.
INSTANTIATE_TEST_SUITE_P(Templates, AccessibleNames,
                         ::testing::Range(0, static_cast<int>(std::size(s_aTemplates))),
                         [](const auto& info) {
                             return std::string(s_aTemplates[info.param].pszName);
                         });

// Plain CDialogEx objects are used instead of the derived dialogs, so the expected names must come
// from the template and the framework alone. No settings are filled in, which is why the pictures
// expected here read "not selected".
TEST(AccessibleNames, FromTheLabelTheGroupOrTheTemplate) {
    struct NAME_CASE {
        const DLGTEMPLATE* pTemplate;
        int nID;
        const char* pszName;
    };
    const NAME_CASE aCases[] = {
        // Read-only fields by their labels.
        {&g_dlgMain, IDC_EDIT_DEVICE, "Device"},
        {&g_dlgMain, IDC_EDIT_LINK, "Link"},
        {&g_dlgMain, IDC_EDIT_BAUD, "Baud Rate"},
        {&g_dlgMain, IDC_EDIT_IPMODE, "T-Vane IP assignment:"},
        {&g_dlgMain, IDC_EDIT_WIFIMODE, "Wifi mode"},
        {&g_dlgMain, IDC_EDIT_SSID, "SSID"},
        {&g_dlgMain, IDC_EDIT_PASSWORD, "Password"},
        {&g_dlgMain, IDC_IP_STATIC, "Static IP Address"},
        {&g_dlgMain, IDC_IP_GATEWAY, "Gateway"},
        {&g_dlgMain, IDC_IP_MASK, "Network mask"},
        {&g_dlgMain, IDC_IP_SERVER, "Server IP address"},
        // The same label or caption twice: the group box tells them apart.
        {&g_dlgMain, IDC_EDIT_PORT, "TCP/IP Settings: TCP Port"},
        {&g_dlgMain, IDC_EDIT_CLIENTPORT, "CLIENT Mode settings: TCP Port"},
        {&g_dlgMain, IDC_RS232_CHANGE, "RS232 Settings: Change"},
        {&g_dlgMain, IDC_TCPIP_CHANGE, "TCP/IP Settings: Change"},
        {&g_dlgMain, IDC_CLIENT_CHANGE, "CLIENT Mode settings: Change"},
        {&g_dlgMain, IDC_WIFI_CHANGE, "WiFi Settings: Change"},
        {&g_dlgWifi, IDC_WIFI_AP_SSID, "Wi-Fi Access Point settings: SSID"},
        {&g_dlgWifi, IDC_WIFI_STA_PASS, "Wi-Fi Station settings: Password"},
        // Captions as they read, not as they are wrapped; a list by its column header.
        {&g_dlgMain, IDC_APPLY, "APPLY NEW SETTINGS"},
        {&g_dlgMain, IDC_RADIO_CUSTOM1, "Custom protocol 1"},
        {&g_dlgWifi, IDC_WIFI_LIST, "SSID Channel RSSI Authentication Mode"},
        // By the template where no label before it names it.
        {&g_dlgUpdateFW, IDC_FW_PATH, "Firmware image path"},
        {&g_dlgUpdateFW, IDC_FW_PROGRESS, "Progress"},
        {&g_dlgTest, IDC_TEST_SN, "Serial number"},
        {&g_dlgTest, IDC_TEST_LOG, "Log"},
        {&g_dlgTCPIP, IDC_COMBO_IPMODE, "T-Vane IP assignment:"},
        // Pictures: what they stand for, and whether it is chosen.
        {&g_dlgMain, IDC_PIC_ETHERNET, "Ethernet, not selected"},
        {&g_dlgMain, IDC_PIC_WIFI, "Wi-Fi, not selected"},
        {&g_dlgMain, IDC_PIC_SERVER, "Server mode, not selected"},
        {&g_dlgWifi, IDC_WIFI_PIC_STA, "Station mode, not selected"},
    };
    for (const NAME_CASE& c : aCases) {
        CDialogEx dlg(*c.pTemplate);
        ASSERT_TRUE(dlg.Create());
        // The control ID is printed because many rows share a template and the name alone may not
        // tell which one failed.
        EXPECT_EQ(NameOf(dlg.GetDlgItem(c.nID)), c.pszName) << c.nID;
        dlg.EndDialog(IDCANCEL);
    }
}

// In the program's window: the pictures follow the choice, the octets and the password.
TEST(AccessibleNames, MainWindowFollowsWhatItShows) {
    // Both helpers are declared before the dialog and so are destroyed after it.
    CSettingsSandbox sandbox;
    CRecordingMsgBox boxes;
    ResetConfig();
    CTVaneConfigDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The settings change after Create, so the names checked next depend on FillFromConfig
    // bringing them to the controls.
    g_config.bEthernet = 1;
    g_config.bClient = 0;
    g_config.bStation = 1;
    std::strcpy(g_config.szStaPassword, "hunter22");
    dlg.FillFromConfig();
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_ETHERNET)), "Ethernet, selected");
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_WIFI)), "Wi-Fi, not selected");
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_CLIENT)), "Client mode, not selected");
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_SERVER)), "Server mode, selected");
    // Flipping one flag and refilling must swap both network pictures; a name set once at creation
    // would pass the first round and fail here.
    g_config.bEthernet = 0;
    dlg.FillFromConfig();
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_ETHERNET)), "Ethernet, not selected");
    EXPECT_EQ(NameOf(dlg.GetDlgItem(IDC_PIC_WIFI)), "Wi-Fi, selected");

    auto* pGateway = qobject_cast<CIPAddressWidget*>(dlg.GetDlgItem(IDC_IP_GATEWAY));
    ASSERT_NE(pGateway, nullptr);
    EXPECT_EQ(NameOf(pGateway->Field(0)), "Gateway, octet 1");
    EXPECT_EQ(NameOf(pGateway->Field(3)), "Gateway, octet 4");

    // Read-only fields say so, and the password is not read out.
    QAccessibleInterface* pDevice = Accessible(dlg.GetDlgItem(IDC_EDIT_DEVICE));
    ASSERT_NE(pDevice, nullptr);
    EXPECT_EQ(pDevice->role(), QAccessible::EditableText);
    EXPECT_TRUE(pDevice->state().readOnly);
    QAccessibleInterface* pPassword = Accessible(dlg.GetDlgItem(IDC_EDIT_PASSWORD));
    ASSERT_NE(pPassword, nullptr);
    EXPECT_EQ(pPassword->text(QAccessible::Name).toStdString(), "Password");
    // The name may be spoken but the value must not contain the stored text; npos means it was not
    // found anywhere in it.
    EXPECT_EQ(pPassword->text(QAccessible::Value).toStdString().find("hunter22"),
              std::string::npos);
    dlg.EndDialog(IDCANCEL);
    Pump(20);
}
