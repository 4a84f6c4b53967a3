// What a unit's record costs in each production-record store: units per second, each unit a
// record begun, a serial number taken and the record saved with its steps, from 1, 4 and 16
// threads at once (each thread its own store object, so its own connection). SQLite in a
// temporary file; PostgreSQL on a private server of the benchmark's own (initdb, Unix socket,
// fsync off, so that the figure is the store's and not the disk's).
// Usage: bench_records [rounds] [units-per-thread]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_server.h"
#include "records/recordstore.h"

using namespace tvrec;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Units per second with nThreads at once, nUnits each; negative on a failure.
double Round(const std::string& strWhere, int nThreads, int nUnits, int64_t& nNext) {
    std::vector<std::unique_ptr<CRecordStore>> apStores;
    for (int i = 0; i < nThreads; ++i) {
        std::string strError;
        apStores.push_back(OpenRecordStore(strWhere, strError));
        if (!apStores.back()) {
            std::fprintf(stderr, "bench_records: %s\n", strError.c_str());
            return -1;
        }
    }
    const SERIAL_RANGE range{"B", nNext, nNext + int64_t{nThreads} * nUnits - 1};
    nNext = range.nLast + 1;
    std::vector<int> aFailed(nThreads, 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> aThreads;
    for (int i = 0; i < nThreads; ++i) {
        aThreads.emplace_back([&, i] {
            CRecordStore& store = *apStores[i];
            std::string strError;
            for (int k = 0; k < nUnits; ++k) {
                UNIT_RECORD rec;
                rec.strStation = "bench";
                rec.strPort = "COM" + std::to_string(i + 1);
                rec.strConfig = R"({"ap_ssid":"T-Vane","ap_passphrase":{"set":true}})";
                if (!store.Begin(rec, strError)) {
                    ++aFailed[i];
                    continue;
                }
                auto sn = store.TakeSerial(range, rec.nId, strError);
                if (!sn) {
                    ++aFailed[i];
                    continue;
                }
                rec.strSerial = *sn;
                rec.strResult = "passed";
                for (const char* psz : {"firmware", "config", "sn", "verify"}) {
                    rec.aSteps.push_back(UNIT_STEP{psz, "ok", "", 1, 2});
                }
                if (!store.Save(rec, strError)) {
                    ++aFailed[i];
                }
            }
        });
    }
    for (auto& t : aThreads) {
        t.join();
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int n : aFailed) {
        if (n) {
            std::fprintf(stderr, "bench_records: %d units failed\n", n);
            return -1;
        }
    }
    return nThreads * nUnits / dSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int nUnits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    char szDir[] = "/tmp/tvane-bench-records-XXXXXX";
    if (!mkdtemp(szDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    CPgServer server;
    std::string strError;
    if (!server.Start(strError)) {
        std::fprintf(stderr, "bench_records: %s\n", strError.c_str());
        return 1;
    }
    struct STORE {
        const char* pszName;
        std::string strWhere;
    } aStores[] = {{"sqlite", std::string("sqlite:") + szDir + "/records.db"},
                   {"postgresql", server.Url()}};

    std::printf("%-12s %8s %14s   (median of %d rounds, %d units per thread)\n", "store", "threads",
                "units/s", nRounds, nUnits);
    int rc = 0;
    for (const STORE& s : aStores) {
        int64_t nNext = 1;
        for (int nThreads : {1, 4, 16}) {
            std::vector<double> a;
            for (int r = 0; r < nRounds; ++r) {
                const double d = Round(s.strWhere, nThreads, nUnits, nNext);
                if (d < 0) {
                    rc = 1;
                    break;
                }
                a.push_back(d);
            }
            std::printf("%-12s %8d %14.0f\n", s.pszName, nThreads, Median(a));
        }
    }
    server.Stop();
    std::error_code ec;
    std::filesystem::remove_all(szDir, ec);
    return rc;
}
