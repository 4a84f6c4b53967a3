// `tvane --all status` over few and many declared ports: N in-process simulators (unpaced, each
// on its own pseudo-terminal, declared in a private settings store), the tool run as a child
// process, its CPU (user and system, from wait4) per port. The reference is linear growth: the
// CPU per port with many ports should stay within 1.2 times that with few. Rounds alternate the
// two sizes. Run by hand:
//   bench_all_status [--ports FEW,MANY] [--rounds R] [--tvane PATH]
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
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"

#ifndef TVANE_EXE
// The fallback has no slash, and execl doesn't search PATH, so it names a file in the current
// directory.
#define TVANE_EXE "tvane"
#endif

namespace {

namespace fs = std::filesystem;

// Seconds and microseconds as one number: 1 s and 500000 us give 1.5.
double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// bOk stays false until exit status and output have both been checked, so an early return counts
// as a failed run.
struct RUN {
    bool bOk = false;
    double dWall = 0;
    double dCpu = 0;
};

// Starts n simulators, runs the tool once against them and measures it. The simulators live in
// this process, so their CPU time isn't part of the child's figure.
RUN AllStatus(const std::string& strTvane, const fs::path& dir, int n) {
    RUN run;
    std::vector<std::unique_ptr<sim::CSimulator>> apSims;
    for (int i = 0; i < n; ++i) {
        sim::SIM_OPTIONS opt;
        opt.nTestPort = -1;
        // Gives each device a serial number of its own: S0, S1 and so on.
        opt.device.sn = sim::SerialFromText("S" + std::to_string(i));
        apSims.push_back(std::make_unique<sim::CSimulator>(opt));
        if (apSims.back()->Start() != 0) {
            std::fprintf(stderr, "simulator: %s\n", apSims.back()->GetLastError().c_str());
            return run;
        }
    }
    const fs::path out = dir / "out";
    // Taken after all simulators have started, so their start-up is not in the wall time.
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // fork copies only the calling thread, and a lock held by another thread would stay locked in
    // the child. So the child does nothing but system calls up to execl: no allocation, no
    // streams.
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(strTvane.c_str(), strTvane.c_str(), "--all", "status", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and status 127 fails the check below.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    // Reports the usage of this one child, where getrusage with RUSAGE_CHILDREN would add up all
    // earlier rounds.
    wait4(pid, &status, 0, &ru);
    run.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.dCpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    for (auto& p : apSims) {
        p->Stop();
    }
    std::ifstream f(out);
    const std::string strOut((std::istreambuf_iterator<char>(f)), {});
    const std::string strWant = std::to_string(n) + " devices, 0 failed";
    run.bOk =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 && strOut.find(strWant) != std::string::npos;
    if (!run.bOk) {
        std::fprintf(stderr, "tvane --all status over %d ports failed:\n%s\n", n,
                     strOut.substr(strOut.size() > 2000 ? strOut.size() - 2000 : 0).c_str());
    }
    return run;
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> a) {
    std::sort(a.begin(), a.end());
    return a.empty() ? 0 : a[a.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int nFew = 8;
    int nMany = 96;
    int nRounds = 5;
    std::string strTvane = TVANE_EXE;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strFlag = argv[i];
        if (strFlag == "--ports") {
            // A number that can't be read keeps its default: "4" alone gives 4 and 96 ports.
            std::sscanf(argv[i + 1], "%d,%d", &nFew, &nMany);
        } else if (strFlag == "--rounds") {
            // At least one round, so that front() and back() below have an element to return.
            nRounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (strFlag == "--tvane") {
            strTvane = argv[i + 1];
        } else {
            std::fprintf(stderr, "bench_all_status: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const fs::path dir =
        fs::temp_directory_path() / ("bench-all-status-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Set before the first simulator starts; the child inherits it through fork and so reads the
    // same store.
    setenv("YDSTACK_SETTINGS", (dir / "settings.ini").c_str(), 1);
    std::vector<double> aFew, aMany, aRatio, aWallFew, aWallMany;
    for (int r = 0; r < nRounds; ++r) {
        const RUN few = AllStatus(strTvane, dir, nFew);
        const RUN many = AllStatus(strTvane, dir, nMany);
        if (!few.bOk || !many.bOk) {
            fs::remove_all(dir);
            return 1;
        }
        aFew.push_back(few.dCpu / nFew);
        aMany.push_back(many.dCpu / nMany);
        // Both sizes of one round are compared with each other. For example, 80 ms over 8 ports is
        // 10 ms each, 1056 ms over 96 is 11, and the ratio is 1.10.
        aRatio.push_back(aMany.back() / aFew.back());
        aWallFew.push_back(few.dWall);
        aWallMany.push_back(many.dWall);
        std::printf(
            "round %d: %d ports %.1f ms cpu/port (%.2f s), %d ports %.1f ms cpu/port "
            "(%.2f s), ratio %.2f\n",
            r + 1, nFew, 1e3 * aFew.back(), few.dWall, nMany, 1e3 * aMany.back(), many.dWall,
            aRatio.back());
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    // Sorted for the lowest and highest ratio. The ratio printed is the median of the rounds'
    // ratios, not the quotient of the two medians.
    std::vector<double> aSorted = aRatio;
    std::sort(aSorted.begin(), aSorted.end());
    std::printf(
        "tvane --all status, CPU per port (median of %d rounds): %d ports %.2f ms, %d ports "
        "%.2f ms; ratio %.2f (rounds %.2f..%.2f; reference linear 1.00, goal <= 1.2); "
        "wall %.2f s and %.2f s\n",
        nRounds, nFew, 1e3 * Median(aFew), nMany, 1e3 * Median(aMany), Median(aRatio),
        aSorted.front(), aSorted.back(), Median(aWallFew), Median(aWallMany));
    // The goal is only printed: a ratio above 1.2 still ends with 0.
    return 0;
}
