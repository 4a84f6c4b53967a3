#include "sqlitestore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "recordutil.h"

namespace tvcli {

namespace {

// Long enough for many stations' threads and processes queueing on one file's write lock.
constexpr int BUSY_TIMEOUT_MS = 60000;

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

// One prepared statement, finalized when it goes.
class CStmt {
public:
    CStmt(sqlite3* pDb, const char* pszSql) : m_pDb(pDb) {
        m_nPrepare = sqlite3_prepare_v2(pDb, pszSql, -1, &m_p, nullptr);
    }
    ~CStmt() { sqlite3_finalize(m_p); }
    CStmt(const CStmt&) = delete;
    CStmt& operator=(const CStmt&) = delete;

    bool Ok() const { return m_nPrepare == SQLITE_OK; }
    CStmt& Text(int n, const std::string& str) {
        sqlite3_bind_text(m_p, n, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
        return *this;
    }
    CStmt& Int(int n, int64_t v) {
        sqlite3_bind_int64(m_p, n, v);
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE, else an error code.
    int Step() { return Ok() ? sqlite3_step(m_p) : m_nPrepare; }
    void Reset() {
        sqlite3_reset(m_p);
        sqlite3_clear_bindings(m_p);
    }
    int64_t ColInt(int n) const { return sqlite3_column_int64(m_p, n); }
    bool ColNull(int n) const { return sqlite3_column_type(m_p, n) == SQLITE_NULL; }
    std::string ColText(int n) const {
        const unsigned char* p = sqlite3_column_text(m_p, n);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_p, n)))
                 : std::string();
    }

private:
    sqlite3* m_pDb;
    sqlite3_stmt* m_p = nullptr;
    int m_nPrepare;
};

// Rolls back a transaction that was not committed.
class CTransaction {
public:
    explicit CTransaction(sqlite3* pDb) : m_pDb(pDb) {}
    ~CTransaction() {
        if (m_bOpen) {
            sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // IMMEDIATE: the write lock is taken at once, so that a reader never has to upgrade (which
    // could fail with SQLITE_BUSY at once instead of waiting).
    bool Begin() {
        m_bOpen = sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        return m_bOpen;
    }
    bool Commit() {
        if (sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return false;
        }
        m_bOpen = false;
        return true;
    }

private:
    sqlite3* m_pDb;
    bool m_bOpen = false;
};

// Makes the folder and its missing parents, the new ones readable by their owner only.
bool MakeFolder(const std::filesystem::path& dir, std::string& strError) {
    if (dir.empty()) {
        return true;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return true;
    }
    if (!MakeFolder(dir.parent_path(), strError)) {
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        strError = "cannot make the folder " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

CSqliteRecordStore::~CSqliteRecordStore() {
    sqlite3_close_v2(m_pDb);
}

std::string CSqliteRecordStore::DefaultPath() {
    const char* pszData = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (pszData && *pszData == '/') {
        base = pszData;
    } else {
        const char* pszHome = std::getenv("HOME");
        base = std::filesystem::path(pszHome && *pszHome ? pszHome : ".") / ".local" / "share";
    }
    return (base / "tvane" / "records.db").string();
}

std::string CSqliteRecordStore::Problem(const std::string& strWhat) const {
    return "records " + Describe() + ": " + strWhat + ": " +
           (m_pDb ? sqlite3_errmsg(m_pDb) : "not open");
}

bool CSqliteRecordStore::Exec(const char* pszSql, std::string& strError) {
    char* pszError = nullptr;
    if (sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, &pszError) != SQLITE_OK) {
        strError = "records " + Describe() + ": " + (pszError ? pszError : "failed");
        sqlite3_free(pszError);
        return false;
    }
    return true;
}

bool CSqliteRecordStore::Open(const std::string& strPath, std::string& strError, bool bCreate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strPath = strPath;
    if (strPath.empty()) {
        strError = "records: no SQLite file named";
        return false;
    }
    std::error_code ec;
    if (!bCreate && !std::filesystem::exists(strPath, ec) && !ec) {
        m_bAbsent = true;
        return true;
    }
    if (!MakeFolder(std::filesystem::path(strPath).parent_path(), strError)) {
        strError = "records " + Describe() + ": " + strError;
        return false;
    }
    // Each object its own connection; the mutex keeps one object's calls one at a time.
    const int nFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(strPath.c_str(), &m_pDb, nFlags, nullptr) != SQLITE_OK) {
        strError = Problem("cannot open");
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_pDb, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(m_pDb, 1);
    if (!UseWal()) {
        strError = Problem("cannot use write-ahead logging");
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    }
    if (!Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL", strError) ||
        !CreateSchema(strError)) {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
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
        const int nPrimary = nStep & 0xff;
        if ((nPrimary != SQLITE_BUSY && nPrimary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool CSqliteRecordStore::CreateSchema(std::string& strError) {
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot lock the file");
        return false;
    }
    CStmt version(m_pDb, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) {
        strError = Problem("cannot read the schema version");
        return false;
    }
    const int64_t nVersion = version.ColInt(0);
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
    // Later versions migrate here, one step at a time, from nVersion up.
    if (nVersion != SQLITE_RECORDS_SCHEMA &&
        !Exec(("PRAGMA user_version=" + std::to_string(SQLITE_RECORDS_SCHEMA)).c_str(), strError)) {
        return false;
    }
    if (!tx.Commit()) {
        strError = Problem("cannot write the schema");
        return false;
    }
    return true;
}

int CSqliteRecordStore::SchemaVersion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        return 0;
    }
    CStmt version(m_pDb, "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? static_cast<int>(version.ColInt(0)) : 0;
}

std::string CSqliteRecordStore::Describe() const {
    return "sqlite:" + m_strPath;
}

bool CSqliteRecordStore::Begin(UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb) {
        strError = Problem("cannot add a record");
        return false;
    }
    if (rec.strResult.empty()) {
        rec.strResult = "running";
    }
    if (rec.nStartMs == 0) {
        rec.nStartMs = RecordNowMs();
    }
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot add a record");
        return false;
    }
    CStmt ins(m_pDb, "INSERT INTO units (start_ms) VALUES (?)");
    if (ins.Int(1, rec.nStartMs).Step() != SQLITE_DONE) {
        strError = Problem("cannot add a record");
        return false;
    }
    const int64_t nId = sqlite3_last_insert_rowid(m_pDb);
    UNIT_RECORD stored = rec;
    stored.nId = nId;
    if (!SaveLocked(stored, strError) || !tx.Commit()) {
        if (strError.empty()) {
            strError = Problem("cannot add a record");
        }
        return false;
    }
    rec.nId = nId;
    return true;
}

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
    return true;
}

bool CSqliteRecordStore::SaveLocked(const UNIT_RECORD& rec, std::string& strError) {
    const std::string strWhat = "cannot save record " + std::to_string(rec.nId);
    // A serial number once taken stays with its record, even when the caller's copy lacks it.
    CStmt upd(m_pDb,
              "UPDATE units SET serial = CASE WHEN ?1 = '' THEN serial ELSE ?1 END,"
              " station = ?2, port = ?3, identity_before = ?4, identity_after = ?5,"
              " firmware_before = ?6, firmware_after = ?7, config = ?8, result = ?9,"
              " error = ?10, start_ms = ?11, end_ms = ?12 WHERE id = ?13");
    upd.Text(1, rec.strSerial)
        .Text(2, rec.strStation)
        .Text(3, rec.strPort)
        .Text(4, rec.strIdentityBefore)
        .Text(5, rec.strIdentityAfter)
        .Text(6, rec.strFirmwareBefore)
        .Text(7, rec.strFirmwareAfter)
        .Text(8, rec.strConfig)
        .Text(9, rec.strResult.empty() ? std::string("running") : rec.strResult)
        .Text(10, rec.strError)
        .Int(11, rec.nStartMs)
        .Int(12, rec.nEndMs)
        .Int(13, rec.nId);
    if (upd.Step() != SQLITE_DONE) {
        strError = Problem(strWhat);
        return false;
    }
    if (sqlite3_changes(m_pDb) != 1) {
        strError = "records " + Describe() + ": no record " + std::to_string(rec.nId);
        return false;
    }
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
        ins.Reset();
    }
    return true;
}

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
    CTransaction tx(m_pDb);
    if (!tx.Begin()) {
        strError = Problem("cannot take a serial number");
        return std::nullopt;
    }
    CStmt counted(m_pDb,
                  "SELECT count(*), max(number) FROM serials WHERE prefix = ? AND number"
                  " BETWEEN ? AND ?");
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
        taken.Reset();
        if (nTaken == SQLITE_ROW) {
            // Given already under another prefix ("TV1" + 0 is "TV10"): not this one's to give.
            nFrom = n + 1;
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
        CStmt upd(m_pDb, "UPDATE units SET serial = ? WHERE id = ?");
        if (upd.Text(1, strSerial).Int(2, nUnitId).Step() != SQLITE_DONE) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        if (!tx.Commit()) {
            strError = Problem("cannot take a serial number");
            return std::nullopt;
        }
        return strSerial;
    }
}

std::vector<UNIT_RECORD> CSqliteRecordStore::List(std::string& strError) {
    return Select(nullptr, strError);
}

std::vector<UNIT_RECORD> CSqliteRecordStore::FindSerial(const std::string& strSerial,
                                                        std::string& strError) {
    return Select(&strSerial, strError);
}

std::vector<UNIT_RECORD> CSqliteRecordStore::Select(const std::string* pstrSerial,
                                                    std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UNIT_RECORD> aRecords;
    if (m_bAbsent) {
        return aRecords;
    }
    if (!m_pDb) {
        strError = Problem("cannot read the records");
        return aRecords;
    }
    // One read transaction, so that the steps belong to the records read.
    if (!Exec("BEGIN", strError)) {
        return aRecords;
    }
    const char* pszUnits =
        pstrSerial ? "SELECT id, serial, station, port, identity_before, identity_after,"
                     " firmware_before, firmware_after, config, result, error, start_ms, end_ms"
                     " FROM units WHERE serial = ? ORDER BY start_ms, id"
                   : "SELECT id, serial, station, port, identity_before, identity_after,"
                     " firmware_before, firmware_after, config, result, error, start_ms, end_ms"
                     " FROM units ORDER BY start_ms, id";
    bool bOk = true;
    {
        CStmt units(m_pDb, pszUnits);
        if (pstrSerial) {
            units.Text(1, *pstrSerial);
        }
        int nStep;
        while ((nStep = units.Step()) == SQLITE_ROW) {
            UNIT_RECORD r;
            r.nId = units.ColInt(0);
            r.strSerial = units.ColText(1);
            r.strStation = units.ColText(2);
            r.strPort = units.ColText(3);
            r.strIdentityBefore = units.ColText(4);
            r.strIdentityAfter = units.ColText(5);
            r.strFirmwareBefore = units.ColText(6);
            r.strFirmwareAfter = units.ColText(7);
            r.strConfig = units.ColText(8);
            r.strResult = units.ColText(9);
            r.strError = units.ColText(10);
            r.nStartMs = units.ColInt(11);
            r.nEndMs = units.ColInt(12);
            aRecords.push_back(std::move(r));
        }
        bOk = nStep == SQLITE_DONE;
        CStmt steps(m_pDb,
                    "SELECT name, result, detail, start_ms, end_ms FROM steps WHERE unit_id = ?"
                    " ORDER BY seq");
        for (UNIT_RECORD& r : aRecords) {
            if (!bOk) {
                break;
            }
            steps.Int(1, r.nId);
            while ((nStep = steps.Step()) == SQLITE_ROW) {
                UNIT_STEP s;
                s.strName = steps.ColText(0);
                s.strResult = steps.ColText(1);
                s.strDetail = steps.ColText(2);
                s.nStartMs = steps.ColInt(3);
                s.nEndMs = steps.ColInt(4);
                r.aSteps.push_back(std::move(s));
            }
            bOk = nStep == SQLITE_DONE;
            steps.Reset();
        }
    }
    if (!bOk) {
        strError = Problem("cannot read the records");
        aRecords.clear();
    }
    Exec("COMMIT", strError);
    return aRecords;
}

}  // namespace tvcli
