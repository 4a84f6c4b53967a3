// A records store that goes away while the station works: a unit whose record cannot be kept
// is not reported as passed, and the station's exit code says so.
#include <algorithm>

#include "pg_server.h"
#include "station_fixture.h"

using json = nlohmann::json;
using namespace sim;

namespace {

class StationStoreGone : public CStationTest {
protected:
    void TearDown() override {
        m_server.Stop();
        CStationTest::TearDown();
    }
    CPgServer m_server;  // its own: this test stops it
};

// Profiles with and without a serial number: without one, nothing but the record's end would
// notice that the store is gone.
TEST_F(StationStoreGone, UnitWhoseRecordIsNotKeptFails) {
    for (const bool bSerial : {false, true}) {
        SCOPED_TRACE(bSerial ? "with sn" : "without sn");
        std::string strError;
        ASSERT_TRUE(m_server.Start(strError)) << strError;
        const std::string strRecords = m_server.NewDatabase("store_gone", strError);
        ASSERT_FALSE(strRecords.empty()) << strError;

        SIM_OPTIONS paced = Quick();
        paced.faults.nBaud = 115200;  // an image of 20 kB takes about two seconds
        StartSims(1, bSerial ? 1 : 0, paced);
        CSimulator& sim = *m_apSims.back();
        json prof = BasicProfile();
        Image(20000);  // after the profile, which writes a small one
        if (!bSerial) {
            prof.erase("sn");
        }
        Spawn("--json --wait 10 station '" + Profile(prof) + "' --records '" + strRecords +
              "' --units 1");
        ASSERT_TRUE(WaitFor([&] { return sim.Model().GetFirmwareImage().size() >= 4096; }, 60000))
            << Output();
        m_server.Stop();

        TVANE_RUN r = WaitExit();
        EXPECT_EQ(r.rc, 1) << r.out << r.err;
        // The device itself went through every step ...
        EXPECT_EQ(sim.Model().GetAppliedConfig().wServerPort, 4321);
        // ... but the unit failed, for its record.
        const std::vector<json> aEvents = Events(r.out);
        const auto itDone = std::find_if(aEvents.begin(), aEvents.end(),
                                         [](const json& j) { return j["event"] == "unit_done"; });
        ASSERT_NE(itDone, aEvents.end()) << r.out;
        EXPECT_EQ((*itDone)["result"], "failed") << r.out;
        EXPECT_NE((*itDone)["exit"], 0) << r.out;
        EXPECT_TRUE(
            Has((*itDone)["error"].get<std::string>(), bSerial ? "no serial number" : "record"))
            << r.out;
        ASSERT_FALSE(aEvents.empty());
        EXPECT_EQ(aEvents.back()["event"], "end");
        EXPECT_EQ(aEvents.back()["passed"], 0) << r.out;
        EXPECT_EQ(aEvents.back()["failed"], 1) << r.out;
        for (auto& p : m_apSims) {
            p->Stop();
        }
        m_apSims.clear();
    }
}

}  // namespace
