// The line view's server time over N records, on SQLite and on PostgreSQL (the benchmark's own
// private server), each beside the time the sqlite3 shell / psql takes for the same SQL in the
// same run. The view is the real program: `tvane records serve` in a process of its own, a new
// one each round. Measured:
//   first load   a new server's page: /, /view.js, /view.css and /api/overview, in turn
//   live update  a unit's step ends: /api/overview once the page is told (its server time), and
//                the time from the commit to the event reaching the page
//   batch        /api/overview with a batch of 1000 units chosen, after a change
//   /metrics     after a change
//   idle         the server's CPU while P pages follow the line (each loading the overview again
//                when told of a change, as the page does) and three stations write a heartbeat
//                every 5 s, with no unit under way changing
// The records are what a station writes (five steps, the configuration, both identities), one
// every 20 s over three stations (about 4300 "today"), a batch per thousand, one in twenty
// failed, the last 24 under way.
// Usage: bench_view [--records N] [--rounds R] [--pages P] [--idle SECONDS] [--tvane PATH]
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/deviceconfig.h"
#include "pg_server.h"
#include "records/recordsql.h"
#include "records/recordstore.h"
#include "records/recordtime.h"
#include "records/unitjson.h"
#include "station_record.h"

#ifndef TVANE_EXE
#define TVANE_EXE "tvane"
#endif

namespace {

using CLOCK = std::chrono::steady_clock;
constexpr int64_t SPACING_MS = 20000;
constexpr int64_t DAY_MS = 24 * 3600 * 1000;

double MsSince(CLOCK::time_point t) {
    return std::chrono::duration<double, std::milli>(CLOCK::now() - t).count();
}

struct FIGURE {
    std::string strName;
    std::vector<double> ad;
};

std::string Spread(std::vector<double> ad, const char* pszUnit) {
    if (ad.empty()) {
        return "-";
    }
    std::sort(ad.begin(), ad.end());
    char sz[96];
    std::snprintf(sz, sizeof sz, "%9.2f %s (%.2f..%.2f, %zu)", ad[ad.size() / 2], pszUnit,
                  ad.front(), ad.back(), ad.size());
    return sz;
}

double Median(std::vector<double> ad) {
    if (ad.empty()) {
        return 0;
    }
    std::sort(ad.begin(), ad.end());
    return ad[ad.size() / 2];
}

// Runs argv to its end with its output to /dev/null; its wall time in ms, negative on failure.
double TimeCommand(const std::vector<std::string>& astrArgs, const std::string& strInput = "") {
    std::fflush(nullptr);
    const auto t0 = CLOCK::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!strInput.empty()) {
            std::freopen(strInput.c_str(), "r", stdin);
        }
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> apsz;
        for (const std::string& str : astrArgs) {
            apsz.push_back(const_cast<char*>(str.c_str()));
        }
        apsz.push_back(nullptr);
        execvp(apsz[0], apsz.data());
        _exit(127);
    }
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
        std::fprintf(stderr, "bench_view: %s failed\n", astrArgs[0].c_str());
        return -1;
    }
    return MsSince(t0);
}

// The server: tvane records serve on a free loopback port, in a process of its own.
class CServerProcess {
public:
    ~CServerProcess() { Stop(); }
    bool Start(const std::string& strTvane, const std::string& strWhere,
               const std::vector<std::string>& astrEnv) {
        int anPipe[2];
        if (pipe(anPipe) != 0) {
            return false;
        }
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(anPipe[1], 1);
            close(anPipe[0]);
            for (const std::string& str : astrEnv) {
                putenv(const_cast<char*>(str.c_str()));
            }
            execl(strTvane.c_str(), strTvane.c_str(), "--records", strWhere.c_str(), "records",
                  "serve", "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(anPipe[1]);
        // "line view of ... at http://127.0.0.1:PORT/"
        std::string strLine;
        char c = 0;
        while (read(anPipe[0], &c, 1) == 1 && c != '\n') {
            strLine += c;
        }
        close(anPipe[0]);
        const std::size_t n = strLine.rfind("127.0.0.1:");
        m_nPort = n == std::string::npos ? 0 : std::atoi(strLine.c_str() + n + 10);
        if (m_nPort <= 0) {
            std::fprintf(stderr, "bench_view: the server did not start: %s\n", strLine.c_str());
        }
        return m_nPort > 0;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int Port() const { return m_nPort; }
    // Its CPU time so far, in seconds (user and system, from /proc).
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t n = str.rfind(')');
        if (n == std::string::npos) {
            return 0;
        }
        std::istringstream fields(str.substr(n + 2));
        std::string strField;
        long nUser = 0;
        long nSystem = 0;
        for (int i = 3; fields >> strField && i <= 15; ++i) {
            if (i == 14) {
                nUser = std::atol(strField.c_str());
            } else if (i == 15) {
                nSystem = std::atol(strField.c_str());
            }
        }
        return static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t m_pid = -1;
    int m_nPort = 0;
};

// A page following /events: counts the "change" events, and loads the overview again on each
// when bReload.
class CPage {
public:
    CPage(int nPort, std::string strOverview, bool bReload)
        : m_events("127.0.0.1", nPort),
          m_api("127.0.0.1", nPort),
          m_strOverview(std::move(strOverview)),
          m_bReload(bReload) {
        // Longer than the stream's keep-alive: a page stays connected while nothing changes.
        m_events.set_read_timeout(60, 0);
        m_thread = std::thread([this] { Run(); });
    }
    ~CPage() {
        m_bStop = true;
        m_events.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Waits for a change event after nSeen; false after 10 s.
    bool WaitChange(int nSeen) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_nChanges > nSeen; });
    }
    int Changes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nChanges;
    }
    bool Connected() const { return m_bConnected; }

private:
    void Run() {
        std::string strBuf;
        while (!m_bStop) {
            m_events.Get("/events", [&](const char* p, size_t n) {
                m_bConnected = true;
                strBuf.append(p, n);
                for (std::size_t k; (k = strBuf.find("\n\n")) != std::string::npos;) {
                    const bool bChange = strBuf.compare(0, 13, "event: change") == 0;
                    strBuf.erase(0, k + 2);
                    if (!bChange) {
                        continue;
                    }
                    if (m_bReload) {
                        m_api.Get(m_strOverview.c_str());
                    }
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        ++m_nChanges;
                    }
                    m_cv.notify_all();
                }
                return !m_bStop;
            });
            if (!m_bStop) {
                std::this_thread::sleep_for(std::chrono::seconds(1));  // as EventSource's retry
            }
        }
    }

    httplib::Client m_events;
    httplib::Client m_api;
    std::string m_strOverview;
    bool m_bReload;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bConnected{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nChanges = 0;
    std::thread m_thread;
};

// The record every copy is made from, as a station makes it, through the store.
bool MakeTemplate(tvrec::CRecordStore& store, int64_t nStartMs) {
    tvrec::UNIT_RECORD rec = PassedStationRecord("WO-0", nStartMs);
    const std::pair<const char*, int64_t> aSteps[] = {
        {"identify", 50}, {"firmware", 6000}, {"config", 450}, {"sn", 100}, {"verify", 2400}};
    int64_t t = nStartMs;
    for (const auto& [psz, nMs] : aSteps) {
        rec.aSteps.push_back(tvrec::UNIT_STEP{psz, "ok", std::string(psz) + " done", t, t + nMs});
        t += nMs;
    }
    std::string strError;
    if (!store.Begin(rec, strError) || !store.Save(rec, strError)) {
        std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
        return false;
    }
    return true;
}

const char* const COLUMNS =
    "port, identity_before, identity_after, firmware_before, firmware_after, config, result, "
    "error, serial_before, host, operator, tvane_version, port_back, info, info_long, "
    "image_size, image_sha256, profile_sha256, rework_of, redone_by, step";

// The copies: SQL that makes units 2..N from unit 1 and their steps from its steps, each unit
// 20 s after the one before, over three stations, a batch per thousand, one in twenty failed,
// the last 24 under way; steps a little longer or shorter from unit to unit.
std::string FillSql(bool bPg, int nRecords) {
    const std::string strUnits = bPg ? "tvane_units" : "units";
    const std::string strSteps = bPg ? "tvane_steps" : "steps";
    const std::string strN = std::to_string(nRecords);
    const std::string strRows =
        bPg ? "generate_series(1, " + std::to_string(nRecords - 1) + ") n(i)"
            : "(WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
                  std::to_string(nRecords - 1) + ") SELECT i FROM r) n";
    return "INSERT INTO " + strUnits + " (serial, start_ms, end_ms, batch, station, " + COLUMNS +
           ") SELECT 'TV' || (100000 + i), start_ms + i * " + std::to_string(SPACING_MS) +
           ", end_ms + i * " + std::to_string(SPACING_MS) +
           ", 'WO-' || (i / 1000), 'bench-' || (i % 3 + 1), " + COLUMNS + " FROM " + strRows +
           ", " + strUnits + " t WHERE t.id = 1; UPDATE " + strUnits +
           " SET result = 'failed', step = 'config', error = 'config: the device refused "
           "writing the configuration', serial = '' WHERE id % 20 = 0; UPDATE " +
           strUnits + " SET result = 'running', end_ms = 0, step = 'firmware' WHERE id > " + strN +
           " - 24; INSERT INTO " + strSteps +
           " (unit_id, seq, name, result, detail, start_ms, end_ms) SELECT u.id, s.seq, s.name, "
           "s.result, s.detail, s.start_ms + (u.start_ms - t.start_ms), s.end_ms + (u.start_ms - "
           "t.start_ms) + (u.id % 13) * 37 FROM " +
           strUnits + " u, " + strSteps + " s, " + strUnits +
           " t WHERE t.id = 1 AND s.unit_id = 1 AND u.id > 1";
}

// A statement of the records library's with its values written in, for the shell.
std::string Inlined(const std::function<std::string(std::vector<tvrec::SQL_VALUE>&,
                                                    const tvrec::SQL_MARK&)>& fnSql) {
    std::vector<tvrec::SQL_VALUE> aValues;
    const tvrec::SQL_MARK mark = [&](int n, bool) {
        const tvrec::SQL_VALUE& v = aValues[static_cast<std::size_t>(n - 1)];
        if (v.bInt) {
            return std::to_string(v.n);
        }
        std::string str = "'";
        for (const char c : v.str) {
            str += c == '\'' ? std::string("''") : std::string(1, c);
        }
        return str + "'";
    };
    return fnSql(aValues, mark) + ";\n";
}

// The overview's SQL as the view runs it for three stations (the library's own statements where
// it builds them in the open, the same text where a store builds them inside), for the shell to
// run the same.
std::string ReferenceSql(bool bPg, int64_t nDayStart, int64_t nFrom, int64_t nNow) {
    const tvrec::RECORD_TABLES t = bPg ? tvrec::RECORD_TABLES{"tvane_units", "tvane_steps", true}
                                       : tvrec::RECORD_TABLES{"units", "steps", false};
    const std::string u = t.pszUnits;
    const std::string s = t.pszSteps;
    const std::string d = std::to_string(nDayStart);
    std::string str = "SELECT name, host, profile, batch, under_way, last_seen_ms FROM " +
                      std::string(bPg ? "tvane_stations" : "stations") + " ORDER BY name;\n";
    str += tvrec::DistinctSql(t, "station", false) + ";\n";
    for (int i = 1; i <= 3; ++i) {
        for (const char* pszResult : {"running", "passed", "failed", "interrupted"}) {
            const std::string strWhere = " FROM " + u + " WHERE station = 'bench-" +
                                         std::to_string(i) + "' AND result = '" + pszResult +
                                         "' ORDER BY start_ms DESC, id DESC LIMIT " +
                                         (std::strcmp(pszResult, "running") == 0 ? "100" : "8");
            str += "SELECT " + tvrec::UnitColumns() + strWhere + ";\n";
            str += "SELECT * FROM " + s + " WHERE unit_id IN (SELECT id" + strWhere +
                   ") ORDER BY unit_id, seq;\n";
        }
    }
    // Today's summary; SQLite's store keeps redone_by out of its planner's choice of index.
    const std::string strToday = " FROM " + u + " WHERE 1 = 1 AND start_ms >= " + d;
    const std::string strNotRedone = bPg ? " AND redone_by = 0" : " AND +redone_by = 0";
    str += "SELECT result, count(*)" + strToday + strNotRedone + " GROUP BY result;\n";
    str += "SELECT step, error, count(*)" + strToday + strNotRedone +
           " AND result = 'failed' GROUP BY step, error ORDER BY count(*) DESC, step, error;\n";
    for (const char* psz : {"min(start_ms)", "max(start_ms)", "max(end_ms)"}) {
        str += std::string("SELECT ") + psz + strToday + ";\n";
    }
    str += Inlined([&](auto& aValues, const auto& mark) {
        return tvrec::UnitsPerHourSql(t, {}, nFrom, nNow + 1, aValues, mark);
    });
    // The step times: PostgreSQL works them out itself, SQLite's store from the durations.
    tvrec::RECORD_FILTER today;
    today.nSinceMs = nDayStart;
    str += Inlined([&](auto& aValues, const auto& mark) {
        return bPg ? tvrec::StepTimesSql(t, today, aValues, mark)
                   : tvrec::StepDurationsSql(t, today, aValues, mark);
    });
    str += tvrec::DistinctSql(t, "batch", true) + ";\n";
    return str;
}

struct SETUP {
    int nRecords = 100000;
    int nRounds = 3;
    int nPages = 50;
    int nIdleSeconds = 20;
    std::string strTvane = TVANE_EXE;
};

// One store: fills it, then the rounds; prints its table.
bool RunStore(const SETUP& setup, bool bPg, CPgServer* pServer, const std::string& strDir) {
    std::string strError;
    std::string strWhere;
    std::string strFile;
    std::string strDb = "view_" + std::to_string(setup.nRecords);
    if (bPg) {
        strWhere = pServer->NewDatabase(strDb, strError);
        if (strWhere.empty()) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            return false;
        }
    } else {
        strFile = strDir + "/records.db";
        strWhere = "sqlite:" + strFile;
    }
    const int64_t nNow = tvrec::RecordNowMs();
    const int64_t nFirst = nNow - 60000 - int64_t{setup.nRecords} * SPACING_MS;
    auto pWriter = tvrec::OpenRecordStore(strWhere, strError);
    if (!pWriter || !MakeTemplate(*pWriter, nFirst)) {
        std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
        return false;
    }
    const auto tFill = CLOCK::now();
    const std::string strFill = FillSql(bPg, setup.nRecords);
    if (bPg) {
        if (!pServer->Exec(strDb, strFill, strError) ||
            !pServer->Exec(strDb, "VACUUM ANALYZE", strError)) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            return false;
        }
    } else if (TimeCommand({"sqlite3", strFile, "BEGIN; " + strFill + "; COMMIT; ANALYZE;"}) < 0) {
        return false;
    }
    std::printf("%s: %d records made in %.1f s\n", bPg ? "PostgreSQL" : "SQLite", setup.nRecords,
                MsSince(tFill) / 1000);
    for (int i = 1; i <= 3; ++i) {
        pWriter->WriteHeartbeat({"bench-" + std::to_string(i), "line-pc-" + std::to_string(i),
                                 "line.json", "WO-99", 8, 0},
                                strError);
    }
    // A unit under way whose steps end one by one: the live updates.
    tvrec::UNIT_RECORD live;
    live.strStation = "bench-1";
    live.strBatch = "WO-99";
    live.strPort = "COM9";
    if (!pWriter->Begin(live, strError)) {
        std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
        return false;
    }

    const int64_t nDayStart = nNow - DAY_MS;
    const std::string strOverview = "/api/overview?since=" + std::to_string(nDayStart);
    const std::string strBatch = strOverview + "&batch=WO-50";
    const std::string strScript = strDir + (bPg ? "/reference-pg.sql" : "/reference.sql");
    {
        const int64_t nFrom = nNow - 8 * 3600 * 1000;
        std::ofstream(strScript) << ReferenceSql(bPg, nDayStart, nFrom, nNow);
    }
    const std::vector<std::string> astrEnv = {"YDSTACK_SETTINGS=" + strDir + "/settings.ini",
                                              "TVANE_RECORDS="};
    std::vector<std::string> astrShell;
    std::vector<std::string> astrShellStart;
    if (bPg) {
        astrShell = {"psql",  "-X", "-q",  "-h", pServer->Dir(), "-U",
                     "tvane", "-d", strDb, "-f", strScript};
        astrShellStart = {"psql",  "-X", "-q",  "-h", pServer->Dir(), "-U",
                          "tvane", "-d", strDb, "-c", "SELECT 1"};
    } else {
        astrShell = {"sqlite3", "-readonly", strFile};
        astrShellStart = {"sqlite3", "-readonly", strFile, "SELECT 1"};
    }

    FIGURE first{"first load (/, js, css, overview)"};
    FIGURE overview{"  of which /api/overview"};
    FIGURE update{"live update: /api/overview"};
    FIGURE told{"live update: commit to event"};
    FIGURE batch{"overview with a batch chosen"};
    FIGURE metrics{"/metrics"};
    FIGURE shell{bPg ? "psql, the overview's SQL" : "sqlite3 shell, the overview's SQL"};
    FIGURE start{bPg ? "psql, SELECT 1 (its start)" : "sqlite3 shell, SELECT 1 (its start)"};
    FIGURE idle{"idle, " + std::to_string(setup.nPages) + " pages: CPU % of one core"};
    for (int r = 0; r < setup.nRounds; ++r) {
        CServerProcess server;
        if (!server.Start(setup.strTvane, strWhere, astrEnv)) {
            return false;
        }
        httplib::Client cli("127.0.0.1", server.Port());
        cli.set_read_timeout(60, 0);
        auto Get = [&](const std::string& strPath) {
            const auto t = CLOCK::now();
            auto res = cli.Get(strPath.c_str());
            if (!res || res->status != 200) {
                std::fprintf(stderr, "bench_view: %s failed\n", strPath.c_str());
                return -1.0;
            }
            return MsSince(t);
        };
        double dFirst = 0;
        for (const char* psz : {"/", "/view.js", "/view.css"}) {
            dFirst += Get(psz);
        }
        const double dOverview = Get(strOverview);
        first.ad.push_back(dFirst + dOverview);
        overview.ad.push_back(dOverview);

        CPage page(server.Port(), strOverview, false);
        for (int i = 0; i < 100 && !page.Connected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int k = 0; k < 5; ++k) {
            const int nSeen = page.Changes();
            const int64_t t = tvrec::RecordNowMs();
            live.aSteps.push_back(
                {"step " + std::to_string(live.aSteps.size()), "ok", "", t, t + 20});
            const auto tSaved = CLOCK::now();
            if (!pWriter->Save(live, strError) || !page.WaitChange(nSeen)) {
                std::fprintf(stderr, "bench_view: no change seen (%d before, %d now, %s) %s\n",
                             nSeen, page.Changes(),
                             page.Connected() ? "connected" : "never connected", strError.c_str());
                return false;
            }
            told.ad.push_back(MsSince(tSaved));
            update.ad.push_back(Get(strOverview));
            // The batch and /metrics, once per round, after a change of their own.
            if (k == 3) {
                batch.ad.push_back(Get(strBatch));
            } else if (k == 4) {
                metrics.ad.push_back(Get("/metrics"));
            }
        }
        shell.ad.push_back(TimeCommand(astrShell, bPg ? "" : strScript));
        start.ad.push_back(TimeCommand(astrShellStart));

        // Idle: the pages follow, the stations beat, nothing else happens.
        {
            std::vector<std::unique_ptr<CPage>> apPages;
            for (int i = 0; i < setup.nPages; ++i) {
                apPages.push_back(std::make_unique<CPage>(server.Port(), strOverview, true));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double dCpu0 = server.CpuSeconds();
            const auto t0 = CLOCK::now();
            for (int n = 0; MsSince(t0) < setup.nIdleSeconds * 1000.0; ++n) {
                if (n % 50 == 0) {
                    for (int i = 1; i <= 3; ++i) {
                        pWriter->WriteHeartbeat(
                            {"bench-" + std::to_string(i), "line-pc-" + std::to_string(i),
                             "line.json", "WO-99", 8, 0},
                            strError);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            idle.ad.push_back(100.0 * (server.CpuSeconds() - dCpu0) / (MsSince(t0) / 1000.0));
            server.Stop();  // the pages' streams end with it
        }
    }
    std::printf("  %-40s %s\n", first.strName.c_str(), Spread(first.ad, "ms").c_str());
    for (const FIGURE* p : {&overview, &update, &told, &batch, &metrics, &shell, &start}) {
        std::printf("  %-40s %s\n", p->strName.c_str(), Spread(p->ad, "ms").c_str());
    }
    std::printf("  %-40s %s\n", idle.strName.c_str(), Spread(idle.ad, "%").c_str());
    // Against the shell's time for the same SQL less its own start and connection.
    const double dReference = Median(shell.ad) - Median(start.ad);
    if (dReference > 0) {
        std::printf(
            "  ratio to the shell's query time (%.2f ms): first load %.2f, overview %.2f, "
            "live update %.2f\n",
            dReference, Median(first.ad) / dReference, Median(overview.ad) / dReference,
            Median(update.ad) / dReference);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SETUP setup;
    bool bSqlite = true;
    bool bPg = true;
    for (int i = 1; i < argc; ++i) {
        const std::string str = argv[i];
        const bool bValue = i + 1 < argc;
        if (str == "--records" && bValue) {
            setup.nRecords = std::max(100, std::atoi(argv[++i]));
        } else if (str == "--rounds" && bValue) {
            setup.nRounds = std::max(1, std::atoi(argv[++i]));
        } else if (str == "--pages" && bValue) {
            setup.nPages = std::max(1, std::atoi(argv[++i]));
        } else if (str == "--idle" && bValue) {
            setup.nIdleSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (str == "--tvane" && bValue) {
            setup.strTvane = argv[++i];
        } else if (str == "--sqlite-only") {
            bPg = false;
        } else if (str == "--postgresql-only") {
            bSqlite = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_view [--records N] [--rounds R] [--pages P] [--idle S] "
                         "[--tvane PATH] [--sqlite-only|--postgresql-only]\n");
            return 2;
        }
    }
    char szDir[] = "/tmp/tvane-bench-view-XXXXXX";
    if (!mkdtemp(szDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string strDir = szDir;
    std::printf("%d records, %d rounds (median (lowest..highest, count))\n", setup.nRecords,
                setup.nRounds);
    int rc = 0;
    if (bSqlite && !RunStore(setup, false, nullptr, strDir)) {
        rc = 1;
    }
    if (bPg) {
        CPgServer server;
        std::string strError;
        if (!server.Start(strError)) {
            std::fprintf(stderr, "bench_view: %s\n", strError.c_str());
            rc = 1;
        } else if (!RunStore(setup, true, &server, strDir)) {
            rc = 1;
        }
    }
    if (getenv("BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(strDir);
    }
    return rc;
}
