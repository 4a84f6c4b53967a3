// tvane holds the deadlines its user gives (--wait, scan --timeout) against devices that do not
// help: a silent one, a scan that takes longer than the time-out, a device that falls silent
// during a scan. Times are taken from the moment the simulator sees the program's first request
// of the part the deadline covers, so that starting the program does not count.
#include <algorithm>
#include <chrono>

#include "cli_fixture.h"

using namespace sim;

namespace {

using CLOCK = std::chrono::steady_clock;

// How far past the deadline the program may end. Well below what one more pass against a silent
// device (about 0.85 s) or one more 2 s poll would add, with room for a loaded machine. The
// sanitizer build runs these cases for its own checks, several times slower: there the bound
// still catches a whole extra poll.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double LATE_MAX_S = 1.2;
#else
constexpr double LATE_MAX_S = 0.45;
#endif
// The observed start may trail the real one by the test's 20 ms polling and scheduling.
constexpr double EARLY_MAX_S = 0.1;
constexpr int DEADLINE_S = 5;

double Seconds(CLOCK::time_point from, CLOCK::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class TvaneDeadline : public CTvaneTest {
protected:
    bool Logged(unsigned char nCmd) {
        const auto log = Sim().Model().GetRequestLog();
        return std::find(log.begin(), log.end(), nCmd) != log.end();
    }
    // Starts tvane, notes when the simulator first sees nCmd, and waits for the end.
    TVANE_RUN Time(const std::string& strArgs, unsigned char nCmd, double& dSinceSpawn,
                   double& dSinceRequest) {
        const CLOCK::time_point tSpawn = CLOCK::now();
        Spawn(strArgs);
        EXPECT_TRUE(WaitFor([&] { return Logged(nCmd); }));
        const CLOCK::time_point tRequest = CLOCK::now();
        OnRequestSeen();
        TVANE_RUN r = WaitExit();
        const CLOCK::time_point tEnd = CLOCK::now();
        dSinceSpawn = Seconds(tSpawn, tEnd);
        dSinceRequest = Seconds(tRequest, tEnd);
        return r;
    }
    virtual void OnRequestSeen() {}
};

// --wait against a silent device, for each way of finding it.
struct WAIT_CASE {
    const char* pszName;
    SIM_TRANSPORT nTransport;
    bool bNamed;  // --port given
};

void PrintTo(const WAIT_CASE& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class TvaneWaitDeadline : public TvaneDeadline, public ::testing::WithParamInterface<WAIT_CASE> {};

TEST_P(TvaneWaitDeadline, ASilentDeviceIsGivenUpAtTheDeadline) {
    SIM_OPTIONS opt = QuickOptions();
    opt.nTransport = GetParam().nTransport;
    opt.nTestPort = -1;
    StartSim(opt);
    SIM_FAULTS f;
    f.bSilent = true;
    Sim().SetFaults(f);
    const std::string strPort = GetParam().bNamed ? PortArg() + " " : "";
    double dSpawn = 0, dRequest = 0;
    TVANE_RUN r = Time("--wait " + std::to_string(DEADLINE_S) + " " + strPort + "status",
                       SIM_CMD_NOP, dSpawn, dRequest);
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "no T-Vane answered the identity request")) << r.err;
    EXPECT_GE(dSpawn, DEADLINE_S);
    EXPECT_LE(dRequest, DEADLINE_S + LATE_MAX_S);
}

INSTANTIATE_TEST_SUITE_P(Ways, TvaneWaitDeadline,
                         ::testing::Values(WAIT_CASE{"Search", SIM_TRANSPORT_PTY, false},
                                           WAIT_CASE{"NamedPort", SIM_TRANSPORT_PTY, true},
                                           WAIT_CASE{"Tcp", SIM_TRANSPORT_TCP, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// scan --timeout: a scan that finds nothing in time, and a device that stops answering after the
// scan has started (its count requests would otherwise run their whole time-outs and retries).
class TvaneScanDeadline : public TvaneDeadline, public ::testing::WithParamInterface<bool> {
protected:
    void OnRequestSeen() override {
        if (GetParam()) {
            SIM_FAULTS f;
            f.bSilent = true;
            Sim().SetFaults(f);
        }
    }
};

TEST_P(TvaneScanDeadline, EndsAtItsTimeOut) {
    StartSim();
    Sim().Model().SetAccessPoints({SIM_AP{}}, 60000);  // a scan far longer than the time-out
    double dSpawn = 0, dRequest = 0;
    TVANE_RUN r = Time(PortArg() + " scan --timeout " + std::to_string(DEADLINE_S),
                       SIM_CMD_WIFI_SCAN, dSpawn, dRequest);
    EXPECT_EQ(r.rc, 5) << r.err;
    EXPECT_TRUE(Has(r.err, "found no access point within 5 s")) << r.err;
    EXPECT_GE(dRequest, DEADLINE_S - EARLY_MAX_S);
    EXPECT_LE(dRequest, DEADLINE_S + LATE_MAX_S);
    const auto log = Sim().Model().GetRequestLog();
    EXPECT_GE(std::count(log.begin(), log.end(), SIM_CMD_WIFI_SCAN_COUNT), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), SIM_CMD_WIFI_SCAN_ENTRY), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, TvaneScanDeadline, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "FallsSilent" : "SlowScan");
});

}  // namespace
