// A private PostgreSQL server for tests: initdb into a temporary folder, pg_ctl start with its
// Unix socket in that folder and no TCP at all, stopped and removed at the end. As root (CI), the
// server's programs run as the "postgres" user Debian's package makes, the folder owned by it.
// Tests that need it call Shared(), which starts one server per test process; a test FAILS when
// the server cannot start (install the "postgresql" package: scripts/bootstrap).
#pragma once

#include <string>

class CPgServer {
public:
    CPgServer() = default;
    ~CPgServer();
    CPgServer(const CPgServer&) = delete;
    CPgServer& operator=(const CPgServer&) = delete;

    // The process's server, started at the first call; nullptr with strError when it cannot be.
    static CPgServer* Shared(std::string& strError);

    bool Start(std::string& strError);
    void Stop();
    // An outage: the server stopped (its connections cut) and started again on the same data.
    bool Pause(std::string& strError);
    bool Resume(std::string& strError);
    bool Running() const { return m_bRunning; }

    // A connection URL for database strDb (its socket folder as host, no password).
    std::string Url(const std::string& strDb = "postgres") const;
    // Makes a fresh database (letters, digits and '_' of strName; dropped first if there) and
    // gives its URL; empty with strError on failure.
    std::string NewDatabase(const std::string& strName, std::string& strError);
    // Runs one SQL statement on strDb; false with strError on failure.
    bool Exec(const std::string& strDb, const std::string& strSql, std::string& strError);

    const std::string& Dir() const { return m_strDir; }

private:
    // Runs a server program (as "postgres" when root); output to strLog's file.
    bool RunTool(const std::string& strArgs, const std::string& strLog, std::string& strError);

    std::string m_strDir;
    std::string m_strBin;
    bool m_bRunning = false;
};
