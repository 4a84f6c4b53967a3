// Typing whole addresses into the address controls, key by key to whichever widget has the focus,
// as a user at the keyboard does; the stored record is what counts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>

#include "clientdlg.h"
#include "controlwidgets.h"
#include "device/deviceconfig.h"
#include "resource.h"
#include "tcpipdlg.h"
#include "uitest.h"

namespace {

// Each character goes to the focused widget; '\t' is Tab, '\b' Backspace, '<' Shift+Tab.
void TypeKeys(const QString& str) {
    for (const QChar ch : str) {
        QWidget* p = QApplication::focusWidget();
        ASSERT_NE(p, nullptr) << "no focus before '" << QString(ch).toStdString() << "'";
        if (ch == QLatin1Char('\t')) {
            QTest::keyClick(p, Qt::Key_Tab);
        } else if (ch == QLatin1Char('<')) {
            QTest::keyClick(p, Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (ch == QLatin1Char('\b')) {
            QTest::keyClick(p, Qt::Key_Backspace);
        } else {
            QTest::keyClick(p, ch.toLatin1());
        }
    }
}

CIPAddressWidget* IPCtl(CDialogEx& dlg, int nID) {
    return qobject_cast<CIPAddressWidget*>(dlg.GetDlgItem(nID));
}

// Activates the dialog and enters field nField of address control nID with a click, unless the
// dialog opened with the focus there; either way its whole text is selected.
void ClickInto(CDialogEx& dlg, int nID, int nField) {
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    CIPAddressWidget* p = IPCtl(dlg, nID);
    ASSERT_NE(p, nullptr) << nID;
    QLineEdit* pField = p->Field(nField);
    if (!pField->hasFocus()) {
        QTest::mouseClick(pField, Qt::LeftButton);
    }
    ASSERT_TRUE(pField->hasFocus());
    EXPECT_EQ(pField->selectedText(), pField->text());
}

QString Shown(CDialogEx& dlg, int nID) {
    CIPAddressWidget* p = IPCtl(dlg, nID);
    QStringList fields;
    for (int i = 0; i < 4; ++i) {
        fields << p->Field(i)->text();
    }
    return fields.join(QLatin1Char('.'));
}

void SetIP(BYTE ab[4], BYTE a, BYTE b, BYTE c, BYTE d) {
    ab[0] = a;
    ab[1] = b;
    ab[2] = c;
    ab[3] = d;
}

QString Stored(const BYTE ab[4]) {
    return QStringLiteral("%1.%2.%3.%4").arg(ab[0]).arg(ab[1]).arg(ab[2]).arg(ab[3]);
}

struct TYPED_CASE {
    const char* pszName;
    std::function<CDialogEx*()> make;
    int nFirstID;  // the control clicked into (its first field)
    const char* pszKeys;
    std::function<QString()> stored;  // what the record holds after OK, as dotted text
    const char* pszExpected;
};

const TYPED_CASE s_aTyped[] = {
    // Straight through, Tab from one control to the next: three addresses.
    {"TcpIpThreeAddresses", [] { return new CTCPIPDlg; }, IDC_IP_STATIC,
     "192.168.0.50\t192.168.0.1\t255.255.255.0",
     [] {
         return Stored(g_config.abIP) + QLatin1Char(' ') + Stored(g_config.abGateway) +
                QLatin1Char(' ') + Stored(g_config.abMask);
     },
     "192.168.0.50 192.168.0.1 255.255.255.0"},
    // Third digits move on by themselves, no dots at all.
    {"TcpIpNoDots", [] { return new CTCPIPDlg; }, IDC_IP_STATIC, "010020030040",
     [] { return Stored(g_config.abIP); }, "10.20.30.40"},
    // Above 255 becomes 255, in a middle field and in the last one.
    {"TcpIpClamped", [] { return new CTCPIPDlg; }, IDC_IP_MASK, "300.256.1.999",
     [] { return Stored(g_config.abMask); }, "255.255.1.255"},
    // Backspace at a field's start goes back into the previous one and goes on deleting there.
    {"ClientBackspace", [] { return new CClientDlg; }, IDC_IP_SERVER, "10.1.2\b\b\b7.8.9",
     [] { return Stored(g_config.abServerIP); }, "10.7.8.9"},
    {"ClientShortOctets", [] { return new CClientDlg; }, IDC_IP_SERVER, "1.2.3.4",
     [] { return Stored(g_config.abServerIP); }, "1.2.3.4"},
    // A dot in an emptied field does not move on.
    {"ClientDotInEmptyField", [] { return new CClientDlg; }, IDC_IP_SERVER, "172\b.16.5.9",
     [] { return Stored(g_config.abServerIP); }, "172.16.5.9"},
};

void KnownAddresses() {
    ResetConfig();
    g_config.bStaticIP = 1;
    SetIP(g_config.abIP, 192, 168, 5, 7);
    SetIP(g_config.abGateway, 192, 168, 5, 1);
    SetIP(g_config.abMask, 255, 255, 0, 0);
    SetIP(g_config.abServerIP, 10, 1, 2, 3);
}

class TypedAddress : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(TypedAddress, RecordHoldsWhatWasTyped) {
    const TYPED_CASE& c = s_aTyped[GetParam()];
    KnownAddresses();
    std::unique_ptr<CDialogEx> pDlg(c.make());
    const INT_PTR r = RunModal(*pDlg, [&] {
        ClickInto(*pDlg, c.nFirstID, 0);
        TypeKeys(QString::fromLatin1(c.pszKeys));
        EndDialogBy(pDlg.get(), END_OK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(c.stored().toStdString(), c.pszExpected) << c.pszKeys;
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedAddress,
                         ::testing::Range(0, static_cast<int>(std::size(s_aTyped))),
                         [](const auto& info) {
                             return std::string(s_aTyped[info.param].pszName);
                         });

TEST(IPAddressCtrl, ClickingAnOctetSelectsItSoTypingReplacesIt) {
    KnownAddresses();
    CClientDlg dlg;
    RunModal(dlg, [&] {
        // The field holds "2": typing 192 must give 192, not 2192 or 219.
        ClickInto(dlg, IDC_IP_SERVER, 2);
        TypeKeys(QStringLiteral("192"));
        EXPECT_EQ(Shown(dlg, IDC_IP_SERVER).toStdString(), "10.1.192.3");
        // The third digit moved on and selected the next field's text.
        EXPECT_TRUE(IPCtl(dlg, IDC_IP_SERVER)->Field(3)->hasFocus());
        TypeKeys(QStringLiteral(".77"));
        EXPECT_EQ(Shown(dlg, IDC_IP_SERVER).toStdString(), "10.1.192.77");
        EndDialogBy(&dlg, END_OK);
    });
    EXPECT_EQ(Stored(g_config.abServerIP).toStdString(), "10.1.192.77");
}

TEST(IPAddressCtrl, TheWholeControlIsOneTabStop) {
    KnownAddresses();
    CTCPIPDlg dlg;
    RunModal(dlg, [&] {
        // From inside the static address, Tab goes to the gateway, whatever field had the focus.
        for (int nField = 0; nField < 4; ++nField) {
            ClickInto(dlg, IDC_IP_STATIC, nField);
            TypeKeys(QStringLiteral("\t"));
            EXPECT_TRUE(IPCtl(dlg, IDC_IP_GATEWAY)->Field(0)->hasFocus()) << nField;
            // Entering by Tab selects the first field's text.
            EXPECT_EQ(IPCtl(dlg, IDC_IP_GATEWAY)->Field(0)->selectedText(), QStringLiteral("192"));
        }
        // Shift+Tab from the mask's third field goes back to the gateway's first field.
        ClickInto(dlg, IDC_IP_MASK, 2);
        TypeKeys(QStringLiteral("<"));
        EXPECT_TRUE(IPCtl(dlg, IDC_IP_GATEWAY)->Field(0)->hasFocus());
        // And once more leaves the gateway for the static address.
        TypeKeys(QStringLiteral("<"));
        EXPECT_TRUE(IPCtl(dlg, IDC_IP_STATIC)->Field(0)->hasFocus());
        EndDialogBy(&dlg, END_ESCAPE);
    });
}
