// tvane test: the production test steps against the simulator, with the station's address, port
// and passphrase from the environment or the settings store. The network side is always the
// simulator's test port on 127.0.0.1.
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "test_station_store.h"

using json = nlohmann::json;
using namespace sim;

namespace {

constexpr const char* PASSPHRASE = "qwertzuiopasdfgh";

// A stored configuration with recognisable values. Tests copy it and change only the fields a step
// is meant to set, so a step that resets the gateway, an access point name or wExtra1 shows up in
// the comparison.
SIM_CONFIG Before() {
    SIM_CONFIG c;
    c.bClient = true;
    c.strApSSID = "Keep AP";
    c.strStaSSID = "Keep STA";
    c.strStaPassword = "keep-pass";
    c.wExtra1 = 17;
    c.abGateway = {10, 0, 0, 1};
    return c;
}

class TvaneProduction : public CTvaneTest {
protected:
    std::string TestPortEnv() {
        return "TVANE_TEST_HOST=127.0.0.1 TVANE_TEST_PORT=" + std::to_string(Sim().GetTestPort());
    }
};

TEST_F(TvaneProduction, WifiWithoutPassphraseSendsNothing) {
    StartSim();
    // Clearing the log after the start leaves only the requests of the run under test, so an empty
    // log at the end means that the missing passphrase was noticed before anything was sent.
    Sim().Model().ClearRequestLog();
    TVANE_RUN r = Run(PortArg() + " test wifi");
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(Has(r.err, "no test network passphrase is set")) << r.err;
    EXPECT_TRUE(Has(r.err, "TVANE_TEST_PASSPHRASE")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(Sim().Model().GetRequestLog().empty());
}

// The passphrase from either source; it is never printed.
class TvaneWifiStep : public TvaneProduction, public ::testing::WithParamInterface<bool> {};

// Runs once per source. With the environment as source the store is not written, and with the
// store as source strEnv stays empty, so each path has to supply the passphrase by itself.
TEST_P(TvaneWifiStep, StationOfTheTestNetwork) {
    StartSim();
    Sim().Model().SetStoredConfig(Before());
    std::string strEnv;
    if (GetParam()) {
        strEnv = std::string("TVANE_TEST_PASSPHRASE=") + PASSPHRASE;
    } else {
        StoreTestStationText("Passphrase", PASSPHRASE);
    }
    TVANE_RUN r = Run(PortArg() + " test wifi", strEnv);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Set Wifi OK\nApply settings OK\n");
    // Both streams are searched, since a passphrase could leak through an error message as well as
    // through the result.
    EXPECT_FALSE(Has(r.out + r.err, PASSPHRASE));
    // bClient starts out true in Before and must end up false, which shows that the step sets it
    // instead of keeping what was there.
    SIM_CONFIG expect = Before();
    expect.strStaSSID = "YUND 2019";
    expect.strStaPassword = PASSPHRASE;
    expect.bEthernet = false;
    expect.bClient = false;
    expect.bStaticIP = true;
    expect.bStation = true;
    expect.abIP = {192, 168, 0, 230};
    // The stored record shows that the write arrived, and the applied one shows that the apply
    // request followed it.
    EXPECT_EQ(Sim().Model().GetStoredConfig(), expect);
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), expect);
}

// The generator yields false and true; the function turns them into the test name endings
// SettingsStore and Environment.
INSTANTIATE_TEST_SUITE_P(Sources, TvaneWifiStep, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Environment" : "SettingsStore");
});

// Unlike the wifi step, this one leaves strStaSSID and strStaPassword as they were, so expect does
// not touch them.
TEST_F(TvaneProduction, LanKeepsTheWifiTexts) {
    StartSim();
    Sim().Model().SetStoredConfig(Before());
    TVANE_RUN r = Run(PortArg() + " test lan");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Set LAN OK\nApply settings OK\n");
    SIM_CONFIG expect = Before();
    expect.bEthernet = true;
    expect.bClient = false;
    expect.bStaticIP = true;
    expect.bStation = true;
    expect.abIP = {192, 168, 0, 230};
    EXPECT_EQ(Sim().Model().GetStoredConfig(), expect);
}

TEST_F(TvaneProduction, ARefusedWriteIsLoggedAndApplyStillSent) {
    StartSim();
    // The model refuses the configuration write with code 3. The run must still end with the apply
    // request and report the refusal through exit code 4 and the error text.
    Sim().Model().SetNak(SIM_CMD_WRITE_CONFIG, 3);
    Sim().Model().ClearRequestLog();
    TVANE_RUN r = Run(PortArg() + " test lan");
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.out, "Set LAN ERROR\nApply settings OK\n");
    EXPECT_TRUE(Has(r.err, "refusal code 3")) << r.err;
    EXPECT_EQ(Sim().Model().GetRequestLog().back(), SIM_CMD_APPLY);
}

TEST_F(TvaneProduction, SerialNumberAndFinish) {
    StartSim();
    // Storing a configuration other than the default gives the finish step below something to
    // reset.
    Sim().Model().SetStoredConfig(Before());
    TVANE_RUN r = Run(PortArg() + " test sn PT0042");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Set SN OK\n");
    EXPECT_EQ(SerialToText(Sim().Model().GetSerialNumber()), "PT0042");

    r = Run(PortArg() + " test finish");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Set Default Config OK\nApply settings OK\n");
    EXPECT_EQ(Sim().Model().GetStoredConfig(), Sim().Model().GetDefaultConfig());
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), Sim().Model().GetDefaultConfig());
}

TEST_F(TvaneProduction, TcpExchangesTheTestText) {
    StartSim();
    TVANE_RUN r = Run("test tcp", TestPortEnv());
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Open TCP Connection OK\nRESPONSE: TVANE TEST OK\n");
    EXPECT_EQ(Sim().GetTestCount(), 1);

    // Only the first 20 bytes of a longer answer count.
    Sim().SetTestReply("0123456789abcdefghijKLMNOP");
    r = Run("--json test tcp", TestPortEnv());
    ASSERT_EQ(r.rc, 0) << r.err;
    // The reply has 26 characters, and the capitals from K on mark the part beyond 20 that must be
    // missing.
    EXPECT_EQ(json::parse(r.out), json({{"open", true}, {"response", "0123456789abcdefghij"}}));
}

TEST_F(TvaneProduction, TcpToAClosedPortFails) {
    SIM_OPTIONS opt = QuickOptions();
    StartSim(opt);
    // The port is read while the simulator runs; after Stop the same number is used to reach a
    // port where the connection must fail.
    std::string strEnv = TestPortEnv();
    Sim().Stop();
    TVANE_RUN r = Run("test tcp", strEnv);
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.out, "Open TCP Connection ERROR\n");
    EXPECT_TRUE(Has(r.err, "127.0.0.1")) << r.err;
    EXPECT_TRUE(Has(r.err, "address from the environment variable TVANE_TEST_HOST")) << r.err;

    // From the store: the message names the key and value to correct.
    StoreTestStationText("Host", "127.0.0.1");
    // The text holds two equals signs, one for the host and one for the port. Searching from the
    // end finds the port's, so "...TVANE_TEST_PORT=50123" gives 50123.
    StoreTestStationDword("Port",
                          static_cast<DWORD>(std::stoi(strEnv.substr(strEnv.rfind('=') + 1))));
    r = Run("test tcp");
    EXPECT_EQ(r.rc, 5);
    EXPECT_TRUE(Has(r.err, std::string("address from the settings store HKEY_CURRENT_USER\\") +
                               TEST_SETTINGS_KEY + " value Host"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "port from the settings store")) << r.err;
}

TEST_F(TvaneProduction, ABadStationSettingIsRefused) {
    // No simulator is started here: the setting itself must be refused with exit code 2, unlike
    // the failed connection above, which gives 5.
    TVANE_RUN r = Run("test tcp", "TVANE_TEST_HOST=not-an-address");
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(Has(r.err, "TVANE_TEST_HOST")) << r.err;
    r = Run("test wifi", "TVANE_TEST_PASSPHRASE=" + std::string(40, 'S'));
    EXPECT_EQ(r.rc, 2);
    // The refused passphrase must not be repeated in the error text.
    EXPECT_FALSE(Has(r.err, std::string(40, 'S'))) << r.err;
}

}  // namespace
