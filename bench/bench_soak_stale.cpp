// Soak of one-process-per-command cycles against a misbehaving line: "config set port=P",
// "apply", "config export FILE", each a tvane process of its own, against an in-process
// simulator with lost, corrupted or late bytes. Every run the program reports as a success is
// checked against the device's own state; a mismatch is a silent corruption. Failures are
// counted by exit code and message. Bounded and seeded; run by hand:
//   bench_soak_stale [--cycles N] [--seed S] [--lose R] [--corrupt R] [--late R]
//                    [--dir in|out|both] [--latency MS] [--wait S] [--tvane PATH]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "configtext.h"
#include "device/deviceconfig.h"
#include "simulator.h"

#ifndef TVANE_EXE
// Without a path from the build or --tvane, the bare name is left for the shell in Run to find
// through PATH.
#define TVANE_EXE "tvane"
#endif

namespace {

// The fault rates start at 0, so a run without --lose, --corrupt or --late requests none of those
// faults.
struct SOAK_OPTIONS {
    int nCycles = 100;
    std::uint64_t nSeed = 4;
    double dLose = 0, dCorrupt = 0, dLate = 0;
    std::string strDir = "both";
    int nLatencyMs = 0;
    int nWaitSeconds = 1;  // tvane --wait: each process searches this long before it gives up
    std::string strTvane = TVANE_EXE;
};

// rc stays -1 when the shell command itself fails, which the callers count as a failed run with an
// empty message.
struct RUN {
    int rc = -1;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The shell ends with echo, so the result of std::system tells only whether the status could be
// recorded; the program's own exit code comes back through the rc file. strArgs is inserted
// unquoted because it carries several arguments, so a caller must quote any path inside it. Each
// run overwrites the same three files in dir, so runs must not overlap.
RUN Run(const SOAK_OPTIONS& opt, const std::filesystem::path& dir, const std::string& strArgs) {
    const std::filesystem::path out = dir / "out", err = dir / "err", rc = dir / "rc";
    const std::string cmd = "'" + opt.strTvane + "' " + strArgs + " > '" + out.string() + "' 2> '" +
                            err.string() + "' < /dev/null; echo $? > '" + rc.string() + "'";
    RUN r;
    if (std::system(cmd.c_str()) != 0) {
        return r;
    }
    r.rc = std::atoi(ReadAll(rc).c_str());
    r.err = ReadAll(err);
    // The first line says what went wrong; the rest lists where the device was looked for.
    r.err = r.err.substr(0, r.err.find('\n'));
    return r;
}

// Builds the expected side of the export check. A field not copied here keeps its value from
// InitialDeviceConfig, so a correct export of a changed device would then be reported as silent
// corruption.
DEVICE_CONFIG ToDevice(const sim::SIM_CONFIG& s) {
    DEVICE_CONFIG c = InitialDeviceConfig();
    c.bEthernet = s.bEthernet;
    c.bClient = s.bClient;
    c.bStaticIP = s.bStaticIP;
    c.bStation = s.bStation;
    c.nBaud = ConfigRateToBaud(s.nBaudRate);
    std::copy(s.abServerIP.begin(), s.abServerIP.end(), c.abServerIP);
    c.wServerPort = s.wServerPort;
    std::copy(s.abIP.begin(), s.abIP.end(), c.abIP);
    std::copy(s.abGateway.begin(), s.abGateway.end(), c.abGateway);
    std::copy(s.abMask.begin(), s.abMask.end(), c.abMask);
    // Taking the array by reference keeps sizeof at CONFIG_TEXT_SIZE; a longer text is cut to one
    // character less and still terminated.
    auto text = [](char(&sz)[CONFIG_TEXT_SIZE], const std::string& str) {
        std::snprintf(sz, sizeof(sz), "%s", str.c_str());
    };
    text(c.szApSSID, s.strApSSID);
    text(c.szApPassword, s.strApPassword);
    text(c.szStaSSID, s.strStaSSID);
    text(c.szStaPassword, s.strStaPassword);
    c.wPort = s.wPort;
    c.wExtra1 = s.wExtra1;
    c.wExtra2 = s.wExtra2;
    c.nProtocol = s.nProtocol;
    return c;
}

// Options are read as name and value pairs. Numbers that atoi cannot read become 0 before
// clamping, so "--cycles x" runs 1 cycle and "--wait 90" waits 60 seconds.
bool Parse(int argc, char** argv, SOAK_OPTIONS& opt) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--cycles") {
            opt.nCycles = std::max(1, std::min(100000, std::atoi(v.c_str())));
        } else if (a == "--seed") {
            opt.nSeed = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--lose") {
            opt.dLose = std::atof(v.c_str());
        } else if (a == "--corrupt") {
            opt.dCorrupt = std::atof(v.c_str());
        } else if (a == "--late") {
            opt.dLate = std::atof(v.c_str());
        } else if (a == "--dir") {
            opt.strDir = v;
        } else if (a == "--latency") {
            opt.nLatencyMs = std::atoi(v.c_str());
        } else if (a == "--wait") {
            opt.nWaitSeconds = std::max(0, std::min(60, std::atoi(v.c_str())));
        } else if (a == "--tvane") {
            opt.strTvane = v;
        } else {
            return false;
        }
    }
    // The loop never looks at a last name without a value, so parity catches it: "--cycles 5
    // --seed" makes argc 4 and is refused, while no options at all makes argc 1 and passes.
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    SOAK_OPTIONS opt;
    if (!Parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: see the comment at the top of bench_soak_stale.cpp\n");
        return 2;
    }
    // A settings store of this run only: the simulator's port is the one the program finds.
    char szDir[] = "/tmp/tvane-soak-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    if (!mkdtemp(szDir)) {
        return 1;
    }
    const std::filesystem::path dir = szDir;
    // Each tvane process inherits this variable and so uses the same store as the simulator in
    // this process.
    setenv("YDSTACK_SETTINGS", (dir / "settings").c_str(), 1);

    sim::SIM_OPTIONS so;
    so.nTestPort = -1;
    // Texts of every field, so that a configuration read from another answer cannot pass.
    so.device.defaults.strApSSID = "Soak AP";
    so.device.defaults.strApPassword = "soak-ap-pass";
    so.device.defaults.strStaSSID = "Soak Station";
    so.device.defaults.strStaPassword = "soak-sta-pass";
    so.device.defaults.abIP = {10, 1, 2, 3};
    // The same seed also drives the port numbers below, so a repeated seed asks for the same ports
    // in the same order.
    so.faults.nSeed = opt.nSeed;
    so.faults.nLatencyMs = opt.nLatencyMs;
    auto setRates = [&](sim::SIM_DIR_FAULTS& d) {
        d.dLoseRate = opt.dLose;
        d.dCorruptRate = opt.dCorrupt;
        d.dLateRate = opt.dLate;
    };
    if (opt.strDir == "in" || opt.strDir == "both") {
        setRates(so.faults.inbound);
    }
    if (opt.strDir == "out" || opt.strDir == "both") {
        setRates(so.faults.outbound);
    }
    sim::CSimulator simulator(so);
    if (simulator.Start() != 0) {
        std::fprintf(stderr, "simulator: %s\n", simulator.GetLastError().c_str());
        return 1;
    }
    const std::string strPort = "--wait " + std::to_string(opt.nWaitSeconds) + " --port COM" +
                                std::to_string(simulator.GetComNumber());
    const std::filesystem::path exportFile = dir / "export.json";

    std::mt19937_64 rng(opt.nSeed);
    // nOk counts every exit code 0, including runs that are then found silent, so the two counts
    // overlap.
    int nSilent = 0, nOk = 0, nRuns = 0;
    std::map<std::string, int> failures;  // "command: exit N: message"
    // Equal command, exit code and message share one key, so repeated failures add up on one line
    // of the final report.
    auto fail = [&](const char* pszWhat, const RUN& r) {
        ++failures[std::string(pszWhat) + ": exit " + std::to_string(r.rc) + ": " + r.err];
    };
    auto silent = [&](const char* pszWhat, const std::string& strWhy) {
        ++nSilent;
        std::printf("SILENT %s: %s\n", pszWhat, strWhy.c_str());
    };

    for (int i = 0; i < opt.nCycles; ++i) {
        // Gives 1000 to 60999, a valid port. A fresh value per cycle makes a write that never
        // reached the device show up, unless the same number happens to be drawn again.
        const int nPort = 1000 + static_cast<int>(rng() % 60000);
        RUN r = Run(opt, dir, strPort + " config set port=" + std::to_string(nPort));
        ++nRuns;
        if (r.rc == 0) {
            ++nOk;
            // The stored configuration is the one to check, since apply has not run yet in this
            // cycle. After a failed set the device may hold either port; the later steps compare
            // with whatever it holds then.
            const int nStored = simulator.Model().GetStoredConfig().wPort;
            if (nStored != nPort) {
                silent("config set", "device holds port " + std::to_string(nStored) + ", asked " +
                                         std::to_string(nPort));
            }
        } else {
            fail("config set", r);
        }

        r = Run(opt, dir, strPort + " apply");
        ++nRuns;
        if (r.rc == 0) {
            ++nOk;
            if (!(simulator.Model().GetAppliedConfig() == simulator.Model().GetStoredConfig())) {
                silent("apply", "applied configuration differs from the stored one");
            }
        } else {
            fail("apply", r);
        }

        std::error_code ec;
        // Without this, an export that reported success but wrote nothing could match the file
        // left by the previous cycle.
        std::filesystem::remove(exportFile, ec);
        r = Run(opt, dir, strPort + " config export '" + exportFile.string() + "'");
        ++nRuns;
        if (r.rc == 0) {
            ++nOk;
            // The expectation is taken from the device after the run, so it holds even if the set
            // or apply before it failed.
            const nlohmann::ordered_json expect =
                tvcli::ConfigToJson(ToDevice(simulator.Model().GetStoredConfig()), true);
            // An empty or malformed file makes parse throw and leaves this null, which then
            // differs from the expected configuration and is reported as "null".
            nlohmann::ordered_json got;
            try {
                got = nlohmann::ordered_json::parse(ReadAll(exportFile));
            } catch (...) {
            }
            if (got != expect) {
                silent("config export", got.dump());
            }
        } else {
            fail("config export", r);
        }
        // Progress goes to stderr, keeping stdout for the findings and the summary.
        if ((i + 1) % 100 == 0) {
            std::fprintf(stderr, "%d cycles, %d silent\n", i + 1, nSilent);
        }
    }
    simulator.Stop();

    std::printf("cycles %d seed %llu lose %.3f corrupt %.3f late %.3f dir %s latency %d wait %d\n",
                opt.nCycles, static_cast<unsigned long long>(opt.nSeed), opt.dLose, opt.dCorrupt,
                opt.dLate, opt.strDir.c_str(), opt.nLatencyMs, opt.nWaitSeconds);
    std::printf("runs %d succeeded %d failed %d silent corruptions %d\n", nRuns, nOk, nRuns - nOk,
                nSilent);
    for (const auto& [strWhat, n] : failures) {
        std::printf("  %5d  %s\n", n, strWhat.c_str());
    }
    std::filesystem::remove_all(dir);
    // Failed runs are expected on a faulty line and do not affect the exit code; one silent
    // corruption is enough to return 1.
    return nSilent == 0 ? 0 : 1;
}
