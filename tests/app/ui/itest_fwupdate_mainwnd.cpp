// Firmware updates from the main window against the simulated device on its serial port: several
// updates in one window session, closing the firmware dialog during a transfer, and the program
// ending during one.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "connect/events.h"
#include "device/commands.h"
#include "device/tvanecmd.h"
#include "image_files.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"
#include "updatefwdlg.h"

namespace {

constexpr int WAIT_MS = 60000;
using BYTEVEC = std::vector<unsigned char>;

class MainWindowFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfig();
        g_evReconnect.ResetEvent();
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        m_dir = std::filesystem::path(m_sandbox.Dir()) / "fw";
        std::filesystem::create_directories(m_dir);
        m_received = m_dir / "received.bin";
        sim::SIM_OPTIONS opt;
        opt.nTestPort = -1;
        opt.nResetDownMs = 300;
        opt.device.strFirmwarePath = m_received.string();
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        m_pDlg = std::make_unique<CTVaneConfigDlg>();
        ASSERT_TRUE(m_pDlg->Create());
        ASSERT_TRUE(WaitMainWindowConnected(*m_pDlg));
    }
    void TearDown() override {
        m_pDlg.reset();  // stops the workers before the device goes
        m_pSim.reset();
    }

    std::filesystem::path WriteImage(const BYTEVEC& data) {
        return WriteBytes(m_dir / "fw.bin", data);
    }
    void SetLatency(int nMs) {
        sim::SIM_FAULTS f = m_pSim->GetFaults();
        f.nLatencyMs = nMs;
        m_pSim->SetFaults(f);
    }
    CUpdateFWDlg& FwDlg() { return m_pDlg->m_dlgUpdateFW; }
    void StartUpdate(const std::filesystem::path& path) {
        auto* p = qobject_cast<QLineEdit*>(FwDlg().GetDlgItem(IDC_FW_PATH));
        ASSERT_NE(p, nullptr);
        p->setText(QString::fromStdString(path.string()));
        Click(FwDlg(), IDC_FW_START);
    }
    // The run under way has reached block nBlock, as the worker publishes it.
    bool WaitBlocks(int nBlock) {
        return WaitFor(
            [&] {
                const CProg::MODEL m = FwDlg().m_prog.m_shared.Get();
                return m.nState == CProg::PS_PROGRAM && m.nPos >= nBlock;
            },
            WAIT_MS);
    }
    // Runs the event loop until the firmware dialog has closed, noting whether the main window
    // ever showed its controls enabled meanwhile.
    bool WaitClosedWatchingTheWindow(bool& bEnabledSeen) {
        return WaitFor(
            [&] {
                if (m_pDlg->IsWindowEnabled(IDC_APPLY) || m_pDlg->IsWindowEnabled(IDC_BTN_WIFI) ||
                    m_pDlg->IsWindowEnabled(IDC_EDIT_LINK)) {
                    bEnabledSeen = true;
                }
                return !FwDlg().isVisible();
            },
            WAIT_MS);
    }
    // Shows the firmware dialog from its button and runs action in it; a dialog the action left
    // open is ended so that a failure cannot hang the test.
    void ShowFirmwareDialog(std::function<void()> action) {
        WhenShown(&FwDlg(), [this, action] {
            action();
            if (FwDlg().isVisible()) {
                FwDlg().EndDialog(IDCANCEL);
            }
        });
        Click(*m_pDlg, IDC_FWUPDATE);
    }

    CSettingsSandbox m_sandbox;
    CRecordingMsgBox m_boxes;
    std::filesystem::path m_dir;
    std::filesystem::path m_received;
    std::unique_ptr<sim::CSimulator> m_pSim;
    std::unique_ptr<CTVaneConfigDlg> m_pDlg;
};

}  // namespace

// A production line updates one unit after another without restarting the program: every
// showing starts from the worker's present state, whatever was announced while it was closed.
TEST_F(MainWindowFirmware, ThreeUpdatesInARowEachArriveWhole) {
    const std::size_t anSizes[] = {3 * 1024 + 17, 5 * 1024, 700};
    for (int i = 0; i < 3; ++i) {
        const BYTEVEC image = SeededBytes(anSizes[i], 100 + i);
        const std::filesystem::path path = WriteImage(image);
        bool bClosed = false;
        bool bEnabledSeen = false;
        ShowFirmwareDialog([&] {
            EXPECT_EQ(FwDlg().GetDlgItemText(IDC_FW_START), L"START FIRMWARE UPDATE") << i;
            StartUpdate(path);
            bClosed = WaitClosedWatchingTheWindow(bEnabledSeen);
        });
        ASSERT_TRUE(bClosed) << "update " << i << " did not end";
        EXPECT_FALSE(bEnabledSeen) << "update " << i;
        EXPECT_EQ(ReadBytes(m_received), image) << "update " << i;
        EXPECT_EQ(m_pSim->Model().GetResetCount(), i + 1);
        EXPECT_TRUE(m_boxes.Boxes().empty()) << "update " << i;
        // The device comes back after its reset and the window reads it again.
        ASSERT_TRUE(WaitMainWindowConnected(*m_pDlg)) << "after update " << i;
    }
}

// Closing the dialog during a transfer asks first. No: the transfer goes on undisturbed (no
// reconnection cuts it) and ends as usual. Yes: it is aborted the usual way, without a reset.
TEST_F(MainWindowFirmware, ClosingDuringATransferAsksAndNeverCutsTheLink) {
    SetLatency(5);
    const BYTEVEC image = SeededBytes(48 * 1024 + 5, 7);
    const std::filesystem::path path = WriteImage(image);
    {
        CRecordingMsgBox answer(IDNO);
        bool bClosed = false;
        bool bEnabledSeen = false;
        ShowFirmwareDialog([&] {
            StartUpdate(path);
            ASSERT_TRUE(WaitBlocks(4));
            EndDialogBy(&FwDlg(), END_CLOSEBOX);
            EXPECT_TRUE(FwDlg().isVisible());
            EndDialogBy(&FwDlg(), END_ESCAPE);
            EXPECT_TRUE(FwDlg().isVisible());
            bClosed = WaitClosedWatchingTheWindow(bEnabledSeen);
        });
        ASSERT_TRUE(bClosed);
        EXPECT_FALSE(bEnabledSeen);
        const auto boxes = answer.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        for (const BOX_RECORD& b : boxes) {
            EXPECT_EQ(b.strText, FW_ASK_ABORT);
            EXPECT_EQ(b.strCaption, FW_CAPTION);
            EXPECT_EQ(b.nType, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        }
        EXPECT_EQ(ReadBytes(m_received), image);
        EXPECT_EQ(m_pSim->Model().GetResetCount(), 1);
    }
    ASSERT_TRUE(WaitMainWindowConnected(*m_pDlg));

    CRecordingMsgBox answer(IDYES);
    bool bClosed = false;
    bool bEnabledSeen = false;
    ShowFirmwareDialog([&] {
        // At once: the worker may not have taken up the start yet.
        StartUpdate(path);
        EndDialogBy(&FwDlg(), END_ESCAPE);
        bClosed = WaitClosedWatchingTheWindow(bEnabledSeen);
    });
    ASSERT_TRUE(bClosed);
    EXPECT_FALSE(bEnabledSeen);
    const auto boxes = answer.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].strText, FW_ASK_ABORT);
    EXPECT_EQ(boxes[1].strText, "Session aborted by the user\r\n");
    EXPECT_EQ(FwDlg().GetDlgItemText(IDC_FW_STATUS), L"Session aborted by the user\r\n");
    EXPECT_LT(ReadBytes(m_received).size(), image.size());
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 1);  // none for the aborted run
    // Only now is the device searched again; the window comes back filled and enabled.
    ASSERT_TRUE(WaitMainWindowConnected(*m_pDlg));
    EXPECT_TRUE(m_pDlg->IsWindowEnabled(IDC_EDIT_LINK));
}

// The program ends while a transfer runs: the window's end stops the worker the abort way (no
// reset), within the stop procedure's bound, and leaves the port free for the next program.
TEST_F(MainWindowFirmware, ProgramEndingDuringATransferStopsCleanlyAndFreesThePort) {
    SetLatency(5);
    const BYTEVEC image = SeededBytes(128 * 1024, 9);
    ASSERT_TRUE(FwDlg().Create());
    FwDlg().m_pCmd = m_pDlg->m_pCmd;
    StartUpdate(WriteImage(image));
    ASSERT_TRUE(WaitBlocks(4));
    ASSERT_TRUE(FwDlg().RunUnderWay());
    const auto t0 = std::chrono::steady_clock::now();
    m_pDlg.reset();
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(nMs, 2500);
    RecordProperty("stop_ms", static_cast<int>(nMs));
    EXPECT_LT(ReadBytes(m_received).size(), image.size());
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 0);
    CTVaneCmd cmd;
    ASSERT_EQ(cmd.Open(LINK::Serial(m_pSim->GetComNumber() - 1)), CR_OK);
    IDENTITY id{};
    EXPECT_EQ(cmd.ReadIdentity(id), CR_OK);
    cmd.Close();
}
