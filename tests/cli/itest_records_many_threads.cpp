// tvane --record on several simulators at once: each device's thread keeps a record of its own
// in the one store, with its own serial number, port and outcome.
#include <memory>
#include <set>
#include <vector>

#include "cli_fixture.h"
#include "records/recordstore.h"

using namespace sim;

namespace {

TEST(TvaneRecordsMany, EachDeviceGetsItsOwnRecord) {
    CSettingsSandbox sandbox;
    ClearTestStationEnvironment();
    constexpr int DEVICES = 4;
    std::vector<std::unique_ptr<CSimulator>> apSims;
    std::string strPorts;
    for (int i = 0; i < DEVICES; ++i) {
        SIM_OPTIONS opt;
        opt.device.nScanTimeMs = 100;
        opt.nResetDownMs = 300;
        opt.device.sn = SerialFromText("SIM20" + std::to_string(i));
        apSims.push_back(std::make_unique<CSimulator>(opt));
        ASSERT_EQ(apSims.back()->Start(), 0) << apSims.back()->GetLastError();
        strPorts += " --port COM" + std::to_string(apSims.back()->GetComNumber());
    }
    apSims.back()->Model().SetNak(0x10, 4);  // the last one refuses the configuration
    const std::string strDb = sandbox.Dir() + "/records.db";
    const std::string strOut = sandbox.Dir() + "/out";
    const std::string cmd = std::string("'") + TVANE_EXE + "' --records 'sqlite:" + strDb +
                            "' --record --station line-2" + strPorts +
                            " config set server_port=4321 > '" + strOut + "' 2>&1 < /dev/null";
    const int nStatus = std::system(cmd.c_str());
    for (auto& p : apSims) {
        p->Stop();
    }
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 4);

    std::string strError;
    auto pStore = tvrec::OpenRecordStore("sqlite:" + strDb, strError);
    ASSERT_TRUE(pStore) << strError;
    const auto aRecords = pStore->List(strError);
    ASSERT_EQ(aRecords.size(), static_cast<std::size_t>(DEVICES));
    std::set<std::string> aSerials;
    std::set<std::string> aPorts;
    for (const tvrec::UNIT_RECORD& r : aRecords) {
        aSerials.insert(r.strSerial);
        aPorts.insert(r.strPort);
        EXPECT_EQ(r.strStation, "line-2");
        const bool bRefused = r.strSerial == "SIM203";
        EXPECT_EQ(r.strResult, bRefused ? "failed" : "passed") << r.strSerial;
        EXPECT_EQ(r.strConfig.empty(), bRefused) << r.strSerial;
        EXPECT_EQ(r.strError.empty(), !bRefused) << r.strSerial << ": " << r.strError;
    }
    EXPECT_EQ(aSerials, (std::set<std::string>{"SIM200", "SIM201", "SIM202", "SIM203"}));
    EXPECT_EQ(aPorts.size(), static_cast<std::size_t>(DEVICES));
}

}  // namespace
