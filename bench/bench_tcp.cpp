// CPU spent by GetByte while it waits for a byte that never comes, side by side with a loop
// that polls without pausing; and the round trip of one byte over loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "device/ydtcpclientphl.h"
#include "platform/tcp.h"

namespace {

// Share of one core used between two points, from process CPU time and wall time.
class CCpuShare {
public:
    CCpuShare() : m_nCpu(std::clock()), m_tWall(std::chrono::steady_clock::now()) {}
    double Percent() const {
        double dCpu = double(std::clock() - m_nCpu) / CLOCKS_PER_SEC;
        double dWall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tWall).count();
        return dWall > 0 ? 100.0 * dCpu / dWall : 0.0;
    }

private:
    std::clock_t m_nCpu;
    std::chrono::steady_clock::time_point m_tWall;
};

struct CLink {
    plat::CTcpListener listener;
    plat::CTcpStream server;
    CYDTCPClientPhL phl;
    bool Open() {
        return listener.Listen() == 0 && phl.Open("127.0.0.1", listener.Port()) == PHL_OK &&
               listener.Accept(&server, 5000) == 0;
    }
};

void BM_GetByteIdleWait(benchmark::State& state) {
    CLink link;
    if (!link.Open()) {
        state.SkipWithError("loopback connection failed");
        return;
    }
    if (state.range(0))
        link.server.Close();  // the peer is gone: nothing can ever arrive
    CCpuShare share;
    for (auto _ : state) {
        unsigned char c;
        benchmark::DoNotOptimize(link.phl.GetByte(&c, 1000));
    }
    state.counters["cpu_pct_of_core"] = share.Percent();
}
BENCHMARK(BM_GetByteIdleWait)
    ->ArgName("peer_closed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same wait done by asking the socket again and again, for comparison.
void BM_SpinPollIdleWait(benchmark::State& state) {
    CLink link;
    if (!link.Open()) {
        state.SkipWithError("loopback connection failed");
        return;
    }
    CCpuShare share;
    for (auto _ : state) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (std::chrono::steady_clock::now() < tEnd)
            benchmark::DoNotOptimize(link.phl.m_pClient->IsDataWaiting());
    }
    state.counters["cpu_pct_of_core"] = share.Percent();
}
BENCHMARK(BM_SpinPollIdleWait)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One byte out, two bytes back in two writes, as a device answering byte by byte: without
// TCP_NODELAY the second write would wait for the delayed acknowledgement of the first.
void BM_ByteRoundTrip(benchmark::State& state) {
    CLink link;
    if (!link.Open()) {
        state.SkipWithError("loopback connection failed");
        return;
    }
    std::thread echo([&] {
        char c;
        while (link.server.Receive(&c, 1, 5000) == 1)
            if (link.server.Send(&c, 1) != 1 || link.server.Send(&c, 1) != 1)
                break;
    });
    for (auto _ : state) {
        unsigned char c = 0x42;
        link.phl.PutByte(c, 0);
        if (link.phl.GetByte(&c, 5000) != PHL_OK || link.phl.GetByte(&c, 5000) != PHL_OK) {
            state.SkipWithError("no echo");
            break;
        }
    }
    link.phl.m_pClient->CloseConnection();
    echo.join();
}
BENCHMARK(BM_ByteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
