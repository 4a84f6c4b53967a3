// Serial-port figures over a pseudo-terminal pair:
//  1. round trip of a 9-byte frame through CRS232PhysicalLayer to an echoing peer thread,
//     median and 99th percentile, beside the peer's own time per frame;
//  2. CPU used by a thread that waits 1 s in Rdch for a byte that never comes.
// A plain timing program: run by hand, never as a test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/portnames.h"
#include "platform/pty.h"
#include "ydstack/rs232.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int nFrames = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (nFrames < 10)
        nFrames = 10;
    // Our own settings store: the bench must not touch the user's.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("ydstack-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    ::setenv("YDSTACK_SETTINGS", (dir / "settings.ini").c_str(), 1);

    plat::CPty pty;
    if (!pty.Open()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    int com = plat::DeclarePort(pty.SlavePath(), "USB", "bench");
    CRS232PhysicalLayer phl;
    if (com == 0 || phl.Open(static_cast<RS232_PORT>(com - 1), RS232_BAUD_115200, RS232_PARITY_NONE,
                             RS232_DATA_8, RS232_STOP_1) != 0) {
        std::fprintf(stderr, "cannot open the port: %s\n", phl.m_RS232.LastError().szText);
        return 1;
    }

    // The peer echoes each frame and notes how long it took from its first byte to its last.
    std::atomic<bool> bStop{false};
    std::vector<double> peerUs;
    peerUs.reserve(static_cast<size_t>(nFrames));
    std::thread peer([&] {
        unsigned char buf[64];
        size_t inFrame = 0;
        Clock::time_point first;
        while (!bStop) {
            if (!pty.WaitReadable(50))
                continue;
            int n = pty.Read(buf, sizeof buf);
            if (n <= 0)
                continue;
            if (inFrame == 0)
                first = Clock::now();
            pty.WriteAll(buf, n, 1000);
            inFrame += static_cast<size_t>(n);
            if (inFrame >= 9) {
                peerUs.push_back(Us(Clock::now() - first));
                inFrame -= 9;
            }
        }
    });

    unsigned char frame[9] = {0x10, 0x02, 0x01, 0x05, 0x00, 0x06, 0x10, 0x03, 0x00};
    std::vector<double> rtt;
    rtt.reserve(static_cast<size_t>(nFrames));
    int nFailed = 0;
    for (int i = 0; i < nFrames + 50; ++i) {
        Clock::time_point t0 = Clock::now();
        bool ok = phl.PutBuffer(frame, 9, 1000) == PHL_OK;
        unsigned char c;
        for (int k = 0; ok && k < 9; ++k)
            ok = phl.GetByte(&c, 1000) == PHL_OK && c == frame[k];
        Clock::time_point t1 = Clock::now();
        if (!ok)
            ++nFailed;
        if (i >= 50 && ok)
            rtt.push_back(Us(t1 - t0));  // the first frames warm up
    }
    bStop = true;
    peer.join();
    if (rtt.empty() || peerUs.size() < 50) {
        std::fprintf(stderr, "no round trips measured (%d failed)\n", nFailed);
        return 1;
    }
    peerUs.erase(peerUs.begin(), peerUs.begin() + 50);
    double m = Percentile(rtt, 0.5), p99 = Percentile(rtt, 0.99);
    double pm = Percentile(peerUs, 0.5), pp99 = Percentile(peerUs, 0.99);
    std::printf("9-byte frame round trip over a pty, %zu frames (%d failed)\n", rtt.size(),
                nFailed);
    std::printf("  stack round trip   median %8.1f us   p99 %8.1f us\n", m, p99);
    std::printf("  peer's own time    median %8.1f us   p99 %8.1f us\n", pm, pp99);
    std::printf("  above the peer     median %8.1f us   (goal: under 300 us)\n", m - pm);

    // CPU of one thread waiting 1 s for a byte that never comes; nothing else runs meanwhile.
    std::clock_t c0 = std::clock();
    Clock::time_point w0 = Clock::now();
    std::thread waiter([&] {
        unsigned char c;
        phl.GetByte(&c, 1000);
    });
    waiter.join();
    double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    std::printf(
        "idle wait in Rdch: %.3f s wall, %.4f s CPU = %.2f%% of one core (goal: under 1%%)\n", wall,
        cpu, 100.0 * cpu / wall);

    phl.Close();
    plat::UndeclarePort(com);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
