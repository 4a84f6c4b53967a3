// Reading the production records out: `tvane records export --csv|--json FILE` and `records list
// --all` over N records, beside the sqlite3 shell and `psql \copy` writing the same rows (every
// column, the steps as one text) in the same run, on SQLite and on PostgreSQL (a private server
// of the benchmark's own: initdb, Unix socket, fsync off). Each command is a process of its own,
// timed from its start to its end, its peak resident memory from wait4; the commands take turns
// in each round, median and spread over the rounds. The records are what a station writes: five
// steps, the configuration and both identities, copied in the database from one made by the store.
// Usage: bench_records_export [--rounds R] [--records N]... [--tvane PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "pg_server.h"
#include "records/recordstore.h"
#include "records/unitjson.h"
#include "station_record.h"

#ifndef TVANE_EXE
#define TVANE_EXE "tvane"
#endif

namespace {

namespace fs = std::filesystem;

struct RUN {
    double dSeconds = -1;
    long nPeakKiB = 0;
};

// Runs argv with standard output to strOut (standard error to strOut + ".err"); its time and
// peak memory, dSeconds negative when it failed.
RUN Spawn(const std::vector<std::string>& astrArgs, const std::string& strOut,
          const std::vector<std::string>& astrEnv = {}) {
    RUN run;
    std::fflush(nullptr);  // nothing of ours written twice by the child
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        std::freopen(strOut.c_str(), "w", stdout);
        std::freopen((strOut + ".err").c_str(), "w", stderr);
        for (const std::string& str : astrEnv) {
            putenv(const_cast<char*>(str.c_str()));
        }
        std::vector<char*> apsz;
        for (const std::string& str : astrArgs) {
            apsz.push_back(const_cast<char*>(str.c_str()));
        }
        apsz.push_back(nullptr);
        execvp(apsz[0], apsz.data());
        _exit(127);
    }
    int nStatus = 0;
    rusage ru{};
    if (wait4(pid, &nStatus, 0, &ru) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        std::fprintf(stderr, "bench_records_export: %s failed (see %s.err)\n", astrArgs[0].c_str(),
                     strOut.c_str());
        return run;
    }
    run.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.nPeakKiB = ru.ru_maxrss;
    return run;
}

// One record as the station makes it, through the store; the rest are copies made by SQL.
bool MakeTemplate(const std::string& strWhere) {
    std::string strError;
    auto p = tvrec::OpenRecordStore(strWhere, strError);
    if (!p) {
        std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
        return false;
    }
    tvrec::UNIT_RECORD rec = PassedStationRecord("WO-4711", 1798934400000);
    for (const char* psz : {"identify", "firmware", "config", "sn", "verify"}) {
        rec.aSteps.push_back(tvrec::UNIT_STEP{psz, "ok", std::string(psz) + " done, as asked",
                                              rec.nStartMs, rec.nEndMs});
    }
    return p->Begin(rec, strError) && p->Save(rec, strError);
}

// The units' columns but the id, serial, start and batch, for the copies.
const char* const COLUMNS =
    "station, port, identity_before, identity_after, firmware_before, firmware_after, config, "
    "result, error, end_ms, serial_before, host, operator, tvane_version, port_back, info, "
    "info_long, image_size, image_sha256, profile_sha256, rework_of, redone_by, step";

// The copies' own: a number each, a second apart, a batch per thousand, every twentieth failed.
const char* const OWN_COLUMNS = "serial, start_ms, batch, ";
std::string OwnValues(const char* pszConcat) {
    return std::string("'TV' ") + pszConcat + " (100000 + i), start_ms + i * 1000, 'WO-' " +
           pszConcat + " (i / 1000), ";
}

bool FillSqlite(const std::string& strFile, int nRecords) {
    const std::string strSql =
        std::string(
            "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE ") +
        "i < " + std::to_string(nRecords - 1) + ") INSERT INTO units (" + OWN_COLUMNS + COLUMNS +
        ") SELECT " + OwnValues("||") + COLUMNS +
        " FROM n, units WHERE units.id = 1; UPDATE units SET result = 'failed', step = 'config',"
        " error = 'config: refused' WHERE id % 20 = 0; INSERT INTO steps SELECT u.id, s.seq,"
        " s.name, "
        "s.result, s.detail, s.start_ms, s.end_ms FROM units u, steps s WHERE s.unit_id = 1 AND "
        "u.id > 1; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    return Spawn({"sqlite3", strFile, strSql}, strFile + ".fill").dSeconds >= 0;
}

bool FillPg(CPgServer& server, const std::string& strDb, int nRecords) {
    std::string strError;
    const std::string strSql =
        std::string("INSERT INTO tvane_units (") + OWN_COLUMNS + COLUMNS + ") SELECT " +
        OwnValues("||") + COLUMNS + " FROM generate_series(1, " + std::to_string(nRecords - 1) +
        ") i, tvane_units WHERE id = 1; UPDATE tvane_units SET result = 'failed', step = 'config',"
        " error = 'config: refused' WHERE id % 20 = 0; INSERT INTO tvane_steps SELECT u.id, s.seq,"
        " s.name, "
        "s.result, s.detail, s.start_ms, s.end_ms FROM tvane_units u, tvane_steps s WHERE "
        "s.unit_id = 1 AND u.id > 1";
    if (!server.Exec(strDb, strSql, strError) || !server.Exec(strDb, "VACUUM ANALYZE", strError)) {
        std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
        return false;
    }
    return true;
}

// Every column and the steps in one text, as the CSV export has them.
std::string ReferenceSelect(bool bPg) {
    const std::string strUnits = bPg ? "tvane_units" : "units";
    const std::string strSteps = bPg ? "tvane_steps" : "steps";
    const std::string strStep =
        "name || ' ' || result || CASE WHEN detail <> '' THEN ' (' || detail || ')' ELSE '' END";
    const std::string strAgg =
        bPg ? "(SELECT string_agg(" + strStep + ", '; ' ORDER BY seq) FROM " + strSteps +
                  " WHERE unit_id = u.id)"
            : "(SELECT group_concat(" + strStep + ", '; ') FROM (SELECT * FROM " + strSteps +
                  " WHERE unit_id = u.id ORDER BY seq))";
    return "SELECT u.*, " + strAgg + " AS steps FROM " + strUnits + " u ORDER BY start_ms, id";
}

// The summary a view of the line asks for, in this process: median milliseconds of nRounds, over
// every record and over one batch.
void SummaryTimes(const std::string& strWhere, int nRounds, const char* pszStore, int nRecords) {
    std::string strError;
    auto p = tvrec::OpenRecordStore(strWhere, strError, false);
    if (!p) {
        std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
        return;
    }
    for (const char* pszBatch : {"", "WO-50"}) {
        tvrec::RECORD_FILTER filter;
        filter.strBatch = pszBatch;
        std::vector<double> ad;
        tvrec::RECORDS_SUMMARY s;
        for (int r = 0; r < std::max(nRounds, 5); ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!p->Summarize(filter, s, strError)) {
                std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
                return;
            }
            ad.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(ad.begin(), ad.end());
        std::printf("%-10s %8d  %-34s %8.1fms %7.1f..%-7.1fms  (%lld units)\n", pszStore, nRecords,
                    *pszBatch ? "Summarize, one batch" : "Summarize, every record",
                    ad[ad.size() / 2], ad.front(), ad.back(), static_cast<long long>(s.nUnits));
    }
}

struct COMMAND {
    std::string strName;
    std::vector<std::string> astrArgs;
    std::string strOut;
    std::vector<RUN> aRuns = {};
};

double Median(std::vector<double> a) {
    std::sort(a.begin(), a.end());
    return a.empty() ? 0 : a[a.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int nRounds = 3;
    std::vector<int> anCounts;
    std::string strTvane = TVANE_EXE;
    for (int i = 1; i < argc; ++i) {
        const std::string str = argv[i];
        if (str == "--rounds" && i + 1 < argc) {
            nRounds = std::max(1, std::atoi(argv[++i]));
        } else if (str == "--records" && i + 1 < argc) {
            anCounts.push_back(std::max(2, std::atoi(argv[++i])));
        } else if (str == "--tvane" && i + 1 < argc) {
            strTvane = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_records_export [--rounds R] [--records N]... [--tvane PATH]"
                         "\n");
            return 2;
        }
    }
    if (anCounts.empty()) {
        anCounts.push_back(100000);
    }
    char szDir[] = "/tmp/tvane-bench-export-XXXXXX";
    if (!mkdtemp(szDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string strDir = szDir;
    CPgServer server;
    std::string strError;
    if (!server.Start(strError)) {
        std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
        return 1;
    }
    // The tool's own settings, away from the user's.
    const std::vector<std::string> astrEnv = {"YDSTACK_SETTINGS=" + strDir + "/settings.ini",
                                              "TVANE_RECORDS="};
    std::printf("%-10s %8s  %-34s %9s %17s %7s %9s\n", "store", "records", "command", "median s",
                "spread s", "ratio", "peak MiB");
    int rc = 0;
    for (int nRecords : anCounts) {
        for (bool bPg : {false, true}) {
            const std::string strTag = std::to_string(nRecords) + (bPg ? "-pg" : "-sqlite");
            std::string strWhere;
            std::vector<COMMAND> aCommands;
            const std::string strSelect = ReferenceSelect(bPg);
            if (!bPg) {
                const std::string strFile = strDir + "/records-" + strTag + ".db";
                strWhere = "sqlite:" + strFile;
                if (!MakeTemplate(strWhere) || !FillSqlite(strFile, nRecords)) {
                    rc = 1;
                    continue;
                }
                aCommands.push_back(
                    {"sqlite3 -csv (reference)",
                     {"sqlite3", "-readonly", "-csv", "-header", strFile, strSelect},
                     strDir + "/ref.csv"});
                aCommands.push_back({"sqlite3 -json (reference)",
                                     {"sqlite3", "-readonly", "-json", strFile, strSelect},
                                     strDir + "/ref.json"});
            } else {
                const std::string strDb = "export_" + std::to_string(nRecords);
                strWhere = server.NewDatabase(strDb, strError);
                if (strWhere.empty() || !MakeTemplate(strWhere) ||
                    !FillPg(server, strDb, nRecords)) {
                    std::fprintf(stderr, "bench_records_export: %s\n", strError.c_str());
                    rc = 1;
                    continue;
                }
                const std::vector<std::string> astrPsql = {
                    "psql", "-X", "-q", "-h", server.Dir(), "-U", "tvane", "-d", strDb, "-c"};
                auto Psql = [&](const std::string& strCopy) {
                    std::vector<std::string> a = astrPsql;
                    a.push_back(strCopy);
                    return a;
                };
                aCommands.push_back({"psql \\copy csv (reference)",
                                     Psql("\\copy (" + strSelect + ") TO '" + strDir +
                                          "/ref.csv' WITH (FORMAT csv, HEADER)"),
                                     strDir + "/ref.out"});
                aCommands.push_back({"psql \\copy json (reference)",
                                     Psql("\\copy (SELECT row_to_json(x) FROM (" + strSelect +
                                          ") x) TO '" + strDir + "/ref.json'"),
                                     strDir + "/ref.out"});
            }
            const std::vector<std::string> astrTool = {strTvane, "--records", strWhere};
            auto Tool = [&](std::vector<std::string> a) {
                std::vector<std::string> aAll = astrTool;
                aAll.insert(aAll.end(), a.begin(), a.end());
                return aAll;
            };
            aCommands.push_back({"tvane records export --csv",
                                 Tool({"records", "export", "--csv", strDir + "/out.csv"}),
                                 strDir + "/tool.out"});
            aCommands.push_back({"tvane records export --json",
                                 Tool({"records", "export", "--json", strDir + "/out.json"}),
                                 strDir + "/tool.out"});
            aCommands.push_back(
                {"tvane records list --all", Tool({"records", "list", "--all"}), strDir + "/list"});
            // In turns, so that each round's caches and load are the same for all.
            for (int r = 0; r < nRounds; ++r) {
                for (COMMAND& c : aCommands) {
                    const RUN run = Spawn(c.astrArgs, c.strOut, astrEnv);
                    if (run.dSeconds < 0) {
                        rc = 1;
                    }
                    c.aRuns.push_back(run);
                }
            }
            double adReference[2] = {0, 0};  // CSV, JSON
            for (std::size_t i = 0; i < aCommands.size(); ++i) {
                const COMMAND& c = aCommands[i];
                std::vector<double> ad;
                long nPeak = 0;
                for (const RUN& run : c.aRuns) {
                    ad.push_back(run.dSeconds);
                    nPeak = std::max(nPeak, run.nPeakKiB);
                }
                const double dMedian = Median(ad);
                if (i < 2) {
                    adReference[i] = dMedian;
                }
                // export --json against the JSON reference, export --csv and list against the CSV.
                const double dRef = i == 1 || i == 3 ? adReference[1] : adReference[0];
                std::printf("%-10s %8d  %-34s %9.3f %8.3f..%-8.3f %6.2fx %9.1f\n",
                            bPg ? "postgresql" : "sqlite", nRecords, c.strName.c_str(), dMedian,
                            *std::min_element(ad.begin(), ad.end()),
                            *std::max_element(ad.begin(), ad.end()),
                            dRef > 0 ? dMedian / dRef : 0.0, nPeak / 1024.0);
            }
            SummaryTimes(strWhere, nRounds, bPg ? "postgresql" : "sqlite", nRecords);
            std::fflush(stdout);
            std::error_code ec;
            for (const char* psz : {"/ref.csv", "/ref.json", "/out.csv", "/out.json", "/list"}) {
                fs::remove(strDir + psz, ec);
            }
            if (!bPg) {
                fs::remove(strWhere.substr(7), ec);
            }
        }
    }
    server.Stop();
    std::error_code ec;
    fs::remove_all(strDir, ec);
    return rc;
}
