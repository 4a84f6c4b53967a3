/*
 * Keeps production records in PostgreSQL through libpq. Work on the shared connection is done
 * under m_mutex: a method first calls Connected, or Readable when it only reads, then sends its
 * statements through Run or Exec, which mask secrets in the error text. Open must have succeeded
 * before that. Saving a record also sends a notification, and ChangeStamp counts those that reach
 * its session. A read-only store makes no tables and answers as an empty one until they appear.
 * Query differs from the rest: it streams through a cursor on a connection of its own.
 */
#include "records/pgstore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "records/location.h"
#include "records/recordsql.h"
#include "records/recordtime.h"
#include "records/serialrange.h"

namespace tvrec {

// Owns one PGresult.
class CPgRecordStore::CResult {
public:
    // Starts with no result, which libpq's PQclear and PQntuples accept: an unused object has no
    // rows. Copying is forbidden because two owners would clear the same result.
    CResult() = default;
    ~CResult() { PQclear(m_p); }
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;
    // The held result is freed first, so one object can serve a row of statements. p must not be
    // the result already held.
    void Reset(PGresult* p) {
        PQclear(m_p);
        m_p = p;
    }
    PGresult* Get() const { return m_p; }
    int Rows() const { return PQntuples(m_p); }
    // Copies the value by its length, so the string outlives the result. An SQL NULL reads as an
    // empty string; use Null to tell them apart.
    std::string Text(int nRow, int nCol) const {
        return std::string(PQgetvalue(m_p, nRow, nCol),
                           static_cast<std::size_t>(PQgetlength(m_p, nRow, nCol)));
    }
    bool Null(int nRow, int nCol) const { return PQgetisnull(m_p, nRow, nCol) != 0; }
    // Results are asked for in text format, so a number arrives as decimal digits. An SQL NULL
    // reads as 0.
    int64_t Int(int nRow, int nCol) const {
        return std::strtoll(PQgetvalue(m_p, nRow, nCol), nullptr, 10);
    }

private:
    PGresult* m_p = nullptr;
};

namespace {

using CResult = CPgRecordStore::CResult;

// The keys of pg_advisory_xact_lock: making the tables, handing out numbers.
constexpr const char* LOCK_SCHEMA = "7410851001";
// Different from LOCK_SCHEMA, so that making tables and handing out numbers do not wait for each
// other. The keys exclude other stations only while all of them use the same values.
constexpr const char* LOCK_SERIALS = "7410851002";

// Units a cursor fetches at a time (and whose steps it reads in one query).
constexpr int CURSOR_BATCH = 1000;

// The first version's tables, kept as that version had them: a new database gets these and then
// goes through the upgrades in CreateSchema like an old one. tvane_units comes before tvane_steps,
// which refers to it. Deleting a unit deletes its steps, but tvane_serials has no such reference,
// so its number stays taken.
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

// Version 2, after its new columns (the same as the SQLite store's).
const char* const SCHEMA_V2[] = {
    "CREATE INDEX IF NOT EXISTS tvane_units_serial_before ON tvane_units(serial_before)",
    "CREATE INDEX IF NOT EXISTS tvane_units_start ON tvane_units(start_ms, id)",
    "CREATE INDEX IF NOT EXISTS tvane_units_end ON tvane_units(end_ms)",
    "CREATE INDEX IF NOT EXISTS tvane_units_batch_start ON tvane_units(batch, start_ms)",
    "CREATE INDEX IF NOT EXISTS tvane_units_batch_end ON tvane_units(batch, end_ms)",
    "CREATE INDEX IF NOT EXISTS tvane_units_station ON tvane_units(station, result, start_ms)",
    "CREATE INDEX IF NOT EXISTS tvane_units_batch_outcome"
    " ON tvane_units(batch, redone_by, result, step, error)",
    "CREATE INDEX IF NOT EXISTS tvane_units_outcome ON tvane_units(redone_by, result, step, error)",
    "CREATE TABLE IF NOT EXISTS tvane_stations ("
    " name text PRIMARY KEY, host text NOT NULL DEFAULT '', profile text NOT NULL DEFAULT '',"
    " batch text NOT NULL DEFAULT '', under_way bigint NOT NULL DEFAULT 0,"
    " last_seen_ms bigint NOT NULL DEFAULT 0)",
};

// Indexes a writer makes wherever they are missing, whatever the version (as the SQLite store's).
struct SCHEMA_INDEX {
    // CreateSchema looks this name up to see whether the index is there, so it must be the one
    // that pszSql makes.
    const char* pszName;
    const char* pszSql;
};
const SCHEMA_INDEX SCHEMA_INDEXES[] = {
    {"tvane_units_counts",
     "CREATE INDEX IF NOT EXISTS tvane_units_counts"
     " ON tvane_units(redone_by, station, batch, result)"},
};

// A message of libpq's on one line: its line breaks and the tabs after them as one space.
std::string Trimmed(const char* psz) {
    // A run of blanks is only remembered and written before the next visible character, so blanks
    // at both ends vanish: "a\n\tb\n" becomes "a b". A null message gives an empty text.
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

void ReplaceAll(std::string& str, const std::string& strFrom, const std::string& strTo) {
    // An empty text is found at every position, so the loop would have nothing real to replace and
    // no proper end.
    if (strFrom.empty()) {
        return;
    }
    // The search goes on behind the replacement, not inside it. With "*" replaced by "***" it
    // would otherwise find its own output again and never finish.
    for (std::size_t n = str.find(strFrom); n != std::string::npos;
         n = str.find(strFrom, n + strTo.size())) {
        str.replace(n, strFrom.size(), strTo);
    }
}

// libpq's complaint about a text it cannot read quotes parts of that text (the whole URL, or a
// password that is not percent-encoded well): every quoted part taken from the text is left out.
std::string ParseComplaint(const char* pszMessage, const std::string& strConninfo) {
    std::string str = Trimmed(pszMessage ? pszMessage : "not a connection text");
    std::size_t nFrom = 0;
    for (;;) {
        // Quotes are taken in pairs from left to right; a last quote without a partner ends the
        // search. Parts that do not occur in the connection text, such as words of libpq's own,
        // stay readable.
        const std::size_t nOpen = str.find('"', nFrom);
        if (nOpen == std::string::npos) {
            break;
        }
        const std::size_t nClose = str.find('"', nOpen + 1);
        if (nClose == std::string::npos) {
            break;
        }
        const std::string strQuoted = str.substr(nOpen + 1, nClose - nOpen - 1);
        if (strQuoted.size() > 1 && strConninfo.find(strQuoted) != std::string::npos) {
            str.replace(nOpen + 1, strQuoted.size(), "...");
            // Skips the opening quote, the three dots and the closing quote, five characters in
            // all, so that the closing quote is not taken for the next opening one.
            nFrom = nOpen + 5;
        } else {
            nFrom = nClose + 1;
        }
    }
    return str;
}

// libpq ends a URL's password at its first '@': the rest of a password holding one is read as
// the host.
bool HostHoldsAt(const PQconninfoOption* p) {
    return p->val && std::strcmp(p->keyword, "host") == 0 && std::strchr(p->val, '@');
}

// Lower case only, which is enough for texts from ParseRecordsLocation: it writes the scheme in
// lower case.
bool IsUrl(const std::string& str) {
    return str.rfind("postgresql://", 0) == 0 || str.rfind("postgres://", 0) == 0;
}

// A URL's part, percent-encoded but for what needs none; bPath keeps '/', ':' and ',' as they
// are (a parameter's value).
std::string UrlPart(const std::string& str, bool bPath) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string strOut;
    // The bytes are taken as unsigned, so that one above 127 gives two valid digits: 0xC3 becomes
    // "%C3" from 12 and 3. A signed char would index outside HEX. A blank becomes "%20".
    for (unsigned char c : str) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            (bPath && (c == '/' || c == ':' || c == ','))) {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += HEX[c >> 4];
            strOut += HEX[c & 15];
        }
    }
    return strOut;
}

// A value of the keyword form, quoted when it must be.
std::string KeywordValue(const std::string& str) {
    // libpq ends an unquoted value at any white space (isspace); quotes and backslashes are its
    // escapes.
    const bool bQuote = str.empty() || std::any_of(str.begin(), str.end(), [](unsigned char c) {
                            return std::isspace(c) || c == '\'' || c == '\\';
                        });
    if (!bQuote) {
        return str;
    }
    // The value it's becomes 'it\'s'. An empty one must be written as '' because libpq skips
    // blanks after the '=' and would take the next word as the value.
    std::string strOut = "'";
    for (char c : str) {
        if (c == '\'' || c == '\\') {
            strOut += '\\';
        }
        strOut += c;
    }
    return strOut + "'";
}

// One host that fits a URL's authority as it is: a name, an IPv4 address, or an IPv6 one in
// brackets; anything else (a socket folder, a list, odd characters) goes to the parameters.
bool AuthorityHost(const std::string& strHost, std::string& strOut) {
    // The test for an empty host is needed, since all_of is true for no characters. "::1" comes
    // out as "[::1]", so that its colons are not read as the start of a port; "/run/pg" and "a,b"
    // are refused for their '/' and ','.
    if (strHost.empty() || !std::all_of(strHost.begin(), strHost.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
        })) {
        return false;
    }
    strOut = strHost.find(':') != std::string::npos ? "[" + strHost + "]" : strHost;
    return true;
}

// One plain port. A list such as "5432,5433" fails on its comma and is then written as a
// parameter, together with its hosts. As above, an empty text needs its own test.
bool IsPort(const std::string& str) {
    return !str.empty() && str.size() <= 5 &&
           std::all_of(str.begin(), str.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The text form of a PostgreSQL array, such as "{3,5,8}", sent as one parameter whatever the
// number of ids. No ids give "{}", which is valid and matches no row.
std::string Array(const std::vector<int64_t>& an) {
    std::string str = "{";
    for (std::size_t i = 0; i < an.size(); ++i) {
        str += (i ? "," : "") + std::to_string(an[i]);
    }
    return str + "}";
}

// A numbered parameter with its type, such as "$3::bigint"; numbers start at 1. RunOn sends no
// parameter types, so the cast is what tells the server how to read the text.
std::string Mark(int n, bool bInt) {
    return "$" + std::to_string(n) + (bInt ? "::bigint" : "::text");
}

// The order is kept: the value at index 0 answers $1, the next $2. Numbers go as decimal text like
// the rest.
std::vector<std::string> Texts(const std::vector<SQL_VALUE>& aValues) {
    std::vector<std::string> astr;
    for (const SQL_VALUE& v : aValues) {
        astr.push_back(v.bInt ? std::to_string(v.n) : v.str);
    }
    return astr;
}

// "WHERE true" lets each condition start with " AND ", so that having no conditions needs no
// special case.
std::string SelectUnits(const std::string& strConditions, const std::string& strOrder) {
    return "SELECT " + UnitColumns() + " FROM tvane_units WHERE true" + strConditions + strOrder;
}

// A unit's row in UnitColumns order.
void UnitFromRow(const CResult& r, int nRow, UNIT_RECORD& rec) {
    // Starts from an empty record, so that nothing of an earlier row, its steps included, stays in
    // a record the caller uses again. The id is column 0 and field i is column i + 1; UnitColumns
    // and UnitFields must therefore keep the same order.
    rec = UNIT_RECORD{};
    rec.nId = r.Int(nRow, 0);
    const std::span<const UNIT_FIELD> aFields = UnitFields();
    for (int i = 0; i < static_cast<int>(aFields.size()); ++i) {
        const UNIT_FIELD& f = aFields[i];
        if (f.pstr) {
            rec.*f.pstr = r.Text(nRow, i + 1);
        } else {
            rec.*f.pn = r.Int(nRow, i + 1);
        }
    }
}

// The steps of the units anIds, ordered by unit and sequence (whatever order the units have).
const char* const STEPS_OF_UNITS =
    "SELECT unit_id, name, result, detail, start_ms, end_ms FROM tvane_steps"
    " WHERE unit_id = ANY($1::bigint[]) ORDER BY unit_id, seq";

// Appends unit nId's steps from a result of STEPS_OF_UNITS, found by halving.
void StepsOf(const CResult& steps, int64_t nId, std::vector<UNIT_STEP>& aSteps) {
    // Finds the first row whose unit is not below nId, then takes rows while the unit matches.
    // With units 3, 5, 5, 8 and nId 5 the range shrinks from 0..4 to 0..2, 0..1 and 1..1, and rows
    // 1 and 2 are taken. A unit without steps adds nothing. This rests on the ORDER BY unit_id of
    // STEPS_OF_UNITS.
    int nLo = 0;
    int nHi = steps.Rows();
    while (nLo < nHi) {
        const int nMid = nLo + (nHi - nLo) / 2;
        if (steps.Int(nMid, 0) < nId) {
            nLo = nMid + 1;
        } else {
            nHi = nMid;
        }
    }
    for (int i = nLo; i < steps.Rows() && steps.Int(i, 0) == nId; ++i) {
        aSteps.push_back(UNIT_STEP{steps.Text(i, 1), steps.Text(i, 2), steps.Text(i, 3),
                                   steps.Int(i, 4), steps.Int(i, 5)});
    }
}

// Runs a statement on a connection of its own (a cursor's); false with strError.
bool RunOn(pg_conn* pConn, const std::string& strSql, const std::vector<std::string>& astrParams,
           CResult& result, std::string& strError) {
    // The pointers lead into astrParams, which must stay unchanged until the call returns.
    std::vector<const char*> apsz;
    for (const std::string& str : astrParams) {
        apsz.push_back(str.c_str());
    }
    result.Reset(PQexecParams(pConn, strSql.c_str(), static_cast<int>(apsz.size()), nullptr,
                              apsz.data(), nullptr, nullptr, 0));
    // Without a result, for example when the statement could not be sent, the reason is in the
    // connection; otherwise it is in the result.
    const ExecStatusType e = result.Get() ? PQresultStatus(result.Get()) : PGRES_FATAL_ERROR;
    // A statement that gives no rows by its nature ends in COMMAND_OK; a query ends in TUPLES_OK
    // even when it finds none. Any other status counts as a failure.
    if (e == PGRES_COMMAND_OK || e == PGRES_TUPLES_OK) {
        return true;
    }
    strError = Trimmed(result.Get() ? PQresultErrorMessage(result.Get()) : PQerrorMessage(pConn));
    return false;
}

// Connects with libpq's text, 10 s at most unless the text says connect_timeout.
pg_conn* Connect(const std::string& strConninfo) {
    // connect_timeout first: the text's own value, when it has one, comes after and wins.
    const char* apszKeys[] = {"connect_timeout", "dbname", nullptr};
    const char* apszValues[] = {"10", strConninfo.c_str(), nullptr};
    // The last argument makes libpq expand dbname: its value is read as a whole connection text
    // instead of a database's name.
    pg_conn* p = PQconnectdbParams(apszKeys, apszValues, 1);
    if (p && PQstatus(p) == CONNECTION_OK) {
        // Notices (a table that exists already) are not for the user.
        PQsetNoticeProcessor(
            p, [](void*, const char*) {}, nullptr);
    }
    // A failed connection is returned too, because it holds the reason. The caller checks the
    // status and calls PQfinish in either case.
    return p;
}

// Reads the records of a query in batches through a cursor of the server's, on a connection of
// its own, in one repeatable-read snapshot; the steps of each batch in one query.
class CPgCursor : public CRecordCursor {
public:
    // Takes over pConn, which the destructor closes even when Start fails. Closing it also ends
    // the open transaction and the cursor in it. Start must succeed before the first Next.
    CPgCursor(pg_conn* pConn, bool bSteps, std::string strShown,
              std::vector<std::string> astrSecrets)
        : m_pConn(pConn),
          m_bSteps(bSteps),
          m_strShown(std::move(strShown)),
          m_astrSecrets(std::move(astrSecrets)) {}
    ~CPgCursor() override { PQfinish(m_pConn); }

    bool Start(const std::string& strSql, const std::vector<std::string>& astrParams,
               std::string& strError) {
        // The transaction stays open after Start because the server drops the cursor at its end.
        // REPEATABLE READ matters for the steps: they are queried batch by batch, perhaps much
        // later, and must fit the units already seen.
        CResult r;
        std::string strWhy;
        if (!RunOn(m_pConn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, r, strWhy) ||
            !RunOn(m_pConn, "DECLARE tvane_cursor NO SCROLL CURSOR FOR " + strSql, astrParams, r,
                   strWhy)) {
            strError = Problem(strWhy);
            return false;
        }
        return true;
    }

    // False with an empty strError means the end, false with a text a failure. After either one
    // m_bDone keeps later calls from fetching again, and those return false with strError empty,
    // so the caller has to look at strError after the first false.
    bool Next(UNIT_RECORD& rec, std::string& strError) override {
        strError.clear();
        // True before the first fetch as well, when there is no result yet, and again whenever the
        // batch is used up.
        if (m_nRow >= m_units.Rows() || !m_units.Get()) {
            if (m_bDone || !Fetch(strError)) {
                m_bDone = true;
                return false;
            }
        }
        UnitFromRow(m_units, m_nRow, rec);
        if (m_bSteps) {
            StepsOf(m_steps, rec.nId, rec.aSteps);
        }
        ++m_nRow;
        return true;
    }

private:
    std::string Problem(std::string strWhy) const {
        for (const std::string& str : m_astrSecrets) {
            ReplaceAll(strWhy, str, "***");
        }
        return "records " + m_strShown + ": cannot read the records: " + strWhy;
    }
    // Loads the next batch into m_units and, when wanted, its steps into m_steps. 2500 units come
    // as 1000, 1000 and 500, and a fourth fetch finds none.
    bool Fetch(std::string& strError) {
        std::string strWhy;
        m_nRow = 0;
        if (!RunOn(m_pConn, "FETCH " + std::to_string(CURSOR_BATCH) + " FROM tvane_cursor", {},
                   m_units, strWhy)) {
            strError = Problem(strWhy);
            return false;
        }
        // No rows is the end of the records: false, with strError left empty for Next to pass on.
        if (m_units.Rows() == 0) {
            return false;
        }
        if (!m_bSteps) {
            return true;
        }
        // One query for the steps of the whole batch saves a round trip for each unit; StepsOf
        // then picks out each unit's part.
        std::vector<int64_t> anIds;
        for (int i = 0; i < m_units.Rows(); ++i) {
            anIds.push_back(m_units.Int(i, 0));
        }
        if (!RunOn(m_pConn, STEPS_OF_UNITS, {Array(anIds)}, m_steps, strWhy)) {
            strError = Problem(strWhy);
            return false;
        }
        return true;
    }

    pg_conn* m_pConn;
    bool m_bSteps;
    std::string m_strShown;
    std::vector<std::string> m_astrSecrets;
    CResult m_units;
    CResult m_steps;
    // The row of m_units that the next call of Next returns; set back to 0 by each fetch.
    int m_nRow = 0;
    bool m_bDone = false;
};

// For a read-only store whose tables no station has made yet.
class CEmptyCursor : public CRecordCursor {
public:
    // False without an error text is how a cursor tells its end, so the caller sees a store with
    // no records.
    bool Next(UNIT_RECORD&, std::string& strError) override {
        strError.clear();
        return false;
    }
};

// The names given to the SQL builders of recordsql.h; they must match the tables made by
// SCHEMA_V1.
const RECORD_TABLES TABLES = {"tvane_units", "tvane_steps", true};

}  // namespace

// Rebuilds the text from libpq's parsed options instead of cutting the password out of the
// original, so that what is shown depends on libpq's own reading. Options with a secret are
// dropped on the way; the rest is written in the form the text had, as keywords or as a URL.
std::string PgShownLocation(const std::string& strConninfo, bool& bPassword) {
    static const std::string UNREADABLE = "postgresql: (a connection text libpq cannot read)";
    bPassword = false;
    const std::string strScheme =
        IsUrl(strConninfo) ? strConninfo.substr(0, strConninfo.find("://")) : "";
    char* pszError = nullptr;
    PQconninfoOption* pOpts = PQconninfoParse(strConninfo.c_str(), &pszError);
    if (!pOpts) {
        // libpq's message may quote parts of the text, so it is freed unseen. Open gives the
        // reason, by way of ParseComplaint.
        PQfreemem(pszError);
        return UNREADABLE;
    }
    std::vector<std::pair<std::string, std::string>> aSet;  // keyword, value, in libpq's order
    for (PQconninfoOption* p = pOpts; p->keyword; ++p) {
        // PQconninfoParse fills in no defaults: an option without a value was not in the text.
        if (!p->val) {
            continue;
        }
        if (HostHoldsAt(p)) {
            PQconninfoFree(pOpts);
            // The host then holds the tail of a password, so the location counts as having one and
            // none of its options are shown.
            bPassword = true;
            return UNREADABLE;
        }
        // libpq marks the secrets it knows ("password", "sslpassword") with '*'.
        if (p->dispchar && std::strchr(p->dispchar, '*')) {
            // An empty password is left out of the text like any other, but does not count as one.
            bPassword = bPassword || *p->val;
            continue;
        }
        aSet.emplace_back(p->keyword, p->val);
    }
    PQconninfoFree(pOpts);
    // Takes an option out of aSet and returns its value, or nothing when it is not set. What is
    // still in aSet at the end is written as parameters, so no option appears twice.
    auto Take = [&](const char* pszKey) {
        for (auto it = aSet.begin(); it != aSet.end(); ++it) {
            if (it->first == pszKey) {
                std::string str = it->second;
                aSet.erase(it);
                return std::optional<std::string>(str);
            }
        }
        return std::optional<std::string>();
    };
    if (strScheme.empty()) {
        std::string str;
        for (const auto& [strKey, strValue] : aSet) {
            str += (str.empty() ? "" : " ") + strKey + "=" + KeywordValue(strValue);
        }
        // Nothing but a password: libpq's environment and defaults say the rest.
        return str.empty() ? "postgresql: (libpq's defaults)" : str;
    }
    std::string str = strScheme + "://";
    if (auto user = Take("user")) {
        str += UrlPart(*user, false) + "@";
    }
    // One plain host (and its port) in the authority; sockets and host lists as parameters.
    std::optional<std::string> host = Take("host");
    std::optional<std::string> port = Take("port");
    std::string strHost;
    if (host && AuthorityHost(*host, strHost) && (!port || IsPort(*port))) {
        str += strHost + (port ? ":" + *port : "");
        host.reset();
        port.reset();
    }
    if (auto dbname = Take("dbname")) {
        str += "/" + UrlPart(*dbname, false);
    } else if (host || port || !aSet.empty()) {
        str += "/";
    }
    std::string strQuery;
    // The first parameter follows a '?', the later ones a '&'. UrlPart encodes both characters
    // within a value, so a value cannot start a new parameter.
    auto Param = [&](const std::string& strKey, const std::string& strValue) {
        strQuery += (strQuery.empty() ? "?" : "&") + strKey + "=" + UrlPart(strValue, true);
    };
    if (host) {
        Param("host", *host);
    }
    if (port) {
        Param("port", *port);
    }
    for (const auto& [strKey, strValue] : aSet) {
        Param(strKey, strValue);
    }
    return str + strQuery;
}

// The unnamed flag is not looked at: Open makes missing tables whatever it says.
std::unique_ptr<CRecordStore> OpenPgRecords(const RECORDS_LOCATION& loc, bool,
                                            std::string& strError) {
    auto p = std::make_unique<CPgRecordStore>();
    if (!p->Open(loc.strTarget, strError)) {
        return nullptr;
    }
    return p;
}

// The last argument makes the store read-only: its session refuses writes, and no table is made or
// upgraded.
std::unique_ptr<CRecordStore> OpenPgRecordsReadOnly(const RECORDS_LOCATION& loc,
                                                    std::string& strError) {
    auto p = std::make_unique<CPgRecordStore>();
    if (!p->Open(loc.strTarget, strError, true)) {
        return nullptr;
    }
    return p;
}

// m_pConn is null when Open was not called or failed.
CPgRecordStore::~CPgRecordStore() {
    if (m_pConn) {
        PQfinish(m_pConn);
    }
}

std::string CPgRecordStore::Describe() const {
    return m_strShown;
}

// The order matters: m_bReadOnly is read by Connected, m_strShown is part of the error texts, and
// the secrets must be known before the connection attempt, whose message may repeat one. On
// failure m_pConn ends up null, and later calls answer "not open".
bool CPgRecordStore::Open(const std::string& strConninfo, std::string& strError, bool bReadOnly) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReadOnly = bReadOnly;
    bool bPassword = false;
    m_strShown = PgShownLocation(strConninfo, bPassword);
    m_strConninfo = strConninfo;
    m_astrSecrets.clear();
    char* pszParseError = nullptr;
    PQconninfoOption* pOpts = PQconninfoParse(strConninfo.c_str(), &pszParseError);
    if (!pOpts) {
        strError = "records " + m_strShown + ": " + ParseComplaint(pszParseError, strConninfo);
        PQfreemem(pszParseError);
        return false;
    }
    // The secrets as libpq reads them, so that a message that repeats one shows "***".
    bool bHostAt = false;
    for (PQconninfoOption* p = pOpts; p->keyword; ++p) {
        bHostAt = bHostAt || HostHoldsAt(p);
        // Empty secrets are skipped, as there is nothing to mask. The loop runs to its end even
        // after a host with '@', so that the options are freed in one place before the return.
        if (p->val && *p->val && p->dispchar && std::strchr(p->dispchar, '*')) {
            m_astrSecrets.emplace_back(p->val);
        }
    }
    PQconninfoFree(pOpts);
    if (bHostAt) {
        // A host with '@' in it: the tail of a password, which libpq would send to a resolver.
        strError = "records " + m_strShown +
                   ": the host name holds an '@'; write an '@' of the password as %40 (better: "
                   "keep the password in ~/.pgpass)";
        return false;
    }
    // Longest first, so that no part of a longer one is left.
    std::sort(m_astrSecrets.begin(), m_astrSecrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    m_pConn = Connect(strConninfo);
    if (!m_pConn || PQstatus(m_pConn) != CONNECTION_OK) {
        std::string strWhy = Trimmed(m_pConn ? PQerrorMessage(m_pConn) : "out of memory");
        for (const std::string& str : m_astrSecrets) {
            ReplaceAll(strWhy, str, "***");
        }
        strError = "records " + m_strShown + ": cannot connect: " + strWhy;
        if (m_pConn) {
            PQfinish(m_pConn);
            m_pConn = nullptr;
        }
        return false;
    }
    // Read-only: every transaction of the session, and nothing made or upgraded.
    if (bReadOnly ? !Connected(strError) || !Appeared(strError) : !CreateSchema(strError)) {
        // Covers a schema that could not be made or read as well as a session that could not be
        // set read-only. The connection itself is good here, but the store is not usable.
        PQfinish(m_pConn);
        m_pConn = nullptr;
        return false;
    }
    return true;
}

// Sets the default for the transactions that follow in this session, single statements included,
// so the server itself refuses a write. It is a setting of the session and is lost with it, which
// is why Connected repeats it after a reset.
bool CPgRecordStore::ReadOnlySession(std::string& strError) {
    return Exec("SET default_transaction_read_only = on", strError, "cannot read only");
}

// Looks whether the tables are there and of this program's version. True does not mean that they
// exist: a missing schema is a success with m_bAbsent set, and the readers test that flag before
// they name a table.
bool CPgRecordStore::Appeared(std::string& strError) {
    if (!m_bReadOnly) {
        return true;
    }
    const std::string strWhat = "cannot read the schema version";
    CResult r;
    // to_regclass gives NULL for a table that does not exist, where selecting from it would be an
    // error.
    if (!Run("SELECT to_regclass('tvane_schema') IS NOT NULL", {}, r, strError, strWhat)) {
        return false;
    }
    const bool bTables = r.Text(0, 0) == "t";
    if (bTables && m_bAbsent) {
        ++m_nChanges;  // the tables came: what they hold is news
    }
    m_bAbsent = !bTables;
    if (m_bAbsent) {
        return true;  // no station has made the tables yet: an empty store
    }
    if (!Run("SELECT coalesce(max(version), 0) FROM tvane_schema", {}, r, strError, strWhat)) {
        return false;
    }
    // A version table without rows counts as version 0. The version must match exactly, since a
    // read-only store cannot upgrade an older schema.
    const int64_t nVersion = r.Int(0, 0);
    if (nVersion != PG_RECORDS_SCHEMA) {
        strError = SchemaProblem(m_strShown, nVersion, PG_RECORDS_SCHEMA);
        return false;
    }
    return true;
}

// What a reader calls first, under m_mutex. After true the caller still has to test m_bAbsent, and
// answers with an empty result when it is set.
bool CPgRecordStore::Readable(std::string& strError) {
    if (!Connected(strError)) {
        return false;
    }
    // Only while there were no tables: once there, they stay.
    return !m_bAbsent || Appeared(strError);
}

// Must be called under m_mutex before any statement on m_pConn. It gives a lost connection one new
// try and leaves the session ready for use.
bool CPgRecordStore::Connected(std::string& strError) {
    if (!m_pConn) {
        strError = "records " + m_strShown + ": not open";
        return false;
    }
    // PQstatus asks nothing of the server; it tells what libpq has noticed so far. A connection
    // that broke in silence therefore fails the next statement, and the call after that one
    // connects again.
    if (PQstatus(m_pConn) != CONNECTION_OK) {
        // The server went and perhaps came back: one new try.
        PQreset(m_pConn);
        // LISTEN belongs to the session that ended, so ChangeStamp has to send it again.
        m_bListening = false;
        ++m_nChanges;                // what happened meanwhile was not heard
        m_bSessionReadOnly = false;  // a new session: read-only again before any use
        if (PQstatus(m_pConn) != CONNECTION_OK) {
            std::string strWhy = Trimmed(PQerrorMessage(m_pConn));
            for (const std::string& str : m_astrSecrets) {
                ReplaceAll(strWhy, str, "***");
            }
            strError = "records " + m_strShown + ": connection lost: " + strWhy;
            return false;
        }
    }
    // A read-only store's session says so before its first statement, after every reset too.
    if (m_bReadOnly && !m_bSessionReadOnly) {
        // A failure leaves the flag false, so the next call tries again before anything else runs.
        m_bSessionReadOnly = ReadOnlySession(strError);
        return m_bSessionReadOnly;
    }
    return true;
}

// Runs one statement on the shared connection; the caller holds m_mutex and has called Connected.
// The error text is built from the shown location, strWhat and the server's message with each
// secret replaced, so callers pass it on as it is.
bool CPgRecordStore::Run(const std::string& strSql, const std::vector<std::string>& astrParams,
                         CResult& result, std::string& strError, const std::string& strWhat) {
    std::string strWhy;
    if (RunOn(m_pConn, strSql, astrParams, result, strWhy)) {
        return true;
    }
    for (const std::string& str : m_astrSecrets) {
        ReplaceAll(strWhy, str, "***");
    }
    strError = "records " + m_strShown + ": " + strWhat + ": " + strWhy;
    return false;
}

// For statements whose rows, if there are any, do not matter.
bool CPgRecordStore::Exec(const char* pszSql, std::string& strError, const std::string& strWhat) {
    CResult r;
    return Run(pszSql, {}, r, strError, strWhat);
}

// Makes or upgrades the tables in one transaction, so that other sessions see the old schema or
// the finished one, and a failure leaves the database as it was. The lock is bound to the
// transaction: COMMIT and ROLLBACK both release it.
bool CPgRecordStore::CreateSchema(std::string& strError) {
    const std::string strWhat = "cannot make the tables";
    CResult r;
    // Several stations may start at once: one makes the tables, the others wait and see them.
    if (!Exec("BEGIN", strError, strWhat) ||
        !Run("SELECT pg_advisory_xact_lock($1::bigint)", {LOCK_SCHEMA}, r, strError, strWhat)) {
        // The rollback reports into a text of its own, so that strError keeps the failure that
        // caused it.
        std::string strIgnored;
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    // Tables of this version are used as they are, with no statement that needs their owner: a
    // station's role may be granted only the rows (CREATE INDEX IF NOT EXISTS is refused to
    // anyone but the owner, even when the index is there).
    bool bOk = Run("SELECT to_regclass('tvane_schema') IS NOT NULL", {}, r, strError, strWhat);
    const bool bMade = bOk && r.Text(0, 0) == "t";
    int64_t nVersion = 0;
    if (bMade && (bOk = Run("SELECT max(version) FROM tvane_schema", {}, r, strError, strWhat))) {
        // max() over a version table without rows is NULL. That counts as version 0, and the
        // upgrades run from the start.
        nVersion = r.Null(0, 0) ? 0 : r.Int(0, 0);
    }
    if (bOk && bMade && nVersion == PG_RECORDS_SCHEMA) {
        for (const SCHEMA_INDEX& index : SCHEMA_INDEXES) {
            // Only for speed: where this role may not make one, the store works without it.
            std::string strIgnored;
            // A failed statement makes PostgreSQL refuse all others until a rollback. The
            // savepoint limits that to this one index: after going back to it, the next index and
            // the COMMIT still work. A failed lookup is different: it sets bOk to false and ends
            // the whole attempt.
            if (bOk &&
                (bOk = Run("SELECT to_regclass($1) IS NULL", {index.pszName}, r, strError,
                           strWhat)) &&
                r.Text(0, 0) == "t" && Exec("SAVEPOINT schema_index", strIgnored, strWhat) &&
                !Exec(index.pszSql, strIgnored, strWhat)) {
                Exec("ROLLBACK TO SAVEPOINT schema_index", strIgnored, strWhat);
            }
        }
        if (!bOk) {
            std::string strIgnored;
            Exec("ROLLBACK", strIgnored, strWhat);
            return false;
        }
        return Exec("COMMIT", strError, strWhat);
    }
    // A new database: the first version's tables, then the upgrades below.
    for (const char* pszSql : SCHEMA_V1) {
        // Skipped when the version table was found. When an earlier query failed, bOk is false
        // already and no statement is sent.
        if (bOk && !bMade && !(bOk = Exec(pszSql, strError, strWhat))) {
            break;
        }
    }
    if (bOk && nVersion > PG_RECORDS_SCHEMA) {
        strError = "records " + m_strShown + ": written by a later tvane (schema version " +
                   std::to_string(nVersion) + ", this one knows " +
                   std::to_string(PG_RECORDS_SCHEMA) + ")";
        // Each step below tests bOk, so a database written by a later version is rolled back with
        // nothing changed in it.
        bOk = false;
    }
    // Each later version from the one the tables hold, in the same transaction.
    if (bOk && nVersion < 2) {
        // The columns come first because indexes of SCHEMA_V2 name them. Each has a default, so
        // that rows written before the upgrade get a value. Column names cannot be parameters;
        // these come from the program's own field table.
        for (const UNIT_FIELD& f : UnitFields()) {
            if (bOk && f.nSince == 2) {
                const std::string strSql =
                    std::string("ALTER TABLE tvane_units ADD COLUMN IF NOT EXISTS ") + f.pszName +
                    (f.pstr ? " text NOT NULL DEFAULT ''" : " bigint NOT NULL DEFAULT 0");
                bOk = Exec(strSql.c_str(), strError, strWhat);
            }
        }
        for (const char* pszSql : SCHEMA_V2) {
            if (bOk) {
                bOk = Exec(pszSql, strError, strWhat);
            }
        }
    }
    if (bOk && nVersion < PG_RECORDS_SCHEMA) {
        // The old rows are replaced by one with the new version. It is part of the same
        // transaction as the columns, so the number cannot run ahead of the tables.
        bOk = Exec("DELETE FROM tvane_schema", strError, strWhat) &&
              Run("INSERT INTO tvane_schema (version) VALUES ($1::integer)",
                  {std::to_string(PG_RECORDS_SCHEMA)}, r, strError, strWhat);
    }
    // Unlike above, a failure counts here: on this path the role has just made or upgraded the
    // tables, so it is expected to own them.
    for (const SCHEMA_INDEX& index : SCHEMA_INDEXES) {
        if (bOk) {
            bOk = Exec(index.pszSql, strError, strWhat);
        }
    }
    if (!bOk) {
        std::string strIgnored;
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    return Exec("COMMIT", strError, strWhat);
}

// 0 stands for no connection, a failed query and an empty version table alike; the reason is
// dropped.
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

// The message carries a record's id, or 0 from a heartbeat. Within a transaction, call it before
// the COMMIT: after a rollback nothing is sent.
bool CPgRecordStore::Announce(int64_t nId, std::string& strError, const std::string& strWhat) {
    CResult r;
    // Delivered at the commit, to every session that listens (the line view).
    return Run("SELECT pg_notify($1, $2)", {PG_RECORDS_CHANNEL, std::to_string(nId)}, r, strError,
               strWhat);
}

// Adds a record and gives rec its id. The result and start time filled in here stay in rec even
// when adding fails, but nId is set only after the commit, so a failed call does not leave an id
// that no row has.
bool CPgRecordStore::Begin(UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return false;
    }
    if (rec.strResult.empty()) {
        rec.strResult = RESULT_RUNNING;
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
    // The row is first made with little more than its defaults, because its id is needed to save
    // the steps. SaveLocked fills in the rest in the same transaction, so other sessions do not
    // see the bare row.
    if (!Run("INSERT INTO tvane_units (start_ms) VALUES ($1::bigint) RETURNING id",
             {std::to_string(rec.nStartMs)}, r, strError, strWhat)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    // The new id goes into a copy; rec gets it once the row is certain.
    UNIT_RECORD stored = rec;
    stored.nId = r.Int(0, 0);
    if (!SaveLocked(stored, strError) ||
        (rec.nReworkOf > 0 &&
         !Run("UPDATE tvane_units SET redone_by = $1::bigint WHERE id = $2::bigint",
              {std::to_string(stored.nId), std::to_string(rec.nReworkOf)}, r, strError, strWhat))) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return false;
    }
    if (!Exec("COMMIT", strError, strWhat)) {
        return false;
    }
    rec.nId = stored.nId;
    return true;
}

// Writes the record's saved fields and its whole list of steps, not only what changed. An id that
// is not in the table is an error, not a new record.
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

// Must run under m_mutex and inside the caller's transaction: the steps are deleted and written
// anew, and without a transaction another session could see the record without them.
bool CPgRecordStore::SaveLocked(const UNIT_RECORD& rec, std::string& strError) {
    const std::string strWhat = "cannot save record " + std::to_string(rec.nId);
    const std::string strId = std::to_string(rec.nId);
    // A serial number once taken stays with its record, even when the caller's copy lacks it.
    static const std::string s_strUpdate = [] {
        // Built once, on the first call, since the field table does not change. The fields get
        // their marks in UnitFields order with unsaved ones left out; with three saved fields
        // these are $1 to $3, and the id is $4.
        std::string str = "UPDATE tvane_units SET";
        int n = 0;
        for (const UNIT_FIELD& f : UnitFields()) {
            if (!f.bSaved) {
                continue;
            }
            const std::string strMark = Mark(++n, f.pn != nullptr);
            str += std::string(n > 1 ? "," : "") + " " + f.pszName + " = " +
                   (std::strcmp(f.pszName, "serial") == 0
                        ? "CASE WHEN " + strMark + " = '' THEN serial ELSE " + strMark + " END"
                        : strMark);
        }
        return str + " WHERE id = " + Mark(n + 1, true);
    }();
    std::vector<std::string> astrParams;
    // Must go through the fields in the same order and skip the same ones as the loop above, or
    // values would land in the wrong columns. The id comes last, to match the WHERE.
    for (const UNIT_FIELD& f : UnitFields()) {
        if (!f.bSaved) {
            continue;
        }
        if (f.pstr) {
            astrParams.push_back(SavedText(rec, f.pstr));
        } else {
            astrParams.push_back(std::to_string(rec.*f.pn));
        }
    }
    astrParams.push_back(strId);
    CResult r;
    if (!Run(s_strUpdate, astrParams, r, strError, strWhat)) {
        return false;
    }
    // An UPDATE that finds no row is a success to the server. The count, given as text, is "1"
    // when the record exists, as id is the primary key.
    if (std::strcmp(PQcmdTuples(r.Get()), "1") != 0) {
        strError = "records " + m_strShown + ": no record " + strId;
        return false;
    }
    if (!Run("DELETE FROM tvane_steps WHERE unit_id = $1::bigint", {strId}, r, strError, strWhat)) {
        return false;
    }
    // Steps are numbered from 0 in list order. The old ones were deleted just before, so the pairs
    // of unit and number are free again and steps the caller has removed are gone.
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
    return Announce(rec.nId, strError, strWhat);
}

// Counts the taken numbers of the range's prefix; BETWEEN includes both nFirst and nLast. nTaken
// is 0 when the call fails.
bool CPgRecordStore::CountSerials(const SERIAL_RANGE& range, int64_t& nTaken,
                                  std::string& strError) {
    strError.clear();
    nTaken = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return false;
    }
    CResult r;
    if (!Run("SELECT count(*) FROM tvane_serials WHERE prefix = $1 AND number BETWEEN $2::bigint"
             " AND $3::bigint",
             {range.strPrefix, std::to_string(range.nFirst), std::to_string(range.nLast)}, r,
             strError, "cannot count the serial numbers")) {
        return false;
    }
    nTaken = r.Int(0, 0);
    return true;
}

// Takes the lowest number that can still be given, notes it as taken and writes it to the unit,
// all in one transaction. No value with an empty strError means that the range is used up; no
// value with a text is a failure.
std::optional<std::string> CPgRecordStore::TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                                      std::string& strError) {
    strError.clear();
    // An unusable range is refused before the lock is asked for, so it does not hold up other
    // stations.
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
    // the lock sees what the taker before committed. The commit waits for the disk whatever the
    // server's or the user's synchronous_commit says: the number goes to a device next.
    if (!Exec("BEGIN", strError, strWhat) ||
        !Exec("SET LOCAL synchronous_commit TO on", strError, strWhat)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return std::nullopt;
    }
    // Rolling back also releases the lock for the next taker. strError is left alone, as its being
    // empty has a meaning here.
    auto Fail = [&]() -> std::optional<std::string> {
        Exec("ROLLBACK", strIgnored, strWhat);
        return std::nullopt;
    };
    if (!Run("SELECT pg_advisory_xact_lock($1::bigint)", {LOCK_SERIALS}, r, strError, strWhat)) {
        return Fail();
    }
    int64_t nFrom = range.nFirst;
    // Goes round again only when a free number's text turns out to be taken under another prefix.
    for (;;) {
        bool bOk = true;
        const std::optional<int64_t> next = LowestFree(
            nFrom, range.nLast,
            [&](int64_t nA, int64_t nB, int64_t& nCount, int64_t& nMax) {
                // LowestFree asks for a part of the range at a time and gets the count and the
                // highest number taken there, so the server does the counting and the numbers
                // themselves are not loaded. coalesce makes the highest 0 where nothing is taken.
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
        // Tested before next: a lookup that failed has its reason in strError and must not be
        // reported as a used-up range.
        if (!bOk) {
            return Fail();
        }
        if (!next) {
            return Fail();  // used up: strError stays empty
        }
        const int64_t n = *next;
        const std::string strSerial = RangeSerialText(range, n);
        // LowestFree looked at numbers of this prefix; the text must be new among all prefixes, as
        // it is the primary key of tvane_serials. Without this look the INSERT would fail at the
        // same number on each call.
        if (!Run("SELECT 1 FROM tvane_serials WHERE serial = $1", {strSerial}, r, strError,
                 strWhat)) {
            return Fail();
        }
        if (r.Rows() > 0) {
            // Given already under another prefix ("TV1" + 0 is "TV10"): not this one's to give.
            nFrom = n + 1;
            // With a range of 1 to 5 whose 5 is taken by another prefix, nFrom becomes 6 and
            // nothing is left to search: used up, with strError empty.
            if (nFrom > range.nLast) {
                return Fail();
            }
            continue;
        }
        // The number is marked as taken, written to the unit and announced together. The lock is
        // held until the commit, so the next taker's count includes this number.
        if (!Run("INSERT INTO tvane_serials (serial, prefix, number, unit_id, taken_ms)"
                 " VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint)",
                 {strSerial, range.strPrefix, std::to_string(n), std::to_string(nUnitId),
                  std::to_string(RecordNowMs())},
                 r, strError, strWhat) ||
            !Run("UPDATE tvane_units SET serial = $1 WHERE id = $2::bigint",
                 {strSerial, std::to_string(nUnitId)}, r, strError, strWhat) ||
            !Announce(nUnitId, strError, strWhat)) {
            return Fail();
        }
        if (!Exec("COMMIT", strError, strWhat)) {
            // After a failed COMMIT it can be unknown whether the server stored the number. It is
            // not handed out, so at worst a number goes unused instead of being given twice.
            return std::nullopt;
        }
        return strSerial;
    }
}

// Appends the matching records to aOut. The caller holds m_mutex and has begun a transaction;
// units and steps are two queries, and only that transaction can make them fit together.
// strConditions starts with " AND " and its marks count from $1 in astrParams.
bool CPgRecordStore::SelectLocked(const std::string& strConditions, const std::string& strOrder,
                                  const std::vector<std::string>& astrParams,
                                  std::vector<UNIT_RECORD>& aOut, std::string& strError,
                                  const std::string& strWhat, bool bSteps) {
    CResult units;
    CResult steps;
    if (!Run(SelectUnits(strConditions, strOrder), astrParams, units, strError, strWhat)) {
        return false;
    }
    if (!bSteps) {
        // Without steps one query is enough, and aSteps stays empty in each record.
        for (int i = 0; i < units.Rows(); ++i) {
            aOut.emplace_back();
            UnitFromRow(units, i, aOut.back());
        }
        return true;
    }
    std::vector<int64_t> anIds;
    for (int i = 0; i < units.Rows(); ++i) {
        anIds.push_back(units.Int(i, 0));
    }
    // Sent even when no unit was found: the array is then "{}" and the answer has no rows.
    if (!Run(STEPS_OF_UNITS, {Array(anIds)}, steps, strError, strWhat)) {
        return false;
    }
    for (int i = 0; i < units.Rows(); ++i) {
        UNIT_RECORD rec;
        UnitFromRow(units, i, rec);
        StepsOf(steps, rec.nId, rec.aSteps);
        aOut.push_back(std::move(rec));
    }
    return true;
}

// Opens a cursor that the caller reads at its own pace. Null means a failure, with the reason in
// strError; a store without tables gives a cursor that ends at once.
std::unique_ptr<CRecordCursor> CPgRecordStore::Query(const RECORD_FILTER& filter,
                                                     std::string& strError) {
    strError.clear();
    std::string strConninfo;
    {
        // The lock covers only the look at the shared connection. Connecting below can take
        // seconds, and reading as long as the caller likes; meanwhile other threads can go on
        // using the store.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Readable(strError)) {
            return nullptr;
        }
        if (m_bAbsent) {
            return std::make_unique<CEmptyCursor>();
        }
        strConninfo = m_strConninfo;
    }
    pg_conn* pConn = Connect(strConninfo);
    if (!pConn || PQstatus(pConn) != CONNECTION_OK) {
        std::string strWhy = Trimmed(pConn ? PQerrorMessage(pConn) : "out of memory");
        for (const std::string& str : m_astrSecrets) {
            ReplaceAll(strWhy, str, "***");
        }
        strError = "records " + m_strShown + ": cannot connect: " + strWhy;
        PQfinish(pConn);
        return nullptr;
    }
    // From here on the cursor owns pConn: when Start fails, destroying the cursor closes the
    // connection.
    auto pCursor = std::make_unique<CPgCursor>(pConn, filter.bSteps, m_strShown, m_astrSecrets);
    std::vector<SQL_VALUE> aValues;
    // Building the conditions also fills aValues, so Texts may be called only after this
    // statement.
    const std::string strSql =
        SelectUnits(FilterConditions(filter, true, aValues, Mark), FilterOrder(filter));
    if (!pCursor->Start(strSql, Texts(aValues), strError)) {
        return nullptr;
    }
    return pCursor;
}

// Returns the matching records as one list, with m_mutex held until all are read; Query suits long
// lists better. An empty list can mean no match, no tables or a failure, and strError tells the
// last apart.
std::vector<UNIT_RECORD> CPgRecordStore::ReadAll(const RECORD_FILTER& filter,
                                                 std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UNIT_RECORD> aRecords;
    if (!Readable(strError) || m_bAbsent) {
        return aRecords;
    }
    const std::string strWhat = "cannot read the records";
    std::string strIgnored;
    std::vector<SQL_VALUE> aValues;
    const std::string strConditions = FilterConditions(filter, true, aValues, Mark);
    // One snapshot for the records and their steps.
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", strError, strWhat)) {
        return aRecords;
    }
    const bool bOk = SelectLocked(strConditions, FilterOrder(filter), Texts(aValues), aRecords,
                                  strError, strWhat, filter.bSteps);
    // The result of the COMMIT is not looked at: a read-only transaction has nothing to lose, and
    // the records are in memory already.
    Exec(bOk ? "COMMIT" : "ROLLBACK", strIgnored, strWhat);
    if (!bOk) {
        aRecords.clear();
    }
    return aRecords;
}

// Marks the records a station left running as interrupted and returns them as saved. All are
// closed or none: a failure rolls back and gives an empty list. At PostgreSQL's usual READ
// COMMITTED level a second process that had to wait checks the condition again and skips rows that
// are no longer running.
std::vector<UNIT_RECORD> CPgRecordStore::CloseInterrupted(const std::string& strStation,
                                                          std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UNIT_RECORD> aClosed;
    if (!Connected(strError)) {
        return aClosed;
    }
    const std::string strWhat = "cannot close the records left running";
    std::string strIgnored;
    if (!Exec("BEGIN", strError, strWhat)) {
        return aClosed;
    }
    // FOR UPDATE: another process of the same station closing them at once waits for this one.
    if (!SelectLocked(" AND station = $1 AND result = $2", " ORDER BY id FOR UPDATE",
                      {strStation, RESULT_RUNNING}, aClosed, strError, strWhat)) {
        Exec("ROLLBACK", strIgnored, strWhat);
        return {};
    }
    // One time for all, so that records closed in the same call end at the same moment.
    const int64_t nNow = RecordNowMs();
    for (UNIT_RECORD& rec : aClosed) {
        rec.strResult = RESULT_INTERRUPTED;
        // What the record already holds is kept: an error text or end time written before the
        // interruption is not replaced.
        if (rec.strError.empty()) {
            rec.strError = InterruptedText(rec.strStep);
        }
        if (rec.nEndMs == 0) {
            rec.nEndMs = nNow;
        }
        if (!SaveLocked(rec, strError)) {
            Exec("ROLLBACK", strIgnored, strWhat);
            return {};
        }
    }
    if (!Exec("COMMIT", strError, strWhat)) {
        return {};
    }
    return aClosed;
}

// The newest passed record with this serial, firmware and configuration, by start time and, when
// those are equal, by id. No value stands for no match as well as for a failure; strError tells
// them apart.
std::optional<UNIT_RECORD> CPgRecordStore::FindPassed(const std::string& strSerial,
                                                      const std::string& strFirmware,
                                                      const std::string& strConfig,
                                                      std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Readable(strError) || m_bAbsent) {
        return std::nullopt;
    }
    std::vector<UNIT_RECORD> aFound;
    const std::string strWhat = "cannot read the records";
    std::string strIgnored;
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", strError, strWhat)) {
        return std::nullopt;
    }
    const bool bOk =
        SelectLocked(" AND serial = $1 AND result = $2 AND firmware_after = $3 AND config = $4",
                     " ORDER BY start_ms DESC, id DESC LIMIT 1",
                     {strSerial, RESULT_PASSED, strFirmware, strConfig}, aFound, strError, strWhat);
    Exec(bOk ? "COMMIT" : "ROLLBACK", strIgnored, strWhat);
    if (!bOk || aFound.empty()) {
        return std::nullopt;
    }
    return aFound.front();
}

// Fills the summary from five queries in one snapshot, so that its counts, failures and times fit
// together even while stations write. A store without tables gives zeros and true. After false the
// summary may be filled in part.
bool CPgRecordStore::Summarize(const RECORD_FILTER& filter, RECORDS_SUMMARY& summary,
                               std::string& strError) {
    strError.clear();
    summary = RECORDS_SUMMARY{};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Readable(strError)) {
        return false;
    }
    if (m_bAbsent) {
        return true;
    }
    const std::string strWhat = "cannot count the records";
    std::string strIgnored;
    std::vector<SQL_VALUE> aValues;
    // The same conditions and parameters serve all the queries below, so aValues is turned into
    // texts once.
    const std::string strWhere = " WHERE true" + FilterConditions(filter, false, aValues, Mark);
    const std::vector<std::string> astrParams = Texts(aValues);
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", strError, strWhat)) {
        return false;
    }
    CResult r;
    bool bOk = Run("SELECT result, count(*) FROM tvane_units" + strWhere +
                       " AND redone_by = 0 GROUP BY result",
                   astrParams, r, strError, strWhat);
    for (int i = 0; bOk && i < r.Rows(); ++i) {
        const std::string strResult = r.Text(i, 0);
        const int64_t n = r.Int(i, 1);
        // Every result counts towards nUnits, and one that is not passed, failed or interrupted
        // counts as running. 8 passed, 1 failed and 2 running give 11 units.
        summary.nUnits += n;
        (strResult == RESULT_PASSED        ? summary.nPassed
         : strResult == RESULT_FAILED      ? summary.nFailed
         : strResult == RESULT_INTERRUPTED ? summary.nInterrupted
                                           : summary.nRunning) += n;
    }
    if (bOk) {
        std::vector<std::string> astrFailed = astrParams;
        // The extra value goes to the end so that the marks in strWhere keep their numbers: with
        // two filter values it becomes $3.
        astrFailed.push_back(RESULT_FAILED);
        bOk = Run("SELECT step, error, count(*) FROM tvane_units" + strWhere +
                      " AND redone_by = 0 AND result = " +
                      Mark(static_cast<int>(astrFailed.size()), false) +
                      " GROUP BY step, error ORDER BY count(*) DESC, step, error",
                  astrFailed, r, strError, strWhat);
        for (int i = 0; bOk && i < r.Rows(); ++i) {
            summary.aFailures.push_back(STEP_FAILURES{r.Text(i, 0), r.Text(i, 1), r.Int(i, 2)});
        }
    }
    // One aggregate each, so that each is one look into an index.
    int64_t anEdges[3] = {};
    // Records that were redone count here, unlike above: the span of time covers all the work, not
    // only its last outcome.
    const char* apszEdges[] = {"min(start_ms)", "max(start_ms)", "max(end_ms)"};
    for (int i = 0; bOk && i < 3; ++i) {
        bOk = Run(std::string("SELECT ") + apszEdges[i] + " FROM tvane_units" + strWhere,
                  astrParams, r, strError, strWhat);
        // min and max over no rows give NULL, which becomes 0.
        anEdges[i] = bOk && !r.Null(0, 0) ? r.Int(0, 0) : 0;
    }
    Exec(bOk ? "COMMIT" : "ROLLBACK", strIgnored, strWhat);
    summary.nFirstMs = anEdges[0];
    // A unit still running has no end time yet, so its start can be the latest event: with a last
    // start of 5000 and a last end of 4000 the result is 5000.
    summary.nLastMs = std::max(anEdges[1], anEdges[2]);
    return bOk;
}

// Keeps one row for each station name: the first heartbeat inserts it, later ones overwrite its
// other columns. There is no transaction around the two statements, so the row is committed before
// the notification goes out, and a listener that reads at once finds it.
bool CPgRecordStore::WriteHeartbeat(const STATION_HEARTBEAT& beat, std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Connected(strError)) {
        return false;
    }
    const std::string strWhat = "cannot write the station's heartbeat";
    CResult r;
    return Run("INSERT INTO tvane_stations (name, host, profile, batch, under_way, last_seen_ms)"
               " VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint) ON CONFLICT (name) DO UPDATE SET"
               " host = EXCLUDED.host, profile = EXCLUDED.profile, batch = EXCLUDED.batch,"
               " under_way = EXCLUDED.under_way, last_seen_ms = EXCLUDED.last_seen_ms",
               {beat.strName, beat.strHost, beat.strProfile, beat.strBatch,
                std::to_string(beat.nUnderWay),
                std::to_string(beat.nLastSeenMs != 0 ? beat.nLastSeenMs : RecordNowMs())},
               r, strError, strWhat) &&
           Announce(0, strError, strWhat);
}

// The stations by name, each with its last heartbeat. Empty for a store without tables and after a
// failure, which strError tells.
std::vector<STATION_HEARTBEAT> CPgRecordStore::ListStations(std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<STATION_HEARTBEAT> aStations;
    CResult r;
    if (!Readable(strError) || m_bAbsent ||
        !Run("SELECT name, host, profile, batch, under_way, last_seen_ms FROM tvane_stations"
             " ORDER BY name",
             {}, r, strError, "cannot read the stations")) {
        return aStations;
    }
    for (int i = 0; i < r.Rows(); ++i) {
        aStations.push_back(STATION_HEARTBEAT{r.Text(i, 0), r.Text(i, 1), r.Text(i, 2),
                                              r.Text(i, 3), r.Int(i, 4), r.Int(i, 5)});
    }
    return aStations;
}

// Gives a number that grows when something may have changed. Callers compare it with the one from
// before; its value means nothing by itself, and a new connection or newly found tables raise it
// as well. It does not wait for the server to send anything.
bool CPgRecordStore::ChangeStamp(int64_t& nStamp, std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A first value for the case that the call fails below. Readable can raise m_nChanges, so the
    // stamp is read again at the end.
    nStamp = m_nChanges;
    if (!Readable(strError)) {
        return false;
    }
    if (!m_bListening) {
        // Sent once for each session; Connected clears the flag when it resets the connection. The
        // name is written out here and must equal PG_RECORDS_CHANNEL, which Announce sends to.
        if (!Exec("LISTEN tvane_records", strError, "cannot follow the records")) {
            return false;
        }
        m_bListening = true;
    }
    // What the server sent meanwhile, without waiting for more.
    if (!PQconsumeInput(m_pConn)) {
        strError = "records " + m_strShown +
                   ": cannot follow the records: " + Trimmed(PQerrorMessage(m_pConn));
        return false;
    }
    // libpq queues notifications that arrive with other statements too, among them those this
    // session sent itself. Each adds one whatever its message says: from 4, three of them lead to
    // 7. The queue is emptied, so none is counted again.
    while (PGnotify* p = PQnotifies(m_pConn)) {
        ++m_nChanges;
        PQfreemem(p);
    }
    nStamp = m_nChanges;
    return true;
}

// Building the SQL needs no connection, so the lock is first taken in ReadStepTimes. The statement
// comes before Texts because it fills aValues.
bool CPgRecordStore::StepTimes(const RECORD_FILTER& filter, std::vector<STEP_TIMES>& aTimes,
                               std::string& strError) {
    std::vector<SQL_VALUE> aValues;
    const std::string strSql = StepTimesSql(TABLES, filter, aValues, Mark);
    return ReadStepTimes(strSql, Texts(aValues), false, aTimes, strError);
}

// Like StepTimes, but with counts against the bounds anBoundsMs in place of the median and the
// 95th percentile.
bool CPgRecordStore::StepHistogram(const RECORD_FILTER& filter,
                                   const std::vector<int64_t>& anBoundsMs,
                                   std::vector<STEP_TIMES>& aTimes, std::string& strError) {
    std::vector<SQL_VALUE> aValues;
    const std::string strSql = StepHistogramSql(TABLES, filter, anBoundsMs, aValues, Mark);
    return ReadStepTimes(strSql, Texts(aValues), true, aTimes, strError);
}

// Reads the rows of both statements. Columns 0 to 3 are the step, its place for the sorting, the
// count and the sum; from column 4 on they differ, and bHistogram must say which statement was
// sent.
bool CPgRecordStore::ReadStepTimes(const std::string& strSql,
                                   const std::vector<std::string>& astrParams, bool bHistogram,
                                   std::vector<STEP_TIMES>& aTimes, std::string& strError) {
    strError.clear();
    aTimes.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Readable(strError)) {
        return false;
    }
    CResult r;
    if (m_bAbsent || !Run(strSql, astrParams, r, strError, "cannot read the step times")) {
        // Serves both cases: without tables the flag is true, and an empty list is the right
        // answer; after a failed query it is false, and strError is set.
        return m_bAbsent;
    }
    std::vector<std::pair<int64_t, STEP_TIMES>> aRows;
    for (int i = 0; i < r.Rows(); ++i) {
        STEP_TIMES t;
        t.strStep = r.Text(i, 0);
        t.nCount = r.Int(i, 2);
        t.nSumMs = r.Int(i, 3);
        if (bHistogram) {
            // Takes all the remaining columns, so the number of bounds need not be passed along.
            for (int k = 4; k < PQnfields(r.Get()); ++k) {
                t.anAtMost.push_back(r.Int(i, k));
            }
        } else {
            t.nMedianMs = r.Int(i, 4);
            t.nP95Ms = r.Int(i, 5);
        }
        aRows.emplace_back(r.Int(i, 1), std::move(t));
    }
    // InStepOrder gets each step paired with the number from column 1 and gives back the list for
    // the caller.
    aTimes = InStepOrder(aRows);
    return true;
}

// The hours are laid out before anything is read, so an hour without units is in the list too, and
// a store without tables gives the same hours with nothing added. An empty span of time is a
// success and sends no query.
bool CPgRecordStore::UnitsPerHour(const RECORD_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                                  std::vector<HOUR_UNITS>& aHours, std::string& strError) {
    strError.clear();
    aHours = EmptyHours(nFromMs, nToMs);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Readable(strError)) {
        return false;
    }
    if (m_bAbsent || aHours.empty()) {
        return true;
    }
    std::vector<SQL_VALUE> aValues;
    const std::string strSql = UnitsPerHourSql(TABLES, filter, nFromMs, nToMs, aValues, Mark);
    CResult r;
    if (!Run(strSql, Texts(aValues), r, strError, "cannot count the units per hour")) {
        return false;
    }
    for (int i = 0; i < r.Rows(); ++i) {
        // A row holds an hour, a text and a count, so one hour can come in several rows; each is
        // added to the entry prepared for it.
        AddUnitsOfHour(aHours, r.Int(i, 0), r.Text(i, 1), r.Int(i, 2));
    }
    return true;
}

bool CPgRecordStore::CountUnits(std::vector<UNIT_COUNT>& aCounts, std::string& strError) {
    strError.clear();
    aCounts.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Readable(strError)) {
        return false;
    }
    CResult r;
    if (m_bAbsent || !Run(CountUnitsSql(TABLES), {}, r, strError, "cannot count the records")) {
        // As in ReadStepTimes: true for a store without tables, false for a failed query.
        return m_bAbsent;
    }
    for (int i = 0; i < r.Rows(); ++i) {
        aCounts.push_back(UNIT_COUNT{r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Int(i, 3)});
    }
    return true;
}

// The column's name becomes part of the SQL, as it cannot be a parameter, so it must be a name
// from the program, not a user's text. Both callers below pass a constant.
std::vector<std::string> CPgRecordStore::Distinct(const char* pszColumn, bool bNewestFirst,
                                                  std::string& strError) {
    strError.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    CResult r;
    if (!Readable(strError) || m_bAbsent ||
        !Run(DistinctSql(TABLES, pszColumn, bNewestFirst), {}, r, strError,
             "cannot read the records")) {
        return {};
    }
    std::vector<std::pair<int64_t, std::string>> a;
    for (int i = 0; i < r.Rows(); ++i) {
        // With bNewestFirst column 1 holds the number to sort by, and a NULL there counts as 0.
        // Without it that column is not read and each name gets 0.
        a.emplace_back(bNewestFirst && !r.Null(i, 1) ? r.Int(i, 1) : 0, r.Text(i, 0));
    }
    return NamesOf(a, bNewestFirst);
}

// Newest first, so that the batch in work is near the top; ListRecordStations asks for its names
// without that order.
std::vector<std::string> CPgRecordStore::ListBatches(std::string& strError) {
    return Distinct("batch", true, strError);
}

std::vector<std::string> CPgRecordStore::ListRecordStations(std::string& strError) {
    return Distinct("station", false, strError);
}

}  // namespace tvrec
