// Production records in a PostgreSQL database that several stations share. Serial numbers are
// handed out in a transaction under a lock of the database's, committed durably, so that no two
// stations, processes or threads ever get the same number and none is lost once written. One
// object is safe to use from several threads: its one connection is guarded by a mutex. Every
// change is announced on the channel "tvane_records" (NOTIFY), for views that follow the line.
// No message or record ever holds the password of the connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/recordstore.h"

struct pg_conn;

namespace tvrec {

struct RECORDS_LOCATION;

// The schema version the tables hold (table tvane_schema); an earlier one is brought up to it in
// place.
constexpr int PG_RECORDS_SCHEMA = 2;

// The channel every change is announced on.
constexpr const char* PG_RECORDS_CHANNEL = "tvane_records";

class CPgRecordStore : public CRecordStore {
public:
    CPgRecordStore() = default;
    ~CPgRecordStore() override;
    CPgRecordStore(const CPgRecordStore&) = delete;
    CPgRecordStore& operator=(const CPgRecordStore&) = delete;

    // Connects (10 s at most unless the connection says connect_timeout) and makes or upgrades
    // the tables. strConninfo: a URL or libpq's keyword form.
    // bReadOnly: every transaction read-only (default_transaction_read_only), no table made or
    // upgraded; no tables yet reads as an empty store until a station makes them.
    bool Open(const std::string& strConninfo, std::string& strError, bool bReadOnly = false);

    bool Begin(UNIT_RECORD& rec, std::string& strError) override;
    bool Save(const UNIT_RECORD& rec, std::string& strError) override;
    bool CountSerials(const SERIAL_RANGE& range, int64_t& nTaken, std::string& strError) override;
    std::optional<std::string> TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                          std::string& strError) override;
    std::unique_ptr<CRecordCursor> Query(const RECORD_FILTER& filter,
                                         std::string& strError) override;
    std::vector<UNIT_RECORD> CloseInterrupted(const std::string& strStation,
                                              std::string& strError) override;
    std::optional<UNIT_RECORD> FindPassed(const std::string& strSerial,
                                          const std::string& strFirmware,
                                          const std::string& strConfig,
                                          std::string& strError) override;
    bool Summarize(const RECORD_FILTER& filter, RECORDS_SUMMARY& summary,
                   std::string& strError) override;
    bool StepTimes(const RECORD_FILTER& filter, std::vector<STEP_TIMES>& aTimes,
                   std::string& strError) override;
    bool StepHistogram(const RECORD_FILTER& filter, const std::vector<int64_t>& anBoundsMs,
                       std::vector<STEP_TIMES>& aTimes, std::string& strError) override;
    bool UnitsPerHour(const RECORD_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                      std::vector<HOUR_UNITS>& aHours, std::string& strError) override;
    bool CountUnits(std::vector<UNIT_COUNT>& aCounts, std::string& strError) override;
    std::vector<std::string> ListBatches(std::string& strError) override;
    std::vector<std::string> ListRecordStations(std::string& strError) override;
    bool WriteHeartbeat(const STATION_HEARTBEAT& beat, std::string& strError) override;
    std::vector<STATION_HEARTBEAT> ListStations(std::string& strError) override;
    bool ChangeStamp(int64_t& nStamp, std::string& strError) override;
    // On the store's own connection: a station's look-up of a number costs no connection.
    std::vector<UNIT_RECORD> ReadAll(const RECORD_FILTER& filter, std::string& strError) override;
    // The connection rebuilt from libpq's parsed options, without its password.
    std::string Describe() const override;

    int SchemaVersion();

    class CResult;

private:
    // Runs one statement with parameters; false with strError on failure.
    bool Run(const std::string& strSql, const std::vector<std::string>& astrParams, CResult& result,
             std::string& strError, const std::string& strWhat);
    bool Exec(const char* pszSql, std::string& strError, const std::string& strWhat);
    bool Connected(std::string& strError);
    bool ReadStepTimes(const std::string& strSql, const std::vector<std::string>& astrParams,
                       bool bHistogram, std::vector<STEP_TIMES>& aTimes, std::string& strError);
    // Connected, and for a read-only store whether its tables are there (m_bAbsent).
    bool Readable(std::string& strError);
    bool Appeared(std::string& strError);
    bool ReadOnlySession(std::string& strError);
    std::vector<std::string> Distinct(const char* pszColumn, bool bNewestFirst,
                                      std::string& strError);
    bool CreateSchema(std::string& strError);
    bool SaveLocked(const UNIT_RECORD& rec, std::string& strError);
    bool Announce(int64_t nId, std::string& strError, const std::string& strWhat);
    // The records a query of the units' columns selects, with their steps.
    bool SelectLocked(const std::string& strConditions, const std::string& strOrder,
                      const std::vector<std::string>& astrParams, std::vector<UNIT_RECORD>& aOut,
                      std::string& strError, const std::string& strWhat, bool bSteps = true);

    mutable std::mutex m_mutex;
    pg_conn* m_pConn = nullptr;
    std::string m_strConninfo;
    std::string m_strShown;
    std::vector<std::string> m_astrSecrets;
    bool m_bListening = false;
    bool m_bReadOnly = false;
    bool m_bSessionReadOnly = false;  // the session's transactions are read-only now
    bool m_bAbsent = false;           // read-only, and no station has made the tables yet
    int64_t m_nChanges = 0;
};

// The opener's entries (backends.h): opening a location, and showing one.
std::unique_ptr<CRecordStore> OpenPgRecords(const RECORDS_LOCATION& loc, bool bCreate,
                                            std::string& strError);
std::unique_ptr<CRecordStore> OpenPgRecordsReadOnly(const RECORDS_LOCATION& loc,
                                                    std::string& strError);
// The connection as libpq reads it, rebuilt without any password (or SSL key passphrase): a URL
// for a URL, the keyword form for the keyword form. bPassword: whether one was left out.
std::string PgShownLocation(const std::string& strConninfo, bool& bPassword);

}  // namespace tvrec
