// What one search pass of the connection manager costs in the registry and port views, with few
// and with many declared ports: the port list (CEnumCom::Enumerate) and the presence test of
// every USB port, as CConnect::Search runs them; beside it, one port listing (what `tvane ports`
// does). Two kinds of ports: paths that are not there (nothing is opened), and pseudo-terminals
// this process holds (present, as simulators' are; opening them is left out, so that no pause
// counts). The reference is linear growth: the cost per port with many ports at most 1.2 times
// that with few (and, as before, 32 ports at most 4 times 8).
// Usage: bench_search [rounds] [passes-per-round] [few] [many]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect.h"
#include "connect/devicesearch.h"
#include "connect/enumcom.h"
#include "platform/portnames.h"
#include "platform/pty.h"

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
    const int nFew = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    const int nMany = argc > 4 ? std::min(99, std::max(nFew, std::atoi(argv[4]))) : 96;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("bench-search-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    // A store of its own per size and kind, settled before it is read, as a user's is.
    for (int n : {nFew, nMany}) {
        WriteStore(dir / ("absent-" + std::to_string(n)), n);
    }
    std::vector<std::unique_ptr<plat::CPty>> apPty;
    for (int n : {nFew, nMany}) {
        const std::filesystem::path store = dir / ("present-" + std::to_string(n));
        setenv("YDSTACK_SETTINGS", store.c_str(), 1);
        for (int i = 0; i < n; ++i) {
            apPty.push_back(std::make_unique<plat::CPty>());
            if (!apPty.back()->Open() ||
                plat::DeclarePort(apPty.back()->SlavePath(), "USB", "Bench pty") == 0) {
                std::fprintf(stderr, "bench_search: cannot declare pseudo-terminal %d\n", i);
                return 1;
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct KIND {
        const char* pszName;
        std::vector<double> aPassFew, aPassMany, aListFew, aListMany;
    };
    KIND kinds[] = {{"absent"}, {"present"}};
    for (int r = 0; r < nRounds; ++r) {
        for (KIND& k : kinds) {
            for (int n : {nFew, nMany}) {
                const std::filesystem::path store =
                    dir / (std::string(k.pszName) + "-" + std::to_string(n));
                setenv("YDSTACK_SETTINGS", store.c_str(), 1);
                Measure(1);  // the first pass after a change reads everything
                const COST c = Measure(nPasses);
                (n == nFew ? k.aPassFew : k.aPassMany).push_back(c.dPassUs / n);
                (n == nFew ? k.aListFew : k.aListMany).push_back(c.dListUs / n);
            }
        }
    }
    apPty.clear();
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
    std::printf(
        "search pass, CPU per port (median of %d rounds of %d passes; reference linear "
        "1.00, goal <= 1.2):\n",
        nRounds, nPasses);
    for (const KIND& k : kinds) {
        std::printf(
            "  %-7s ports, connection manager pass: %d ports %.2f us, %d ports %.2f us, "
            "ratio %.2f (rounds %s)\n",
            k.pszName, nFew, Median(k.aPassFew), nMany, Median(k.aPassMany),
            Median(k.aPassMany) / Median(k.aPassFew), spread(k.aPassFew, k.aPassMany).c_str());
        std::printf(
            "  %-7s ports, port listing (tvane ports): %d ports %.2f us, %d ports %.2f us, "
            "ratio %.2f (rounds %s)\n",
            k.pszName, nFew, Median(k.aListFew), nMany, Median(k.aListMany),
            Median(k.aListMany) / Median(k.aListFew), spread(k.aListFew, k.aListMany).c_str());
    }
    return 0;
}
