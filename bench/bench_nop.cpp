// CMD_NOP round trips from the program's command object to the in-process simulator, over a
// pseudo-terminal and over loopback TCP, unpaced and paced like a UART at 115200 bit/s.
// Each round measures, side by side, the references of the unpaced pseudo-terminal figure:
//  - the floor: a raw echo of 8 bytes over a pseudo-terminal (one write, one poll, one read
//    on each side);
//  - a short Python client of the same frame format against the same simulator
//    (bench/nop_reference.py: one write, one poll, one read per answer).
// Prints per case the median, 99th percentile and maximum round trip, the exchanges over 40 ms
// (a stall that TCP_NODELAY exists to prevent), CPU per request of both ends, and the ratios to
// the references (goals: p50 <= Python's and <= 3x the floor; CPU <= Python's).
//
// Usage: bench_nop [--rounds N] [--count N] [--no-python] [--no-paced]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/tvanecmd.h"
#include "platform/pty.h"
#include "platform/serial.h"
#include "simulator.h"

#ifndef TVANE_BENCH_DIR
#define TVANE_BENCH_DIR "bench"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NOP_WIRE_BYTES = 18;  // request and answer frames, 9 bytes each
constexpr double STALL_MS = 40.0;

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double CpuMs() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct FIGURES {
    bool bOk = false;
    double dP50 = 0, dP99 = 0, dMax = 0;  // microseconds
    int nStalls = 0;                      // exchanges over STALL_MS
    double dCpuUs = 0;                    // both ends, per request
    int nFailed = 0;
};

FIGURES Summarise(std::vector<double> aUs, double dCpuMs) {
    FIGURES f;
    if (aUs.empty()) {
        return f;
    }
    std::sort(aUs.begin(), aUs.end());
    f.bOk = true;
    f.dP50 = aUs[aUs.size() / 2];
    f.dP99 = aUs[std::min(aUs.size() - 1, aUs.size() * 99 / 100)];
    f.dMax = aUs.back();
    f.nStalls = static_cast<int>(
        std::count_if(aUs.begin(), aUs.end(), [](double d) { return d > STALL_MS * 1000.0; }));
    f.dCpuUs = 1000.0 * dCpuMs / static_cast<double>(aUs.size());
    return f;
}

// The floor: 8 bytes echoed over a pseudo-terminal by a thread that polls the master.
FIGURES RawEcho(int nCount) {
    plat::CPty pty;
    if (!pty.Open()) {
        return {};
    }
    plat::HSERIAL h = plat::SerialOpen(pty.SlavePath().c_str());
    if (!h) {
        return {};
    }
    std::atomic<bool> bStop{false};
    std::thread echo([&] {
        unsigned char ab[64];
        while (!bStop) {
            if (!pty.WaitReadable(100)) {
                continue;
            }
            const int n = pty.Read(ab, sizeof ab);
            if (n > 0) {
                pty.WriteAll(ab, n, 1000);
            }
        }
    });
    std::vector<double> aUs;
    const unsigned char abOut[8] = {0x10, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10};
    const double c0 = CpuMs();
    for (int i = 0; i < nCount + 20; ++i) {
        const Clock::time_point t0 = Clock::now();
        int n = 0;
        plat::SerialWrite(h, abOut, sizeof abOut, &n);
        int nGot = 0;
        while (nGot < 8 && plat::SerialWaitInput(h, 1000) == 1) {
            unsigned char ab[16];
            plat::SerialRead(h, ab, sizeof ab, &n);
            nGot += n;
        }
        if (i >= 20) {
            aUs.push_back(Us(Clock::now() - t0));
        }
    }
    const double dCpu = CpuMs() - c0;
    bStop = true;
    echo.join();
    plat::SerialClose(h);
    return Summarise(aUs, dCpu * static_cast<double>(nCount) / (nCount + 20));
}

// The Python client against a simulator of its own, started in this process (its CPU counts).
FIGURES PythonClient(int nCount) {
    sim::SIM_OPTIONS opt;
    opt.nTransport = sim::SIM_TRANSPORT_PTY;
    opt.nTestPort = -1;
    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        return {};
    }
    const std::string strOut =
        (std::filesystem::temp_directory_path() /
         ("bench-nop-python-" + std::to_string(Clock::now().time_since_epoch().count())))
            .string();
    const std::string strCmd = "python3 '" TVANE_BENCH_DIR "/nop_reference.py' '" +
                               simulator.GetDevicePath() + "' " + std::to_string(nCount) + " > '" +
                               strOut + "'";
    const double c0 = CpuMs();
    const int rc = std::system(strCmd.c_str());
    const double dSimCpu = CpuMs() - c0;
    simulator.Stop();
    std::ifstream in(strOut);
    std::string strLine;
    std::getline(in, strLine);
    std::filesystem::remove(strOut);
    FIGURES f;
    double dP50 = 0, dCpu = 0;
    int n = 0;
    if (rc != 0 ||
        std::sscanf(strLine.c_str(), "p50_us=%lf cpu_us=%lf count=%d", &dP50, &dCpu, &n) != 3) {
        return f;
    }
    f.bOk = true;
    f.dP50 = dP50;
    // The simulator's share: its CPU over the whole run (start-up of the interpreter included,
    // so this errs on the generous side for Python) divided by the requests.
    f.dCpuUs = dCpu + 1000.0 * dSimCpu / static_cast<double>(n + 20);
    return f;
}

FIGURES Project(sim::SIM_TRANSPORT nTransport, int nBaud, int nCount) {
    sim::SIM_OPTIONS opt;
    opt.nTransport = nTransport;
    opt.nTestPort = -1;
    opt.faults.nBaud = nBaud;
    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        std::fprintf(stderr, "simulator: %s\n", simulator.GetLastError().c_str());
        return {};
    }
    CTVaneCmd cmd;
    LINK link = nTransport == sim::SIM_TRANSPORT_TCP
                    ? LINK::Tcp(127, 0, 0, 1, simulator.GetTcpPort())
                    : LINK::Serial(simulator.GetComNumber() - 1);
    if (cmd.Open(link) != CR_OK) {
        std::fprintf(stderr, "cannot open the simulator's port\n");
        simulator.Stop();
        return {};
    }
    // Warm up: the first request pays for the open's settling.
    for (int i = 0; i < 20; ++i) {
        cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr);
    }
    std::vector<double> aUs;
    int nFailed = 0;
    const double c0 = CpuMs();
    for (int i = 0; i < nCount; ++i) {
        const Clock::time_point t0 = Clock::now();
        const int r = cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr);
        aUs.push_back(Us(Clock::now() - t0));
        nFailed += r != CR_OK;
    }
    const double dCpu = CpuMs() - c0;
    cmd.Close();
    simulator.Stop();
    FIGURES f = Summarise(aUs, dCpu);
    f.nFailed = nFailed;
    return f;
}

struct SERIES {
    std::vector<double> p50, p99, max, cpu;
    int nStalls = 0, nFailed = 0, nRounds = 0;
    void Add(const FIGURES& f) {
        if (!f.bOk) {
            return;
        }
        ++nRounds;
        p50.push_back(f.dP50);
        p99.push_back(f.dP99);
        max.push_back(f.dMax);
        cpu.push_back(f.dCpuUs);
        nStalls += f.nStalls;
        nFailed += f.nFailed;
    }
    std::string Spread(const std::vector<double>& v) const {
        if (v.empty()) {
            return "-";
        }
        char sz[64];
        std::snprintf(sz, sizeof sz, "%.1f..%.1f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return sz;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int nRounds = 5;
    int nCount = 2000;
    bool bPython = true;
    bool bPaced = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            nRounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            nCount = std::max(10, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-python") == 0) {
            bPython = false;
        } else if (std::strcmp(argv[i], "--no-paced") == 0) {
            bPaced = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_nop [--rounds N] [--count N] [--no-python] [--no-paced]\n");
            return 2;
        }
    }
    // The declared ports go to a private settings store, never the user's.
    const std::string strStore =
        (std::filesystem::temp_directory_path() /
         ("tvane-bench-nop-" + std::to_string(Clock::now().time_since_epoch().count()) +
          ".settings"))
            .string();
    setenv("YDSTACK_SETTINGS", strStore.c_str(), 1);

    struct CASE {
        const char* pszName;
        sim::SIM_TRANSPORT nTransport;
        int nBaud;
        SERIES s;
    };
    std::vector<CASE> cases = {{"pty unpaced", sim::SIM_TRANSPORT_PTY, 0, {}},
                               {"tcp unpaced", sim::SIM_TRANSPORT_TCP, 0, {}}};
    if (bPaced) {
        cases.push_back({"pty 115200", sim::SIM_TRANSPORT_PTY, 115200, {}});
        cases.push_back({"tcp 115200", sim::SIM_TRANSPORT_TCP, 115200, {}});
    }
    SERIES floor, python;
    // Rounds interleave the references with the figures, so load changes hit all alike.
    for (int r = 0; r < nRounds; ++r) {
        floor.Add(RawEcho(nCount));
        if (bPython) {
            python.Add(PythonClient(nCount));
        }
        for (CASE& c : cases) {
            c.s.Add(Project(c.nTransport, c.nBaud, c.nBaud > 0 ? nCount / 4 : nCount));
        }
    }
    std::filesystem::remove(strStore);

    std::printf(
        "NOP round trips, %d rounds of %d requests (medians of the rounds, spread "
        "min..max of the round medians)\n",
        nRounds, nCount);
    const double dFloor = Median(floor.p50);
    const double dPython = Median(python.p50);
    const double dPythonCpu = Median(python.cpu);
    std::printf("  reference raw pty echo of 8 bytes: p50 %.1f us (%s)\n", dFloor,
                floor.Spread(floor.p50).c_str());
    if (python.nRounds > 0) {
        std::printf(
            "  reference Python client:           p50 %.1f us (%s), CPU %.1f us per "
            "request (both ends)\n",
            dPython, python.Spread(python.p50).c_str(), dPythonCpu);
    }
    for (const CASE& c : cases) {
        const SERIES& s = c.s;
        if (s.nRounds == 0) {
            std::printf("  %-12s FAILED\n", c.pszName);
            continue;
        }
        const double dP50 = Median(s.p50);
        std::printf(
            "  %-12s p50 %.1f us (%s), p99 %.1f us, max %.1f us, over %.0f ms: %d, "
            "failed %d, CPU %.1f us per request (both ends)\n",
            c.pszName, dP50, s.Spread(s.p50).c_str(), Median(s.p99),
            *std::max_element(s.max.begin(), s.max.end()), STALL_MS, s.nStalls, s.nFailed,
            Median(s.cpu));
        if (c.nBaud == 0 && c.nTransport == sim::SIM_TRANSPORT_PTY) {
            std::printf("               ratio to the floor %.2f (goal <= 3)", dP50 / dFloor);
            if (python.nRounds > 0) {
                std::printf(", to Python %.2f (goal <= 1), CPU to Python's %.2f (goal <= 1)",
                            dP50 / dPython, Median(s.cpu) / dPythonCpu);
            }
            std::printf("\n");
        }
        if (c.nBaud > 0) {
            const double dLineUs = 1e6 * NOP_WIRE_BYTES * 10 / c.nBaud;
            std::printf("               line time of the %d bytes %.0f us, ratio %.2f\n",
                        NOP_WIRE_BYTES, dLineUs, dP50 / dLineUs);
        }
    }
    return 0;
}
