// A shift's accidents, as a table: the station killed (kill -9) at six moments of a run and
// started again, and its PostgreSQL server gone for 1 s and for 30 s in the middle of a run.
// Afterwards every record is in a final state, no number is given to two units, and every
// device holds the number its record names. Each case is a test of its own, so that ctest runs
// them side by side.
#include <algorithm>
#include <map>
#include <set>

#include "pg_server.h"
#include "station_fixture.h"

using json = nlohmann::json;
using namespace sim;
using tvrec::UNIT_RECORD;

namespace {

constexpr int UNITS = 3;

class StationRecovery : public CStationTest {
protected:
    std::string RunArgs(const std::string& strProfile, const std::string& strRecords,
                        const std::string& strMore) {
        return "--json --wait 10 station '" + strProfile + "' --records '" + strRecords + "' " +
               strMore;
    }
    // What every run must leave: final records, numbers given once, devices holding theirs.
    void CheckOutcome(const std::string& strRecords, std::size_t nDevices) {
        const std::vector<UNIT_RECORD> aRecs = ListRecords(strRecords);
        std::set<std::string> setPassed;
        for (const UNIT_RECORD& rec : aRecs) {
            EXPECT_NE(rec.strResult, "running") << "record " << rec.nId << " at " << rec.strStep;
            if (rec.strResult == "passed") {
                EXPECT_TRUE(setPassed.insert(rec.strSerial).second)
                    << rec.strSerial << " passed twice";
            }
            if (rec.strResult == "interrupted") {
                // Killed between the record's start and keeping its first step, it reached
                // none; past that, the step it was at.
                if (!rec.aSteps.empty()) {
                    EXPECT_FALSE(rec.strStep.empty()) << rec.nId;
                }
                EXPECT_TRUE(Has(rec.strError, "interrupted")) << rec.strError;
            }
        }
        std::set<std::string> setInDevices;
        for (const auto& p : m_apSims) {
            const std::string str = SerialToText(p->Model().GetSerialNumber());
            EXPECT_TRUE(setInDevices.insert(str).second) << str << " is in two devices";
        }
        EXPECT_EQ(setInDevices.size(), nDevices);
        EXPECT_EQ(setPassed, setInDevices);
        // Every number a record names belongs to that record's unit alone.
        std::map<std::string, std::set<std::string>> mapPortsOf;
        for (const UNIT_RECORD& rec : aRecs) {
            if (!rec.strSerial.empty() && rec.strResult == "passed") {
                mapPortsOf[rec.strSerial].insert(rec.strSerialBefore);
            }
        }
        for (const auto& [strSerial, set] : mapPortsOf) {
            EXPECT_EQ(set.size(), 1u) << strSerial;
        }
        // A unit worked again after the kill redoes its interrupted record: it counts once.
        for (const UNIT_RECORD& rec : aRecs) {
            if (rec.strResult == "interrupted") {
                EXPECT_GT(rec.nRedoneBy, 0) << rec.nId;
            }
        }
    }
};

// The moments: the event line after which the station is killed.
struct KILL_CASE {
    const char* pszName;
    const char* pszAfter;  // a text of the station's JSON output
};

const KILL_CASE KILL_CASES[] = {
    {"RecordBegun", "\"event\":\"unit\""},
    {"MidFirmware", "\"step\":\"firmware\",\"progress\":3"},
    {"AtConfig", "\"step\":\"config\""},
    {"AtSerialNumber", "\"step\":\"sn\""},
    {"NumberWritten", "\"step\":\"sn\",\"result\":\"ok\""},
    {"FirstUnitPassed", "\"result\":\"passed\""},
};

class StationKilled : public StationRecovery, public ::testing::WithParamInterface<KILL_CASE> {};

TEST_P(StationKilled, RestartClosesWhatWasLeftAndFinishesTheUnits) {
    SIM_OPTIONS paced = Quick();
    paced.faults.nBaud = 115200;  // the image takes a second or two: the moments are apart
    StartSims(UNITS, 0, paced);
    json prof = BasicProfile();
    Image(12000);
    const std::string strProfile = Profile(prof);
    // One unit more than are plugged: the station is still there to be killed when the units
    // end together, as they do after the first passes.
    Spawn(RunArgs(strProfile, Records(), "--units " + std::to_string(UNITS + 1)));
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), GetParam().pszAfter); }, 90000)) << Output();
    Signal("KILL");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Rc()); }, 20000));
    std::size_t nRunning = 0;
    for (const UNIT_RECORD& rec : ListRecords()) {
        nRunning += rec.strResult == "running";
    }

    // Started again, it closes what the killed one left and works every unit to the end.
    Spawn(RunArgs(strProfile, Records(), "--idle-exit 3"));
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    const std::vector<json> aEvents = Events(r.out);
    EXPECT_EQ(std::size_t(std::count_if(aEvents.begin(), aEvents.end(),
                                        [](const json& j) { return j["event"] == "interrupted"; })),
              nRunning)
        << r.out;
    CheckOutcome(Records(), UNITS);
}

INSTANTIATE_TEST_SUITE_P(Moments, StationKilled, ::testing::ValuesIn(KILL_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The records' server goes away in the middle of a run, and a unit is plugged while it is gone:
// the updates wait in the journal, the numbers wait for the server, the new unit waits for its
// record, and all of it reaches the server when it is back, without anything plugged again.
class StationOutage : public StationRecovery, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        StationRecovery::TearDown();
        m_server.Stop();
    }
    CPgServer m_server;  // its own: this test stops it
};

TEST_P(StationOutage, EveryRecordReachesTheServerWhenItIsBack) {
    std::string strError;
    ASSERT_TRUE(m_server.Start(strError)) << strError;
    const std::string strRecords = m_server.NewDatabase("outage", strError);
    ASSERT_FALSE(strRecords.empty()) << strError;
    SIM_OPTIONS paced = Quick();
    paced.faults.nBaud = 115200;
    StartSims(UNITS, 0, paced);
    Image(12000);
    const std::string strProfile = Profile(BasicProfile());
    Spawn(RunArgs(strProfile, strRecords, "--units " + std::to_string(UNITS + 1)));
    ASSERT_TRUE(
        WaitFor([&] { return Has(Output(), "\"step\":\"firmware\",\"result\":\"ok\""); }, 90000))
        << Output();
    ASSERT_TRUE(m_server.Pause(strError)) << strError;
    StartSims(1, 10, paced);  // plugged while the server is away
    std::this_thread::sleep_for(std::chrono::seconds(GetParam()));
    ASSERT_TRUE(m_server.Resume(strError)) << strError;

    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    const auto aRecs = ListRecords(strRecords);
    EXPECT_EQ(aRecs.size(), std::size_t(UNITS + 1)) << r.out;
    std::set<std::string> setSerials;
    for (const UNIT_RECORD& rec : aRecs) {
        EXPECT_EQ(rec.strResult, "passed") << rec.strError;
        setSerials.insert(rec.strSerial);
    }
    EXPECT_EQ(setSerials, (std::set<std::string>{"TV1000", "TV1001", "TV1002", "TV1003"}));
    CheckOutcome(strRecords, UNITS + 1);
    if (GetParam() >= 10) {
        // Long enough for the station to say what waits.
        const std::vector<json> aEvents = Events(r.out);
        EXPECT_TRUE(std::any_of(aEvents.begin(), aEvents.end(), [](const json& j) {
            return j["event"] == "waiting";
        })) << r.out;
    }
    // Nothing is left waiting in the journal.
    const std::string strJournal = (m_dir / "tvane-records.journal").string();
    EXPECT_EQ(ReadAll(strJournal).find('{'), std::string::npos) << ReadAll(strJournal);
}

INSTANTIATE_TEST_SUITE_P(Seconds, StationOutage, ::testing::Values(1, 30),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
