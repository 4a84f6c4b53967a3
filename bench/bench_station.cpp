// The production station with many units against one: `tvane station --units N` (firmware,
// configuration, serial number, verification) against N in-process simulators paced like a UART,
// timed from the start of the process to its end. Each round runs every unit count in turn; the
// figures are the wall time as a ratio to one unit, the station's CPU per unit (and the
// simulators', this process's own), and with --strace the station's system calls per unit
// (one extra run per count under strace -f -c, not timed). Run by hand:
//   bench_station [--units N[,N...]] [--baud RATE] [--image BYTES] [--rounds R] [--strace]
//                 [--tvane PATH]
// --units 8 compares 1 and 8 units; --units 1,8,32,64 compares each with the first.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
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
    std::vector<int> anUnits{1, 8};
    int nBaud = 115200;
    int nImage = 16384;
    int nRounds = 3;
    bool bStrace = false;
    std::string strTvane = TVANE_EXE;
};

// The system calls counted per unit, and the names strace may report them under.
const std::vector<std::pair<std::string, std::vector<std::string>>> kCounted = {
    {"newfstatat", {"newfstatat", "stat", "lstat", "statx"}},
    {"getdents64", {"getdents64", "getdents"}},
    {"openat", {"openat", "open"}},
    {"rename", {"rename", "renameat", "renameat2"}},
    {"fsync", {"fsync", "fdatasync"}},
};

struct RUN {
    bool bStarted = false;
    int nExit = -1;
    int nPassed = 0;
    int nFailed = 0;
    double dWall = 0;
    double dCpu = 0;     // the station process
    double dSimCpu = 0;  // this process: the simulators
    std::map<std::string, long> calls;
};

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// "N units, P passed, F failed" at the end of the station's output.
void ReadSummary(const std::string& strOut, RUN& run) {
    const std::size_t n = strOut.rfind(" units, ");
    if (n == std::string::npos) {
        return;
    }
    std::sscanf(strOut.c_str() + n, " units, %d passed, %d failed", &run.nPassed, &run.nFailed);
}

// strace -c's table: "% time seconds usecs/call calls [errors] syscall".
void ReadCounts(const fs::path& p, RUN& run) {
    std::istringstream in(ReadText(p));
    for (std::string strLine; std::getline(in, strLine);) {
        std::istringstream ls(strLine);
        std::vector<std::string> aWords;
        for (std::string w; ls >> w;) {
            aWords.push_back(w);
        }
        if (aWords.size() < 5 || aWords[0].find_first_not_of("0123456789.") != std::string::npos) {
            continue;
        }
        const std::string& strCall = aWords.back();
        for (const auto& counted : kCounted) {
            if (std::find(counted.second.begin(), counted.second.end(), strCall) !=
                counted.second.end()) {
                run.calls[counted.first] += std::atol(aWords[3].c_str());
            }
        }
    }
}

// One station run over n fresh simulators.
RUN StationRun(const BENCH_OPTIONS& o, const fs::path& dir, int n, int nRound, bool bStrace) {
    RUN run;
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
            return run;
        }
    }
    const std::string strTag =
        std::to_string(n) + "-" + std::to_string(nRound) + (bStrace ? "-strace" : "");
    const fs::path db = dir / ("records-" + strTag + ".db");
    const fs::path out = dir / "out";
    const fs::path counts = dir / "strace.txt";
    std::vector<std::string> aArgs;
    if (bStrace) {
        aArgs = {"strace",
                 "-f",
                 "-c",
                 "-o",
                 counts.string(),
                 "-e",
                 "trace=newfstatat,stat,lstat,statx,getdents64,getdents,openat,open,rename,"
                 "renameat,renameat2,fsync,fdatasync"};
    }
    for (const std::string& s :
         {o.strTvane, std::string("--wait"), std::string("20"), std::string("station"),
          (dir / "profile.json").string(), std::string("--records"), "sqlite:" + db.string(),
          std::string("--units"), std::to_string(n)}) {
        aArgs.push_back(s);
    }
    std::vector<char*> argv;
    for (std::string& s : aArgs) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const double dSelf0 = SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    run.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.dSimCpu = SelfCpu() - dSelf0;
    run.dCpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    for (auto& p : apSims) {
        p->Stop();
    }
    run.bStarted = true;
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string strOut = ReadText(out);
    ReadSummary(strOut, run);
    if (run.nExit != 0) {
        std::fprintf(stderr, "station run of %d units ended %d:\n%s\n", n, run.nExit,
                     strOut.substr(strOut.size() > 3000 ? strOut.size() - 3000 : 0).c_str());
    }
    if (bStrace) {
        ReadCounts(counts, run);
    }
    return run;
}

double Median(std::vector<double> a) {
    if (a.empty()) {
        return 0;
    }
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

std::string Range(std::vector<double> a) {
    if (a.empty()) {
        return "-";
    }
    std::sort(a.begin(), a.end());
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.3f..%.3f", a.front(), a.back());
    return sz;
}

std::vector<int> UnitList(const std::string& str) {
    std::vector<int> a;
    std::istringstream in(str);
    for (std::string s; std::getline(in, s, ',');) {
        if (std::atoi(s.c_str()) > 0) {
            a.push_back(std::atoi(s.c_str()));
        }
    }
    // A single count is compared with one unit, as before.
    if (a.size() == 1 && a[0] != 1) {
        a.insert(a.begin(), 1);
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    BENCH_OPTIONS o;
    for (int i = 1; i < argc; ++i) {
        const std::string strFlag = argv[i];
        if (strFlag == "--strace") {
            o.bStrace = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_station: %s needs a value\n", argv[i]);
            return 2;
        }
        const std::string strValue = argv[++i];
        if (strFlag == "--units") {
            o.anUnits = UnitList(strValue);
        } else if (strFlag == "--baud") {
            o.nBaud = std::atoi(strValue.c_str());
        } else if (strFlag == "--image") {
            o.nImage = std::atoi(strValue.c_str());
        } else if (strFlag == "--rounds") {
            o.nRounds = std::atoi(strValue.c_str());
        } else if (strFlag == "--tvane") {
            o.strTvane = strValue;
        } else {
            std::fprintf(stderr, "bench_station: unknown option %s\n", strFlag.c_str());
            return 2;
        }
    }
    if (o.anUnits.empty() || o.nRounds < 1) {
        std::fprintf(stderr, "bench_station: nothing to run\n");
        return 2;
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
    const std::size_t nCounts = o.anUnits.size();
    std::vector<std::vector<double>> aWall(nCounts), aRatio(nCounts), aCpu(nCounts),
        aSimCpu(nCounts);
    std::vector<int> anFailedRuns(nCounts, 0);
    std::vector<int> anFailedUnits(nCounts, 0);
    for (int r = 0; r < o.nRounds; ++r) {
        std::printf("round %d:", r + 1);
        double dOne = 0;
        for (std::size_t k = 0; k < nCounts; ++k) {
            const int n = o.anUnits[k];
            const RUN run = StationRun(o, dir, n, r, false);
            if (!run.bStarted) {
                fs::remove_all(dir);
                return 1;
            }
            if (k == 0) {
                dOne = run.dWall;
            }
            aWall[k].push_back(run.dWall);
            aRatio[k].push_back(run.dWall / dOne);
            aCpu[k].push_back(run.dCpu / n);
            aSimCpu[k].push_back(run.dSimCpu / n);
            anFailedRuns[k] += run.nExit != 0;
            anFailedUnits[k] += run.nExit != 0 && run.nFailed == 0 ? n : run.nFailed;
            std::printf(" %d: %.2f s (%.3f), cpu %.3f s/unit, %d failed;", n, run.dWall,
                        run.dWall / dOne, run.dCpu / n, run.nFailed);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::map<int, RUN> straced;
    if (o.bStrace) {
        for (int n : o.anUnits) {
            straced[n] = StationRun(o, dir, n, o.nRounds, true);
        }
    }
    std::printf(
        "station, %d-byte image at %d bit/s, medians of %d rounds (spread: the range of the "
        "rounds):\n",
        o.nImage, o.nBaud, o.nRounds);
    std::printf("%6s %9s %16s %14s %16s %12s %14s\n", "units", "wall s", "ratio to 1st",
                "cpu s/unit", "cpu spread", "sim cpu/unit", "failed units");
    for (std::size_t k = 0; k < nCounts; ++k) {
        std::printf("%6d %9.2f %7.3f %-12s %10.3f %-16s %9.3f %8d/%d\n", o.anUnits[k],
                    Median(aWall[k]), Median(aRatio[k]), Range(aRatio[k]).c_str(), Median(aCpu[k]),
                    Range(aCpu[k]).c_str(), Median(aSimCpu[k]), anFailedUnits[k],
                    o.anUnits[k] * o.nRounds);
    }
    if (nCounts > 1) {
        const double dBase = Median(aCpu[std::min<std::size_t>(1, nCounts - 1)]);
        std::printf("cpu per unit as a ratio to %d units:",
                    o.anUnits[std::min<std::size_t>(1, nCounts - 1)]);
        for (std::size_t k = 0; k < nCounts; ++k) {
            std::printf(" %d: %.2f", o.anUnits[k], Median(aCpu[k]) / dBase);
        }
        std::printf("\n");
    }
    if (o.bStrace) {
        std::printf("system calls of the station per unit (one run under strace -f -c):\n%6s",
                    "units");
        for (const auto& counted : kCounted) {
            std::printf(" %12s", counted.first.c_str());
        }
        std::printf("\n");
        for (auto& [n, run] : straced) {
            std::printf("%6d", n);
            for (const auto& counted : kCounted) {
                std::printf(" %12.1f", static_cast<double>(run.calls[counted.first]) / n);
            }
            std::printf("%s\n", run.nExit == 0 ? "" : "  (run failed)");
        }
    }
    fs::remove_all(dir);
    return 0;
}
