// scripts/run against the programs of this build: it starts the simulator on a free test port
// and shows the device, and a test port that is taken ends it at once with a message that says
// so, instead of a program waiting for a simulator that is not there.
#include <string>

#include "cli_fixture.h"
#include "platform/tcp.h"

namespace {

class RunScript : public CTvaneTest {
protected:
    static std::string Env() {
        return std::string("-u DISPLAY -u WAYLAND_DISPLAY RUN_NO_BUILD=1 RUN_BUILD_DIR='") +
               TVANE_BUILD_DIR + "'";
    }
};

TEST_F(RunScript, TakenTestPortEndsWithAClearMessage) {
    plat::CTcpListener taken;
    ASSERT_EQ(taken.Listen("127.0.0.1", 0), 0);
    const std::string strPort = std::to_string(taken.Port());
    TVANE_RUN r = RunProgram("timeout", std::string("60 '") + TVANE_RUN_SCRIPT + "'",
                             Env() + " SIM_TEST_PORT=" + strPort);
    EXPECT_EQ(r.rc, 1) << r.out << r.err;  // not 124: it did not wait
    EXPECT_TRUE(Has(r.err, "run: the simulator did not start")) << r.err;
    EXPECT_TRUE(Has(r.err, "the test port " + strPort + " is taken")) << r.err;
    EXPECT_FALSE(Has(r.out, "Watching")) << r.out;
}

TEST_F(RunScript, FreeTestPortServesTheDevice) {
    // Without a display the script follows the device with tvane watch until it is stopped.
    TVANE_RUN r = RunProgram("timeout", std::string("-s INT 8 '") + TVANE_RUN_SCRIPT + "'", Env());
    EXPECT_TRUE(Has(r.out, "tvane-sim: serving COM")) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "tvane-sim: test port 127.0.0.1:")) << r.out;
    EXPECT_TRUE(Has(r.out, "Device: CONNECTED (SN:SIM001")) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "test port 127.0.0.1:0\n")) << r.out;
}

// scripts/station-demo: simulators plugged into a store of its own, the station over them, and
// the records listed; nothing of it is left behind.
TEST_F(RunScript, StationDemoWorksItsUnitsAndListsTheRecords) {
    const std::string strScript =
        (std::filesystem::path(TVANE_RUN_SCRIPT).parent_path() / "station-demo").string();
    TVANE_RUN r = RunProgram("timeout", "120 '" + strScript + "' 2", Env());
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "2 units, 2 passed, 0 failed")) << r.out;
    for (const char* pszSerial : {"TV1000", "TV1001"}) {
        EXPECT_TRUE(Has(r.out, std::string(pszSerial) + "    bench-1")) << r.out;
    }
    r = RunProgram("timeout", "60 '" + strScript + "' x", Env());
    EXPECT_EQ(r.rc, 2) << r.err;
}

TEST_F(RunScript, BadTestPortIsRefused) {
    TVANE_RUN r = RunProgram("timeout", std::string("60 '") + TVANE_RUN_SCRIPT + "'",
                             Env() + " SIM_TEST_PORT=abc");
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "SIM_TEST_PORT must be a port number")) << r.err;
}

}  // namespace
