// Several stations at once drawing serial numbers from one range in one records store: four
// station processes, each with its own settings store and so its own eight simulator processes.
// No number is given twice, every unit is recorded as passed, and the numbers in the devices are
// the records'.
#include <algorithm>
#include <map>
#include <set>

#include "pg_server.h"
#include "station_fixture.h"

using json = nlohmann::json;

namespace {

constexpr int STATIONS = 4;
constexpr int UNITS = 8;

class StationsShared : public CStationTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The settings store of station i: its simulators declare their ports there.
    std::string StoreEnv(int i) {
        std::filesystem::create_directories(File("station" + std::to_string(i)));
        return "YDSTACK_SETTINGS='" + File("station" + std::to_string(i)).string() +
               "/settings.ini'";
    }
};

TEST_P(StationsShared, FourStationsDrawFromOneRangeWithoutADuplicate) {
    std::string strRecords = Records();
    if (std::string(GetParam()) == "postgresql") {
        std::string strError;
        CPgServer* pServer = CPgServer::Shared(strError);
        ASSERT_NE(pServer, nullptr) << strError;
        strRecords = pServer->NewDatabase("stations_shared", strError);
        ASSERT_FALSE(strRecords.empty()) << strError;
    }
    Image(2500);
    json prof = BasicProfile();
    prof["station"] = "bench";
    prof["sn"] = {{"prefix", "TV"}, {"first", 1000}, {"last", 1999}};
    const std::string strProfile = Profile(prof);

    for (int i = 0; i < STATIONS; ++i) {
        for (int k = 0; k < UNITS; ++k) {
            const std::string strName = "sim" + std::to_string(i) + "-" + std::to_string(k);
            m_aProcesses.push_back(
                Start(strName, StoreEnv(i), TVANE_SIM_EXE,
                      "--serial S" + std::to_string(i) + "U" + std::to_string(k) +
                          " --test-port 0 --reset-down-ms 300 --flashed-version 1.3"));
        }
    }
    for (const BACKGROUND& b : m_aProcesses) {
        ASSERT_TRUE(WaitFor([&] { return Has(ReadAll(b.out), "serving COM"); })) << ReadAll(b.out);
    }

    std::vector<BACKGROUND> aStations;
    for (int i = 0; i < STATIONS; ++i) {
        aStations.push_back(Start("station-run" + std::to_string(i), StoreEnv(i), TVANE_EXE,
                                  "--json --wait 20 station '" + strProfile + "' --records '" +
                                      strRecords + "' --units " + std::to_string(UNITS)));
    }
    for (int i = 0; i < STATIONS; ++i) {
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(aStations[i].rc); }, 240000))
            << ReadAll(aStations[i].out);
        EXPECT_EQ(ReadAll(aStations[i].rc), "0\n") << ReadAll(aStations[i].out);
    }

    const auto aRecs = ListRecords(strRecords);
    ASSERT_EQ(aRecs.size(), std::size_t(STATIONS * UNITS));
    std::set<std::string> setRecorded;
    for (const auto& rec : aRecs) {
        EXPECT_EQ(rec.strResult, "passed") << rec.strPort << ": " << rec.strError;
        EXPECT_TRUE(setRecorded.insert(rec.strSerial).second) << "given twice: " << rec.strSerial;
    }
    // The numbers are the lowest of the range, with no gap: none was lost.
    std::set<std::string> setExpected;
    for (int n = 1000; n < 1000 + STATIONS * UNITS; ++n) {
        setExpected.insert("TV" + std::to_string(n));
    }
    EXPECT_EQ(setRecorded, setExpected);

    // What each station's devices hold, asked by tvane itself.
    std::set<std::string> setInDevices;
    for (int i = 0; i < STATIONS; ++i) {
        TVANE_RUN r = Run("--json --all status", StoreEnv(i));
        ASSERT_EQ(r.rc, 0) << r.err;
        int nDevices = 0;
        for (const json& j : Events(r.out)) {
            EXPECT_TRUE(setInDevices.insert(j["serial"].get<std::string>()).second);
            ++nDevices;
        }
        EXPECT_EQ(nDevices, UNITS);
    }
    EXPECT_EQ(setInDevices, setRecorded);
}

INSTANTIATE_TEST_SUITE_P(Stores, StationsShared, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
