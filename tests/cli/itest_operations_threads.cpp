// The device operations against in-process simulators: what their results hold (the device
// before and after, the port it came back on, what was written and read back, the refusal code,
// the step that failed), what their observers hear and in which order, and where a unit is
// looked for after its restart: never on a port that stayed as it was or that another thread of
// this process holds, yet always found in the end.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "device/linktrace.h"
#include "firmware/prog.h"
#include "ops/configure.h"
#include "ops/findagain.h"
#include "ops/flash.h"
#include "ops/identify.h"
#include "ops/serialnumber.h"
#include "ops/teststeps.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "session.h"

using namespace tvcli;

namespace {

// Everything an operation told, in order, as words.
class CEvents : public CVOpObserver {
public:
    void Found(const DEVICE_IDENTITY& dev, bool bAgain) override {
        a.push_back(std::string(bAgain ? "found again " : "found ") + dev.strPort);
    }
    void Problem(const std::string& strText) override { a.push_back("problem " + strText); }
    void StepStart(OP_STEP eStep) override { a.push_back("start " + std::to_string(eStep)); }
    void StepEnd(OP_STEP eStep, int nExit) override {
        a.push_back("end " + std::to_string(eStep) + " " + std::to_string(nExit));
    }
    void EngineText(const std::string& strLine) override { a.push_back("text " + strLine); }
    void Progress(std::int64_t nSent, std::int64_t nTotal) override {
        aProgress.emplace_back(nSent, nTotal);
    }

    // Where str is among the events; a.size() when it is not.
    std::size_t At(const std::string& str) const {
        return static_cast<std::size_t>(std::find(a.begin(), a.end(), str) - a.begin());
    }
    std::size_t Count(const std::string& strStart) const {
        return static_cast<std::size_t>(std::count_if(
            a.begin(), a.end(), [&](const auto& s) { return s.rfind(strStart, 0) == 0; }));
    }

    std::vector<std::string> a;
    std::vector<std::pair<std::int64_t, std::int64_t>> aProgress;
};

std::string Step(OP_STEP e) {
    return std::to_string(e);
}

// The requests made on every link opened while it is set, by name, with when they began.
class CRequestTimes : public CVLinkTrace {
public:
    CRequestTimes() { SetLinkTrace(this); }
    ~CRequestTimes() override { SetLinkTrace(nullptr); }
    void Bytes(const std::string&, const LINK_BYTES&) override {}
    void AttemptFailed(const std::string&, std::int64_t, const std::string&) override {}
    void Request(const std::string&, const LINK_REQUEST& r) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!r.bSynchronise) {
            m_a.emplace_back(r.pszName, r.nStartMs);
        }
    }
    // When the first request of that name after one named strAfter began; -1 when none.
    std::int64_t StartOf(const std::string& strName, const std::string& strAfter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool bAfter = false;
        for (const auto& [str, nMs] : m_a) {
            if (bAfter && str == strName) {
                return nMs;
            }
            bAfter = bAfter || str == strAfter;
        }
        return -1;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::int64_t>> m_a;
};

// The time each step began.
class CStepTimes : public CEvents {
public:
    void StepStart(OP_STEP eStep) override {
        CEvents::StepStart(eStep);
        m_anStart[eStep] = plat::ClockMs();
    }
    std::map<OP_STEP, std::int64_t> m_anStart;
};

class Operations : public CTvaneTest {
protected:
    void TearDown() override {
        for (auto& p : m_apSims) {
            p->Stop();
        }
        m_apSims.clear();
        CTvaneTest::TearDown();
    }
    sim::CSimulator& AddSim(const std::string& strSerial, sim::SIM_OPTIONS opt = QuickOptions()) {
        opt.device.sn = sim::SerialFromText(strSerial);
        opt.nTestPort = 0;
        m_apSims.push_back(std::make_unique<sim::CSimulator>(opt));
        EXPECT_EQ(m_apSims.back()->Start(), 0) << m_apSims.back()->GetLastError();
        return *m_apSims.back();
    }
    static OP_TARGET Target(const sim::CSimulator& s, bool bMany = false) {
        OP_TARGET t;
        t.strPort = "COM" + std::to_string(s.GetComNumber());
        t.nWaitMs = 5000;
        t.bMany = bMany;
        return t;
    }
    std::string Image(std::size_t n) {
        std::string str(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            str[i] = static_cast<char>(i * 13 + 1);
        }
        std::ofstream(File("fw.bin"), std::ios::binary) << str;
        return File("fw.bin").string();
    }

    std::vector<std::unique_ptr<sim::CSimulator>> m_apSims;
};

}  // namespace

TEST_F(Operations, IdentifyHoldsWhatTheDeviceSaidAndTellsEachStepInOrder) {
    sim::CSimulator& s = AddSim("OPS001");
    sim::SIM_CONFIG stored = s.Model().GetStoredConfig();
    stored.wServerPort = 4321;
    stored.strStaSSID = "Net";
    s.Model().SetStoredConfig(stored);

    CEvents ev;
    const IDENTIFY_RESULT r = Identify(Target(s), IR_LINK | IR_CONFIG, &ev);
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    EXPECT_TRUE(r.device.bFound);
    EXPECT_EQ(r.device.Serial(), "OPS001");
    EXPECT_EQ(r.device.nCom, s.GetComNumber());
    EXPECT_EQ(r.device.strPort, "COM" + std::to_string(s.GetComNumber()));
    EXPECT_EQ(r.device.strWhere, r.device.strPort + " (" + s.GetDevicePath() + ")");
    EXPECT_FALSE(r.deviceAfter.bFound);
    EXPECT_TRUE(r.bLink && r.LinkUp());
    EXPECT_TRUE(r.bConfig);
    EXPECT_EQ(r.cfg.wServerPort, 4321);
    EXPECT_STREQ(r.cfg.szStaSSID, "Net");
    EXPECT_EQ(r.nRefusal, -1);
    EXPECT_TRUE(r.astrProblems.empty());
    const std::vector<std::string> aWant = {"start " + Step(OS_FIND),
                                            "found " + r.device.strPort,
                                            "end " + Step(OS_FIND) + " 0",
                                            "start " + Step(OS_LINK_STATUS),
                                            "end " + Step(OS_LINK_STATUS) + " 0",
                                            "start " + Step(OS_READ_CONFIG),
                                            "end " + Step(OS_READ_CONFIG) + " 0"};
    EXPECT_EQ(ev.a, aWant);

    // Only what is asked for is read: the identity alone sends neither request.
    s.Model().ClearRequestLog();
    EXPECT_TRUE(Identify(Target(s), IR_DEVICE).Ok());
    const std::vector<unsigned char> aLog = s.Model().GetRequestLog();
    EXPECT_EQ(std::count(aLog.begin(), aLog.end(), CMD_READ_CONFIG), 0);
    EXPECT_EQ(std::count(aLog.begin(), aLog.end(), CMD_LINK_STATUS), 0);
}

TEST_F(Operations, NoDeviceAndARefusalSayWhichStepFailedAndWhy) {
    OP_TARGET none;
    none.strPort = "COM77";
    none.nWaitMs = 0;
    CEvents ev;
    const IDENTIFY_RESULT r = Identify(none, IR_LINK, &ev);
    EXPECT_EQ(r.nExit, EXIT_NO_DEVICE);
    EXPECT_EQ(r.strFailed, "finding the device");
    EXPECT_FALSE(r.device.bFound);
    ASSERT_EQ(r.astrProblems.size(), 1u);
    EXPECT_EQ(r.astrProblems[0], "COM77: COM77 is not there (unplugged?)");
    EXPECT_EQ(ev.Count("problem "), 1u);
    EXPECT_EQ(ev.Count("found "), 0u);

    sim::CSimulator& s = AddSim("OPS002");
    s.Model().SetNak(CMD_WRITE_CONFIG, 5);
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wServerPort = 1234;
    const CONFIG_RESULT w = WriteConfig(Target(s), cfg, {true, true});
    EXPECT_EQ(w.nExit, EXIT_REFUSED);
    EXPECT_EQ(w.nRefusal, 5);
    EXPECT_EQ(w.strFailed, "writing the configuration");
    EXPECT_EQ(ProblemsOnOneLine(w),
              "the device refused writing the configuration (refusal code 5)");
    EXPECT_TRUE(w.device.bFound);
    EXPECT_FALSE(w.bWritten || w.bApplied || w.bReadBack);
    EXPECT_FALSE(w.cfgWritten.has_value());
}

TEST_F(Operations, WriteConfigKeepsWhatWasWrittenAndReadBack) {
    sim::CSimulator& s = AddSim("OPS003");
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wServerPort = 2468;
    std::strcpy(cfg.szStaPassword, "secret12");
    CEvents ev;
    const CONFIG_RESULT r = WriteConfig(Target(s), cfg, {true, true}, &ev);
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    EXPECT_TRUE(r.bWritten && r.bApplied && r.bReadBack);
    ASSERT_TRUE(r.cfgWritten.has_value());
    EXPECT_EQ(r.cfgWritten->wServerPort, 2468);
    EXPECT_EQ(r.cfgReadBack.wServerPort, 2468);
    EXPECT_STREQ(r.cfgReadBack.szStaPassword, "secret12");
    EXPECT_TRUE(r.astrDiffering.empty());
    EXPECT_EQ(s.Model().GetStoredConfig().wServerPort, 2468);
    // Written, applied, read back, compared: in that order.
    EXPECT_LT(ev.At("end " + Step(OS_WRITE_CONFIG) + " 0"), ev.At("end " + Step(OS_APPLY) + " 0"));
    EXPECT_LT(ev.At("end " + Step(OS_APPLY) + " 0"), ev.At("end " + Step(OS_READ_CONFIG) + " 0"));
    EXPECT_LT(ev.At("end " + Step(OS_READ_CONFIG) + " 0"), ev.At("end " + Step(OS_VERIFY) + " 0"));

    // Nothing applied when not asked, nothing read back when not asked.
    s.Model().ClearRequestLog();
    const CONFIG_RESULT q = WriteConfig(Target(s), cfg, {false, false});
    EXPECT_TRUE(q.Ok() && q.bWritten && !q.bApplied && !q.bReadBack);
    const std::vector<unsigned char> aLog = s.Model().GetRequestLog();
    EXPECT_EQ(std::count(aLog.begin(), aLog.end(), CMD_APPLY), 0);
}

TEST_F(Operations, TestStepsKeepTheDialogsLogAndGoOnAfterAFailedRequest) {
    sim::CSimulator& s = AddSim("OPS004");
    s.Model().SetNak(CMD_WRITE_CONFIG, 5);
    s.Model().ClearRequestLog();
    const TEST_RESULT r = TestNetwork(Target(s), false);
    EXPECT_EQ(r.nExit, EXIT_REFUSED);
    EXPECT_EQ(r.nRefusal, 5);
    EXPECT_EQ(r.astrLog, (std::vector<std::string>{"Set LAN ERROR", "Apply settings OK"}));
    EXPECT_FALSE(r.cfgWritten.has_value());
    const std::vector<unsigned char> aLog = s.Model().GetRequestLog();
    EXPECT_EQ(std::count(aLog.begin(), aLog.end(), CMD_APPLY), 1);

    s.Model().ClearNaks();
    const TEST_RESULT f = TestFinish(Target(s));
    EXPECT_TRUE(f.Ok());
    EXPECT_EQ(f.astrLog, (std::vector<std::string>{"Set Default Config OK", "Apply settings OK"}));
}

TEST_F(Operations, SetSerialChecksTheTextBeforeTheDeviceHearsAnything) {
    sim::CSimulator& s = AddSim("OPS005");
    s.Model().ClearRequestLog();
    const OP_RESULT bad = SetSerial(Target(s), "TOOLONG7");
    EXPECT_EQ(bad.nExit, EXIT_USAGE);
    EXPECT_FALSE(bad.device.bFound);
    EXPECT_TRUE(s.Model().GetRequestLog().empty());

    const OP_RESULT r = SetSerial(Target(s), "NEW01");
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    EXPECT_EQ(r.strSerialWritten, "NEW01");
    EXPECT_EQ(r.device.Serial(), "OPS005");  // as it was found, before
    EXPECT_EQ(sim::SerialToText(s.Model().GetSerialNumber()), "NEW01");
}

TEST_F(Operations, FlashGivesTheDeviceBeforeAndAfterAndTellsTheEngineAsItWorks) {
    sim::SIM_OPTIONS opt = QuickOptions();
    opt.device.nFlashedMajor = 1;
    opt.device.nFlashedMinor = 4;
    sim::CSimulator& s = AddSim("OPS006", opt);
    const std::string strImage = Image(5000);
    CEvents ev;
    const FLASH_RESULT r = Flash(Target(s), strImage, &ev);
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    EXPECT_TRUE(r.bWritten);
    EXPECT_EQ(r.nEnd, CProg::PS_DONE);
    EXPECT_EQ(r.nImageSize, 5000);
    EXPECT_EQ(r.device.Firmware(), "1.0");
    ASSERT_TRUE(r.deviceAfter.bFound);
    EXPECT_EQ(r.deviceAfter.Firmware(), "1.4");
    EXPECT_EQ(r.deviceAfter.Serial(), "OPS006");
    EXPECT_EQ(r.LastSeen().Firmware(), "1.4");
    EXPECT_EQ(s.Model().GetFirmwareImage().size(), 5000u);

    // The progress only grows, and ends with the whole image.
    ASSERT_FALSE(ev.aProgress.empty());
    for (std::size_t i = 1; i < ev.aProgress.size(); ++i) {
        EXPECT_LE(ev.aProgress[i - 1].first, ev.aProgress[i].first);
        EXPECT_EQ(ev.aProgress[i].second, 5000);
    }
    EXPECT_EQ(ev.aProgress.back(), std::make_pair(std::int64_t(5000), std::int64_t(5000)));
    // The order: found, the engine's run with its lines, the restart, found again.
    const std::size_t nFound = ev.At("found " + r.device.strPort);
    const std::size_t nProgram = ev.At("start " + Step(OS_PROGRAM));
    const std::size_t nReset = ev.At("text Reset Target...");
    const std::size_t nProgrammed = ev.At("end " + Step(OS_PROGRAM) + " 0");
    const std::size_t nRestart = ev.At("start " + Step(OS_RESTART));
    const std::size_t nAgain = ev.At("found again " + r.deviceAfter.strPort);
    const std::size_t nBack = ev.At("end " + Step(OS_RESTART) + " 0");
    EXPECT_LT(nFound, nProgram);
    EXPECT_LT(nProgram, nReset);
    EXPECT_LT(nReset, nProgrammed);
    EXPECT_LT(nProgrammed, nRestart);
    EXPECT_LT(nRestart, nAgain);
    EXPECT_LT(nAgain, nBack);
    EXPECT_LT(nBack, ev.a.size());
    EXPECT_EQ(ev.Count("problem "), 0u);
}

TEST_F(Operations, TheWaitForTheRestartIsToldBeforeItsPauses) {
    sim::CSimulator& s = AddSim("OPS016");
    const std::string strImage = Image(2000);
    CStepTimes ev;
    CRequestTimes requests;
    const FLASH_RESULT r = Flash(Target(s), strImage, &ev);
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    // The no-operation request sent between the pauses after the reset comes after the wait
    // was told, so that "Waiting for the device to restart..." is printed before them.
    const std::int64_t nNop = requests.StartOf("CMD_NOP", "CMD_PROG_RESET");
    ASSERT_GE(nNop, 0);
    ASSERT_EQ(ev.m_anStart.count(OS_RESTART), 1u);
    EXPECT_LE(ev.m_anStart[OS_RESTART], nNop);
}

TEST_F(Operations, FlashAmongManyFindsTheUnitOnThePortItCameBackOn) {
    sim::SIM_OPTIONS opt = QuickOptions();
    opt.nResetDownMs = 1000;
    sim::CSimulator& s = AddSim("OPS007", opt);
    sim::CSimulator& other = AddSim("OPS008");
    const int nOld = s.GetComNumber();
    // While the unit restarts its number is taken by another port, so that it comes back under
    // another one.
    const std::string strStandIn = File("stand-in").string();
    std::ofstream(strStandIn) << "";
    std::thread taker([&] {
        if (s.WaitPresent(false, 30000)) {
            plat::DeclarePort(strStandIn, "USB", "stand-in");
        }
    });
    const std::string strImage = Image(3000);
    other.Model().ClearRequestLog();
    const FLASH_RESULT r = Flash(Target(s, true), strImage);
    taker.join();
    ASSERT_TRUE(r.Ok()) << ProblemsOnOneLine(r);
    EXPECT_EQ(r.device.nCom, nOld);
    EXPECT_EQ(r.deviceAfter.nCom, s.GetComNumber());
    EXPECT_NE(r.deviceAfter.nCom, nOld);
    EXPECT_EQ(r.deviceAfter.strPort, "COM" + std::to_string(s.GetComNumber()));
    EXPECT_EQ(r.deviceAfter.Serial(), "OPS007");
    // The other unit's port stayed as it was all along: it was never looked at.
    EXPECT_TRUE(other.Model().GetRequestLog().empty());
}

TEST_F(Operations, AUnitBackFromItsRestartIsLookedForOnlyWhereItCouldBe) {
    sim::CSimulator& unit = AddSim("OPS010");
    sim::CSimulator& stayed = AddSim("OPS011");
    CRestartWatch watch;
    watch.Before(unit.GetComNumber());
    EXPECT_TRUE(watch.CouldBe(unit.GetComNumber()));  // its own port, always
    EXPECT_FALSE(watch.CouldBe(stayed.GetComNumber()));
    // A port that comes up after the reset could be it, unless another thread holds it.
    sim::CSimulator& held = AddSim("OPS012");
    EXPECT_TRUE(watch.CouldBe(held.GetComNumber()));
    CPortClaim claim;
    ASSERT_TRUE(claim.TryClaim(held.GetComNumber()));
    EXPECT_TRUE(PortClaimed(held.GetComNumber()));

    unit.Disconnect(500);
    ASSERT_TRUE(unit.WaitPresent(false, 10000));
    watch.Look();
    stayed.Model().ClearRequestLog();
    held.Model().ClearRequestLog();
    CDeviceSession s;
    std::string strProblem;
    ASSERT_EQ(FindAgain(s, watch, "OPS010", 20000, strProblem), EXIT_DONE) << strProblem;
    EXPECT_EQ(s.Identity().Serial(), "OPS010");
    EXPECT_EQ(s.Identity().nCom, unit.GetComNumber());
    EXPECT_TRUE(stayed.Model().GetRequestLog().empty());
    EXPECT_TRUE(held.Model().GetRequestLog().empty());
    EXPECT_TRUE(PortClaimed(unit.GetComNumber()));  // held while the session has it
    s.Close();
    EXPECT_FALSE(PortClaimed(unit.GetComNumber()));

    // A port that went away and came back since could be it again.
    stayed.Disconnect(300);
    ASSERT_TRUE(stayed.WaitPresent(false, 10000));
    watch.Look();
    ASSERT_TRUE(stayed.WaitPresent(true, 10000));
    watch.Look();
    EXPECT_TRUE(watch.CouldBe(stayed.GetComNumber()));
}

TEST_F(Operations, AChangeTheWatchDidNotSeeIsMadeGoodByLookingEverywhereLater) {
    sim::CSimulator& unit = AddSim("OPS020");
    // Its port noted as one that stayed, and another taken for its own: the first half of the
    // search passes it over, the second finds it.
    CRestartWatch watch;
    watch.Before(98);
    ASSERT_FALSE(watch.CouldBe(unit.GetComNumber()));
    CDeviceSession s;
    std::string strProblem;
    ASSERT_EQ(FindAgain(s, watch, "OPS020", 3000, strProblem), EXIT_DONE) << strProblem;
    EXPECT_EQ(s.Identity().Serial(), "OPS020");

    // A serial number nobody has: looked for until the time is up, then said so.
    CDeviceSession none;
    EXPECT_EQ(FindAgain(none, watch, "NOBODY", 500, strProblem), EXIT_NO_DEVICE);
    EXPECT_EQ(strProblem, "no T-Vane with serial number 'NOBODY' found");
}

TEST_F(Operations, APortAnotherUnitWasSeenOnIsLeftToItUntilTheSearchWidens) {
    CRestartWatch watch;
    watch.Before(98);  // both ports come up after the "reset"
    sim::CSimulator& unit = AddSim("OPS030");
    sim::CSimulator& other = AddSim("OPS031");
    NoteSeen(other.GetComNumber(), other.GetDevicePath(), "OPS031");
    other.Model().ClearRequestLog();
    CDeviceSession s;
    std::string strProblem;
    ASSERT_EQ(FindAgain(s, watch, "OPS030", 20000, strProblem), EXIT_DONE) << strProblem;
    EXPECT_EQ(s.Identity().nCom, unit.GetComNumber());
    EXPECT_TRUE(other.Model().GetRequestLog().empty());
    s.Close();

    // A note that is wrong about the unit's own port only delays it.
    NoteSeen(unit.GetComNumber(), unit.GetDevicePath(), "OPS031");
    ASSERT_EQ(FindAgain(s, watch, "OPS030", 3000, strProblem), EXIT_DONE) << strProblem;
    EXPECT_EQ(s.Identity().Serial(), "OPS030");
}
