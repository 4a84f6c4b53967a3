// The main window shown, ended and shown again by one window object: it keeps its one connection
// thread, the new controls show that thread's state at once, and once the window object is gone
// no thread is left working on it (the device hears nothing more).
#include <gtest/gtest.h>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>

#include "device/deviceconfig.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"

namespace {

constexpr const wchar_t* WAIT_TEXT = L"WAIT CONNECTION...";

struct RESHOW_CASE {
    const char* pszName;
    bool bDevice;
};

void PrintTo(const RESHOW_CASE& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class MainWindowShownAgain : public ::testing::TestWithParam<RESHOW_CASE> {
protected:
    void SetUp() override {
        ResetConfig();
        if (GetParam().bDevice) {
            sim::SIM_OPTIONS opt;
            opt.nTestPort = -1;
            m_pSim = std::make_unique<sim::CSimulator>(opt);
            ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        }
        m_pDlg = std::make_unique<CTVaneConfigDlg>();
    }
    void TearDown() override {
        m_pDlg.reset();
        m_pSim.reset();
    }

    // Waits for what the thread shows once it has settled: connected, or still searching.
    bool WaitSettled() {
        if (GetParam().bDevice) {
            return WaitMainWindowConnected(*m_pDlg);
        }
        return WaitFor([&] { return m_pDlg->GetDlgItemText(IDC_EDIT_DEVICE) == WAIT_TEXT; });
    }

    CSettingsSandbox m_sandbox;  // only the simulator's port is seen
    CRecordingMsgBox m_boxes;
    std::unique_ptr<sim::CSimulator> m_pSim;
    std::unique_ptr<CTVaneConfigDlg> m_pDlg;
};

}  // namespace

TEST_P(MainWindowShownAgain, KeepsOneConnectionThreadAndLeavesNoneBehind) {
    CTVaneConfigDlg& dlg = *m_pDlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitSettled())
        << QString::fromStdWString(dlg.GetDlgItemText(IDC_EDIT_DEVICE)).toStdString();
    const plat::CWinThread* pFirst = dlg.m_connect.m_pThread;
    ASSERT_NE(pFirst, nullptr);
    const std::wstring strDevice = dlg.GetDlgItemText(IDC_EDIT_DEVICE);
    const std::wstring strLink = dlg.GetDlgItemText(IDC_EDIT_LINK);
    dlg.EndDialog(IDCANCEL);
    Pump(20);

    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.m_connect.m_pThread, pFirst);
    EXPECT_EQ(dlg.m_connect.m_bRunning, 1);
    // The rebuilt controls show what the thread published, before it publishes anything new.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_DEVICE), strDevice);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_LINK), strLink);
    EXPECT_EQ(dlg.IsWindowEnabled(IDC_APPLY) != FALSE, GetParam().bDevice);
    EXPECT_TRUE(WaitSettled());
    dlg.EndDialog(IDCANCEL);
    Pump(20);

    m_pDlg.reset();
    if (m_pSim) {
        m_pSim->Model().ClearRequestLog();
    }
    // A thread left running would go on searching or watching the link once a second, on a
    // window object that is gone (which the memory checkers see).
    Pump(2500);
    if (m_pSim) {
        EXPECT_TRUE(m_pSim->Model().GetRequestLog().empty());
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowShownAgain,
                         ::testing::Values(RESHOW_CASE{"NoDevice", false},
                                           RESHOW_CASE{"Device", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });
