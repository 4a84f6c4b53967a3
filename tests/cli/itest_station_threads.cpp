// tvane station against in-process simulators: each unit in its own thread through firmware,
// test steps, configuration, serial number and verification; failures recorded with their step
// and reason while the other units go on; a bad profile refused before anything is sent; Ctrl-C
// finishing the units under way. Under TSan this also runs the station's threads.
#include <algorithm>
#include <set>

#include "station_fixture.h"

using json = nlohmann::json;
using namespace sim;
using tvrec::UNIT_RECORD;

namespace {

class Station : public CStationTest {
protected:
    // Every simulator has received the first 2 KiB of its image.
    bool EveryImageUnderWay() {
        return WaitFor(
            [&] {
                return std::all_of(m_apSims.begin(), m_apSims.end(), [](auto& p) {
                    return p->Model().GetFirmwareImage().size() >= 2048;
                });
            },
            60000);
    }
};

TEST_F(Station, UnitsAreWorkedThroughAndRecordedAsTheDevicesAre) {
    StartSims(4);
    const std::string strImage = Image();
    json prof = BasicProfile();
    prof["test"] = {{"steps", {"lan", "tcp", "finish"}}};
    const std::string strEnv =
        "TVANE_TEST_HOST=127.0.0.1 TVANE_TEST_PORT=" + std::to_string(m_apSims[0]->GetTestPort());
    TVANE_RUN r = Run(StationArgs(Profile(prof), "--units 4"), strEnv);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;

    const std::vector<UNIT_RECORD> aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 4u);
    std::set<std::string> setSerials;
    for (const UNIT_RECORD& rec : aRecs) {
        EXPECT_EQ(rec.strResult, "passed") << rec.strError;
        EXPECT_EQ(rec.strStation, "bench-t");
        // The port as tvane --record names it, with its device.
        EXPECT_TRUE(Has(rec.strPort, ComOf(rec) + " (/dev/")) << rec.strPort;
        EXPECT_EQ(rec.strFirmwareBefore, "1.0");
        EXPECT_EQ(rec.strFirmwareAfter, "1.3");
        EXPECT_LE(rec.nStartMs, rec.nEndMs);
        setSerials.insert(rec.strSerial);
        // Every step in order, each with its result and times.
        std::vector<std::string> astrSteps;
        for (const auto& step : rec.aSteps) {
            astrSteps.push_back(step.strName + " " + step.strResult);
            EXPECT_LE(rec.nStartMs, step.nStartMs);
            EXPECT_LE(step.nStartMs, step.nEndMs);
        }
        EXPECT_EQ(astrSteps, (std::vector<std::string>{"identify ok", "firmware ok", "test lan ok",
                                                       "test tcp ok", "test finish ok", "config ok",
                                                       "sn ok", "verify ok"}));
        EXPECT_NE(rec.strIdentityBefore.find("SIM1"), std::string::npos) << rec.strIdentityBefore;
        EXPECT_NE(rec.strIdentityAfter.find(rec.strSerial), std::string::npos);
        // The configuration as written, passphrases only as set or not.
        json cfg = json::parse(rec.strConfig);
        EXPECT_EQ(cfg["server_port"], 4321);
        EXPECT_TRUE(cfg["sta_passphrase"]["set"].is_boolean()) << cfg.dump();
        EXPECT_TRUE(cfg["ap_passphrase"]["set"].is_boolean()) << cfg.dump();
    }
    EXPECT_EQ(setSerials, (std::set<std::string>{"TV1000", "TV1001", "TV1002", "TV1003"}));
    // The devices hold what the records say.
    std::set<std::string> setInDevices;
    for (const auto& p : m_apSims) {
        setInDevices.insert(SerialToText(p->Model().GetSerialNumber()));
        EXPECT_EQ(p->Model().GetAppliedConfig().wServerPort, 4321);
        EXPECT_EQ(p->Model().GetIdentity().nVerMajor, 1);
        EXPECT_EQ(p->Model().GetIdentity().nVerMinor, 3);
        const BYTES got = p->Model().GetFirmwareImage();
        EXPECT_EQ(std::string(got.begin(), got.end()), strImage);
    }
    EXPECT_EQ(setInDevices, setSerials);

    // The events for a line controller: one per line, every unit done.
    const std::vector<json> aEvents = Events(r.out);
    ASSERT_FALSE(aEvents.empty());
    EXPECT_EQ(aEvents.front()["event"], "station");
    EXPECT_EQ(aEvents.back()["event"], "end");
    EXPECT_EQ(aEvents.back()["passed"], 4);
    EXPECT_EQ(std::count_if(aEvents.begin(), aEvents.end(),
                            [](const json& j) {
                                return j["event"] == "unit_done" && j["result"] == "passed";
                            }),
              4);
    EXPECT_TRUE(std::any_of(aEvents.begin(), aEvents.end(), [](const json& j) {
        return j["event"] == "step" && j["step"] == "firmware" && j.value("progress", -1) == 100;
    }));
}

TEST_F(Station, FirmwareAlreadyThereIsSkippedAndPlainLinesInAPipe) {
    SIM_OPTIONS opt = Quick();
    opt.device.identity.nVerMajor = 1;
    opt.device.identity.nVerMinor = 3;
    StartSims(1, 0, opt);
    TVANE_RUN r = Run("--wait 10 station '" + Profile(BasicProfile()) + "' --records '" +
                      Records() + "' --units 1");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "firmware skipped: already 1.3")) << r.out;
    EXPECT_TRUE(Has(r.out, "TV1000  passed")) << r.out;
    EXPECT_FALSE(Has(r.out, "\x1b[")) << r.out;
    EXPECT_EQ(m_apSims[0]->Model().GetResetCount(), 0);
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 1u);
    ASSERT_NE(FindStep(aRecs[0], "firmware"), nullptr);
    EXPECT_EQ(FindStep(aRecs[0], "firmware")->strResult, "skipped");

    // On a terminal that takes no cursor movements (TERM=dumb) the lines stay plain too (the
    // unit passed already: worked on again by request).
    r = RunProgram("script",
                   "-q -e -c \"'" TVANE_EXE "' --wait 10 station '" + Profile(BasicProfile()) +
                       "' --records '" + Records() + "' --units 1 --rework\" /dev/null",
                   "TERM=dumb");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "passed")) << r.out;
    EXPECT_FALSE(Has(r.out, "\x1b[")) << r.out;
}

// A refusal fails its unit with the step and the refusal; the others pass. A unit that failed
// after it took a number keeps it, and the next unit gets the one after.
TEST_F(Station, RefusalsAreRecordedWithTheStepAndTheNumberStaysTaken) {
    StartSims(3);
    m_apSims[1]->Model().SetNak(0x10, 5);  // the configuration write
    m_apSims[2]->Model().SetNak(0x03, 4);  // the serial number write
    json prof = BasicProfile();
    prof.erase("firmware");
    TVANE_RUN r = Run(StationArgs(Profile(prof), "--units 3"));
    EXPECT_EQ(r.rc, 4) << r.out << r.err;  // refused
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 3u);
    std::map<std::string, UNIT_RECORD> mapByPort;
    for (const auto& rec : aRecs) {
        mapByPort[ComOf(rec)] = rec;
    }
    auto Rec = [&](int i) {
        return mapByPort["COM" + std::to_string(m_apSims[i]->GetComNumber())];
    };

    EXPECT_EQ(Rec(0).strResult, "passed");
    const UNIT_RECORD cfgFail = Rec(1);
    EXPECT_EQ(cfgFail.strResult, "failed");
    EXPECT_TRUE(Has(cfgFail.strError, "config: the device refused writing the configuration"))
        << cfgFail.strError;
    EXPECT_TRUE(Has(cfgFail.strError, "5")) << cfgFail.strError;
    ASSERT_NE(FindStep(cfgFail, "config"), nullptr);
    EXPECT_EQ(FindStep(cfgFail, "config")->strResult, "failed");
    EXPECT_EQ(FindStep(cfgFail, "sn"), nullptr);  // nothing after the failure
    EXPECT_EQ(cfgFail.strSerial, "");
    EXPECT_NE(cfgFail.strIdentityAfter, "");  // it still answered afterwards

    const UNIT_RECORD snFail = Rec(2);
    EXPECT_EQ(snFail.strResult, "failed");
    EXPECT_TRUE(Has(snFail.strError, "sn: the device refused writing the serial number"))
        << snFail.strError;
    EXPECT_FALSE(snFail.strSerial.empty());
    EXPECT_NE(snFail.strSerial, Rec(0).strSerial);
    EXPECT_EQ(SerialToText(m_apSims[2]->Model().GetSerialNumber()), "SIM102");

    // A new unit after them gets a new number: the failed unit's stays taken.
    for (auto& p : m_apSims) {
        p->Stop();
    }
    m_apSims.clear();
    StartSims(1, 9);
    r = Run(StationArgs(Profile(prof), "--units 1"));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    const auto aAfter = ListRecords();
    ASSERT_EQ(aAfter.size(), 4u);
    EXPECT_EQ(aAfter.back().strResult, "passed");
    const std::set<std::string> setEarlier{Rec(0).strSerial, snFail.strSerial};
    EXPECT_FALSE(setEarlier.count(aAfter.back().strSerial)) << aAfter.back().strSerial;
    EXPECT_EQ(SerialToText(m_apSims.back()->Model().GetSerialNumber()), aAfter.back().strSerial);
}

// A unit whose simulator goes away while its image is sent fails at the firmware step; the
// other unit, and a unit plugged afterwards, pass with numbers of their own.
TEST_F(Station, UnitUnpluggedMidFlashIsRecordedAsFailed) {
    SIM_OPTIONS paced = Quick();
    paced.faults.nBaud = 115200;  // an image of 20 kB takes about two seconds
    StartSims(2, 0, paced);
    json prof = BasicProfile();
    Image(20000);
    Spawn(StationArgs(Profile(prof), "--units 3"));
    CSimulator& gone = *m_apSims[0];
    ASSERT_TRUE(WaitFor([&] { return gone.Model().GetFirmwareImage().size() >= 4096; }, 60000))
        << Output();
    const std::string strGonePort = "COM" + std::to_string(gone.GetComNumber());
    gone.Stop();
    // A third unit plugged while the others are worked on.
    StartSims(1, 5);
    TVANE_RUN r = WaitExit();
    EXPECT_NE(r.rc, 0) << r.out << r.err;
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 3u) << r.out;
    int nPassed = 0;
    std::set<std::string> setSerials;
    for (const auto& rec : aRecs) {
        if (ComOf(rec) == strGonePort && rec.strResult == "failed") {
            ASSERT_NE(FindStep(rec, "firmware"), nullptr);
            EXPECT_EQ(FindStep(rec, "firmware")->strResult, "failed");
            EXPECT_TRUE(Has(rec.strError, "firmware: ")) << rec.strError;
            EXPECT_EQ(rec.strSerial, "");  // it never reached the number
            continue;
        }
        EXPECT_EQ(rec.strResult, "passed") << rec.strPort << ": " << rec.strError;
        ++nPassed;
        setSerials.insert(rec.strSerial);
    }
    EXPECT_EQ(nPassed, 2) << r.out;
    EXPECT_EQ(setSerials.size(), 2u);
}

// The same with the simulator's process killed outright: its port is left declared, but absent.
TEST_F(Station, SimulatorProcessKilledMidFlashIsRecordedAsFailed) {
    StartSims(1);
    const int nCom =
        StartSimProcess("killed",
                        "--serial KIL001 --test-port 0 --baud 115200 --reset-down-ms 300 "
                        "--flashed-version 1.3");
    ASSERT_NE(nCom, 0);
    const std::string strPort = "COM" + std::to_string(nCom);
    json prof = BasicProfile();
    Image(20000);
    Spawn(StationArgs(Profile(prof), "--units 2"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Has(Output(), "\"port\":\"" + strPort +
                                     "\",\"serial\":\"KIL001\",\"step\":"
                                     "\"firmware\",\"progress\":20");
        },
        60000))
        << Output();
    Kill(m_aProcesses.back(), "KILL");
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 5) << r.out << r.err;  // no valid answer
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 2u);
    for (const auto& rec : aRecs) {
        if (ComOf(rec) == strPort) {
            EXPECT_EQ(rec.strResult, "failed");
            ASSERT_NE(FindStep(rec, "firmware"), nullptr);
            EXPECT_EQ(FindStep(rec, "firmware")->strResult, "failed");
            EXPECT_EQ(rec.strSerial, "");
            EXPECT_EQ(rec.strIdentityAfter, "");  // it never answered again
        } else {
            EXPECT_EQ(rec.strResult, "passed") << rec.strError;
            EXPECT_EQ(rec.strSerial, "TV1000");
        }
    }
}

// Each profile is refused with the field named, and no simulator receives a single request.
TEST_F(Station, ProfileWithErrorsIsRefusedBeforeAnythingIsSent) {
    StartSims(2);
    for (auto& p : m_apSims) {
        p->Model().ClearRequestLog();
    }
    struct CASE {
        std::function<void(json&)> change;
        std::string strExpect;
    };
    const CASE cases[] = {
        {[](json& j) { j["sn"]["first"] = 5000; }, "sn.first: must be an integer ≤ sn.last"},
        {[](json& j) { j["firmware"]["image"] = "nowhere.bin"; }, "firmware.image: no such file"},
        {[](json& j) { j["sn"]["last"] = 99999; }, "sn.last: the serial number 'TV99999'"},
        {[](json& j) { j["colour"] = "red"; }, "colour: unknown field"},
        {[](json& j) { j["config"]["server_port"] = "x"; }, "config: "},
    };
    for (const CASE& c : cases) {
        json j = BasicProfile();
        c.change(j);
        TVANE_RUN r = Run(StationArgs(Profile(j), "--units 2"));
        EXPECT_EQ(r.rc, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "  " + c.strExpect)) << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    TVANE_RUN r = Run(StationArgs(File("missing.json").string()));
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(Has(r.err, "not a readable file")) << r.err;
    // The Wi-Fi test step without the test network's passphrase anywhere.
    json j = BasicProfile();
    j["test"] = {{"steps", {"lan", "wifi"}}};
    r = Run(StationArgs(Profile(j), "--units 2"));
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(Has(r.err, "test.steps: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "passphrase")) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
    // A store that cannot be opened: a folder in the place of a plain file.
    std::ofstream(File("plain")) << "x";
    r = Run("--json station '" + Profile(BasicProfile()) +
            "' --records 'sqlite:" + File("plain").string() + "/records.db'");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Has(r.err, "the records store cannot be opened")) << r.err;
    for (auto& p : m_apSims) {
        EXPECT_TRUE(p->Model().GetRequestLog().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(File("records.db")));
}

// The first Ctrl-C lets the units under way finish and starts no new one; a second one aborts
// them through the firmware engine's abort.
TEST_F(Station, CtrlCFinishesTheUnitsUnderWayThenASecondAborts) {
    SIM_OPTIONS paced = Quick();
    paced.faults.nBaud = 115200;
    StartSims(2, 0, paced);
    Image(12000);
    const std::string strProfile = Profile(BasicProfile());
    Spawn(StationArgs(strProfile));
    ASSERT_TRUE(EveryImageUnderWay()) << Output();
    Signal("INT");
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "finishing the 2 units"); })) << Output();
    // A unit plugged now is not started.
    StartSims(1, 7);
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "finishing the 2 units under way")) << r.out;
    auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 2u);
    for (const auto& rec : aRecs) {
        EXPECT_EQ(rec.strResult, "passed") << rec.strError;
    }
    // The finishing units looked for themselves on its port after their reset, but nothing was
    // written to it.
    for (unsigned char nCmd : m_apSims.back()->Model().GetRequestLog()) {
        EXPECT_TRUE(nCmd == 0x00 || nCmd == 0x01 || nCmd == 0x04) << int(nCmd);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_apSims[i]->Model().GetResetCount(), 1);
    }

    // Twice: the transfers end without the reset, and the units are recorded as failed.
    for (auto& p : m_apSims) {
        p->Stop();
    }
    m_apSims.clear();
    StartSims(2, 20, paced);
    Image(60000);  // long enough to be under way at both signals
    Spawn(StationArgs(strProfile));
    ASSERT_TRUE(EveryImageUnderWay()) << Output();
    Signal("INT");
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "finishing the 2 units"); })) << Output();
    Signal("INT");
    r = WaitExit();
    EXPECT_EQ(r.rc, 130) << r.out << r.err;
    aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(aRecs[i].strResult, "failed");
        EXPECT_TRUE(Has(aRecs[i].strError, "firmware: ")) << aRecs[i].strError;
    }
    for (auto& p : m_apSims) {
        EXPECT_EQ(p->Model().GetResetCount(), 0);
    }
}

// A unit that is done is left alone while it stays plugged; unplugged and plugged again, it is a
// new unit.
TEST_F(Station, DoneUnitStaysDoneUntilItsPortGoesAway) {
    StartSims(1);
    json prof = BasicProfile();
    prof.erase("firmware");
    Spawn(StationArgs(Profile(prof), "--units 2"));
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "\"unit_done\""); })) << Output();
    // Several passes of the station go by (one every half second); the unit is not taken again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(ListRecords().size(), 1u);
    m_apSims[0]->Stop();
    m_apSims.clear();
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "\"unplugged\""); })) << Output();
    StartSims(1, 3);
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 2u);
    EXPECT_EQ(aRecs[0].strSerial, "TV1000");
    EXPECT_EQ(aRecs[1].strSerial, "TV1001");
    EXPECT_EQ(SerialToText(m_apSims[0]->Model().GetSerialNumber()), "TV1001");
}

// A unit whose record says it passed as the profile makes it is left alone by a new station
// process; worked on again (--rework) it keeps the number the store gave it, and its record
// names the one it redoes. A unit carrying a number of the range that the store never gave gets
// a number of its own.
TEST_F(Station, UnitWorkedOnAgainKeepsItsNumber) {
    StartSims(2);
    json prof = BasicProfile();
    prof.erase("firmware");
    prof["sn"] = {{"prefix", "TV"}, {"first", 1000}, {"last", 1009}};
    const std::string strProfile = Profile(prof);
    TVANE_RUN r = Run(StationArgs(strProfile, "--units 2"));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;

    SIM_OPTIONS opt = Quick();
    opt.device.sn = SerialFromText("TV1005");  // from elsewhere: not this store's to keep
    m_apSims.push_back(std::make_unique<CSimulator>(opt));
    ASSERT_EQ(m_apSims.back()->Start(), 0) << m_apSims.back()->GetLastError();
    // Without --rework the two that passed are left alone: only the third is worked.
    r = Run(StationArgs(strProfile, "--units 1"));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::vector<json> aEvents = Events(r.out);
    EXPECT_EQ(std::count_if(aEvents.begin(), aEvents.end(),
                            [](const json& j) {
                                return j["event"] == "port" &&
                                       Has(j["state"].get<std::string>(), "passed before");
                            }),
              2)
        << r.out;
    ASSERT_EQ(ListRecords().size(), 3u);
    r = Run(StationArgs(strProfile, "--units 3 --rework"));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;

    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 6u);
    std::multiset<std::string> setSerials;
    for (std::size_t i = 0; i < aRecs.size(); ++i) {
        const UNIT_RECORD& rec = aRecs[i];
        EXPECT_EQ(rec.strResult, "passed") << rec.strError;
        setSerials.insert(rec.strSerial);
        const tvrec::UNIT_STEP* pSn = FindStep(rec, "sn");
        ASSERT_NE(pSn, nullptr);
        const bool bKept = i >= 3;
        EXPECT_EQ(pSn->strResult, bKept ? "skipped" : "ok") << rec.strSerial;
        // A unit worked again names the record it redoes.
        EXPECT_EQ(rec.nReworkOf > 0, bKept) << rec.strSerial;
        // The record names the number its device holds.
        EXPECT_NE(rec.strIdentityAfter.find(rec.strSerial), std::string::npos);
    }
    EXPECT_EQ(setSerials, (std::multiset<std::string>{"TV1000", "TV1000", "TV1001", "TV1001",
                                                      "TV1002", "TV1002"}));
    std::set<std::string> setInDevices;
    for (const auto& p : m_apSims) {
        setInDevices.insert(SerialToText(p->Model().GetSerialNumber()));
    }
    EXPECT_EQ(setInDevices, (std::set<std::string>{"TV1000", "TV1001", "TV1002"}));
}

TEST_F(Station, IdleExitEndsAStationWithNothingToDo) {
    json prof = BasicProfile();
    TVANE_RUN r = Run(StationArgs(Profile(prof), "--idle-exit 1"));
    EXPECT_EQ(r.rc, 0) << r.err;
    const auto aEvents = Events(r.out);
    ASSERT_FALSE(aEvents.empty());
    EXPECT_EQ(aEvents.back()["event"], "end");
    EXPECT_EQ(aEvents.back()["passed"], 0);
}

TEST_F(Station, WritesItsHeartbeatFromItsStart) {
    // A line view knows a station from the moment it runs: its heartbeat is in the store before
    // its first unit's record, not only a heartbeat's period later.
    StartSims(1);
    json prof = BasicProfile();
    prof["batch"] = "WO-7";
    const std::string strProfile = Profile(prof);
    Spawn(StationArgs(strProfile, "--units 1"));
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "\"event\":\"unit\""); }, 60000)) << Output();
    std::string strError;
    auto p = tvrec::OpenRecordStore(Records(), strError);
    ASSERT_TRUE(p) << strError;
    const std::vector<tvrec::STATION_HEARTBEAT> a = p->ListStations(strError);
    ASSERT_EQ(a.size(), 1u) << strError;
    EXPECT_EQ(a[0].strName, "bench-t");
    EXPECT_EQ(a[0].strBatch, "WO-7");
    EXPECT_EQ(a[0].strProfile, strProfile);
    EXPECT_FALSE(a[0].strHost.empty());
    EXPECT_GT(a[0].nLastSeenMs, 0);
    EXPECT_EQ(WaitExit().rc, 0);
}

}  // namespace
