// Several firmware engines at once, one per simulated device, each steered by events of its own
// (as tvane flash --all and the station run them): an abort or an acknowledgement reaches the
// engine it is meant for and no other, and the process-wide events reach none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "connect/events.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "firmware/prog.h"
#include "image_files.h"
#include "platform/text.h"
#include "sim_fixture.h"
#include "simulator.h"

using namespace sim;

namespace {

constexpr int WAIT_MS = 60000;  // generous: sanitizer builds on a loaded machine are slow
constexpr int ENGINES = 3;
constexpr std::size_t IMAGE_SIZE = 12 * 1024;

using BYTEVEC = std::vector<unsigned char>;

// One device and the engine that programs it.
struct UNIT {
    std::unique_ptr<CSimulator> pSim;
    CTVaneCmd cmd;
    plat::CEvent evStart, evAbort, evAck;
    CProg prog{{&evStart, &evAbort, &evAck}};
    BYTEVEC image;
};

class ProgEnginesTest : public CSimSettingsTest {
protected:
    void SetUp() override {
        CSimSettingsTest::SetUp();
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        m_dir = m_path.parent_path() / (m_path.stem().string() + "-engines");
        std::filesystem::create_directories(m_dir);
        for (int i = 0; i < ENGINES; ++i) {
            auto pUnit = std::make_unique<UNIT>();
            SIM_OPTIONS opt;
            opt.nTestPort = -1;
            opt.nResetDownMs = 100;
            opt.faults.nLatencyMs = 20;  // about 20 ms per block: the runs overlap for a while
            opt.device.strFirmwarePath = (m_dir / ("received" + std::to_string(i))).string();
            pUnit->pSim = std::make_unique<CSimulator>(opt);
            ASSERT_EQ(pUnit->pSim->Start(), 0) << pUnit->pSim->GetLastError();
            ASSERT_EQ(pUnit->cmd.Open(LINK::Serial(pUnit->pSim->GetComNumber() - 1)), CR_OK);
            pUnit->image = SeededBytes(IMAGE_SIZE, static_cast<std::uint32_t>(10 + i));
            const auto path = WriteBytes(m_dir / ("fw" + std::to_string(i) + ".bin"), pUnit->image);
            pUnit->prog.m_pCmd = &pUnit->cmd;
            pUnit->prog.m_strFile = plat::Utf8ToWide(path.string());
            m_aUnits.push_back(std::move(pUnit));
        }
    }
    void TearDown() override {
        for (auto& p : m_aUnits) {
            p->prog.Stop();
            p->cmd.Close();
            p->pSim.reset();
        }
        m_aUnits.clear();
        CSimSettingsTest::TearDown();
    }

    UNIT& Unit(int i) { return *m_aUnits[static_cast<std::size_t>(i)]; }

    static bool WaitState(UNIT& u, int nState) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (u.prog.m_shared.Get().nState != nState) {
            if (std::chrono::steady_clock::now() >= tEnd) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static bool WaitReceived(UNIT& u, std::size_t n) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (u.pSim->Model().GetFirmwareImage().size() < n) {
            if (std::chrono::steady_clock::now() >= tEnd) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static int Resets(UNIT& u) {
        const BYTEVEC log = u.pSim->Model().GetRequestLog();
        return static_cast<int>(std::count(log.begin(), log.end(), CMD_PROG_RESET));
    }

    std::filesystem::path m_dir;
    std::vector<std::unique_ptr<UNIT>> m_aUnits;
};

TEST_F(ProgEnginesTest, EachSignalReachesOnlyTheEngineItIsMeantFor) {
    for (auto& p : m_aUnits) {
        ASSERT_TRUE(
            StartWorkerThread(CProg::ThreadProc, &p->prog, p->prog.m_pThread, p->prog.m_bRunning));
    }
    for (auto& p : m_aUnits) {
        ASSERT_TRUE(WaitReceived(*p, 2 * CProg::BLOCK_SIZE));
    }
    // The dialog's abort is for the dialog's engine: none of these hears it.
    g_evProgAbort.SetEvent();
    // Only the middle engine is aborted; the others carry on to the end.
    Unit(1).prog.m_events.pAbort->SetEvent();
    ASSERT_TRUE(WaitState(Unit(1), CProg::PS_ABORTED));
    ASSERT_TRUE(WaitState(Unit(0), CProg::PS_DONE));
    ASSERT_TRUE(WaitState(Unit(2), CProg::PS_DONE));
    EXPECT_EQ(Unit(0).pSim->Model().GetFirmwareImage(), Unit(0).image);
    EXPECT_EQ(Unit(2).pSim->Model().GetFirmwareImage(), Unit(2).image);
    EXPECT_EQ(Resets(Unit(0)), 1);
    EXPECT_EQ(Resets(Unit(2)), 1);
    EXPECT_EQ(Resets(Unit(1)), 0);
    EXPECT_LT(Unit(1).pSim->Model().GetFirmwareImage().size(), IMAGE_SIZE);
    EXPECT_TRUE(g_evProgAbort.Lock(0));  // still there: nobody took it

    // One acknowledgement returns its own engine to waiting; the others keep their end states.
    Unit(2).prog.m_events.pAck->SetEvent();
    ASSERT_TRUE(WaitState(Unit(2), CProg::PS_WAIT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Unit(0).prog.m_shared.Get().nState, CProg::PS_DONE);
    EXPECT_EQ(Unit(1).prog.m_shared.Get().nState, CProg::PS_ABORTED);
    Unit(1).prog.m_events.pAck->SetEvent();
    Unit(0).prog.m_events.pAck->SetEvent();
    EXPECT_TRUE(WaitState(Unit(1), CProg::PS_WAIT));
    EXPECT_TRUE(WaitState(Unit(0), CProg::PS_WAIT));
}

}  // namespace
