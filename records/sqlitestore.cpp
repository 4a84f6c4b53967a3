/*
 * Keeps unit records with their steps, the serial numbers handed out and the stations' heartbeats
 * in one SQLite file. Open and OpenReadOnly lead to Connect, which sets up the connection and, for
 * writing, brings the tables up to date. The calls that read or write then take m_mutex and share
 * m_pDb; records and serial numbers are written inside a transaction that rolls back unless
 * committed. While the file is missing m_bAbsent stays set, and reading calls look again through
 * Appeared. Query's cursor reads on a connection of its own, outside the mutex.
 */
#include "records/sqlitestore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "records/location.h"
#include "records/recordsql.h"
#include "records/recordtime.h"
#include "records/serialrange.h"
#include "records/stepfigures.h"

namespace tvrec {

namespace {

namespace fs = std::filesystem;

// Long enough for many stations' threads and processes queueing on one file's write lock.
constexpr int BUSY_TIMEOUT_MS = 60000;

// The first version's tables, as every file of it holds them.
const char* const SCHEMA_V1[] = {
    "CREATE TABLE IF NOT EXISTS units ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " serial TEXT NOT NULL DEFAULT '', station TEXT NOT NULL DEFAULT '',"
    " port TEXT NOT NULL DEFAULT '', identity_before TEXT NOT NULL DEFAULT '',"
    " identity_after TEXT NOT NULL DEFAULT '', firmware_before TEXT NOT NULL DEFAULT '',"
    " firmware_after TEXT NOT NULL DEFAULT '', config TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL DEFAULT 'running', error TEXT NOT NULL DEFAULT '',"
    " start_ms INTEGER NOT NULL DEFAULT 0, end_ms INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS units_serial ON units(serial)",
    "CREATE TABLE IF NOT EXISTS steps ("
    " unit_id INTEGER NOT NULL REFERENCES units(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, name TEXT NOT NULL, result TEXT NOT NULL,"
    " detail TEXT NOT NULL DEFAULT '', start_ms INTEGER NOT NULL DEFAULT 0,"
    " end_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (unit_id, seq))",
    // Every number ever handed out, by its text: never given twice, whatever the prefix.
    "CREATE TABLE IF NOT EXISTS serials ("
    " serial TEXT PRIMARY KEY, prefix TEXT NOT NULL, number INTEGER NOT NULL,"
    " unit_id INTEGER, taken_ms INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS serials_number ON serials(prefix, number)",
};

// Version 2, after its new columns: what a query, a summary and a station's recovery look up.
const char* const SCHEMA_V2[] = {
    "CREATE INDEX units_serial_before ON units(serial_before)",
    "CREATE INDEX units_start ON units(start_ms)",
    "CREATE INDEX units_end ON units(end_ms)",
    "CREATE INDEX units_batch_start ON units(batch, start_ms)",
    "CREATE INDEX units_batch_end ON units(batch, end_ms)",
    "CREATE INDEX units_station ON units(station, result, start_ms)",
    // The summary's counts, read from the index alone: by batch, and over every batch.
    "CREATE INDEX units_batch_outcome ON units(batch, redone_by, result, step, error)",
    "CREATE INDEX units_outcome ON units(redone_by, result, step, error)",
    "CREATE TABLE stations ("
    " name TEXT PRIMARY KEY, host TEXT NOT NULL DEFAULT '', profile TEXT NOT NULL DEFAULT '',"
    " batch TEXT NOT NULL DEFAULT '', under_way INTEGER NOT NULL DEFAULT 0,"
    " last_seen_ms INTEGER NOT NULL DEFAULT 0)",
};

// Indexes a writer makes wherever they are missing, whatever the version: an index changes
// nothing an earlier tvane reads or writes, so it needs no version of its own.
const char* const SCHEMA_INDEXES[] = {
    // Units by station, batch and result (/metrics) from the index alone, not from every record.
    "CREATE INDEX IF NOT EXISTS units_counts ON units(redone_by, station, batch, result)",
};

// One prepared statement, finalized when it goes.
class CStmt {
public:
    // A failed prepare is kept in m_nPrepare and comes out at the first Step, so callers can bind
    // and step without a check in between.
    CStmt(sqlite3* pDb, const std::string& strSql) {
        m_nPrepare = sqlite3_prepare_v2(pDb, strSql.c_str(), -1, &m_p, nullptr);
    }
    // A statement declared after a CTransaction in the same scope is finalized before that
    // transaction rolls back. Finalizing the null of a failed prepare does nothing.
    ~CStmt() { sqlite3_finalize(m_p); }
    // Not copied: two owners would finalize the same statement twice.
    CStmt(const CStmt&) = delete;
    CStmt& operator=(const CStmt&) = delete;

    bool Ok() const { return m_nPrepare == SQLITE_OK; }
    // Parameters count from 1, while the columns of ColInt and ColText count from 0.
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound.
    CStmt& Text(int n, const std::string& str) {
        sqlite3_bind_text(m_p, n, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
        return *this;
    }
    CStmt& Int(int n, int64_t v) {
        sqlite3_bind_int64(m_p, n, v);
        return *this;
    }
    // Binds aValues[i] to parameter i + 1, so the values must stand in the order of the numbers in
    // the SQL: the third value goes to ?3.
    CStmt& Values(const std::vector<SQL_VALUE>& aValues) {
        for (std::size_t i = 0; i < aValues.size(); ++i) {
            if (aValues[i].bInt) {
                Int(static_cast<int>(i + 1), aValues[i].n);
            } else {
                Text(static_cast<int>(i + 1), aValues[i].str);
            }
        }
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE, else an error code.
    int Step() { return Ok() ? sqlite3_step(m_p) : m_nPrepare; }
    // Needed before a stepped statement is bound again, since SQLite refuses a bind on one that
    // was not reset. Clearing sets the parameters to NULL, so that no value carries over from the
    // run before.
    void Reset() {
        sqlite3_reset(m_p);
        sqlite3_clear_bindings(m_p);
    }
    // A NULL reads as 0; ColNull tells the two apart where it matters.
    int64_t ColInt(int n) const { return sqlite3_column_int64(m_p, n); }
    sqlite3_stmt* Get() const { return m_p; }
    bool ColNull(int n) const { return sqlite3_column_type(m_p, n) == SQLITE_NULL; }
    std::string ColText(int n) const {
        // The text is fetched before its length, because sqlite3_column_bytes then gives the size
        // of that same text. It is copied out, since the pointer lasts only until the next step,
        // reset or finalize.
        const unsigned char* p = sqlite3_column_text(m_p, n);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_p, n)))
                 : std::string();
    }

private:
    sqlite3_stmt* m_p = nullptr;
    int m_nPrepare;
};

// Rolls back a transaction that was not committed.
class CTransaction {
public:
    explicit CTransaction(sqlite3* pDb) : m_pDb(pDb) {}
    ~CTransaction() {
        // Reached on each early return between Begin and a successful Commit, so that a failure
        // half way leaves none of the changes made so far.
        if (m_bOpen) {
            sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // IMMEDIATE: the write lock is taken at once, so that a reader never has to upgrade (which
    // could fail with SQLITE_BUSY at once instead of waiting). Deferred for reading only.
    bool Begin(bool bWrite = true) {
        m_bOpen = sqlite3_exec(m_pDb, bWrite ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
        return m_bOpen;
    }
    bool Commit() {
        if (sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // m_bOpen stays set, so the destructor still rolls back what the failed COMMIT may
            // have left open.
            return false;
        }
        m_bOpen = false;
        return true;
    }

private:
    sqlite3* m_pDb;
    bool m_bOpen = false;
};

// The records a statement selects (the units' columns in UnitColumns order), with their steps.
class CUnitReader {
public:
    // The values are bound once, here, so a reader runs its query a single time. The steps
    // statement is prepared even without bSteps, but then it is not stepped.
    CUnitReader(sqlite3* pDb, const std::string& strSql, const std::vector<SQL_VALUE>& aValues,
                bool bSteps = true)
        : m_bSteps(bSteps),
          m_units(pDb, strSql),
          m_steps(pDb,
                  "SELECT name, result, detail, start_ms, end_ms FROM steps WHERE unit_id = ?"
                  " ORDER BY seq") {
        m_units.Values(aValues);
    }
    // False at the end (bFailed false) or on a failure.
    bool Next(UNIT_RECORD& rec, bool& bFailed) {
        bFailed = false;
        const int nStep = m_units.Step();
        if (nStep != SQLITE_ROW) {
            bFailed = nStep != SQLITE_DONE;
            return false;
        }
        // Starts from a fresh record: steps are appended below, so those of the row before would
        // otherwise stay, and the caller may have moved the last record away.
        rec = UNIT_RECORD{};
        // Column 0 is the id, so field i of UnitFields stands in column i + 1. A field points to a
        // text member (pstr) or, when that is null, to a number (pn).
        rec.nId = m_units.ColInt(0);
        const std::span<const UNIT_FIELD> aFields = UnitFields();
        for (int i = 0; i < static_cast<int>(aFields.size()); ++i) {
            const UNIT_FIELD& f = aFields[i];
            if (f.pstr) {
                rec.*f.pstr = m_units.ColText(i + 1);
            } else {
                rec.*f.pn = m_units.ColInt(i + 1);
            }
        }
        if (!m_bSteps) {
            return true;
        }
        // One lookup by the steps' primary key for each unit; the order by seq is the order in
        // which SaveLocked numbered them.
        m_steps.Int(1, rec.nId);
        int nRow;
        while ((nRow = m_steps.Step()) == SQLITE_ROW) {
            rec.aSteps.push_back(UNIT_STEP{m_steps.ColText(0), m_steps.ColText(1),
                                           m_steps.ColText(2), m_steps.ColInt(3),
                                           m_steps.ColInt(4)});
        }
        // The same statement serves the next unit, so it must be reset before that unit's id is
        // bound. nRow keeps the outcome of the loop for the test below.
        m_steps.Reset();
        bFailed = nRow != SQLITE_DONE;
        return !bFailed;
    }

private:
    bool m_bSteps;
    CStmt m_units;
    CStmt m_steps;
};

const RECORD_TABLES TABLES = {"units", "steps", false};

// A numbered parameter, "?3" for 3: the same value can be named several times in the SQL and is
// bound once. The second argument makes no difference here.
std::string Mark(int n, bool) {
    return "?" + std::to_string(n);
}

// "1 = 1" lets each condition start with " AND", so that having none is valid SQL too. Both
// arguments must bring their own leading space.
std::string SelectUnits(const std::string& strConditions, const std::string& strOrder) {
    return "SELECT " + UnitColumns() + " FROM units WHERE 1 = 1" + strConditions + strOrder;
}

// A cursor on a read-only connection of its own, in one read transaction.
class CSqliteCursor : public CRecordCursor {
public:
    // Takes over pDb and closes it in the end. BEGIN is deferred, so the state of the file is
    // fixed at the first read; units and steps then come from that one state, whatever others
    // commit meanwhile. A query that cannot be prepared shows at the first Next.
    CSqliteCursor(sqlite3* pDb, const std::string& strSql, const std::vector<SQL_VALUE>& aValues,
                  bool bSteps, std::string strShown)
        : m_pDb(pDb), m_strShown(std::move(strShown)) {
        sqlite3_exec(m_pDb, "BEGIN", nullptr, nullptr, nullptr);
        m_pReader = std::make_unique<CUnitReader>(m_pDb, strSql, aValues, bSteps);
    }
    ~CSqliteCursor() override {
        // The order matters: the reader finalizes its statements, then the transaction ends, then
        // the connection closes. Left to the member's own destruction, the statements would
        // outlast the close.
        m_pReader.reset();
        sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_pDb);
    }
    bool Next(UNIT_RECORD& rec, std::string& strError) override {
        strError.clear();
        bool bFailed = false;
        // m_bDone keeps a call after the end from stepping again, which would make SQLite start
        // the query over. Such a call returns false with an empty strError, even when the one
        // before had failed.
        if (m_bDone || !m_pReader->Next(rec, bFailed)) {
            m_bDone = true;
            if (bFailed) {
                strError =
                    "records " + m_strShown + ": cannot read the records: " + sqlite3_errmsg(m_pDb);
            }
            return false;
        }
        return true;
    }

private:
    sqlite3* m_pDb;
    std::string m_strShown;
    std::unique_ptr<CUnitReader> m_pReader;
    bool m_bDone = false;
};

// For a store opened to read a file that is not there.
class CEmptyCursor : public CRecordCursor {
public:
    bool Next(UNIT_RECORD&, std::string& strError) override {
        strError.clear();
        return false;
    }
};

}  // namespace

// Null means a failure, told in strError. A missing file with bCreate false is no failure: the
// store comes back and has no records to read until the file is there.
std::unique_ptr<CRecordStore> OpenSqliteRecords(const RECORDS_LOCATION& loc, bool bCreate,
                                                std::string& strError) {
    auto p = std::make_unique<CSqliteRecordStore>();
    if (!p->Open(loc.strTarget, strError, bCreate)) {
        return nullptr;
    }
    return p;
}

// Makes neither file nor tables; a missing file, or one whose tables are not written yet, reads as
// an empty store.
std::unique_ptr<CRecordStore> OpenSqliteRecordsReadOnly(const RECORDS_LOCATION& loc,
                                                        std::string& strError) {
    auto p = std::make_unique<CSqliteRecordStore>();
    if (!p->OpenReadOnly(loc.strTarget, strError)) {
        return nullptr;
    }
    return p;
}

// Cursors still in use have connections of their own and can read on after this. A store that did
// not connect has a null m_pDb, which closes as a no-op.
CSqliteRecordStore::~CSqliteRecordStore() {
    sqlite3_close_v2(m_pDb);
}

// Reads the connection's latest error, so it belongs right after the failed call and before the
// connection is closed. It takes no lock, because its callers already hold m_mutex, which is not
// recursive.
std::string CSqliteRecordStore::Problem(const std::string& strWhat) const {
    return "records " + Describe() + ": " + strWhat + ": " +
           (m_pDb ? sqlite3_errmsg(m_pDb) : "not open");
}

// pszSql may hold several statements; SQLite stops at the first that fails. The message is
// allocated by SQLite and so is given back with sqlite3_free.
bool CSqliteRecordStore::Exec(const char* pszSql, std::string& strError) {
    char* pszError = nullptr;
    if (sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, &pszError) != SQLITE_OK) {
        strError = "records " + Describe() + ": " + (pszError ? pszError : "failed");
        sqlite3_free(pszError);
        return false;
    }
    return true;
}

// Makes the file itself where bCreate allows it and only then connects, because Connect opens
// existing files only.
bool CSqliteRecordStore::Open(const std::string& strPath, std::string& strError, bool bCreate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strPath = strPath;
    m_bReadOnly = false;
    if (strPath.empty()) {
        strError = "records: no SQLite file named";
        return false;
    }
    auto IsLink = [&] {
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(strPath, ec));
    };
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(strPath, ec);
    // symlink_status looks at the name itself and not at its target, so a link that points to
    // nothing is caught here too instead of counting as a missing file.
    if (fs::is_symlink(st)) {
        return RefuseLink(strError);
    }
    if (!fs::exists(st)) {
        if (!bCreate) {
            // There is no connection now, so Begin, Save and TakeSerial fail with "not open",
            // while calls that go through Appeared connect once the file is there.
            m_bAbsent = true;
            return true;
        }
        std::string strWhy;
        const std::string strDir = fs::path(strPath).parent_path().string();
        if (plat::MakePrivateFolders(strDir, &strWhy) != 0) {
            strError = "records " + Describe() + ": cannot " + strWhy;
            return false;
        }
        // Made here, owner only from the start (SQLite would make it readable by everyone); one
        // another process made meanwhile is taken as it is.
        const int e = plat::CreatePrivateFile(strPath, &strWhy);
        if (e != 0 && e != EEXIST) {
            strError = "records " + Describe() + ": cannot " + strWhy;
            return false;
        }
        // The name was free at the first look, but another process has taken it since, perhaps
        // with a link, so it is looked at again.
        if (e == EEXIST && IsLink()) {
            return RefuseLink(strError);
        }
    }
    // Only a read-only connection sets bAbsent, so its value is not needed after this call.
    bool bAbsent = false;
    return Connect(strError, bAbsent);
}

bool CSqliteRecordStore::OpenReadOnly(const std::string& strPath, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strPath = strPath;
    m_bReadOnly = true;
    if (strPath.empty()) {
        strError = "records: no SQLite file named";
        return false;
    }
    // Set beforehand so that Appeared does its look; it is cleared only when a file with tables is
    // connected. A missing file is therefore a success here.
    m_bAbsent = true;
    return Appeared(strError);
}

// Returns false in each case, so that a caller can pass it straight on as its own result.
bool CSqliteRecordStore::RefuseLink(std::string& strError) const {
    strError = "records " + Describe() +
               ": is a symbolic link; a store is never reached through one (name the file itself)";
    return false;
}

// Called with m_mutex held, at the start of the reading calls. True says only that nothing went
// wrong: the caller must still test m_bAbsent and answer as an empty store. Once connected, it
// returns at once and does not look at the file again.
bool CSqliteRecordStore::Appeared(std::string& strError) {
    if (!m_bAbsent) {
        return true;
    }
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(m_strPath, ec);
    if (fs::is_symlink(st)) {
        return RefuseLink(strError);
    }
    if (!fs::exists(st)) {
        return true;  // still nothing there: an empty store
    }
    bool bAbsent = false;
    if (!Connect(strError, bAbsent)) {
        return false;
    }
    // A file that is there but has no tables yet leaves m_bAbsent set, with no connection kept, so
    // the next reading call tries again.
    m_bAbsent = bAbsent;
    return true;
}

bool CSqliteRecordStore::Connect(std::string& strError, bool& bAbsent) {
    bAbsent = false;
    // Each object its own connection; the mutex keeps one object's calls one at a time.
    const int nFlags =
        (m_bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // Returns false to serve as "return Close();". The message has to be taken from the connection
    // before this drops it.
    auto Close = [&] {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    };
    // nFlags lacks SQLITE_OPEN_CREATE, so a missing file is an error and is not made here. A
    // failed open usually still gives a handle, which holds the message and has to be closed.
    if (sqlite3_open_v2(m_strPath.c_str(), &m_pDb, nFlags, nullptr) != SQLITE_OK) {
        strError = Problem("cannot open");
        return Close();
    }
    sqlite3_busy_timeout(m_pDb, BUSY_TIMEOUT_MS);
    // The extended codes keep the primary code in their low eight bits, which UseWal relies on.
    sqlite3_extended_result_codes(m_pDb, 1);
    if (m_bReadOnly) {
        // query_only as well: not even a pragma of this connection's writes.
        if (!Exec("PRAGMA query_only=ON", strError)) {
            return Close();
        }
        // Stays -1 when the version cannot be read, apart from the 0 of a file without tables.
        int64_t nVersion = -1;
        {
            // In a block of its own, so that the statement is finalized before Close drops the
            // connection.
            CStmt version(m_pDb, "PRAGMA user_version");
            if (version.Step() == SQLITE_ROW) {
                nVersion = version.ColInt(0);
            }
        }
        if (nVersion < 0) {
            strError = Problem("cannot read the schema version");
            return Close();
        }
        if (nVersion == 0) {
            // Made a moment ago, its tables not written yet: empty until they are.
            bAbsent = true;
            Close();
            return true;
        }
        // An older version is refused as well: this connection cannot write, so it cannot add the
        // columns that CreateSchema would add for a writer.
        if (nVersion != SQLITE_RECORDS_SCHEMA) {
            strError = SchemaProblem(Describe(), nVersion, SQLITE_RECORDS_SCHEMA);
            return Close();
        }
        return true;
    }
    if (!UseWal()) {
        strError = Problem("cannot use write-ahead logging");
        return Close();
    }
    // FULL: each commit is on the disk before it returns, the one that hands out a number
    // included, so that no number written to a device is lost with a power cut.
    if (!Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL", strError) ||
        !CreateSchema(strError)) {
        return Close();
    }
    return true;
}

bool CSqliteRecordStore::UseWal() {
    // Switching a new file to WAL needs it to itself, and SQLite may say "locked" at once
    // instead of waiting while another process creates the same file: waited for here.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        CStmt wal(m_pDb, "PRAGMA journal_mode=WAL");
        const int nStep = wal.Step();
        if (nStep == SQLITE_ROW) {
            return wal.ColText(0) == "wal";
        }
        // Extended codes are on, so a lock can come back as 517 (SQLITE_BUSY_SNAPSHOT); 517 & 0xff
        // is 5, SQLITE_BUSY.
        const int nPrimary = nStep & 0xff;
        if ((nPrimary != SQLITE_BUSY && nPrimary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Brings a file of version 0 or 1 up to the current one, in a single transaction: a failure on the
// way leaves the file at the version it had. The early returns rely on tx to roll back.
bool CSqliteRecordStore::CreateSchema(std::string& strError) {
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot lock the file");
        return false;
    }
    // Read only after the write lock is held: of two processes opening a new file, the second
    // waits and then finds the version the first has written, so no step runs twice.
    CStmt version(m_pDb, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) {
        strError = Problem("cannot read the schema version");
        return false;
    }
    const int64_t nVersion = version.ColInt(0);
    // A later version may hold columns this code would not fill, so the file is left as it is.
    if (nVersion > SQLITE_RECORDS_SCHEMA) {
        strError = "records " + Describe() + ": written by a later tvane (schema version " +
                   std::to_string(nVersion) + ", this one knows " +
                   std::to_string(SQLITE_RECORDS_SCHEMA) + ")";
        return false;
    }
    if (nVersion < 1) {
        for (const char* pszSql : SCHEMA_V1) {
            if (!Exec(pszSql, strError)) {
                return false;
            }
        }
    }
    // Each later version from the one the file holds, in the same transaction.
    if (nVersion < 2) {
        // A new file takes this path as well: the first version's tables, then the added columns.
        // They must be there before SCHEMA_V2 runs, whose indexes name columns such as batch and
        // redone_by. SQLite adds a NOT NULL column only with a default, which the rows already
        // there then show.
        for (const UNIT_FIELD& f : UnitFields()) {
            if (f.nSince != 2) {
                continue;
            }
            const std::string strSql =
                std::string("ALTER TABLE units ADD COLUMN ") + f.pszName +
                (f.pstr ? " TEXT NOT NULL DEFAULT ''" : " INTEGER NOT NULL DEFAULT 0");
            if (!Exec(strSql.c_str(), strError)) {
                return false;
            }
        }
        for (const char* pszSql : SCHEMA_V2) {
            if (!Exec(pszSql, strError)) {
                return false;
            }
        }
    }
    // The version is part of the transaction, so it changes together with the tables or not at
    // all.
    if (nVersion != SQLITE_RECORDS_SCHEMA &&
        !Exec(("PRAGMA user_version=" + std::to_string(SQLITE_RECORDS_SCHEMA)).c_str(), strError)) {
        return false;
    }
    // Run at each opening for writing, even when the version is current; where the index exists
    // the statement does nothing.
    for (const char* pszSql : SCHEMA_INDEXES) {
        if (!Exec(pszSql, strError)) {
            return false;
        }
    }
    if (!tx.Commit()) {
        strError = Problem("cannot write the schema");
        return false;
    }
    return true;
}

// 0 stands for a store without a connection as well as for a version that could not be read.
int CSqliteRecordStore::SchemaVersion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        return 0;
    }
    CStmt version(m_pDb, "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? static_cast<int>(version.ColInt(0)) : 0;
}

// The mode in force on this connection, where SQLite's 2 is FULL; -1 without a connection or an
// answer.
int CSqliteRecordStore::Synchronous() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        return -1;
    }
    CStmt mode(m_pDb, "PRAGMA synchronous");
    return mode.Step() == SQLITE_ROW ? static_cast<int>(mode.ColInt(0)) : -1;
}

// Takes no lock, since Problem calls it while m_mutex is held.
std::string CSqliteRecordStore::Describe() const {
    return "sqlite:" + m_strPath;
}

// Adds a record and hands its id back in rec.nId. An empty result becomes RESULT_RUNNING and a
// start of 0 becomes now; both are filled into the caller's rec even when a later step fails,
// while nId is set only after the commit.
bool CSqliteRecordStore::Begin(UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        strError = Problem("cannot add a record");
        return false;
    }
    if (rec.strResult.empty()) {
        rec.strResult = RESULT_RUNNING;
    }
    if (rec.nStartMs == 0) {
        rec.nStartMs = RecordNowMs();
    }
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot add a record");
        return false;
    }
    // Only the row and its id are made here, the other columns taking their defaults; SaveLocked
    // then fills them, so that one place knows how a record is written.
    CStmt ins(m_pDb, "INSERT INTO units (start_ms) VALUES (?)");
    if (ins.Int(1, rec.nStartMs).Step() != SQLITE_DONE) {
        strError = Problem("cannot add a record");
        return false;
    }
    const int64_t nId = sqlite3_last_insert_rowid(m_pDb);
    // Saved through a copy, so that the caller's record does not carry the id of a row that may
    // yet be rolled back.
    UNIT_RECORD stored = rec;
    stored.nId = nId;
    if (!SaveLocked(stored, strError)) {
        return false;
    }
    // Marks the earlier record as redone by this one, in the same transaction. Summarize counts
    // outcomes only where redone_by is 0, so the unit is not counted twice.
    if (rec.nReworkOf > 0) {
        CStmt redone(m_pDb, "UPDATE units SET redone_by = ? WHERE id = ?");
        if (redone.Int(1, nId).Int(2, rec.nReworkOf).Step() != SQLITE_DONE) {
            strError = Problem("cannot add a record");
            return false;
        }
    }
    if (!tx.Commit()) {
        strError = Problem("cannot add a record");
        return false;
    }
    Committed();
    rec.nId = nId;
    return true;
}

// Replaces the stored fields and the whole list of steps of the record rec.nId, which must exist.
// A failure leaves the stored record as it was.
bool CSqliteRecordStore::Save(const UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        strError = Problem("cannot save a record");
        return false;
    }
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot save record " + std::to_string(rec.nId));
        return false;
    }
    if (!SaveLocked(rec, strError)) {
        return false;
    }
    if (!tx.Commit()) {
        strError = Problem("cannot save record " + std::to_string(rec.nId));
        return false;
    }
    Committed();
    return true;
}

// Needs m_mutex held and a write transaction open, both left to the caller: it makes several
// changes and undoes none itself. Begin, Save and CloseInterrupted share it.
bool CSqliteRecordStore::SaveLocked(const UNIT_RECORD& rec, std::string& strError) {
    const std::string strWhat = "cannot save record " + std::to_string(rec.nId);
    // A serial number once taken stays with its record, even when the caller's copy lacks it.
    static const std::string s_strUpdate = [] {
        // Built once, on the first call, from the fields marked bSaved. The binding loop below
        // walks the same fields with the same test, so the numbers agree: with three saved fields
        // the marks are ?1 to ?3 and the id is ?4.
        std::string str = "UPDATE units SET";
        int n = 0;
        for (const UNIT_FIELD& f : UnitFields()) {
            if (!f.bSaved) {
                continue;
            }
            const std::string strMark = "?" + std::to_string(++n);
            // The serial's mark stands twice in its CASE but is one parameter and bound once.
            // TakeSerial writes the number to the row and not to the caller's record, so an empty
            // text in a later Save must not wipe it.
            str += std::string(n > 1 ? "," : "") + " " + f.pszName + " = " +
                   (std::strcmp(f.pszName, "serial") == 0
                        ? "CASE WHEN " + strMark + " = '' THEN serial ELSE " + strMark + " END"
                        : strMark);
        }
        return str + " WHERE id = ?" + std::to_string(n + 1);
    }();
    CStmt upd(m_pDb, s_strUpdate);
    int n = 0;
    for (const UNIT_FIELD& f : UnitFields()) {
        if (!f.bSaved) {
            continue;
        }
        ++n;
        if (f.pstr) {
            upd.Text(n, SavedText(rec, f.pstr));
        } else {
            upd.Int(n, rec.*f.pn);
        }
    }
    upd.Int(n + 1, rec.nId);
    if (upd.Step() != SQLITE_DONE) {
        strError = Problem(strWhat);
        return false;
    }
    // SQLite counts a matched row even when its values stay the same, so 0 means that no record
    // has this id.
    if (sqlite3_changes(m_pDb) != 1) {
        strError = "records " + Describe() + ": no record " + std::to_string(rec.nId);
        return false;
    }
    // The old steps go first: new ones start again at seq 0 and would clash with them on the key
    // (unit_id, seq), and a shorter list would leave old steps behind.
    CStmt del(m_pDb, "DELETE FROM steps WHERE unit_id = ?");
    if (del.Int(1, rec.nId).Step() != SQLITE_DONE) {
        strError = Problem(strWhat);
        return false;
    }
    CStmt ins(m_pDb,
              "INSERT INTO steps (unit_id, seq, name, result, detail, start_ms, end_ms)"
              " VALUES (?, ?, ?, ?, ?, ?, ?)");
    int64_t nSeq = 0;
    for (const UNIT_STEP& step : rec.aSteps) {
        ins.Int(1, rec.nId)
            .Int(2, nSeq++)
            .Text(3, step.strName)
            .Text(4, step.strResult)
            .Text(5, step.strDetail)
            .Int(6, step.nStartMs)
            .Int(7, step.nEndMs);
        if (ins.Step() != SQLITE_DONE) {
            strError = Problem(strWhat);
            return false;
        }
        // Readies the one prepared statement for the next step's values.
        ins.Reset();
    }
    return true;
}

// Counts the numbers given under this very prefix, both ends of the range included. A range whose
// last number is below its first counts as 0, without an error.
bool CSqliteRecordStore::CountSerials(const SERIAL_RANGE& range, int64_t& nTaken,
                                      std::string& strError) {
    strError.clear();
    nTaken = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        return true;  // a store not made yet has given nothing
    }
    CStmt counted(m_pDb,
                  "SELECT count(*) FROM serials WHERE prefix = ? AND number BETWEEN ? AND ?");
    counted.Text(1, range.strPrefix).Int(2, range.nFirst).Int(3, range.nLast);
    if (counted.Step() != SQLITE_ROW) {
        strError = Problem("cannot count the serial numbers");
        return false;
    }
    nTaken = counted.ColInt(0);
    return true;
}

// Gives the lowest free number of the range to the record nUnitId. No value with an empty strError
// means the range is used up; with a text it means a failure. In both cases the transaction rolls
// back and nothing is taken.
std::optional<std::string> CSqliteRecordStore::TakeSerial(const SERIAL_RANGE& range,
                                                          int64_t nUnitId, std::string& strError) {
    strError.clear();
    if (std::string strBad = RangeProblem(range); !strBad.empty()) {
        strError = strBad;
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        strError = Problem("cannot take a serial number");
        return std::nullopt;
    }
    // The write lock is held from the first count to the commit, so two stations cannot find the
    // same number free.
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot take a serial number");
        return std::nullopt;
    }
    CStmt counted(m_pDb,
                  "SELECT count(*), max(number) FROM serials WHERE prefix = ? AND number"
                  " BETWEEN ? AND ?");
    // The count that LowestFree asks for, answered from the unique index on (prefix, number). With
    // nothing taken max(number) is NULL and reads as 0, which does no harm because LowestFree
    // tests the count first.
    auto Count = [&](int64_t nA, int64_t nB, int64_t& nCount, int64_t& nMax) {
        counted.Text(1, range.strPrefix).Int(2, nA).Int(3, nB);
        const bool bRow = counted.Step() == SQLITE_ROW;
        nCount = bRow ? counted.ColInt(0) : 0;
        nMax = bRow ? counted.ColInt(1) : 0;
        counted.Reset();
        return bRow;
    };
    CStmt taken(m_pDb, "SELECT 1 FROM serials WHERE serial = ?");
    CStmt ins(m_pDb,
              "INSERT INTO serials (serial, prefix, number, unit_id, taken_ms)"
              " VALUES (?, ?, ?, ?, ?)");
    int64_t nFrom = range.nFirst;
    for (;;) {
        bool bOk = true;
        // With 1000, 1001 and 1003 taken of 1000..1003, the first count gives 3 with highest 1003,
        // neither full nor one block. Halving counts 1000..1001 as full, then 1002 as free, and
        // 1002 is the answer.
        const std::optional<int64_t> next = LowestFree(nFrom, range.nLast, Count, bOk);
        if (!bOk) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        if (!next) {
            return std::nullopt;  // used up; the transaction rolls back
        }
        const int64_t n = *next;
        const std::string strSerial = RangeSerialText(range, n);
        taken.Text(1, strSerial);
        const int nTaken = taken.Step();
        // Reset before the outcome is looked at, since the loop may bind the next text to the same
        // statement.
        taken.Reset();
        if (nTaken == SQLITE_ROW) {
            // Given already under another prefix ("TV1" + 0 is "TV10"): not this one's to give.
            nFrom = n + 1;
            // Without this test LowestFree would get an empty range, count 0 in it and return
            // nFrom: after 9 in a range ending at 9, that would be 10. A number passed over gets
            // no row under this prefix, so later calls meet it again and pass it again.
            if (nFrom > range.nLast) {
                return std::nullopt;
            }
            continue;
        }
        if (nTaken != SQLITE_DONE) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        ins.Text(1, strSerial)
            .Text(2, range.strPrefix)
            .Int(3, n)
            .Int(4, nUnitId)
            .Int(5, RecordNowMs());
        if (ins.Step() != SQLITE_DONE) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        // The record gets its number in the same transaction that takes it, so a number is not
        // marked as taken while its unit lacks it.
        CStmt upd(m_pDb, "UPDATE units SET serial = ? WHERE id = ?");
        if (upd.Text(1, strSerial).Int(2, nUnitId).Step() != SQLITE_DONE) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        // With synchronous=FULL the number is on the disk once this returns.
        if (!tx.Commit()) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        Committed();
        return strSerial;
    }
}

// Null means a failure, told in strError; a store without a file gives a cursor that ends at once.
// The mutex is held only while the cursor is made, so the caller may take its time over the
// records and call the store meanwhile.
std::unique_ptr<CRecordCursor> CSqliteRecordStore::Query(const RECORD_FILTER& filter,
                                                         std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError)) {
        return nullptr;
    }
    if (m_bAbsent) {
        return std::make_unique<CEmptyCursor>();
    }
    if (!m_pDb) {
        strError = Problem("cannot read the records");
        return nullptr;
    }
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(m_strPath.c_str(), &pDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The message comes from this new connection and not from m_pDb, so Problem would not do
        // here.
        strError = "records " + Describe() +
                   ": cannot read the records: " + (pDb ? sqlite3_errmsg(pDb) : "out of memory");
        sqlite3_close_v2(pDb);
        return nullptr;
    }
    sqlite3_busy_timeout(pDb, BUSY_TIMEOUT_MS);
    std::vector<SQL_VALUE> aValues;
    // FilterConditions fills aValues while it writes the SQL, so this must come before the values
    // are handed to the cursor.
    const std::string strSql =
        SelectUnits(FilterConditions(filter, true, aValues, Mark), FilterOrder(filter));
    // From here on the cursor owns pDb and closes it.
    return std::make_unique<CSqliteCursor>(pDb, strSql, aValues, filter.bSteps, Describe());
}

// Turns a station's records still marked running into interrupted ones and returns them as stored.
// An empty list with an empty strError means there were none; after a failure the list is empty
// too and no record has changed.
std::vector<UNIT_RECORD> CSqliteRecordStore::CloseInterrupted(const std::string& strStation,
                                                              std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UNIT_RECORD> aClosed;
    if (!m_pDb) {
        strError = Problem("cannot close the records left running");
        return aClosed;
    }
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot close the records left running");
        return aClosed;
    }
    {
        // The steps are read along although only the unit changes: SaveLocked replaces a record's
        // steps by those of the copy it gets, so a copy without them would delete them. The block
        // ends the reading before the first record is written.
        CUnitReader reader(m_pDb, SelectUnits(" AND station = ?1 AND result = ?2", " ORDER BY id"),
                           {SQL_VALUE{false, strStation, 0}, SQL_VALUE{false, RESULT_RUNNING, 0}});
        UNIT_RECORD rec;
        bool bFailed = false;
        while (reader.Next(rec, bFailed)) {
            aClosed.push_back(std::move(rec));
        }
        if (bFailed) {
            strError = Problem("cannot close the records left running");
            return {};
        }
    }
    const int64_t nNow = RecordNowMs();
    for (UNIT_RECORD& rec : aClosed) {
        // An error text or an end time already there is kept; only what is missing is filled in,
        // with one time for the whole batch of records.
        rec.strResult = RESULT_INTERRUPTED;
        if (rec.strError.empty()) {
            rec.strError = InterruptedText(rec.strStep);
        }
        if (rec.nEndMs == 0) {
            rec.nEndMs = nNow;
        }
        if (!SaveLocked(rec, strError)) {
            return {};
        }
    }
    if (!tx.Commit()) {
        strError = Problem("cannot close the records left running");
        return {};
    }
    Committed();
    return aClosed;
}

// The newest passed record for this serial number, firmware and configuration; the higher id wins
// between equal starts. No value with an empty strError means there is none.
std::optional<UNIT_RECORD> CSqliteRecordStore::FindPassed(const std::string& strSerial,
                                                          const std::string& strFirmware,
                                                          const std::string& strConfig,
                                                          std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError) || m_bAbsent) {
        return std::nullopt;
    }
    if (!m_pDb) {
        strError = Problem("cannot read the records");
        return std::nullopt;
    }
    // A transaction for reading only, so that the unit and its steps come from the same state of
    // the file. It is not committed: the rollback at the end has nothing to undo.
    CTransaction tx(m_pDb);
    if (!tx.Begin(false)) {
        strError = Problem("cannot read the records");
        return std::nullopt;
    }
    CUnitReader reader(m_pDb,
                       SelectUnits(" AND serial = ?1 AND result = ?2 AND firmware_after = ?3"
                                   " AND config = ?4",
                                   " ORDER BY start_ms DESC, id DESC LIMIT 1"),
                       {SQL_VALUE{false, strSerial, 0}, SQL_VALUE{false, RESULT_PASSED, 0},
                        SQL_VALUE{false, strFirmware, 0}, SQL_VALUE{false, strConfig, 0}});
    UNIT_RECORD rec;
    bool bFailed = false;
    if (reader.Next(rec, bFailed)) {
        return rec;
    }
    if (bFailed) {
        strError = Problem("cannot read the records");
    }
    return std::nullopt;
}

// The outcomes and failures leave out redone records, while the first and last times take in all
// that the filter lets through. The figures are meant to be used only when this returns true.
bool CSqliteRecordStore::Summarize(const RECORD_FILTER& filter, RECORDS_SUMMARY& summary,
                                   std::string& strError) {
    strError.clear();
    summary = RECORDS_SUMMARY{};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError)) {
        return false;
    }
    if (m_bAbsent) {
        return true;
    }
    if (!m_pDb) {
        strError = Problem("cannot count the records");
        return false;
    }
    // Several queries follow; one read transaction makes them count the same state, so the
    // failures agree with nFailed even while stations write.
    CTransaction tx(m_pDb);
    if (!tx.Begin(false)) {
        strError = Problem("cannot count the records");
        return false;
    }
    std::vector<SQL_VALUE> aValues;
    const std::string strWhere = " WHERE 1 = 1" + FilterConditions(filter, false, aValues, Mark);
    // SQLite's planner would take the outcome index for "redone_by = 0" over a time range or a
    // station and then read every record (a day's summary of 100 000 records: 38 ms, against 4
    // with the time's index); "+" keeps that term out of the choice. By batch, or over every
    // record, the outcome indexes hold all it needs.
    const bool bNarrowed = filter.nSinceMs != 0 || filter.nUntilMs != 0 ||
                           !filter.strStation.empty() || !filter.strResult.empty();
    const std::string strNotRedone =
        filter.strBatch.empty() && bNarrowed ? " AND +redone_by = 0" : " AND redone_by = 0";
    auto Fail = [&] {
        strError = Problem("cannot count the records");
        return false;
    };
    {
        CStmt counts(m_pDb, "SELECT result, count(*) FROM units" + strWhere + strNotRedone +
                                " GROUP BY result");
        counts.Values(aValues);
        int nRow;
        // A result other than passed, failed or interrupted is counted as running, so the four
        // figures add up to nUnits.
        while ((nRow = counts.Step()) == SQLITE_ROW) {
            const std::string strResult = counts.ColText(0);
            const int64_t n = counts.ColInt(1);
            summary.nUnits += n;
            (strResult == RESULT_PASSED        ? summary.nPassed
             : strResult == RESULT_FAILED      ? summary.nFailed
             : strResult == RESULT_INTERRUPTED ? summary.nInterrupted
                                               : summary.nRunning) += n;
        }
        if (nRow != SQLITE_DONE) {
            return Fail();
        }
    }
    {
        std::vector<SQL_VALUE> aFailed = aValues;
        // The extra value goes last, and its number is the new size of the list: after two filter
        // values it is ?3. aValues itself stays unchanged for the queries below.
        aFailed.push_back(SQL_VALUE{false, RESULT_FAILED, 0});
        CStmt failures(m_pDb, "SELECT step, error, count(*) FROM units" + strWhere + strNotRedone +
                                  " AND result = ?" + std::to_string(aFailed.size()) +
                                  " GROUP BY step, error ORDER BY count(*) DESC, step, error");
        failures.Values(aFailed);
        int nRow;
        while ((nRow = failures.Step()) == SQLITE_ROW) {
            summary.aFailures.push_back(
                STEP_FAILURES{failures.ColText(0), failures.ColText(1), failures.ColInt(2)});
        }
        if (nRow != SQLITE_DONE) {
            return Fail();
        }
    }
    // One aggregate each, so that each is one look into an index.
    auto One = [&](const char* pszAggregate, int64_t& n) {
        CStmt one(m_pDb, std::string("SELECT ") + pszAggregate + " FROM units" + strWhere);
        one.Values(aValues);
        if (one.Step() != SQLITE_ROW) {
            return false;
        }
        // An aggregate over no rows still gives one row, holding NULL, so an empty selection has
        // the time 0.
        n = one.ColNull(0) ? 0 : one.ColInt(0);
        return true;
    };
    int64_t nLastStart = 0;
    int64_t nLastEnd = 0;
    if (!One("min(start_ms)", summary.nFirstMs) || !One("max(start_ms)", nLastStart) ||
        !One("max(end_ms)", nLastEnd)) {
        return Fail();
    }
    // A unit still running has no end time yet, so the latest start counts too: a last start of
    // 5000 and a last end of 4000 give 5000.
    summary.nLastMs = std::max(nLastStart, nLastEnd);
    return true;
}

// Keeps one row for each station name, added the first time and overwritten after. It is a single
// statement, which SQLite commits by itself, so no CTransaction is needed.
bool CSqliteRecordStore::WriteHeartbeat(const STATION_HEARTBEAT& beat, std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        strError = Problem("cannot write the station's heartbeat");
        return false;
    }
    CStmt upsert(m_pDb,
                 "INSERT INTO stations (name, host, profile, batch, under_way, last_seen_ms)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (name) DO UPDATE SET"
                 " host = ?2, profile = ?3, batch = ?4, under_way = ?5, last_seen_ms = ?6");
    // Six values serve both the insert and the update, because the numbered marks repeat. A
    // last-seen time of 0 is stored as now.
    upsert.Text(1, beat.strName)
        .Text(2, beat.strHost)
        .Text(3, beat.strProfile)
        .Text(4, beat.strBatch)
        .Int(5, beat.nUnderWay)
        .Int(6, beat.nLastSeenMs != 0 ? beat.nLastSeenMs : RecordNowMs());
    if (upsert.Step() != SQLITE_DONE) {
        strError = Problem("cannot write the station's heartbeat");
        return false;
    }
    Committed();
    return true;
}

// An empty list with an empty strError means no station has written a heartbeat; a failure part
// way clears what was read.
std::vector<STATION_HEARTBEAT> CSqliteRecordStore::ListStations(std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<STATION_HEARTBEAT> aStations;
    if (!Appeared(strError) || m_bAbsent) {
        return aStations;
    }
    if (!m_pDb) {
        strError = Problem("cannot read the stations");
        return aStations;
    }
    CStmt sel(m_pDb,
              "SELECT name, host, profile, batch, under_way, last_seen_ms FROM stations"
              " ORDER BY name");
    int nRow;
    while ((nRow = sel.Step()) == SQLITE_ROW) {
        aStations.push_back(STATION_HEARTBEAT{sel.ColText(0), sel.ColText(1), sel.ColText(2),
                                              sel.ColText(3), sel.ColInt(4), sel.ColInt(5)});
    }
    if (nRow != SQLITE_DONE) {
        strError = Problem("cannot read the stations");
        aStations.clear();
    }
    return aStations;
}

// A number to compare with an earlier one from the same store object: a different one means
// something was committed. data_version has a meaning only within its own connection, so stamps of
// two objects cannot be compared. A store without a file gives 0.
bool CSqliteRecordStore::ChangeStamp(int64_t& nStamp, std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    nStamp = 0;
    if (!Appeared(strError)) {
        return false;
    }
    if (m_bAbsent) {
        return true;
    }
    if (!m_pDb) {
        strError = Problem("cannot read the store's changes");
        return false;
    }
    // data_version changes with every commit of another connection; this one's own are counted.
    CStmt version(m_pDb, "PRAGMA data_version");
    if (version.Step() != SQLITE_ROW) {
        strError = Problem("cannot read the store's changes");
        return false;
    }
    // Two counters in one number, data_version in the upper half: version 2 with 3 own commits
    // gives 2 * 4294967296 + 3 = 8589934595.
    nStamp = (version.ColInt(0) << 32) + m_nCommits;
    return true;
}

bool CSqliteRecordStore::StepTimes(const RECORD_FILTER& filter, std::vector<STEP_TIMES>& aTimes,
                                   std::string& strError) {
    return ReadStepTimes(filter, nullptr, aTimes, strError);
}

bool CSqliteRecordStore::StepHistogram(const RECORD_FILTER& filter,
                                       const std::vector<int64_t>& anBoundsMs,
                                       std::vector<STEP_TIMES>& aTimes, std::string& strError) {
    return ReadStepTimes(filter, &anBoundsMs, aTimes, strError);
}

// Serves StepTimes, with no bounds, and StepHistogram, with the caller's bounds, which are used
// only during the call. aTimes is filled at the very end, so it stays empty on a failure.
bool CSqliteRecordStore::ReadStepTimes(const RECORD_FILTER& filter,
                                       const std::vector<int64_t>* panBoundsMs,
                                       std::vector<STEP_TIMES>& aTimes, std::string& strError) {
    strError.clear();
    aTimes.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError)) {
        return false;
    }
    if (m_bAbsent) {
        return true;
    }
    // The durations themselves, the figures worked out as they come: SQLite has no
    // percentile_disc, and its window functions over a day's steps took four times as long.
    std::vector<SQL_VALUE> aValues;
    // StepDurationsSql fills aValues while it writes the SQL, so the values can be bound only
    // after this line.
    CStmt sel(m_pDb, StepDurationsSql(TABLES, filter, aValues, Mark));
    sel.Values(aValues);
    CStepFigures figures(panBoundsMs);
    int nRow;
    while ((nRow = sel.Step()) == SQLITE_ROW) {
        // Looks at the name in SQLite's own memory instead of making a string for each step. The
        // view holds only until the next step of sel, so it is used within this turn of the loop.
        const unsigned char* pName = sqlite3_column_text(sel.Get(), 0);
        const std::string_view strName(
            pName ? reinterpret_cast<const char*>(pName) : "",
            pName ? static_cast<std::size_t>(sqlite3_column_bytes(sel.Get(), 0)) : 0);
        figures.Add(strName, sel.ColInt(1), sel.ColInt(2));
    }
    if (nRow != SQLITE_DONE) {
        strError = Problem("cannot read the step times");
        return false;
    }
    aTimes = figures.Take();
    return true;
}

// EmptyHours lays out the hours first and the counted rows are added to them, so a store without a
// file still answers with the hours asked for.
bool CSqliteRecordStore::UnitsPerHour(const RECORD_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                                      std::vector<HOUR_UNITS>& aHours, std::string& strError) {
    strError.clear();
    aHours = EmptyHours(nFromMs, nToMs);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError)) {
        return false;
    }
    if (m_bAbsent || aHours.empty()) {
        return true;
    }
    std::vector<SQL_VALUE> aValues;
    CStmt sel(m_pDb, UnitsPerHourSql(TABLES, filter, nFromMs, nToMs, aValues, Mark));
    sel.Values(aValues);
    int nRow;
    while ((nRow = sel.Step()) == SQLITE_ROW) {
        AddUnitsOfHour(aHours, sel.ColInt(0), sel.ColText(1), sel.ColInt(2));
    }
    if (nRow != SQLITE_DONE) {
        strError = Problem("cannot count the units per hour");
        return false;
    }
    return true;
}

// One row for each group of the counting query, over the whole store without a filter. A failure
// part way clears the list, so partial counts are not taken for full ones.
bool CSqliteRecordStore::CountUnits(std::vector<UNIT_COUNT>& aCounts, std::string& strError) {
    strError.clear();
    aCounts.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Appeared(strError)) {
        return false;
    }
    if (m_bAbsent) {
        return true;
    }
    CStmt sel(m_pDb, CountUnitsSql(TABLES));
    int nRow;
    while ((nRow = sel.Step()) == SQLITE_ROW) {
        aCounts.push_back(
            UNIT_COUNT{sel.ColText(0), sel.ColText(1), sel.ColText(2), sel.ColInt(3)});
    }
    if (nRow != SQLITE_DONE) {
        strError = Problem("cannot count the records");
        aCounts.clear();
        return false;
    }
    return true;
}

// pszColumn becomes part of the SQL text, as a column name cannot be bound, so it has to be a
// fixed name from the code, as both callers pass. An empty list means a failure only when strError
// is set.
std::vector<std::string> CSqliteRecordStore::Distinct(const char* pszColumn, bool bNewestFirst,
                                                      std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<int64_t, std::string>> a;
    if (!Appeared(strError) || m_bAbsent) {
        return {};
    }
    CStmt sel(m_pDb, DistinctSql(TABLES, pszColumn, bNewestFirst));
    int nRow;
    while ((nRow = sel.Step()) == SQLITE_ROW) {
        // The second column is read only when the newest are wanted first; otherwise 0 stands in
        // its place.
        a.emplace_back(bNewestFirst ? sel.ColInt(1) : 0, sel.ColText(0));
    }
    if (nRow != SQLITE_DONE) {
        strError = Problem("cannot read the records");
        return {};
    }
    return NamesOf(a, bNewestFirst);
}

std::vector<std::string> CSqliteRecordStore::ListBatches(std::string& strError) {
    return Distinct("batch", true, strError);
}

// Names the stations found in the unit records, while ListStations reads the heartbeats, so the
// two lists can differ.
std::vector<std::string> CSqliteRecordStore::ListRecordStations(std::string& strError) {
    return Distinct("station", false, strError);
}

}  // namespace tvrec
