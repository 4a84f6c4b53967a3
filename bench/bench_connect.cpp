// Connection manager timings against the in-process simulator:
//  - from a device's port appearing to the connected model being published (goal median < 1.0 s)
//  - from the port disappearing to CS_WAIT (goal median < 2.5 s)
//  - CPU of the connection thread while connected and idle, and while searching with no port
//    (goal < 1% of one core each).
// Each figure is printed beside its goal as a ratio. Usage: bench_connect [rounds] [cpu-seconds]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "platform/window.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns the connection's notifications into a time-stamped history of states. Receive appends to
// m_events and WaitState searches it, both under m_mutex. Events are kept for the whole run, so a
// state that arrives before the wait begins is still found, and tAfter shuts out those of earlier
// rounds.
class CStateWatcher {
public:
    explicit CStateWatcher(CConnect& connect) : m_connect(connect) {
        m_hWnd = plat::CreateWindowHandle(&CStateWatcher::Receive, this);
    }
    ~CStateWatcher() { plat::DestroyWindowHandle(m_hWnd); }
    HWND Handle() const { return m_hWnd; }

    // Time at which state nState was first published after tAfter; false at the time-out.
    bool WaitState(int nState, Clock::time_point tAfter, Clock::time_point* pAt, int nTimeOutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate runs with m_mutex held, once before the first sleep, after each wake-up
        // and a last time at the time-out, so a late event still counts.
        return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOutMs), [&] {
            for (const auto& e : m_events) {
                if (e.second == nState && e.first >= tAfter) {
                    *pAt = e.first;
                    return true;
                }
            }
            return false;
        });
    }

private:
    static void Receive(void* pUser, UINT nMsg, WPARAM, LPARAM) {
        auto* pThis = static_cast<CStateWatcher*>(pUser);
        if (nMsg != WM_CONNECT_NOTIFY) {
            return;
        }
        // The message is used without its parameters, so the state is read from the model, before
        // m_mutex is taken: the lock is not held during the call into CConnect.
        const int nState = pThis->m_connect.GetModel().nState;
        {
            std::lock_guard<std::mutex> lock(pThis->m_mutex);
            pThis->m_events.emplace_back(Clock::now(), nState);
        }
        // Notified after the lock is released, so that the woken waiter does not run straight into
        // it.
        pThis->m_cv.notify_all();
    }

    CConnect& m_connect;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<Clock::time_point, int>> m_events;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value because it sorts it. The rank is rounded to the nearest index: with 10
// values p = 0.5 gives 0.5 * 9 + 0.5 = 5, the sixth smallest, and p = 0.9 gives 8.6, cut to 8, the
// ninth. The empty case returns first, since size() - 1 would wrap around.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void Report(const char* pszWhat, const std::vector<double>& v, double dGoalMs) {
    // A median/goal below 1 means that the goal is met.
    const double dMedian = Percentile(v, 0.5);
    std::printf(
        "%-34s n=%zu median %7.1f ms  p90 %7.1f ms  max %7.1f ms  goal %6.0f ms  "
        "median/goal %.2f\n",
        pszWhat, v.size(), dMedian, Percentile(v, 0.9), Percentile(v, 1.0), dGoalMs,
        dMedian / dGoalMs);
}

// CPU share of one core used by the connection thread over nSeconds.
double ThreadCpuPercent(CConnect& connect, int nSeconds) {
    double dCpu0 = 0, dCpu1 = 0;
    const Clock::time_point t0 = Clock::now();
    if (!connect.m_pThread->GetCpuTimeMs(&dCpu0)) {
        // A negative result means that the thread's CPU time could not be read; main prints it as
        // it is.
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    if (!connect.m_pThread->GetCpuTimeMs(&dCpu1)) {
        return -1;
    }
    // Divided by the time that really passed, since the sleep may overrun: 50 ms of CPU in 5000 ms
    // is 1 %.
    return 100.0 * (dCpu1 - dCpu0) / Ms(Clock::now() - t0);
}

sim::SIM_OPTIONS Options() {
    sim::SIM_OPTIONS opt;
    opt.nTestPort = -1;
    return opt;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which max raises to 1.
    const int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int nCpuSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // A settings store of our own: no other program's declared ports.
    std::random_device rd;
    // The random number in the name keeps runs going on at the same time out of each other's file.
    const std::filesystem::path settings = std::filesystem::temp_directory_path() /
                                           ("tvane-bench-connect-" + std::to_string(rd()) + ".ini");
    ::setenv("YDSTACK_SETTINGS", settings.c_str(), 1);

    auto pConnect = std::make_unique<CConnect>();
    CStateWatcher watcher(*pConnect);
    // Set before the thread starts, so that its first notifications already reach the watcher.
    pConnect->m_hWndNotify = watcher.Handle();
    if (!StartWorkerThread(&CConnect::ThreadProc, pConnect.get(), pConnect->m_pThread,
                           pConnect->m_bRunning)) {
        std::fprintf(stderr, "cannot start the connection thread\n");
        return 1;
    }

    std::printf("connection thread searching, no port: measuring %d s\n", nCpuSeconds);
    // Leaves the thread's start-up out of the measured span.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double dSearchCpu = ThreadCpuPercent(*pConnect, nCpuSeconds);

    std::vector<double> appear, disappear;
    double dIdleCpu = -1;
    // The fixed seed repeats the same sequence of delays in every run, which keeps runs
    // comparable.
    std::mt19937 rng(12345);
    for (int i = 0; i < nRounds; ++i) {
        // Arrive at a random moment of the search cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        sim::CSimulator device(Options());
        // Taken before Start, so the simulator's own start-up time is part of the figure.
        const Clock::time_point tStart = Clock::now();
        if (device.Start() != 0) {
            std::fprintf(stderr, "simulator: %s\n", device.GetLastError().c_str());
            return 1;
        }
        Clock::time_point tAt;
        if (!watcher.WaitState(CConnect::CS_CONNECTED, tStart, &tAt, 30000)) {
            std::fprintf(stderr, "round %d: not connected within 30 s\n", i);
            return 1;
        }
        appear.push_back(Ms(tAt - tStart));
        // The idle load is measured once, in the first round, while the device is connected; that
        // measurement also takes the place of the random delay.
        if (i == 0) {
            std::printf("connected and idle: measuring %d s\n", nCpuSeconds);
            dIdleCpu = ThreadCpuPercent(*pConnect, nCpuSeconds);
        } else {
            // Leave at a random moment of the watch cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
        }
        // Taken before Stop, so the time Stop needs is counted, and a CS_WAIT recorded from here
        // on is accepted even if it arrives before Stop returns.
        const Clock::time_point tGone = Clock::now();
        device.Stop();
        if (!watcher.WaitState(CConnect::CS_WAIT, tGone, &tAt, 30000)) {
            std::fprintf(stderr, "round %d: no CS_WAIT within 30 s\n", i);
            return 1;
        }
        disappear.push_back(Ms(tAt - tGone));
    }
    pConnect->Stop();

    std::printf("\n");
    Report("port appears -> CS_CONNECTED", appear, 1000);
    Report("port disappears -> CS_WAIT", disappear, 2500);
    std::printf("%-34s %.3f %% of one core  goal 1 %%  ratio %.2f\n", "CPU connected, idle",
                dIdleCpu, dIdleCpu / 1.0);
    std::printf("%-34s %.3f %% of one core  goal 1 %%  ratio %.2f\n", "CPU searching, no port",
                dSearchCpu, dSearchCpu / 1.0);
    // The connection object goes before its settings file and the lock file beside it. The
    // error_code overloads keep a failed removal from throwing.
    pConnect.reset();
    std::error_code ec;
    std::filesystem::remove(settings, ec);
    std::filesystem::remove(settings.string() + ".lock", ec);
    return 0;
}
