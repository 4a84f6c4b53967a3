// Production records in a PostgreSQL database that several stations share. Serial numbers are
// handed out in a transaction under a lock of the database's, so that no two stations,
// processes or threads ever get the same number. One object is safe to use from several
// threads: its one connection is guarded by a mutex. No message or record ever holds the
// password of the connection URL.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "recordstore.h"

struct pg_conn;

namespace tvcli {

// The schema version the tables hold (table tvane_schema); a later one migrates up from it.
constexpr int PG_RECORDS_SCHEMA = 1;

class CPgRecordStore : public CRecordStore {
public:
    CPgRecordStore() = default;
    ~CPgRecordStore() override;
    CPgRecordStore(const CPgRecordStore&) = delete;
    CPgRecordStore& operator=(const CPgRecordStore&) = delete;

    // Connects (10 s at most unless the URL says connect_timeout) and makes the tables when
    // they are missing.
    bool Open(const std::string& strUrl, std::string& strError);

    bool Begin(UNIT_RECORD& rec, std::string& strError) override;
    bool Save(const UNIT_RECORD& rec, std::string& strError) override;
    std::optional<std::string> TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                          std::string& strError) override;
    std::vector<UNIT_RECORD> List(std::string& strError) override;
    std::vector<UNIT_RECORD> FindSerial(const std::string& strSerial,
                                        std::string& strError) override;
    // The URL with its password masked.
    std::string Describe() const override;

    int SchemaVersion();

    // A connection URL with any password (user:PASSWORD@ or password=) as "***".
    static std::string MaskUrl(const std::string& strUrl);

private:
    class CResult;
    // Runs one statement with text parameters; false with strError on failure.
    bool Run(const char* pszSql, const std::vector<std::string>& astrParams, CResult& result,
             std::string& strError, const std::string& strWhat);
    bool Exec(const char* pszSql, std::string& strError, const std::string& strWhat);
    bool Connected(std::string& strError);
    bool CreateSchema(std::string& strError);
    bool SaveLocked(const UNIT_RECORD& rec, std::string& strError);
    std::vector<UNIT_RECORD> Select(const std::string* pstrSerial, std::string& strError);
    // strText with every form of the password taken out.
    std::string Scrub(std::string strText) const;

    mutable std::mutex m_mutex;
    pg_conn* m_pConn = nullptr;
    std::string m_strShown;
    std::vector<std::string> m_astrSecrets;
};

}  // namespace tvcli
