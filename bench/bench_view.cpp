// The line view's server time over a store of N records (SQLite in a temporary file): the
// page's first load (/api/overview, nothing cached), a live update (the same after one record
// changed), /metrics, and the CPU the server spends while 50 pages hold their event streams and
// the line is idle. Beside them, in the same run, the sqlite3 shell's time for the count the
// overview's figures rest on (SELECT result, count(*) ... GROUP BY result), as the reference.
// Usage: bench_view [records] [rounds]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/recordstore.h"
#include "records/recordutil.h"
#include "view/viewserver.h"
#include "view/viewstore.h"

namespace {

using CLOCK = std::chrono::steady_clock;

double Ms(CLOCK::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Fill(tvcli::CRecordStore& store, int nRecords) {
    std::string strError;
    const int64_t nNow = tvcli::RecordNowMs() - int64_t{nRecords} * 1000;
    const char* apszSteps[] = {"identify", "firmware", "config", "sn", "verify"};
    for (int i = 0; i < nRecords; ++i) {
        tvcli::UNIT_RECORD rec;
        rec.strStation = "bench-" + std::to_string(i % 3 + 1);
        rec.strPort = "COM" + std::to_string(i % 8 + 2);
        rec.nStartMs = nNow + int64_t{i} * 1000;
        if (!store.Begin(rec, strError)) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            std::exit(1);
        }
        const bool bFail = i % 17 == 0;
        int64_t t = rec.nStartMs;
        for (int k = 0; k < (bFail ? 3 : 5); ++k) {
            const int64_t nMs = k == 1 ? 2000 + i % 500 : 30 + i % 20;
            rec.aSteps.push_back({apszSteps[k], bFail && k == 2 ? "failed" : "ok", "", t, t + nMs});
            t += nMs;
        }
        rec.strSerial = bFail ? "" : "TV" + std::to_string(100000 + i);
        rec.strResult = bFail ? "failed" : "passed";
        rec.strError = bFail ? "config: the device refused writing the configuration" : "";
        rec.nEndMs = t;
        if (!store.Save(rec, strError)) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int nRecords = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int nRounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string strDir = (std::filesystem::temp_directory_path() /
                                ("tvane-bench-view." + std::to_string(::getpid())))
                                   .string();
    std::filesystem::create_directories(strDir);
    const std::string strFile = strDir + "/records.db";
    std::string strError;
    {
        auto pWriter = tvcli::OpenRecordStore("sqlite:" + strFile, strError);
        if (!pWriter) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            return 1;
        }
        const auto t0 = CLOCK::now();
        Fill(*pWriter, nRecords);
        std::printf("filled %d records in %.1f s\n", nRecords, Ms(CLOCK::now() - t0) / 1000);
    }
    auto pStore = tvview::CViewStore::Open("sqlite:" + strFile, strError);
    tvview::VIEW_SERVER_OPTIONS opt;
    opt.listen = {"127.0.0.1", 0};
    opt.bLog = false;
    tvview::CViewServer server(*pStore, opt);
    if (!server.Start(strError)) {
        std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
        return 1;
    }
    httplib::Client cli("127.0.0.1", server.Port());
    cli.set_read_timeout(120, 0);
    auto writer = tvcli::OpenRecordStore("sqlite:" + strFile, strError);

    std::vector<double> adFirst, adLive, adMetrics, adShell;
    for (int r = 0; r < nRounds; ++r) {
        // A change, so that nothing is cached, then the page's load after it.
        tvcli::UNIT_RECORD rec;
        rec.strStation = "bench-1";
        rec.nStartMs = tvcli::RecordNowMs();
        writer->Begin(rec, strError);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the watch sees it
        const std::string strPath =
            "/api/overview?since=" + std::to_string(rec.nStartMs - 86400000);
        auto t = CLOCK::now();
        auto res = cli.Get(strPath.c_str());
        adFirst.push_back(Ms(CLOCK::now() - t));
        if (!res || res->status != 200) {
            std::fprintf(stderr, "bench_view: the overview failed\n");
            return 1;
        }
        rec.aSteps.push_back({"identify", "ok", "", rec.nStartMs, rec.nStartMs + 30});
        writer->Save(rec, strError);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        t = CLOCK::now();
        res = cli.Get(strPath.c_str());
        adLive.push_back(Ms(CLOCK::now() - t));
        t = CLOCK::now();
        res = cli.Get("/metrics");
        adMetrics.push_back(Ms(CLOCK::now() - t));
        t = CLOCK::now();
        const std::string strShell = "sqlite3 " + strFile +
                                     " 'SELECT result, count(*) FROM units GROUP BY result' "
                                     ">/dev/null";
        if (std::system(strShell.c_str()) != 0) {
            std::fprintf(stderr, "bench_view: the sqlite3 shell failed\n");
        }
        adShell.push_back(Ms(CLOCK::now() - t));
    }
    std::printf("records %d, rounds %d (median)\n", nRecords, nRounds);
    std::printf("  first load (/api/overview, uncached)  %8.1f ms\n", Median(adFirst));
    std::printf("  live update (after one change)        %8.1f ms\n", Median(adLive));
    std::printf("  /metrics                              %8.1f ms\n", Median(adMetrics));
    std::printf("  sqlite3 shell, count by result        %8.1f ms  (reference)\n", Median(adShell));

    // 50 pages following the line while it is idle: the server's CPU over 10 s.
    std::vector<std::unique_ptr<httplib::Client>> apPages;
    std::vector<std::thread> aThreads;
    for (int i = 0; i < 50; ++i) {
        aThreads.emplace_back([&server] {
            httplib::Client page("127.0.0.1", server.Port());
            page.set_read_timeout(30, 0);
            page.Get("/events", [](const char*, size_t) { return true; });
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::clock_t c0 = std::clock();
    const auto t0 = CLOCK::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double dCpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double dWall = Ms(CLOCK::now() - t0) / 1000;
    std::printf("  50 open pages, idle: %.2f %% of one core (%.3f s CPU in %.1f s)\n",
                100 * dCpu / dWall, dCpu, dWall);
    server.Stop();
    for (std::thread& th : aThreads) {
        th.join();
    }
    std::filesystem::remove_all(strDir);
    return 0;
}
