/*
 * Keeps production records in a PostgreSQL database over one libpq connection per store object.
 * Open masks the password for display, collects its spellings so that error texts can be scrubbed,
 * connects and makes the tables. Later calls reuse that connection and try once to restore it when
 * it is lost. Calls that use the connection hold m_mutex throughout, and those that read or write
 * records do so in one transaction. SQL goes through Run, which turns a failure into one line of
 * text. Serial numbers are handed out under a lock held by the server, so other stations wait too.
 */
#include "pgstore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "recordutil.h"

namespace tvcli {

// Owns one PGresult.
class CPgRecordStore::CResult {
public:
    // Starts empty, so that one object can serve several Run calls in turn. It cannot be copied,
    // as two owners would free the same PGresult.
    CResult() = default;
    ~CResult() { PQclear(m_p); }
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;
    // Frees the former result, so pointers taken from it are dead after the next Run with this
    // object. PQclear accepts null, which covers the first use.
    void Reset(PGresult* p) {
        PQclear(m_p);
        m_p = p;
    }
    PGresult* Get() const { return m_p; }
    int Rows() const { return PQntuples(m_p); }
    // Copies by length, so the text outlives the result. A NULL field comes out as an empty
    // string; ask Null where the difference matters.
    std::string Text(int nRow, int nCol) const {
        return std::string(PQgetvalue(m_p, nRow, nCol),
                           static_cast<std::size_t>(PQgetlength(m_p, nRow, nCol)));
    }
    bool Null(int nRow, int nCol) const { return PQgetisnull(m_p, nRow, nCol) != 0; }
    // Run asks for results in text form, so a number arrives as digits. A NULL field reads as 0.
    int64_t Int(int nRow, int nCol) const {
        return std::strtoll(PQgetvalue(m_p, nRow, nCol), nullptr, 10);
    }

private:
    PGresult* m_p = nullptr;
};

namespace {

// The keys of pg_advisory_xact_lock: making the tables, handing out numbers.
constexpr const char* LOCK_SCHEMA = "7410851001";
// Differs from LOCK_SCHEMA so that a station that is starting does not wait for one taking a
// number. Stations exclude each other only while they use the same value. The keys are strings
// because Run sends its parameters as text.
constexpr const char* LOCK_SERIALS = "7410851002";

// One statement per entry, because PQexecParams accepts only one per call. The order counts:
// tvane_steps refers to tvane_units, which must exist by then. Tables that exist are left as they
// are, so a column changed here does not reach a database made earlier; that takes a migration in
// CreateSchema.
const char* const SCHEMA_V1[] = {
    "CREATE TABLE IF NOT EXISTS tvane_schema (version integer NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tvane_units ("
    " id bigserial PRIMARY KEY,"
    " serial text NOT NULL DEFAULT '', station text NOT NULL DEFAULT '',"
    " port text NOT NULL DEFAULT '', identity_before text NOT NULL DEFAULT '',"
    " identity_after text NOT NULL DEFAULT '', firmware_before text NOT NULL DEFAULT '',"
    " firmware_after text NOT NULL DEFAULT '', config text NOT NULL DEFAULT '',"
    " result text NOT NULL DEFAULT 'running', error text NOT NULL DEFAULT '',"
    " start_ms bigint NOT NULL DEFAULT 0, end_ms bigint NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS tvane_units_serial ON tvane_units(serial)",
    "CREATE TABLE IF NOT EXISTS tvane_steps ("
    " unit_id bigint NOT NULL REFERENCES tvane_units(id) ON DELETE CASCADE,"
    " seq integer NOT NULL, name text NOT NULL, result text NOT NULL,"
    " detail text NOT NULL DEFAULT '', start_ms bigint NOT NULL DEFAULT 0,"
    " end_ms bigint NOT NULL DEFAULT 0, PRIMARY KEY (unit_id, seq))",
    // Every number ever handed out, by its text: never given twice, whatever the prefix.
    "CREATE TABLE IF NOT EXISTS tvane_serials ("
    " serial text PRIMARY KEY, prefix text NOT NULL, number bigint NOT NULL,"
    " unit_id bigint, taken_ms bigint NOT NULL, UNIQUE (prefix, number))",
};

// A message of libpq's on one line: its line breaks and the tabs after them as one space.
std::string Trimmed(const char* psz) {
    // A blank is only remembered and then written before the next visible character, so none is
    // left at either end: "a\n\tb\n" becomes "a b". Null gives an empty text.
    std::string str;
    bool bSpace = false;
    for (const char* p = psz ? psz : ""; *p; ++p) {
        if (*p == '\n' || *p == '\t' || *p == '\r' || *p == ' ') {
            bSpace = true;
            continue;
        }
        if (bSpace && !str.empty()) {
            str += ' ';
        }
        bSpace = false;
        str += *p;
    }
    return str;
}

// Goes on after the inserted text, not inside it. Otherwise replacing "*" by "***" would never
// end. An empty strFrom would match everywhere and is ignored.
void ReplaceAll(std::string& str, const std::string& strFrom, const std::string& strTo) {
    if (strFrom.empty()) {
        return;
    }
    for (std::size_t n = str.find(strFrom); n != std::string::npos;
         n = str.find(strFrom, n + strTo.size())) {
        str.replace(n, strFrom.size(), strTo);
    }
}

// Where a connection URL holds a password, as (place, length), in order: user:PASSWORD@ and
// password=... among the query's parameters (or in a key=value text).
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(const std::string& str) {
    std::vector<std::pair<std::size_t, std::size_t>> aSpans;
    const std::size_t nScheme = str.find("://");
    if (nScheme != std::string::npos) {
        const std::size_t nHost = nScheme + 3;
        std::size_t nEnd = str.find_first_of("/?#", nHost);
        if (nEnd == std::string::npos) {
            // The user and password part can only stand before the first "/", "?" or "#". Within
            // it the last "@" starts the host, so an "@" in the password still belongs to the
            // password.
            nEnd = str.size();
        }
        const std::size_t nAt = nEnd > nHost ? str.rfind('@', nEnd - 1) : std::string::npos;
        if (nAt != std::string::npos && nAt >= nHost) {
            const std::size_t nColon = str.find(':', nHost);
            if (nColon != std::string::npos && nColon < nAt) {
                aSpans.emplace_back(nColon + 1, nAt - nColon - 1);
            }
        }
    }
    for (std::size_t n = str.find("password="); n != std::string::npos;
         n = str.find("password=", n + 1)) {
        const std::size_t nValue = n + 9;
        // Spans must not overlap, since MaskUrl replaces them one by one. A "password=" that is
        // itself part of a password found before is therefore passed over.
        if (!aSpans.empty() && n < aSpans.back().first + aSpans.back().second) {
            continue;  // inside the one before
        }
        std::size_t nEnd = str.find_first_of("& ", nValue);
        if (nEnd == std::string::npos) {
            nEnd = str.size();
        }
        aSpans.emplace_back(nValue, nEnd - nValue);
    }
    return aSpans;
}

}  // namespace

CPgRecordStore::~CPgRecordStore() {
    if (m_pConn) {
        PQfinish(m_pConn);
    }
}

std::string CPgRecordStore::MaskUrl(const std::string& strUrl) {
    std::string str = strUrl;
    // From the back, so that the places before stay where they are.
    const auto aSpans = PasswordSpans(strUrl);
    for (auto it = aSpans.rbegin(); it != aSpans.rend(); ++it) {
        str.replace(it->first, it->second, "***");
    }
    return str;
}

// Server and libpq messages may quote parts of the connection text, so they pass through here
// before they reach strError. Relies on m_astrSecrets being sorted longest first, as Open leaves
// it.
std::string CPgRecordStore::Scrub(std::string strText) const {
    for (const std::string& strSecret : m_astrSecrets) {
        ReplaceAll(strText, strSecret, "***");
    }
    return strText;
}

std::string CPgRecordStore::Describe() const {
    return m_strShown;
}

// The masked text and the secrets are set before anything can fail, because the error messages
// below already use both. On failure m_pConn is null again, and later calls report that the store
// is not open.
bool CPgRecordStore::Open(const std::string& strUrl, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strShown = MaskUrl(strUrl);
    m_astrSecrets.clear();
    // The password as the URL spells it (percent-encoded perhaps) and as libpq reads it.
    for (const auto& [nAt, nLen] : PasswordSpans(strUrl)) {
        // An empty password is no secret to look for.
        if (nLen > 0) {
            m_astrSecrets.push_back(strUrl.substr(nAt, nLen));
        }
    }
    char* pszParseError = nullptr;
    // Parsed here only to learn the password as libpq decodes it: "p%40w" in a URL is "p@w" to
    // libpq, and a message may hold either form. The options must be freed with PQconninfoFree,
    // the error text with PQfreemem.
    if (PQconninfoOption* pOpts = PQconninfoParse(strUrl.c_str(), &pszParseError)) {
        for (PQconninfoOption* p = pOpts; p->keyword; ++p) {
            if (std::strcmp(p->keyword, "password") == 0 && p->val && *p->val) {
                m_astrSecrets.emplace_back(p->val);
            }
        }
        PQconninfoFree(pOpts);
    } else {
        strError = "records " + m_strShown + ": " +
                   Scrub(Trimmed(pszParseError ? pszParseError : "not a connection URL"));
        PQfreemem(pszParseError);
        return false;
    }
    // Longest first, so that no part of a longer form is left.
    std::sort(m_astrSecrets.begin(), m_astrSecrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // connect_timeout first: the URL's own value, when it has one, comes after and wins.
    const char* apszKeys[] = {"connect_timeout", "dbname", nullptr};
    const char* apszValues[] = {"10", strUrl.c_str(), nullptr};
    // The final 1 makes libpq read the dbname value as a whole connection string; with 0 it would
    // be taken for a plain database name.
    m_pConn = PQconnectdbParams(apszKeys, apszValues, 1);
    if (!m_pConn || PQstatus(m_pConn) != CONNECTION_OK) {
        strError = "records " + m_strShown + ": cannot connect: " +
                   Scrub(Trimmed(m_pConn ? PQerrorMessage(m_pConn) : "out of memory"));
        // A failed attempt still returns an object that must be finished, but only after its
        // message has been copied above. Null means that there was no memory for one.
        if (m_pConn) {
            PQfinish(m_pConn);
            m_pConn = nullptr;
        }
        return false;
    }
    // Notices (a table that exists already) are not for the user.
    PQsetNoticeProcessor(
        m_pConn, [](void*, const char*) {}, nullptr);
    if (!CreateSchema(strError)) {
        PQfinish(m_pConn);
        m_pConn = nullptr;
        return false;
    }
    return true;
}

// To be called with m_mutex held and before BEGIN. A reset in the middle of a transaction would
// lose its changes and its advisory lock.
bool CPgRecordStore::Connected(std::string& strError) {
    if (!m_pConn) {
        strError = "records " + m_strShown + ": not open";
        return false;
    }
    // PQstatus tells what libpq last noticed and does not ask the server. A connection that broke
    // while idle therefore fails in the next statement, and the call after that one restores it
    // here.
    if (PQstatus(m_pConn) != CONNECTION_OK) {
        // The server went and perhaps came back: one new try.
        PQreset(m_pConn);
        if (PQstatus(m_pConn) != CONNECTION_OK) {
            strError = "records " + m_strShown +
                       ": connection lost: " + Scrub(Trimmed(PQerrorMessage(m_pConn)));
            return false;
        }
    }
    return true;
}

// Runs one statement with its values as $1, $2 and so on, never pasted into the SQL, so quotes in
// a device's text do no harm. The caller holds m_mutex. strError is written only on failure, which
// TakeSerial relies on. strWhat goes between the store's name and the server's message.
bool CPgRecordStore::Run(const char* pszSql, const std::vector<std::string>& astrParams,
                         CResult& result, std::string& strError, const std::string& strWhat) {
    // These pointers refer to the strings in astrParams, which stay alive until the call returns.
    std::vector<const char*> apsz;
    apsz.reserve(astrParams.size());
    for (const std::string& str : astrParams) {
        apsz.push_back(str.c_str());
    }
    result.Reset(PQexecParams(m_pConn, pszSql, static_cast<int>(apsz.size()), nullptr, apsz.data(),
                              nullptr, nullptr, 0));
    const ExecStatusType e = result.Get() ? PQresultStatus(result.Get()) : PGRES_FATAL_ERROR;
    if (e == PGRES_COMMAND_OK || e == PGRES_TUPLES_OK) {
        return true;
    }
    // Without a result object the reason is found on the connection instead.
    const char* pszMessage =
        result.Get() ? PQresultErrorMessage(result.Get()) : PQerrorMessage(m_pConn);
    strError = "records " + m_strShown + ": " + strWhat + ": " + Scrub(Trimmed(pszMessage));
    return false;
}

bool CPgRecordStore::Exec(const char* pszSql, std::string& strError, const std::string& strWhat) {
    CResult r;
    return Run(pszSql, {}, r, strError, strWhat);
}

// Runs as one transaction. PostgreSQL undoes table creation on ROLLBACK as well, so a failure part
// way leaves no half-made schema. The advisory lock ends with the transaction, whichever way that
// ends.
bool CPgRecordStore::CreateSchema(std::string& strError) {
    const std::string strWhat = "cannot make the tables";
    CResult r;
    // Several stations may start at once: one makes the tables, the others wait and see them.
    if (!Exec("BEGIN", strError, strWhat) ||
        !Run("SELECT pg_advisory_xact_lock($1::bigint)", {LOCK_SCHEMA}, r, strError, strWhat)) {
        // The rollback gets a text of its own, so that it cannot overwrite the error that caused
        // it.
        std::string strIgnored;
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    bool bOk = true;
    for (const char* pszSql : SCHEMA_V1) {
        if (!(bOk = Exec(pszSql, strError, strWhat))) {
            break;
        }
    }
    // max over an empty table still gives one row, holding NULL. That is a database just made, and
    // it counts as version 0.
    int64_t nVersion = 0;
    if (bOk && (bOk = Run("SELECT max(version) FROM tvane_schema", {}, r, strError, strWhat))) {
        nVersion = r.Null(0, 0) ? 0 : r.Int(0, 0);
    }
    // A newer schema is refused, not used: this code does not know what its tables mean. The
    // rollback below also undoes whatever the statements above created.
    if (bOk && nVersion > PG_RECORDS_SCHEMA) {
        strError = "records " + m_strShown + ": written by a later tvane (schema version " +
                   std::to_string(nVersion) + ", this one knows " +
                   std::to_string(PG_RECORDS_SCHEMA) + ")";
        bOk = false;
    }
    // Later versions migrate here, one step at a time, from nVersion up.
    if (bOk && nVersion < PG_RECORDS_SCHEMA) {
        // Delete and insert together keep the table at a single row.
        bOk = Exec("DELETE FROM tvane_schema", strError, strWhat) &&
              Run("INSERT INTO tvane_schema (version) VALUES ($1::integer)",
                  {std::to_string(PG_RECORDS_SCHEMA)}, r, strError, strWhat);
    }
    if (!bOk) {
        std::string strIgnored;
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    return Exec("COMMIT", strError, strWhat);
}

// Returns 0 for no connection, a failed query and an empty table alike; the reason is not passed
// on.
int CPgRecordStore::SchemaVersion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string strError;
    CResult r;
    if (!Connected(strError) ||
        !Run("SELECT max(version) FROM tvane_schema", {}, r, strError, "") || r.Null(0, 0)) {
        return 0;
    }
    return static_cast<int>(r.Int(0, 0));
}

// Adds the record and gives rec its id. An empty result becomes "running" and a zero start time
// becomes now; both are set in the caller's record even if the database then fails.
bool CPgRecordStore::Begin(UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return false;
    }
    if (rec.strResult.empty()) {
        rec.strResult = "running";
    }
    if (rec.nStartMs == 0) {
        rec.nStartMs = RecordNowMs();
    }
    const std::string strWhat = "cannot add a record";
    CResult r;
    std::string strIgnored;
    if (!Exec("BEGIN", strError, strWhat)) {
        return false;
    }
    // Only the start time is inserted, to obtain an id; the column defaults fill the rest until
    // SaveLocked writes the real values. The transaction keeps others from seeing the row in
    // between.
    if (!Run("INSERT INTO tvane_units (start_ms) VALUES ($1::bigint) RETURNING id",
             {std::to_string(rec.nStartMs)}, r, strError, strWhat)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    // Works on a copy, so that rec gets the new id only after COMMIT and never names a row that
    // was rolled back.
    UNIT_RECORD stored = rec;
    stored.nId = r.Int(0, 0);
    if (!SaveLocked(stored, strError)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    if (!Exec("COMMIT", strError, strWhat)) {
        return false;
    }
    rec.nId = stored.nId;
    return true;
}

// Replaces the stored record and its steps together or not at all.
bool CPgRecordStore::Save(const UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return false;
    }
    const std::string strWhat = "cannot save record " + std::to_string(rec.nId);
    std::string strIgnored;
    if (!Exec("BEGIN", strError, strWhat)) {
        return false;
    }
    if (!SaveLocked(rec, strError)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    return Exec("COMMIT", strError, strWhat);
}

// Needs m_mutex held and a transaction open, both supplied by Begin and Save. It never rolls back
// itself: on false the caller must.
bool CPgRecordStore::SaveLocked(const UNIT_RECORD& rec, std::string& strError) {
    const std::string strWhat = "cannot save record " + std::to_string(rec.nId);
    const std::string strId = std::to_string(rec.nId);
    CResult r;
    // A serial number once taken stays with its record, even when the caller's copy lacks it.
    if (!Run("UPDATE tvane_units SET serial = CASE WHEN $1::text = '' THEN serial ELSE $1 END,"
             " station = $2, port = $3, identity_before = $4, identity_after = $5,"
             " firmware_before = $6, firmware_after = $7, config = $8, result = $9,"
             " error = $10, start_ms = $11::bigint, end_ms = $12::bigint WHERE id = $13::bigint",
             {rec.strSerial, rec.strStation, rec.strPort, rec.strIdentityBefore,
              rec.strIdentityAfter, rec.strFirmwareBefore, rec.strFirmwareAfter, rec.strConfig,
              rec.strResult.empty() ? std::string("running") : rec.strResult, rec.strError,
              std::to_string(rec.nStartMs), std::to_string(rec.nEndMs), strId},
             r, strError, strWhat)) {
        return false;
    }
    // An UPDATE that matches no row is a success to PostgreSQL, so the row count, which libpq
    // gives as text, is what reveals an unknown id. Checked before the steps are touched.
    if (std::strcmp(PQcmdTuples(r.Get()), "1") != 0) {
        strError = "records " + m_strShown + ": no record " + strId;
        return false;
    }
    // The stored steps are replaced by those in rec, numbered from 0: three steps get seq 0, 1 and
    // 2. A record passed without its steps therefore loses the stored ones.
    if (!Run("DELETE FROM tvane_steps WHERE unit_id = $1::bigint", {strId}, r, strError, strWhat)) {
        return false;
    }
    int nSeq = 0;
    for (const UNIT_STEP& step : rec.aSteps) {
        if (!Run("INSERT INTO tvane_steps (unit_id, seq, name, result, detail, start_ms, end_ms)"
                 " VALUES ($1::bigint, $2::integer, $3, $4, $5, $6::bigint, $7::bigint)",
                 {strId, std::to_string(nSeq++), step.strName, step.strResult, step.strDetail,
                  std::to_string(step.nStartMs), std::to_string(step.nEndMs)},
                 r, strError, strWhat)) {
            return false;
        }
    }
    return true;
}

// Takes the lowest free number of the range, notes it as taken and writes it into the unit's
// record. No value with a text in strError is a failure; no value with an empty strError means
// that the range is used up. That is why strError is cleared first.
std::optional<std::string> CPgRecordStore::TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                                      std::string& strError) {
    strError.clear();
    if (std::string strBad = RangeProblem(range); !strBad.empty()) {
        strError = strBad;
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return std::nullopt;
    }
    const std::string strWhat = "cannot take a serial number";
    std::string strIgnored;
    CResult r;
    // One taker at a time across every station; READ COMMITTED, so that each statement after
    // the lock sees what the taker before committed.
    if (!Exec("BEGIN", strError, strWhat)) {
        return std::nullopt;
    }
    // Ends the transaction, and with it the advisory lock, without touching strError. Once BEGIN
    // has succeeded, each way out must go through this or COMMIT, or the other stations would keep
    // waiting.
    auto Fail = [&]() -> std::optional<std::string> {
        Exec("ROLLBACK", strIgnored, strWhat);
        return std::nullopt;
    };
    if (!Run("SELECT pg_advisory_xact_lock($1::bigint)", {LOCK_SERIALS}, r, strError, strWhat)) {
        return Fail();
    }
    int64_t nFrom = range.nFirst;
    for (;;) {
        bool bOk = true;
        // The callback tells LowestFree how many numbers from nA to nB are taken and which is the
        // highest. With 5, 6 and 8 taken, 5 to 8 gives count 3 and highest 8: four places, three
        // taken, so one is free. coalesce turns the NULL of an empty stretch into 0.
        const std::optional<int64_t> next = LowestFree(
            nFrom, range.nLast,
            [&](int64_t nA, int64_t nB, int64_t& nCount, int64_t& nMax) {
                if (!Run("SELECT count(*), coalesce(max(number), 0) FROM tvane_serials"
                         " WHERE prefix = $1 AND number BETWEEN $2::bigint AND $3::bigint",
                         {range.strPrefix, std::to_string(nA), std::to_string(nB)}, r, strError,
                         strWhat)) {
                    return false;
                }
                nCount = r.Int(0, 0);
                nMax = r.Int(0, 1);
                return true;
            },
            bOk);
        if (!bOk) {
            return Fail();
        }
        if (!next) {
            return Fail();  // used up: strError stays empty
        }
        const int64_t n = *next;
        const std::string strSerial = RangeSerialText(range, n);
        // Asked before inserting, because a clash on the primary key would abort the whole
        // transaction and leave no chance to try the next number.
        if (!Run("SELECT 1 FROM tvane_serials WHERE serial = $1", {strSerial}, r, strError,
                 strWhat)) {
            return Fail();
        }
        if (r.Rows() > 0) {
            // Given already under another prefix ("TV1" + 0 is "TV10"): not this one's to give.
            nFrom = n + 1;
            if (nFrom > range.nLast) {
                return Fail();
            }
            continue;
        }
        // The number and the unit's record change in the same transaction, so a number is not used
        // up by a record that failed to get it.
        if (!Run("INSERT INTO tvane_serials (serial, prefix, number, unit_id, taken_ms)"
                 " VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint)",
                 {strSerial, range.strPrefix, std::to_string(n), std::to_string(nUnitId),
                  std::to_string(RecordNowMs())},
                 r, strError, strWhat) ||
            !Run("UPDATE tvane_units SET serial = $1 WHERE id = $2::bigint",
                 {strSerial, std::to_string(nUnitId)}, r, strError, strWhat)) {
            return Fail();
        }
        // Only a committed number is handed out.
        if (!Exec("COMMIT", strError, strWhat)) {
            return std::nullopt;
        }
        return strSerial;
    }
}

std::vector<UNIT_RECORD> CPgRecordStore::List(std::string& strError) {
    return Select(nullptr, strError);
}

std::vector<UNIT_RECORD> CPgRecordStore::FindSerial(const std::string& strSerial,
                                                    std::string& strError) {
    return Select(&strSerial, strError);
}

// Null pstrSerial reads all records, otherwise those with exactly that serial number. An empty
// list may mean no match or a failure; strError tells which.
std::vector<UNIT_RECORD> CPgRecordStore::Select(const std::string* pstrSerial,
                                                std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UNIT_RECORD> aRecords;
    if (!Connected(strError)) {
        return aRecords;
    }
    const std::string strWhat = "cannot read the records";
    std::string strIgnored;
    // One snapshot for the records and their steps.
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", strError, strWhat)) {
        return aRecords;
    }
    std::vector<std::string> astrParams;
    if (pstrSerial) {
        astrParams.push_back(*pstrSerial);
    }
    CResult units;
    CResult steps;
    // Two queries fetch everything, instead of one more for each record. The columns are read by
    // position below, so their order here and the indexes there must change together. The second
    // is skipped when the first fails.
    const bool bOk =
        Run(pstrSerial ? "SELECT id, serial, station, port, identity_before, identity_after,"
                         " firmware_before, firmware_after, config, result, error, start_ms,"
                         " end_ms FROM tvane_units WHERE serial = $1 ORDER BY start_ms, id"
                       : "SELECT id, serial, station, port, identity_before, identity_after,"
                         " firmware_before, firmware_after, config, result, error, start_ms,"
                         " end_ms FROM tvane_units ORDER BY start_ms, id",
            astrParams, units, strError, strWhat) &&
        Run(pstrSerial ? "SELECT unit_id, name, result, detail, start_ms, end_ms FROM tvane_steps"
                         " WHERE unit_id IN (SELECT id FROM tvane_units WHERE serial = $1)"
                         " ORDER BY unit_id, seq"
                       : "SELECT unit_id, name, result, detail, start_ms, end_ms FROM tvane_steps"
                         " ORDER BY unit_id, seq",
            astrParams, steps, strError, strWhat);
    Exec(bOk ? "COMMIT" : "ROLLBACK", strIgnored, strWhat);
    if (!bOk) {
        return aRecords;
    }
    std::vector<std::pair<int64_t, std::size_t>> aIndex;  // id -> place, ids ascending
    for (int i = 0; i < units.Rows(); ++i) {
        UNIT_RECORD rec;
        rec.nId = units.Int(i, 0);
        rec.strSerial = units.Text(i, 1);
        rec.strStation = units.Text(i, 2);
        rec.strPort = units.Text(i, 3);
        rec.strIdentityBefore = units.Text(i, 4);
        rec.strIdentityAfter = units.Text(i, 5);
        rec.strFirmwareBefore = units.Text(i, 6);
        rec.strFirmwareAfter = units.Text(i, 7);
        rec.strConfig = units.Text(i, 8);
        rec.strResult = units.Text(i, 9);
        rec.strError = units.Text(i, 10);
        rec.nStartMs = units.Int(i, 11);
        rec.nEndMs = units.Int(i, 12);
        // The place is noted before the push, when size() is still the index that rec is about to
        // get.
        aIndex.emplace_back(rec.nId, aRecords.size());
        aRecords.push_back(std::move(rec));
    }
    // The records are in order of start time, but the steps are looked up by id. If ids 7 and 3
    // were read in that order, the index becomes (3, 1), (7, 0), and a step of unit 7 finds place
    // 0.
    std::sort(aIndex.begin(), aIndex.end());
    for (int i = 0; i < steps.Rows(); ++i) {
        const int64_t nUnit = steps.Int(i, 0);
        // Paired with place 0, the key sorts at or before any entry with that id, so the search
        // lands on the entry itself when there is one.
        auto it =
            std::lower_bound(aIndex.begin(), aIndex.end(), std::make_pair(nUnit, std::size_t{0}));
        if (it == aIndex.end() || it->first != nUnit) {
            continue;
        }
        UNIT_STEP s;
        s.strName = steps.Text(i, 1);
        s.strResult = steps.Text(i, 2);
        s.strDetail = steps.Text(i, 3);
        s.nStartMs = steps.Int(i, 4);
        s.nEndMs = steps.Int(i, 5);
        // The steps arrive sorted by unit and seq, so appending keeps each record's steps in their
        // stored order.
        aRecords[it->second].aSteps.push_back(std::move(s));
    }
    return aRecords;
}

}  // namespace tvcli
