// The production station with many units against one: `tvane station --units N` (firmware,
// configuration, serial number, verification) against N in-process simulators paced like a UART,
// timed from the start of the process to its end, one unit beside eight, as a ratio. Run by hand:
//   bench_station [--units N] [--baud RATE] [--image BYTES] [--rounds R] [--tvane PATH]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "configtext.h"
#include "device/deviceconfig.h"
#include "simulator.h"

#ifndef TVANE_EXE
#define TVANE_EXE "tvane"
#endif

namespace {

namespace fs = std::filesystem;

struct BENCH_OPTIONS {
    int nUnits = 8;
    int nBaud = 115200;
    int nImage = 16384;
    int nRounds = 3;
    std::string strTvane = TVANE_EXE;
};

// Seconds for one station run over n fresh simulators; negative when it failed.
double StationRun(const BENCH_OPTIONS& o, const fs::path& dir, int n, int nRound) {
    std::vector<std::unique_ptr<sim::CSimulator>> apSims;
    for (int i = 0; i < n; ++i) {
        sim::SIM_OPTIONS opt;
        opt.nTestPort = 0;
        opt.nResetDownMs = 300;
        opt.faults.nBaud = o.nBaud;
        opt.device.nFlashedMajor = 1;
        opt.device.nFlashedMinor = 3;
        opt.device.sn = sim::SerialFromText("B" + std::to_string(nRound) + "U" + std::to_string(i));
        apSims.push_back(std::make_unique<sim::CSimulator>(opt));
        if (apSims.back()->Start() != 0) {
            std::fprintf(stderr, "simulator: %s\n", apSims.back()->GetLastError().c_str());
            return -1;
        }
    }
    const fs::path db =
        dir / ("records-" + std::to_string(n) + "-" + std::to_string(nRound) + ".db");
    const std::string cmd = "'" + o.strTvane + "' --wait 20 station '" +
                            (dir / "profile.json").string() + "' --records 'sqlite:" + db.string() +
                            "' --units " + std::to_string(n) + " > '" + (dir / "out").string() +
                            "' 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& p : apSims) {
        p->Stop();
    }
    if (rc != 0) {
        std::ifstream f(dir / "out");
        std::fprintf(stderr, "station run failed (%d):\n%s\n", rc,
                     std::string(std::istreambuf_iterator<char>(f), {}).c_str());
        return -1;
    }
    return d;
}

double Median(std::vector<double> a) {
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    BENCH_OPTIONS o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strFlag = argv[i];
        if (strFlag == "--units") {
            o.nUnits = std::atoi(argv[i + 1]);
        } else if (strFlag == "--baud") {
            o.nBaud = std::atoi(argv[i + 1]);
        } else if (strFlag == "--image") {
            o.nImage = std::atoi(argv[i + 1]);
        } else if (strFlag == "--rounds") {
            o.nRounds = std::atoi(argv[i + 1]);
        } else if (strFlag == "--tvane") {
            o.strTvane = argv[i + 1];
        } else {
            std::fprintf(stderr, "bench_station: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-station-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("YDSTACK_SETTINGS", (dir / "settings.ini").c_str(), 1);
    {
        std::ofstream f(dir / "fw.bin", std::ios::binary);
        for (int i = 0; i < o.nImage; ++i) {
            f.put(static_cast<char>(i * 13 + 1));
        }
        DEVICE_CONFIG cfg = InitialDeviceConfig();
        cfg.wServerPort = 4321;
        std::ofstream p(dir / "profile.json");
        p << "{\"station\": \"bench\", \"firmware\": {\"image\": \"fw.bin\", \"version\": \"1.3\"},"
             " \"config\": "
          << tvcli::ConfigToJson(cfg, true).dump()
          << ", \"sn\": {\"prefix\": \"B\", \"first\": 1, \"last\": 99999}}\n";
    }
    std::vector<double> aOne;
    std::vector<double> aMany;
    for (int r = 0; r < o.nRounds; ++r) {
        const double d1 = StationRun(o, dir, 1, r);
        const double dN = StationRun(o, dir, o.nUnits, r);
        if (d1 < 0 || dN < 0) {
            fs::remove_all(dir);
            return 1;
        }
        aOne.push_back(d1);
        aMany.push_back(dN);
        std::printf("round %d: 1 unit %.2f s, %d units %.2f s, ratio %.3f\n", r + 1, d1, o.nUnits,
                    dN, dN / d1);
    }
    std::printf(
        "station, %d-byte image at %d bit/s: 1 unit %.2f s, %d units %.2f s (medians of %d); "
        "ratio %.3f\n",
        o.nImage, o.nBaud, Median(aOne), o.nUnits, Median(aMany), o.nRounds,
        Median(aMany) / Median(aOne));
    fs::remove_all(dir);
    return 0;
}
