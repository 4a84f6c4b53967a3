// What one search pass of the connection manager costs in the registry and port views, with 8
// and with 32 declared ports (none present, so no port is opened and no pause counts): the
// port list (CEnumCom::Enumerate) and the presence test of every USB port, as CConnect::Search
// runs them; beside it, one port listing (what `tvane ports` does). The reference is linear
// growth: 32 ports should cost at most 4 times what 8 cost.
// Usage: bench_search [rounds] [passes-per-round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect.h"
#include "connect/enumcom.h"
#include "platform/portnames.h"

namespace {

double CpuUs() {
    return 1e6 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void WriteStore(const std::filesystem::path& path, int nPorts) {
    std::ofstream f(path);
    f << "[Software]\n\n";
    for (int i = 1; i <= nPorts; ++i) {
        f << "[Software\\Brenvault\\YDStack\\Ports\\COM" << i << "]\n"
          << "\"Path\"=\"/dev/tvane-bench-absent-" << i << "\"\n"
          << "\"Bus\"=\"USB\"\n"
          << "\"FriendlyName\"=\"Bench port " << i << "\"\n\n";
    }
}

struct COST {
    double dPassUs = 0;
    double dListUs = 0;
};

COST Measure(int nPasses) {
    COST c;
    CEnumCom enumCom;
    double t0 = CpuUs();
    for (int i = 0; i < nPasses; ++i) {
        enumCom.Enumerate();
        for (int k = 0; k < enumCom.m_ports.GetSize(); ++k) {
            const CEnumCom::PORT& port = enumCom.m_ports[k];
            if (port.strEnumerator == L"USB") {
                IsSerialPortPresent(port.strPort);
            }
        }
    }
    c.dPassUs = (CpuUs() - t0) / nPasses;
    t0 = CpuUs();
    for (int i = 0; i < nPasses; ++i) {
        plat::ListPorts();
    }
    c.dListUs = (CpuUs() - t0) / nPasses;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int nPasses = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("bench-search-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    std::vector<double> pass8, pass32, list8, list32;
    // A store of its own per size, settled before it is read, as a user's is.
    for (int n : {8, 32}) {
        WriteStore(dir / ("settings-" + std::to_string(n)), n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int r = 0; r < nRounds; ++r) {
        for (int n : {8, 32}) {
            const std::filesystem::path store = dir / ("settings-" + std::to_string(n));
            setenv("YDSTACK_SETTINGS", store.c_str(), 1);
            Measure(1);  // the first pass after a change reads everything
            const COST c = Measure(nPasses);
            (n == 8 ? pass8 : pass32).push_back(c.dPassUs);
            (n == 8 ? list8 : list32).push_back(c.dListUs);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    auto spread = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> q;
        for (std::size_t i = 0; i < a.size(); ++i) {
            q.push_back(b[i] / a[i]);
        }
        std::sort(q.begin(), q.end());
        char sz[64];
        std::snprintf(sz, sizeof sz, "%.2f..%.2f", q.front(), q.back());
        return std::string(sz);
    };
    std::printf("search pass, CPU (median of %d rounds of %d passes):\n", nRounds, nPasses);
    std::printf(
        "  connection manager pass: 8 ports %.0f us, 32 ports %.0f us, ratio %.2f "
        "(spread %s; reference linear 4.00, goal <= 4)\n",
        Median(pass8), Median(pass32), Median(pass32) / Median(pass8),
        spread(pass8, pass32).c_str());
    std::printf(
        "  port listing (tvane ports): 8 ports %.0f us, 32 ports %.0f us, ratio %.2f "
        "(spread %s; reference linear 4.00, goal <= 4)\n",
        Median(list8), Median(list32), Median(list32) / Median(list8),
        spread(list8, list32).c_str());
    return 0;
}
