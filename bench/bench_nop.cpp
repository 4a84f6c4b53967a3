// CMD_NOP round trips from the program's command object to the simulator: over a
// pseudo-terminal and over loopback TCP, unpaced and paced like a UART at 115200 bit/s.
// Reports the median and 99th percentile of a round trip, CPU per request (both ends: the
// simulator runs in this process), and for the paced line the ratio of the median to the line
// time of the 18 bytes a NOP exchange puts on the wire (goals: median < 2 ms, p99 < 5 ms;
// paced ratio <= 2.0).
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "device/tvanecmd.h"
#include "simulator.h"

namespace {

constexpr int NOP_WIRE_BYTES = 18;  // request and answer frames, 9 bytes each

void RoundTrips(benchmark::State& state, sim::SIM_TRANSPORT nTransport, int nBaud) {
    // The declared port goes to a private settings store, never the user's.
    std::string strStore = (std::filesystem::temp_directory_path() /
                            ("tvane-bench-nop-" + std::to_string(std::time(nullptr)) + ".settings"))
                               .string();
    setenv("YDSTACK_SETTINGS", strStore.c_str(), 1);

    sim::SIM_OPTIONS opt;
    opt.nTransport = nTransport;
    opt.nTestPort = -1;
    opt.faults.nBaud = nBaud;
    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        state.SkipWithError(simulator.GetLastError().c_str());
        std::filesystem::remove(strStore);
        return;
    }
    CTVaneCmd cmd;
    LINK link = nTransport == sim::SIM_TRANSPORT_TCP
                    ? LINK::Tcp(127, 0, 0, 1, simulator.GetTcpPort())
                    : LINK::Serial(simulator.GetComNumber() - 1);
    if (cmd.Open(link) != CR_OK) {
        state.SkipWithError("cannot open the simulator's port");
        simulator.Stop();
        std::filesystem::remove(strStore);
        return;
    }
    // Warm up: the first request pays for the open's settling.
    for (int i = 0; i < 20; ++i) {
        cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr);
    }

    std::vector<double> aMs;
    int nFailed = 0;
    std::clock_t cpu0 = std::clock();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int r = cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        aMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        nFailed += r != CR_OK;
    }
    double dCpuMs = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    cmd.Close();
    simulator.Stop();
    std::filesystem::remove(strStore);

    std::sort(aMs.begin(), aMs.end());
    auto pct = [&](double p) {
        return aMs[std::min(aMs.size() - 1, static_cast<std::size_t>(p * aMs.size()))];
    };
    state.counters["median_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["cpu_ms_per_req"] = dCpuMs / static_cast<double>(aMs.size());
    state.counters["failed"] = nFailed;
    if (nBaud > 0) {
        double dLineMs = 1000.0 * NOP_WIRE_BYTES * 10 / nBaud;
        state.counters["line_ms"] = dLineMs;
        state.counters["median_to_line"] = pct(0.5) / dLineMs;
    }
}

}  // namespace

BENCHMARK_CAPTURE(RoundTrips, pty_unpaced, sim::SIM_TRANSPORT_PTY, 0)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrips, tcp_unpaced, sim::SIM_TRANSPORT_TCP, 0)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrips, pty_115200, sim::SIM_TRANSPORT_PTY, 115200)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrips, tcp_115200, sim::SIM_TRANSPORT_TCP, 115200)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
#else
#include <cstdio>
int main() {
    std::puts("bench_nop: Google Benchmark is not installed");
    return 0;
}
#endif
