// The firmware update dialog against the simulated device: first showing, the file chooser, a
// whole update with its closing request, failures, aborts, a wrong path, and showing the dialog
// again while its run goes on or has ended unseen.
#include <gtest/gtest.h>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "connect/events.h"
#include "connect/messages.h"
#include "controlhandles.h"
#include "device/commands.h"
#include "device/tvanecmd.h"
#include "device/ydtcpclientphl.h"
#include "image_files.h"
#include "platform/text.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "uitest.h"
#include "updatefwdlg.h"
#include "ydstack/cliser.h"

namespace {

// The upper limit for one wait in milliseconds, long enough for a whole update on a slow machine.
constexpr int WAIT_MS = 60000;
using BYTEVEC = std::vector<unsigned char>;

// Passes everything to a TCP layer and keeps the command byte of every frame written, so that a
// request is seen even when the device has gone away to reset.
class CTapPhl : public CVPhysicalLayer, public CVInputWait {
public:
    // Takes over a layer that is already connected; this class has no open of its own.
    explicit CTapPhl(std::unique_ptr<CYDTCPClientPhL> pInner) : m_pInner(std::move(pInner)) {}
    // Single bytes pass through unrecorded. Recording relies on the start of a frame arriving in
    // one PutBuffer call.
    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override {
        return m_pInner->PutByte(c, nTimeOut);
    }
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override {
        return m_pInner->GetByte(pc, nTimeOut);
    }
    PHL_RESULT FlushBuffer() override { return m_pInner->FlushBuffer(); }
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override {
        // Recorded before the write, so the command is kept even when the write fails because the
        // device is away.
        Record(pBuf, nCount);
        return m_pInner->PutBuffer(pBuf, nCount, nTimeOut);
    }
    int WaitInput(int nTimeOut) override { return m_pInner->WaitInput(nTimeOut); }

    // Returns a copy made under the lock, since the worker can be writing frames while the test
    // reads.
    BYTEVEC Commands() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    // DLE STX, then sequence and command with DLE doubled.
    void Record(const unsigned char* p, int n) {
        // A doubled DLE is pushed once and its twin skipped. For DLE STX DLE DLE 07 the loop
        // pushes DLE at index 2, jumps to index 4 and pushes 07, so the sequence is DLE and the
        // command is 07.
        BYTEVEC plain;
        for (int i = 2; i < n && plain.size() < 2; ++i) {
            plain.push_back(p[i]);
            if (p[i] == PCS_DLE) {
                ++i;
            }
        }
        // The length is tested before the two header bytes are read. Buffers that do not begin
        // with DLE STX, or end before the command byte, are ignored.
        if (n >= 2 && p[0] == PCS_DLE && p[1] == PCS_STX && plain.size() == 2) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(plain[1]);
        }
    }

    std::unique_ptr<CYDTCPClientPhL> m_pInner;
    // Mutable, so that the const Commands can lock it.
    mutable std::mutex m_mutex;
    BYTEVEC m_commands;
};

BYTEVEC Pattern(std::size_t n) {
    return SeededBytes(n, 11);
}

std::size_t Count(const BYTEVEC& v, unsigned char c) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), c));
}

// Fixture for the update dialog with a real worker, its link going through CTapPhl. Tests can
// compare three views of a run: the commands sent (m_pTap), what the device holds (m_pSim) and
// what the worker publishes (m_prog.m_shared).
class UpdateFWDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These events are global and outlive a test. One left signalled by an earlier test could
        // start, abort or acknowledge a run that nobody asked for.
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        m_dir = std::filesystem::path(m_sandbox.Dir()) / "fw";
        std::filesystem::create_directories(m_dir);
        sim::SIM_OPTIONS opt;
        opt.nTransport = sim::SIM_TRANSPORT_TCP;
        opt.nTestPort = -1;
        // The device stays away briefly after a reset, which keeps the tests that call Reconnect
        // short.
        opt.nResetDownMs = 100;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        auto pTcp = std::make_unique<CYDTCPClientPhL>();
        ASSERT_EQ(pTcp->Open("127.0.0.1", m_pSim->GetTcpPort()), PHL_OK);
        // OpenOn hands the object to m_cmd; this pointer is kept for reading the recorded
        // commands. Reconnect replaces it with a new tap whose record starts empty.
        m_pTap = new CTapPhl(std::move(pTcp));
        ASSERT_EQ(m_cmd.OpenOn(m_pTap), CR_OK);
        m_pDlg = std::make_unique<CUpdateFWDlg>();
        m_pDlg->m_pCmd = &m_cmd;
    }
    void TearDown() override {
        m_pDlg.reset();  // stops the worker before the link goes
        m_cmd.Close();
        m_pSim.reset();
    }

    std::filesystem::path WriteImage(const BYTEVEC& data, const char* pszName = "fw.bin") {
        return WriteBytes(m_dir / pszName, data);
    }
    // Changes the delay alone and keeps the other fault settings. Tests use it to stretch a run so
    // that they can act in the middle of it.
    void SetLatency(int nMs) {
        sim::SIM_FAULTS f = m_pSim->GetFaults();
        f.nLatencyMs = nMs;
        m_pSim->SetFaults(f);
    }
    // Fills the edit field as if typed, without the file chooser, so the dialog does not remember
    // the path for its next showing.
    void TypePath(const std::filesystem::path& path) {
        auto* p = qobject_cast<QLineEdit*>(m_pDlg->GetDlgItem(IDC_FW_PATH));
        ASSERT_NE(p, nullptr);
        p->setText(QString::fromStdString(path.string()));
    }
    std::wstring Text(int nID) const { return m_pDlg->GetDlgItemText(nID); }
    bool WaitText(int nID, const std::wstring& str) {
        return WaitFor([&] { return Text(nID) == str; }, WAIT_MS);
    }
    // Counts what has arrived in the device, in blocks of 1024 bytes: two blocks mean at least
    // 2048 bytes.
    bool WaitBlocks(std::size_t nBlocks) {
        return WaitFor([&] { return m_pSim->Model().GetFirmwareImage().size() >= nBlocks * 1024; },
                       WAIT_MS);
    }
    // The run under way has reached block nBlock, as the worker publishes it.
    bool WaitPublishedBlock(int nBlock) {
        return WaitFor(
            [&] {
                // State and position come from one copy, so they belong together. The state test
                // keeps a position published outside programming from counting.
                const CProg::MODEL m = m_pDlg->m_prog.m_shared.Get();
                return m.nState == CProg::PS_PROGRAM && m.nPos >= nBlock;
            },
            WAIT_MS);
    }
    // The worker back in its waiting state, as published.
    bool WaitIdle() {
        return WaitFor([&] { return m_pDlg->m_prog.m_shared.Get().nState == CProg::PS_WAIT; },
                       WAIT_MS);
    }
    // A new link to the device once it listens again (after a reset).
    bool Reconnect() {
        return WaitFor(
            [&] {
                // Each attempt uses a new layer. One that cannot connect is destroyed on return,
                // and the wait then tries again.
                auto pTcp = std::make_unique<CYDTCPClientPhL>();
                if (pTcp->Open("127.0.0.1", m_pSim->GetTcpPort()) != PHL_OK) {
                    return false;
                }
                m_pTap = new CTapPhl(std::move(pTcp));
                return m_cmd.OpenOn(m_pTap) == CR_OK;
            },
            WAIT_MS);
    }
    // RunModal on the dialog under test.
    INT_PTR Show(std::function<void()> action) { return RunModal(*m_pDlg, std::move(action)); }

    CSettingsSandbox m_sandbox;
    CRecordingMsgBox m_boxes;
    std::filesystem::path m_dir;
    std::unique_ptr<sim::CSimulator> m_pSim;
    CTVaneCmd m_cmd;
    CTapPhl* m_pTap = nullptr;  // owned by m_cmd
    std::unique_ptr<CUpdateFWDlg> m_pDlg;
};

}  // namespace

TEST(UpdateFWDlgFilter, WindowsFiltersInQtForm) {
    // A Windows filter is a list of name and pattern pairs separated by bars. Semicolons between
    // patterns become spaces, and a name that already shows its pattern does not get it twice. A
    // name without a pattern, as in "Dangling|", gives no entry.
    const struct {
        const wchar_t* pszWin;
        const char* pszQt;
    } aCases[] = {
        {FW_FILE_FILTER, "BIN files (*.bin)"},
        {L"Images|*.bin;*.hex|All files (*.*)|*.*||", "Images (*.bin *.hex);;All files (*.*)"},
        {L"", ""},
        {L"Dangling|", ""},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(QtFileFilter(c.pszWin).toStdString(), c.pszQt) << c.pszQt;
    }
}

TEST_F(UpdateFWDlgTest, FirstShowingIsEmptyWithTheBarHidden) {
    const INT_PTR r = Show([&] {
        EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral("T-Vane frmware update"));
        EXPECT_EQ(Text(IDC_FW_PATH), L"");
        for (int nID : {IDC_FW_BLOCK, IDC_FW_SPEED, IDC_FW_STATUS}) {
            EXPECT_EQ(Text(nID), L"") << nID;
        }
        EXPECT_FALSE(m_pDlg->IsWindowVisible(IDC_FW_PROGRESS));
        EXPECT_EQ(Text(IDC_FW_START), L"START FIRMWARE UPDATE");
        EXPECT_TRUE(m_pDlg->IsWindowEnabled(IDC_FW_CHOOSE));
        Click(*m_pDlg, IDCANCEL);
    });
    EXPECT_EQ(r, IDCANCEL);
    // Merely showing and cancelling the dialog starts no run.
    EXPECT_FALSE(m_pDlg->m_prog.m_bRunning);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(UpdateFWDlgTest, ChosenImageIsProgrammedThenTheDialogClosesItself) {
    // 5420 bytes: five full blocks and one of 300 bytes, hence the six block commands counted
    // below.
    const BYTEVEC image = Pattern(5 * 1024 + 300);
    const std::filesystem::path path = WriteImage(image);
    // A second existing file, so that the cancelled choice further down has something to select
    // that must not reach the path field.
    const std::filesystem::path other = WriteImage(Pattern(10), "other.bin");
    const INT_PTR r = Show([&] {
        // The chooser: Cancel keeps the path, a confirmed choice replaces it.
        WhenModalShown([&](QWidget* p) {
            auto* pChooser = qobject_cast<QFileDialog*>(p);
            ASSERT_NE(pChooser, nullptr);
            EXPECT_EQ(pChooser->nameFilters(), QStringList{QStringLiteral("BIN files (*.bin)")});
            EXPECT_EQ(pChooser->fileMode(), QFileDialog::ExistingFile);
            pChooser->selectFile(QString::fromStdString(path.string()));
            // QFileDialog makes accept protected, so it is called through QDialog, where it is
            // public; the virtual call still runs the chooser's own version.
            static_cast<QDialog*>(pChooser)->accept();
        });
        Click(*m_pDlg, IDC_FW_CHOOSE);
        EXPECT_EQ(Text(IDC_FW_PATH), plat::Utf8ToWide(path.string()));
        WhenModalShown([&](QWidget* p) {
            qobject_cast<QFileDialog*>(p)->selectFile(QString::fromStdString(other.string()));
            // Closing the chooser counts as Cancel, even with a file selected.
            p->close();
        });
        Click(*m_pDlg, IDC_FW_CHOOSE);
        EXPECT_EQ(Text(IDC_FW_PATH), plat::Utf8ToWide(path.string()));

        Click(*m_pDlg, IDC_FW_START);
        EXPECT_TRUE(WaitText(IDC_FW_START, L"Abort"));
        EXPECT_FALSE(m_pDlg->IsWindowEnabled(IDC_FW_CHOOSE));
        EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << "did not close";
    });
    // The dialog ends with 0 when it closes itself after a success, which tells this end from the
    // user's IDCANCEL.
    EXPECT_EQ(r, 0);
    // The comparison includes the length, so the short last block must not arrive padded to 1024
    // bytes.
    EXPECT_EQ(m_pSim->Model().GetFirmwareImage(), image);
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 1);
    EXPECT_EQ(Text(IDC_FW_STATUS), L"Session succesfully completed\r\n");
    EXPECT_TRUE(m_boxes.Boxes().empty());
    // Enter, six blocks, reset, then the closing no-operation request.
    const BYTEVEC cmds = m_pTap->Commands();
    ASSERT_FALSE(cmds.empty());
    // Taken from the tap and not from the device's log, because the device may be away for its
    // reset when this request is sent.
    EXPECT_EQ(cmds.back(), CMD_NOP);
    EXPECT_EQ(Count(cmds, CMD_PROG_BLOCK), 6u);
    EXPECT_EQ(Count(cmds, CMD_PROG_RESET), 1u);
    EXPECT_TRUE(WaitIdle());
    Pump(200);  // the return to waiting is announced right after it is published
    EXPECT_EQ(m_pDlg->m_strPath, plat::Utf8ToWide(path.string()));

    // The next showing restores the chosen path and starts from the template's look.
    Show([&] {
        EXPECT_EQ(Text(IDC_FW_PATH), plat::Utf8ToWide(path.string()));
        EXPECT_EQ(Text(IDC_FW_STATUS), L"");
        EXPECT_EQ(Text(IDC_FW_START), L"START FIRMWARE UPDATE");
        Click(*m_pDlg, IDCANCEL);
    });
}

// After a success the dialog closed itself before the worker's return to waiting was announced;
// the next showing starts from the worker's state, so each start programs the next image.
TEST_F(UpdateFWDlgTest, EveryShowingAfterASuccessProgramsTheNextImage) {
    for (int i = 0; i < 3; ++i) {
        // The sizes are 1024, 2058 and 3092 bytes, that is one, three and four blocks. As they
        // differ, an image left over from the pass before cannot pass the comparison.
        const BYTEVEC image = Pattern(1024 * (i + 1) + 10 * i);
        const INT_PTR r = Show([&] {
            TypePath(WriteImage(image));
            // Keyboard and mouse alike.
            if (i == 1) {
                m_pDlg->GetDlgItem(IDC_FW_START)->setFocus();
                QTest::keyClick(m_pDlg->GetDlgItem(IDC_FW_START), Qt::Key_Space);
            } else {
                Click(*m_pDlg, IDC_FW_START);
            }
            EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << i;
        });
        EXPECT_EQ(r, 0) << i;
        EXPECT_EQ(m_pSim->Model().GetFirmwareImage(), image) << i;
        // The count runs on over the passes, so exactly one reset must be added by each.
        EXPECT_EQ(m_pSim->Model().GetResetCount(), i + 1);
        ASSERT_TRUE(Reconnect()) << i;  // the device went away for its reset
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(UpdateFWDlgTest, RefusedRunIsReportedAndTheNextStartUsesTheSameWorker) {
    const BYTEVEC image = Pattern(2048);
    WriteImage(image);
    // The device refuses the first request of a run, so the run fails before any block is sent.
    m_pSim->Model().SetNak(CMD_PROG_ENTER, PCS_NAK_NOT_ALLOWED);
    plat::CWinThread* pFirstThread = nullptr;
    const INT_PTR r = Show([&] {
        TypePath(m_dir / "fw.bin");
        Click(*m_pDlg, IDC_FW_START);
        // Kept for the comparison after the second run: a failed run must leave its thread in
        // place for the next start.
        pFirstThread = m_pDlg->m_prog.m_pThread;
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        const BOX_RECORD box = m_boxes.Boxes().front();
        EXPECT_EQ(box.strText, "ERROR !");
        EXPECT_EQ(box.strCaption, "T-Vane firmware update");
        EXPECT_EQ(box.nType, static_cast<UINT>(MB_OK | MB_ICONERROR));
        // The reason stays in the status line; the acknowledgement brings back the start.
        EXPECT_EQ(Text(IDC_FW_STATUS), L"Communication error");
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        EXPECT_TRUE(m_pDlg->IsWindowEnabled(IDC_FW_CHOOSE));
        {
            // The worker uses the same m_cmd, so its last refusal is read under the lock. The
            // braces release it before the next start.
            plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
            EXPECT_EQ(m_cmd.m_nLastNak, PCS_NAK_NOT_ALLOWED);
        }

        m_pSim->Model().ClearNaks();
        Click(*m_pDlg, IDC_FW_START);
        EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << "did not close";
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(m_pDlg->m_prog.m_pThread, pFirstThread);
    EXPECT_EQ(m_pSim->Model().GetFirmwareImage(), image);
    // Still the one box from the refused run; the successful one reports in the status line and
    // shows no box.
    EXPECT_EQ(m_boxes.Boxes().size(), 1u);
}

// Each showing starts as the first does, with the bar hidden, whatever the last run left in it:
// after a refused run (the bar stays, empty, in that showing) and after a success.
TEST_F(UpdateFWDlgTest, ShownAgainTheBarIsHiddenAsAtTheFirstShowing) {
    WriteImage(Pattern(2048));
    m_pSim->Model().SetNak(CMD_PROG_ENTER, PCS_NAK_NOT_ALLOWED);
    auto ExpectTemplateLook = [&](const char* pszWhen) {
        Pump(300);  // what the showing posts itself is handled
        EXPECT_FALSE(m_pDlg->IsWindowVisible(IDC_FW_PROGRESS)) << pszWhen;
        EXPECT_EQ(Text(IDC_FW_START), L"START FIRMWARE UPDATE") << pszWhen;
        EXPECT_TRUE(m_pDlg->IsWindowEnabled(IDC_FW_CHOOSE)) << pszWhen;
        for (int nID : {IDC_FW_BLOCK, IDC_FW_SPEED, IDC_FW_STATUS}) {
            EXPECT_EQ(Text(nID), L"") << pszWhen << " " << nID;
        }
    };
    Show([&] {
        ExpectTemplateLook("first showing");
        TypePath(m_dir / "fw.bin");
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        Click(*m_pDlg, IDCANCEL);
    });
    ASSERT_TRUE(WaitIdle());
    Pump(500);  // the worker's last texts of that run reach the closed dialog
    for (const char* pszWhen : {"after the refused run", "third showing"}) {
        Show([&] {
            ExpectTemplateLook(pszWhen);
            Click(*m_pDlg, IDCANCEL);
        });
    }
    m_pSim->Model().ClearNaks();
    Show([&] {
        TypePath(m_dir / "fw.bin");
        Click(*m_pDlg, IDC_FW_START);
        EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << "did not close";
    });
    ASSERT_TRUE(WaitIdle());
    Pump(500);
    Show([&] {
        ExpectTemplateLook("after the success");
        Click(*m_pDlg, IDCANCEL);
    });
}

TEST_F(UpdateFWDlgTest, EmptyImageIsRefusedWithTheEnginesReasonAndNothingIsSent) {
    // The file exists but has no bytes, a different case from a path that cannot be opened.
    WriteImage(BYTEVEC());
    m_pSim->Model().ClearRequestLog();
    Show([&] {
        TypePath(m_dir / "fw.bin");
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        EXPECT_EQ(m_boxes.Boxes().front().strText, "ERROR !");
        EXPECT_NE(Text(IDC_FW_STATUS).find(L"is empty: there is nothing to program"),
                  std::wstring::npos)
            << plat::WideToUtf8(Text(IDC_FW_STATUS));
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        Click(*m_pDlg, IDCANCEL);
    });
    // The log was cleared after connecting, so this proves that no request of any kind went out
    // for the empty file.
    EXPECT_TRUE(m_pSim->Model().GetRequestLog().empty());
}

TEST_F(UpdateFWDlgTest, AbortStopsTheTransferWithoutAReset) {
    const BYTEVEC image = Pattern(128 * 1024);
    // 128 blocks and a slow device keep the run going while the test reads the controls, takes the
    // screenshot and aborts.
    SetLatency(20);
    const INT_PTR r = Show([&] {
        TypePath(WriteImage(image));
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitText(IDC_FW_START, L"Abort"));
        // With two blocks in the device the transfer is under way, so the bar and the block text
        // have something to show.
        ASSERT_TRUE(WaitBlocks(2));
        EXPECT_TRUE(m_pDlg->IsWindowVisible(IDC_FW_PROGRESS));
        // Start values that differ from the expected range, so a GetRange that sets nothing is
        // noticed.
        int nLower = -1, nUpper = -1;
        CProgressCtrl bar;
        bar.Attach(m_pDlg->GetDlgItem(IDC_FW_PROGRESS));
        bar.GetRange(nLower, nUpper);
        EXPECT_EQ(nLower, 0);
        // The bar counts blocks, not bytes: 128 * 1024 bytes give an upper end of 128.
        EXPECT_EQ(nUpper, 128);
        // Just the start of the text is compared, because the block number moves on while the run
        // continues.
        EXPECT_EQ(Text(IDC_FW_BLOCK).rfind(L"Block n.", 0), 0u);
        SaveScreenshot(*m_pDlg, "firmware_update");
        // The same button as before: during a run it aborts.
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        const BOX_RECORD box = m_boxes.Boxes().front();
        EXPECT_EQ(box.strText, "Session aborted by the user\r\n");
        EXPECT_EQ(box.strCaption, "T-Vane firmware update");
        EXPECT_EQ(box.nType, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        EXPECT_EQ(Text(IDC_FW_STATUS), L"Session aborted by the user\r\n");
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        Click(*m_pDlg, IDCANCEL);
    });
    EXPECT_EQ(r, IDCANCEL);
    const std::size_t nGot = m_pSim->Model().GetFirmwareImage().size();
    EXPECT_LT(nGot, image.size());
    // Two separate proofs: the tap shows that no reset was sent, the model that none took place.
    EXPECT_EQ(Count(m_pTap->Commands(), CMD_PROG_RESET), 0u);
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 0);
}

TEST_F(UpdateFWDlgTest, WrongPathFailsBeforeTheDeviceHearsAnything) {
    // The file is not created, so opening it fails. The full path must appear in the status line.
    const std::string strPath = (m_dir / "missing.bin").string();
    m_pSim->Model().ClearRequestLog();
    Show([&] {
        TypePath(strPath);
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        EXPECT_EQ(m_boxes.Boxes().front().strText, "ERROR !");
        EXPECT_EQ(Text(IDC_FW_STATUS),
                  L" *ERROR* Opening file " + plat::Utf8ToWide(strPath) + L"\r\n");
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        Click(*m_pDlg, IDCANCEL);
    });
    // No enter command was sent, so the file is opened before the device is put into programming.
    EXPECT_EQ(Count(m_pTap->Commands(), CMD_PROG_ENTER), 0u);
    // A typed path is used but not remembered.
    EXPECT_EQ(m_pDlg->m_strPath, L"");
}

// Closing during a run, in each of the user's ways, asks first. No: the dialog stays and the run
// goes on. Yes: the run is aborted the usual way (no reset) and the dialog closes once the abort
// is reported. The next showing starts the next run on the same worker.
TEST_F(UpdateFWDlgTest, ClosingDuringARunAsksThenStaysOrAborts) {
    const BYTEVEC image = Pattern(128 * 1024);
    SetLatency(10);
    const std::filesystem::path path = WriteImage(image);
    const struct {
        const char* pszName;
        std::function<void(CUpdateFWDlg&)> close;
    } aWays[] = {
        {"Cancel", [](CUpdateFWDlg& d) { Click(d, IDCANCEL); }},
        {"Escape", [](CUpdateFWDlg& d) { EndDialogBy(&d, END_ESCAPE); }},
        {"CloseBox", [](CUpdateFWDlg& d) { EndDialogBy(&d, END_CLOSEBOX); }},
        // The dialog has no default button: Enter in the path field means OK.
        {"Enter in the path field",
         [](CUpdateFWDlg& d) {
             QWidget* p = d.GetDlgItem(IDC_FW_PATH);
             p->setFocus();
             QTest::keyClick(p, Qt::Key_Return);
         }},
    };
    plat::CWinThread* pThread = nullptr;
    int nRuns = 0;
    for (const auto& way : aWays) {
        CRecordingMsgBox no(IDNO);
        const INT_PTR r = Show([&] {
            TypePath(path);
            Click(*m_pDlg, IDC_FW_START);
            ASSERT_TRUE(WaitText(IDC_FW_START, L"Abort")) << way.pszName;
            ASSERT_TRUE(WaitPublishedBlock(2)) << way.pszName;
            way.close(*m_pDlg);
            ASSERT_EQ(no.Boxes().size(), 1u) << way.pszName;
            EXPECT_EQ(no.Boxes()[0].strText, FW_ASK_ABORT);
            EXPECT_EQ(no.Boxes()[0].strCaption, FW_CAPTION);
            EXPECT_EQ(no.Boxes()[0].nType, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
            EXPECT_TRUE(m_pDlg->isVisible()) << way.pszName;
            const int nPos = m_pDlg->m_prog.m_shared.Get().nPos;
            EXPECT_TRUE(WaitPublishedBlock(nPos + 2)) << way.pszName << ": the run stopped";
            CRecordingMsgBox yes(IDYES);
            way.close(*m_pDlg);
            EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << way.pszName;
            const auto boxes = yes.Boxes();
            ASSERT_EQ(boxes.size(), 2u) << way.pszName;
            EXPECT_EQ(boxes[0].strText, FW_ASK_ABORT);
            EXPECT_EQ(boxes[1].strText, "Session aborted by the user\r\n");
        });
        ++nRuns;
        EXPECT_EQ(r, IDCANCEL) << way.pszName;
        EXPECT_EQ(Text(IDC_FW_STATUS), L"Session aborted by the user\r\n") << way.pszName;
        EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), image.size()) << way.pszName;
        EXPECT_EQ(m_pSim->Model().GetResetCount(), 0) << way.pszName;
        EXPECT_EQ(Count(m_pTap->Commands(), CMD_PROG_ENTER), static_cast<std::size_t>(nRuns));
        EXPECT_EQ(Count(m_pTap->Commands(), CMD_PROG_RESET), 0u);
        if (pThread == nullptr) {
            pThread = m_pDlg->m_prog.m_pThread;
        }
        EXPECT_EQ(m_pDlg->m_prog.m_pThread, pThread);
        EXPECT_TRUE(WaitIdle());
    }
    // Once the run is over, closing asks nothing.
    EXPECT_EQ(Show([&] { EndDialogBy(m_pDlg.get(), END_ESCAPE); }), IDCANCEL);
    EXPECT_EQ(m_boxes.Boxes().size(), 0u);
}

// Only the end of the program closes the dialog during a run (the destructor then stops the
// worker); shown again meanwhile, the dialog takes up the run where it is, and its start button
// aborts it instead of starting a second worker.
TEST_F(UpdateFWDlgTest, ShownAgainMidRunOffersTheAbort) {
    const BYTEVEC image = Pattern(128 * 1024);
    SetLatency(20);
    EXPECT_EQ(Show([&] {
                  TypePath(WriteImage(image));
                  Click(*m_pDlg, IDC_FW_START);
                  ASSERT_TRUE(WaitBlocks(2));
                  // EndDialog is called directly, which goes past the question that the user's
                  // ways of closing would ask.
                  m_pDlg->EndDialog(IDCANCEL);
              }),
              IDCANCEL);
    plat::CWinThread* pThread = m_pDlg->m_prog.m_pThread;
    ASSERT_NE(pThread, nullptr);
    // The worker goes on without the dialog. The test needs it still programming here, hence the
    // long image and the slow device.
    ASSERT_EQ(m_pDlg->m_prog.m_shared.Get().nState, CProg::PS_PROGRAM);
    Show([&] {
        ASSERT_TRUE(WaitText(IDC_FW_START, L"Abort"));
        EXPECT_FALSE(m_pDlg->IsWindowEnabled(IDC_FW_CHOOSE));
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }, WAIT_MS));
        EXPECT_EQ(m_boxes.Boxes().front().strText, "Session aborted by the user\r\n");
        EXPECT_TRUE(WaitText(IDC_FW_START, L"START FIRMWARE UPDATE"));
        Click(*m_pDlg, IDCANCEL);
    });
    // The click on the start button stopped the running worker and did not create another.
    EXPECT_EQ(m_pDlg->m_prog.m_pThread, pThread);
    EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), image.size());
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 0);
}

// The run ends while the dialog is closed (as above): shown again, the dialog reports the end,
// acknowledges it and closes by itself as after any success.
TEST_F(UpdateFWDlgTest, ShownAgainAfterAnUnseenEndReportsIt) {
    const BYTEVEC image = Pattern(16 * 1024);
    SetLatency(20);
    Show([&] {
        TypePath(WriteImage(image));
        Click(*m_pDlg, IDC_FW_START);
        ASSERT_TRUE(WaitBlocks(1));
        m_pDlg->EndDialog(IDCANCEL);
    });
    // The dialog is closed now, so the delay has done its work and the remaining blocks may go at
    // full speed.
    SetLatency(0);
    // The worker stays in PS_DONE until the end is acknowledged, and with the dialog closed nobody
    // does that yet.
    ASSERT_TRUE(
        WaitFor([&] { return m_pDlg->m_prog.m_shared.Get().nState == CProg::PS_DONE; }, WAIT_MS));
    // The closing request has not been sent: it follows the acknowledgement, which comes with the
    // next showing.
    EXPECT_EQ(Count(m_pTap->Commands(), CMD_NOP), 0u);
    // The action clicks nothing, so the dialog has to notice the finished run and close by itself.
    const INT_PTR r = Show([&] {
        EXPECT_TRUE(WaitFor([&] { return !m_pDlg->isVisible(); }, WAIT_MS)) << "did not close";
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Text(IDC_FW_STATUS), L"Session succesfully completed\r\n");
    EXPECT_EQ(m_pSim->Model().GetFirmwareImage(), image);
    EXPECT_EQ(m_pTap->Commands().back(), CMD_NOP);
    EXPECT_TRUE(WaitIdle());
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// The display of a published model, without a worker: the text only when it changed, the bar's
// 16-bit range, and the buttons by state.
TEST(UpdateFWDlgShow, PublishedModelOnScreen) {
    // Takes the boxes that the failed, aborted and unknown states below bring up, so the test does
    // not stop at them.
    CRecordingMsgBox boxes;
    CUpdateFWDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The rows share one dialog and build on each other: a status text or bar setting that a row
    // leaves alone is expected as the row before left it.
    struct CASE {
        const char* pszName;
        // 1 tells the dialog that the status text changed. With 0 the line keeps its old text,
        // whatever the model holds.
        WPARAM wParam;
        CProg::MODEL model;
        const wchar_t* pszStatus;  // expected status line
        bool bBar;
        // The range is cut to its low 16 bits: 70000 - 65536 = 4464. Position 5000 lies above that
        // and ends at 4464. The waiting row hides the bar without setting it, so it expects the
        // same three numbers again.
        int nLower, nUpper, nPos;
        const wchar_t* pszStart;
        bool bFileEnabled;
    } const aCases[] = {
        {.pszName = "TextShown",
         .wParam = 1,
         .model = {CProg::PS_PROGRAM, 3, 0, 10, L"Write bin file... ", L"Block n.3",
                   L"Speed  12 Kb/sec"},
         .pszStatus = L"Write bin file... ",
         .bBar = true,
         .nLower = 0,
         .nUpper = 10,
         .nPos = 3,
         .pszStart = L"Abort",
         .bFileEnabled = false},
        {.pszName = "TextKeptWithoutChange",
         .wParam = 0,
         .model = {CProg::PS_PROGRAM, 4, 0, 10, L"ignored", L"Block n.4", L""},
         .pszStatus = L"Write bin file... ",
         .bBar = true,
         .nLower = 0,
         .nUpper = 10,
         .nPos = 4,
         .pszStart = L"Abort",
         .bFileEnabled = false},
        {.pszName = "RangeCutTo16Bits",
         .wParam = 0,
         .model = {CProg::PS_PROGRAM, 5000, 1, 70000, L"x", L"", L""},
         .pszStatus = L"Write bin file... ",
         .bBar = true,
         .nLower = 1,
         .nUpper = 4464,
         .nPos = 4464,
         .pszStart = L"Abort",
         .bFileEnabled = false},
        {.pszName = "HiddenBarInWait",
         .wParam = 1,
         .model = {CProg::PS_WAIT, -1, 0, 100, L"--- Waiting for user event ---", L"", L""},
         .pszStatus = L"--- Waiting for user event ---",
         .bBar = false,
         .nLower = 1,
         .nUpper = 4464,
         .nPos = 4464,
         .pszStart = L"START FIRMWARE UPDATE",
         .bFileEnabled = true},
    };
    for (const CASE& c : aCases) {
        // The message carries no model, only the flag, so the model must be published before the
        // message is dispatched.
        dlg.m_prog.m_shared.Set(c.model);
        dlg.DispatchMessage(WM_PROG_NOTIFY, c.wParam, 0);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_FW_STATUS), c.pszStatus) << c.pszName;
        EXPECT_EQ(dlg.GetDlgItemText(IDC_FW_BLOCK), c.model.strBlock) << c.pszName;
        EXPECT_EQ(dlg.GetDlgItemText(IDC_FW_SPEED), c.model.strSpeed) << c.pszName;
        EXPECT_EQ(dlg.IsWindowVisible(IDC_FW_PROGRESS) != FALSE, c.bBar) << c.pszName;
        CProgressCtrl bar;
        bar.Attach(dlg.GetDlgItem(IDC_FW_PROGRESS));
        int nLower = 0, nUpper = 0;
        bar.GetRange(nLower, nUpper);
        EXPECT_EQ(nLower, c.nLower) << c.pszName;
        EXPECT_EQ(nUpper, c.nUpper) << c.pszName;
        EXPECT_EQ(bar.GetPos(), c.nPos) << c.pszName;
        EXPECT_EQ(dlg.GetDlgItemText(IDC_FW_START), c.pszStart) << c.pszName;
        EXPECT_EQ(dlg.IsWindowEnabled(IDC_FW_CHOOSE) != FALSE, c.bFileEnabled) << c.pszName;
    }
    // After the transfer the range is empty: an empty bar, not Qt's busy animation.
    dlg.m_prog.m_shared.Set({CProg::PS_PROGRAM, 0, 0, 0, L"Done", L"", L""});
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    auto* pBar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_FW_PROGRESS));
    ASSERT_NE(pBar, nullptr);
    EXPECT_TRUE(dlg.IsWindowVisible(IDC_FW_PROGRESS));
    // Qt shows the busy animation when minimum and maximum are both 0, so the dialog must give an
    // empty range some width and put the value at its start.
    EXPECT_LT(pBar->minimum(), pBar->maximum());
    EXPECT_EQ(pBar->value(), pBar->minimum());

    // An unknown state is an error the user acknowledges.
    dlg.m_prog.m_shared.Set({7, -1, 0, 100, L"", L"", L""});
    // Cleared first, so that the successful Lock below proves that this very notification set the
    // event.
    g_evProgAck.ResetEvent();
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    // The model's text is empty and the flag is 0, so the dialog itself supplies this text for an
    // unknown state.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_FW_STATUS), L"ERROR !");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].nType, static_cast<UINT>(MB_OK | MB_ICONERROR));
    // A timeout of 0 asks without waiting. A successful Lock also uses the signal up, so each
    // acknowledgement can be counted once.
    EXPECT_TRUE(g_evProgAck.Lock(0));

    // Two notifications that both find the run failed (the second was posted before the first
    // was read): one box, one acknowledgement. After the return to waiting, a new end counts.
    boxes.Clear();
    dlg.m_prog.m_shared.Set({CProg::PS_WAIT, -1, 0, 100, L"", L"", L""});
    // The return to waiting makes the dialog ready to report an end again; without it the failure
    // below could count as already reported.
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    dlg.m_prog.m_shared.Set({CProg::PS_FAILED, -1, 0, 100, L"Communication error", L"", L""});
    dlg.DispatchMessage(WM_PROG_NOTIFY, 1, 0);
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(g_evProgAck.Lock(0));
    // The Lock before this used up the one signal, so the second notification of the same failure
    // added none.
    EXPECT_FALSE(g_evProgAck.Lock(0));
    dlg.m_prog.m_shared.Set({CProg::PS_WAIT, -1, 0, 100, L"", L"", L""});
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    dlg.m_prog.m_shared.Set({CProg::PS_ABORTED, 0, 0, 0, L"", L"", L""});
    dlg.DispatchMessage(WM_PROG_NOTIFY, 0, 0);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // The published text is empty, so the words in the box come from the dialog and not from the
    // model.
    EXPECT_EQ(boxes.Boxes()[1].strText, "Session aborted by the user\r\n");
    EXPECT_TRUE(g_evProgAck.Lock(0));
    static_cast<QDialog&>(dlg).reject();
}
