// Firmware transfer against the in-process simulator:
//  - a 256 KiB image over a pseudo-terminal paced like a UART at 115200 baud 8N1, as a ratio of
//    the wire ceiling (request and answer frames, DLE doubling included, 10 bits per byte) to
//    the measured block transfer (goal >= 0.95); the same with the 16 ms answer latency of a
//    USB serial adapter;
//  - the same image unpaced over a pseudo-terminal and over loopback TCP: bytes per second and
//    CPU per MiB (the engine's thread alone, and the whole process with the simulator);
//  - what one publication costs: with a new nPos only (every block) and with a new text.
// Each paced figure is printed beside its reference, the line ceiling, as a ratio (goal >= 0.98),
// with the engine thread's CPU per MiB (goal <= 200 ms).
// Usage: bench_firmware [image-KiB] [unpaced-rounds] [--no-paced] [--latency MS]...
//        (--latency may be given more than once; without it the paced cases are 1 and 16 ms)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "firmware/prog.h"
#include "platform/text.h"
#include "platform/window.h"
#include "simulator.h"
#include "ydstack/cliser.h"

namespace {

using Clock = std::chrono::steady_clock;
using BYTEVEC = std::vector<unsigned char>;

constexpr int WAIT_MS = 600000;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Bytes a CliSer frame takes on the line: flags, then sequence, type, length, data and sum with
// every 0x10 doubled.
std::size_t FrameBytes(unsigned char nSeq, unsigned char nType, const unsigned char* pData,
                       std::size_t nData) {
    std::size_t n = 4;  // DLE STX, DLE ETX
    unsigned char sum = 0;
    auto add = [&](unsigned char b) {
        n += b == PCS_DLE ? 2 : 1;
        sum = static_cast<unsigned char>(sum + b);
    };
    add(nSeq);
    add(nType);
    add(static_cast<unsigned char>(nData >> 8));
    add(static_cast<unsigned char>(nData & 0xFF));
    for (std::size_t i = 0; i < nData; ++i) {
        add(pData[i]);
    }
    const unsigned char nSum = sum;
    n += nSum == PCS_DLE ? 2 : 1;
    return n;
}

// Line bytes of the block requests and their empty acknowledgements, the first block carrying
// sequence number nFirstSeq.
std::size_t BlockLineBytes(const BYTEVEC& image, unsigned char nFirstSeq) {
    std::size_t n = 0;
    unsigned char nSeq = nFirstSeq;
    for (std::size_t nOff = 0; nOff < image.size(); nOff += CProg::BLOCK_SIZE, ++nSeq) {
        const std::size_t nBlock = std::min<std::size_t>(CProg::BLOCK_SIZE, image.size() - nOff);
        BYTEVEC data{static_cast<unsigned char>(nBlock >> 8),
                     static_cast<unsigned char>(nBlock & 0xFF)};
        data.insert(data.end(), image.begin() + nOff, image.begin() + nOff + nBlock);
        n += FrameBytes(nSeq, CMD_PROG_BLOCK, data.data(), data.size());
        n += FrameBytes(nSeq, PCS_ACK, nullptr, 0);
    }
    return n;
}

struct RUN {
    bool bOk = false;
    double dBlockSec = 0;     // "Block n.0" published .. end of the transfer published
    double dWholeSec = 0;     // thread start .. PS_DONE published
    double dThreadCpuMs = 0;  // the engine's thread, whole run
    double dProcCpuMs = 0;    // the process (simulator included), whole run
    double dIdlePct = 0;      // the engine's thread waiting for the acknowledgement, % of a core
};

class CRunWatch {
public:
    explicit CRunWatch(CProg& prog) : m_prog(prog) {
        m_hWnd = plat::CreateWindowHandle(&CRunWatch::Receive, this);
    }
    ~CRunWatch() { plat::DestroyWindowHandle(m_hWnd); }
    HWND Handle() const { return m_hWnd; }

    bool WaitEnd(int* pnState) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool b = m_cv.wait_for(lock, std::chrono::milliseconds(WAIT_MS),
                                     [&] { return m_nEndState >= 0; });
        *pnState = m_nEndState;
        return b;
    }
    Clock::time_point tFirstBlock{}, tTransferEnd{}, tDone{};

private:
    static void Receive(void* pUser, UINT, WPARAM, LPARAM) {
        auto* pThis = static_cast<CRunWatch*>(pUser);
        const Clock::time_point t = Clock::now();
        const CProg::MODEL m = pThis->m_prog.m_shared.Get();
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        if (m.strBlock == L"Block n.0" && pThis->tFirstBlock == Clock::time_point{}) {
            pThis->tFirstBlock = t;
        }
        if (m.nState == CProg::PS_PROGRAM && m.nPos == 0 && m.nUpper == 0 &&
            pThis->tTransferEnd == Clock::time_point{}) {
            pThis->tTransferEnd = t;
        }
        if (m.nState == CProg::PS_DONE || m.nState == CProg::PS_FAILED ||
            m.nState == CProg::PS_ABORTED) {
            if (pThis->m_nEndState < 0) {
                pThis->tDone = t;
                pThis->m_nEndState = m.nState;
            }
            pThis->m_cv.notify_all();
        }
    }

    CProg& m_prog;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nEndState = -1;
};

RUN RunOnce(const std::filesystem::path& image, sim::SIM_TRANSPORT nTransport, int nBaud,
            int nLatencyMs) {
    RUN run;
    sim::SIM_OPTIONS opt;
    opt.nTransport = nTransport;
    opt.nTestPort = -1;
    opt.faults.nBaud = nBaud;
    opt.faults.nLatencyMs = nLatencyMs;
    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        std::fprintf(stderr, "simulator: %s\n", simulator.GetLastError().c_str());
        return run;
    }
    CTVaneCmd cmd;
    const LINK link = nTransport == sim::SIM_TRANSPORT_TCP
                          ? LINK::Tcp(127, 0, 0, 1, simulator.GetTcpPort())
                          : LINK::Serial(simulator.GetComNumber() - 1);
    if (cmd.Open(link) != CR_OK) {
        std::fprintf(stderr, "cannot open the simulated device\n");
        return run;
    }
    {
        CProg prog;
        CRunWatch watch(prog);
        prog.m_hWndNotify = watch.Handle();
        prog.m_pCmd = &cmd;
        prog.m_strFile = plat::Utf8ToWide(image.string());
        const Clock::time_point t0 = Clock::now();
        const std::clock_t c0 = std::clock();
        if (StartWorkerThread(CProg::ThreadProc, &prog, prog.m_pThread, prog.m_bRunning)) {
            int nState = -1;
            if (watch.WaitEnd(&nState) && nState == CProg::PS_DONE) {
                run.dProcCpuMs = 1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC;
                prog.m_pThread->GetCpuTimeMs(&run.dThreadCpuMs);
                run.dWholeSec = Seconds(watch.tDone - t0);
                run.dBlockSec = Seconds(watch.tTransferEnd - watch.tFirstBlock);
                run.bOk = true;
                // Nobody acknowledges: the thread polls for the event.
                double dIdle0 = 0, dIdle1 = 0;
                const Clock::time_point tIdle = Clock::now();
                prog.m_pThread->GetCpuTimeMs(&dIdle0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                prog.m_pThread->GetCpuTimeMs(&dIdle1);
                run.dIdlePct = 100.0 * (dIdle1 - dIdle0) / (1000.0 * Seconds(Clock::now() - tIdle));
            } else {
                std::fprintf(stderr, "run ended in state %d\n", nState);
            }
        }
        prog.Stop();
    }
    cmd.Close();
    return run;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void PublishCost() {
    CProg prog;
    HWND hWnd = plat::CreateWindowHandle([](void*, UINT, WPARAM, LPARAM) {}, nullptr);
    for (HWND h : {static_cast<HWND>(nullptr), hWnd}) {
        prog.m_hWndNotify = h;
        constexpr int N = 200000;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < N; ++i) {
            prog.m_model.nPos = i;
            prog.Publish();
        }
        const double dNs = 1e9 * Seconds(Clock::now() - t0) / N;
        std::printf("Publish, new nPos only (%s): %.0f ns per call\n",
                    h ? "posting to a window" : "no window", dNs);
    }
    constexpr int NT = 5;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < NT; ++i) {
        prog.Log(L"text %d", i);
        prog.Publish();
    }
    std::printf("Publish, new text: %.1f ms per call\n", 1000.0 * Seconds(Clock::now() - t0) / NT);
    plat::DestroyWindowHandle(hWnd);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t nKiB = 256;
    int nRounds = 3;
    bool bPaced = true;
    std::vector<int> aLatency;
    int nArg = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-paced") == 0) {
            bPaced = false;
        } else if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc) {
            aLatency.push_back(std::max(0, std::atoi(argv[++i])));
        } else if (nArg++ == 0) {
            nKiB = static_cast<std::size_t>(std::max(1, std::atoi(argv[i])));
        } else {
            nRounds = std::max(1, std::atoi(argv[i]));
        }
    }

    // The program's settings store is never touched: ports are declared in a scratch file.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("bench-firmware-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    setenv("YDSTACK_SETTINGS", (dir / "settings").c_str(), 1);

    BYTEVEC image(nKiB * 1024);
    std::mt19937 rng(42);
    for (auto& b : image) {
        b = static_cast<unsigned char>(rng());
    }
    const std::filesystem::path path = dir / "image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    // A fresh command object: CMD_PROG_ENTER carries sequence 1, the first block 2.
    const std::size_t nLine = BlockLineBytes(image, 2);
    const double dMiB = double(image.size()) / (1024.0 * 1024.0);
    const std::size_t nBlocks = (image.size() + CProg::BLOCK_SIZE - 1) / CProg::BLOCK_SIZE;
    std::printf("image %zu KiB: %zu block requests, %zu bytes on the line with their answers\n",
                nKiB, (image.size() + 1023) / 1024, nLine);

    if (bPaced) {
        const int nBaud = 115200;
        const double dCeiling = double(nLine) * 10.0 / nBaud;
        if (aLatency.empty()) {
            aLatency = {1, 16};
        }
        for (int nLatency : aLatency) {
            std::vector<double> ratio, cpu, block;
            for (int i = 0; i < nRounds; ++i) {
                const RUN r = RunOnce(path, sim::SIM_TRANSPORT_PTY, nBaud, nLatency);
                if (!r.bOk) {
                    continue;
                }
                // The device's own answer delay (once per block) is no loss of the engine's.
                const double dWithLatency = dCeiling + nLatency / 1000.0 * double(nBlocks);
                ratio.push_back(dWithLatency / r.dBlockSec);
                cpu.push_back(r.dThreadCpuMs / dMiB);
                block.push_back(r.dBlockSec);
            }
            if (ratio.empty()) {
                std::printf("paced %d baud, latency %d ms: FAILED\n", nBaud, nLatency);
                continue;
            }
            std::printf(
                "paced %d baud 8N1, latency %2d ms (median of %zu): blocks %.3f s; reference, "
                "the line ceiling %.3f s plus the latency per block %.3f s: ratio %.3f "
                "(spread %.3f..%.3f, goal >= 0.98); engine thread CPU %.1f ms per MiB "
                "(goal <= 200)\n",
                nBaud, nLatency, ratio.size(), Median(block), dCeiling,
                nLatency / 1000.0 * double(nBlocks), Median(ratio),
                *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), Median(cpu));
        }
    }

    for (sim::SIM_TRANSPORT t : {sim::SIM_TRANSPORT_PTY, sim::SIM_TRANSPORT_TCP}) {
        std::vector<double> rate, thread, proc, whole, idle;
        for (int i = 0; i < nRounds; ++i) {
            const RUN r = RunOnce(path, t, 0, 0);
            if (!r.bOk) {
                continue;
            }
            rate.push_back(double(image.size()) / r.dBlockSec);
            thread.push_back(r.dThreadCpuMs / dMiB);
            proc.push_back(r.dProcCpuMs / dMiB);
            whole.push_back(r.dWholeSec);
            idle.push_back(r.dIdlePct);
        }
        std::printf(
            "unpaced %s (median of %zu): %.0f KiB/s in the transfer, whole run %.2f s; "
            "CPU per MiB: engine thread %.1f ms, process %.1f ms\n",
            t == sim::SIM_TRANSPORT_TCP ? "loopback TCP" : "pseudo-terminal", rate.size(),
            Median(rate) / 1024.0, Median(whole), Median(thread), Median(proc));
        std::printf("  waiting for the acknowledgement: engine thread %.2f%% of a core\n",
                    Median(idle));
    }

    PublishCost();

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
