/*
 * Drives a throwaway PostgreSQL server through shell commands and talks to it with libpq. Start
 * finds the programs, makes the folder, runs initdb and leaves the launch to Resume. Pause stops
 * the server but keeps its data for a later Resume, while Stop also deletes the folder. A
 * non-empty m_strDir means there is a folder to remove, and m_bRunning means the server is taken
 * to be up. NewDatabase goes through Exec, which opens a connection of its own for each call, so
 * both need a running server.
 */
#include "pg_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

constexpr const char* SUPERUSER = "tvane";

// The newest installed server's programs; TVANE_PG_BIN names another folder.
std::string FindBin() {
    // A variable that is set but empty counts as unset.
    if (const char* psz = std::getenv("TVANE_PG_BIN"); psz && *psz) {
        return psz;
    }
    std::vector<std::filesystem::path> aFound;
    std::error_code ec;
    // With ec, a missing folder gives an empty loop instead of an exception, and so an empty
    // result.
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (std::filesystem::exists(e.path() / "bin" / "initdb")) {
            aFound.push_back(e.path() / "bin");
        }
    }
    if (aFound.empty()) {
        return {};
    }
    // Versions compare as numbers, since as text "9" would sort after "16".
    std::sort(aFound.begin(), aFound.end(), [](const auto& a, const auto& b) {
        return std::atoi(a.parent_path().filename().c_str()) <
               std::atoi(b.parent_path().filename().c_str());
    });
    return aFound.back().string();
}

std::string Tail(const std::string& strPath) {
    std::ifstream f(strPath);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string str = ss.str();
    return str.size() > 2000 ? str.substr(str.size() - 2000) : str;
}

}  // namespace

CPgServer::~CPgServer() {
    Stop();
}

CPgServer* CPgServer::Shared(std::string& strError) {
    static std::mutex s_mutex;
    // As a local static it is destroyed when the process exits normally, and its destructor then
    // stops the server and removes the folder.
    static CPgServer s_server;
    static std::string s_strError;
    static bool s_bTried = false;
    std::lock_guard<std::mutex> lock(s_mutex);
    // Only the first call tries to start; after a failure, later callers get the saved error
    // without waiting for another attempt.
    if (!s_bTried) {
        s_bTried = true;
        s_server.Start(s_strError);
    }
    if (!s_server.Running()) {
        strError = s_strError;
        return nullptr;
    }
    return &s_server;
}

bool CPgServer::RunTool(const std::string& strArgs, const std::string& strLog,
                        std::string& strError) {
    // initdb and pg_ctl refuse to run as root. They start in the server's own folder: the
    // test's may be one that postgres cannot enter (a build in a 0700 folder).
    const std::string strAs = geteuid() == 0 ? "runuser -u postgres -- " : "";
    // The calling shell opens the log, not the user that runuser switches to. Paths sit in single
    // quotes, so they must not contain one.
    const std::string strCmd =
        "cd '" + m_strDir + "' && " + strAs + strArgs + " > '" + strLog + "' 2>&1 < /dev/null";
    // This is a wait status, not an exit code: on Linux a tool that exits with 1 shows as 256.
    const int rc = std::system(strCmd.c_str());
    if (rc != 0) {
        strError = "PostgreSQL test server: '" + strArgs + "' failed (" + std::to_string(rc) +
                   "):\n" + Tail(strLog);
        return false;
    }
    return true;
}

bool CPgServer::Start(std::string& strError) {
    if (m_bRunning) {
        return true;
    }
    m_strBin = FindBin();
    if (m_strBin.empty()) {
        strError =
            "PostgreSQL test server: no /usr/lib/postgresql/*/bin/initdb; install the "
            "\"postgresql\" package (scripts/bootstrap)";
        return false;
    }
    // In /tmp, not TMPDIR: a Unix socket's path must stay short.
    char szDir[] = "/tmp/tvane-pg-XXXXXX";
    if (!mkdtemp(szDir)) {
        strError = "PostgreSQL test server: cannot make a temporary folder";
        return false;
    }
    m_strDir = szDir;
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) {
            strError =
                "PostgreSQL test server: running as root needs the \"postgres\" user (the "
                "\"postgresql\" package makes it)";
            Stop();
            return false;
        }
        // mkdtemp makes the folder 0700 for its maker, here root, so without this initdb could not
        // enter it as postgres.
        if (chown(szDir, pw->pw_uid, pw->pw_gid) != 0) {
            strError = "PostgreSQL test server: cannot give " + m_strDir + " to postgres";
            Stop();
            return false;
        }
    }
    const std::string strData = m_strDir + "/data";
    // Trust authentication is what lets Url do without a password, and -U creates the role that
    // Url names.
    if (!RunTool("'" + m_strBin + "/initdb' -D '" + strData + "' -A trust -U " + SUPERUSER +
                     " -E UTF8 --no-locale --no-sync",
                 m_strDir + "/initdb.log", strError)) {
        strError += "\n(the server comes from Debian's \"postgresql\" package: scripts/bootstrap)";
        Stop();
        return false;
    }
    if (!Resume(strError)) {
        Stop();
        return false;
    }
    return true;
}

bool CPgServer::Resume(std::string& strError) {
    if (m_bRunning) {
        return true;
    }
    // No TCP at all; the socket in the private folder. Durability does not matter here.
    const std::string strOptions = "-k " + m_strDir +
                                   " -c listen_addresses= -c fsync=off -c synchronous_commit=off"
                                   " -c full_page_writes=off -c max_connections=300"
                                   " -c shared_buffers=16MB";
    // Needs m_strDir and m_strBin from Start. -w waits up to 120 seconds until the server is
    // ready, so callers may connect as soon as this returns true. A failure leaves the folder in
    // place; Start removes it itself.
    if (!RunTool("'" + m_strBin + "/pg_ctl' -D '" + m_strDir + "/data' -l '" + m_strDir +
                     "/server.log' -w -t 120 -o '" + strOptions + "' start",
                 m_strDir + "/pg_ctl.log", strError)) {
        strError += "\n" + Tail(m_strDir + "/server.log");
        return false;
    }
    m_bRunning = true;
    return true;
}

bool CPgServer::Pause(std::string& strError) {
    if (!m_bRunning) {
        return true;
    }
    // Immediate: every connection is cut at once, as when the server's machine goes away.
    if (!RunTool("'" + m_strBin + "/pg_ctl' -D '" + m_strDir + "/data' -m immediate -w -t 60 stop",
                 m_strDir + "/stop.log", strError)) {
        // m_bRunning stays true here, so Stop will still try to shut the server down.
        return false;
    }
    m_bRunning = false;
    return true;
}

void CPgServer::Stop() {
    // A second call ends here because the first one clears m_strDir, so the destructor may follow
    // an explicit Stop.
    if (m_strDir.empty()) {
        return;
    }
    if (m_bRunning) {
        std::string strIgnored;
        RunTool("'" + m_strBin + "/pg_ctl' -D '" + m_strDir + "/data' -m immediate -w -t 60 stop",
                m_strDir + "/stop.log", strIgnored);
        m_bRunning = false;
    }
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
    m_strDir.clear();
}

std::string CPgServer::Url(const std::string& strDb) const {
    return "postgresql:///" + strDb + "?host=" + m_strDir + "&user=" + SUPERUSER;
}

bool CPgServer::Exec(const std::string& strDb, const std::string& strSql, std::string& strError) {
    // A failed connection still gives an object that holds the error text, so PQfinish has to run
    // on both paths.
    PGconn* p = PQconnectdb(Url(strDb).c_str());
    bool bOk = PQstatus(p) == CONNECTION_OK;
    if (!bOk) {
        strError = PQerrorMessage(p);
    } else {
        // By default libpq prints notices to stderr, such as the one DROP DATABASE IF EXISTS
        // raises when there is nothing to drop.
        PQsetNoticeProcessor(
            p, [](void*, const char*) {}, nullptr);
        PGresult* r = PQexec(p, strSql.c_str());
        bOk = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!bOk) {
            strError = PQresultErrorMessage(r);
        }
        PQclear(r);
    }
    PQfinish(p);
    return bOk;
}

std::string CPgServer::NewDatabase(const std::string& strName, std::string& strError) {
    std::string strDb;
    // "My-Test_1" becomes "mytest_1". PostgreSQL folds unquoted names to lower case but the URL
    // does not, so the name is lowered here. Names that differ only in case or dropped characters
    // share one database, and the later call drops the earlier one's.
    for (char c : strName) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            strDb += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // An unquoted name cannot begin with a digit: "9lives" becomes "db_9lives".
    if (strDb.empty() || std::isdigit(static_cast<unsigned char>(strDb[0]))) {
        strDb = "db_" + strDb;
    }
    // PostgreSQL cuts names at 63 bytes; staying below that keeps the created name and the URL's
    // equal.
    strDb = strDb.substr(0, 60);
    // Two separate calls, because neither statement may run in a transaction block, which a joint
    // string would form. They connect to "postgres" since a session cannot drop its own database.
    if (!Exec("postgres", "DROP DATABASE IF EXISTS " + strDb, strError) ||
        !Exec("postgres", "CREATE DATABASE " + strDb, strError)) {
        return {};
    }
    return Url(strDb);
}
