// Production records in an embedded SQLite file: the default store of one station. WAL mode and
// a busy time-out let several processes (and threads, each with its own object or sharing one)
// use one file at once; every commit is flushed to disk (synchronous=FULL), so that a number
// handed out survives a power loss. One object is safe to use from several threads: its one
// connection is guarded by a mutex. The file is never reached through a symbolic link, and a new
// one is made readable by its owner only.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "records/recordstore.h"

struct sqlite3;

namespace tvrec {

struct RECORDS_LOCATION;
struct SQL_VALUE;

// The store's schema version (PRAGMA user_version); an earlier one is brought up to it in place.
constexpr int SQLITE_RECORDS_SCHEMA = 2;

class CSqliteRecordStore : public CRecordStore {
public:
    CSqliteRecordStore() = default;
    ~CSqliteRecordStore() override;
    CSqliteRecordStore(const CSqliteRecordStore&) = delete;
    CSqliteRecordStore& operator=(const CSqliteRecordStore&) = delete;

    // Opens (creating it, mode 0600, and its folder, mode 0700, when missing) the file and its
    // schema. bCreate false: a missing file is an empty store that reads as such and creates
    // nothing, so that reading a mistyped path leaves no folders and files behind.
    bool Open(const std::string& strPath, std::string& strError, bool bCreate = true);
    // Opens the file to read it only (a read-only connection, query_only): nothing is made,
    // written or upgraded. A file that is not there yet, or that its maker has not given its
    // tables yet, is an empty store until it is; one of an earlier schema is refused.
    bool OpenReadOnly(const std::string& strPath, std::string& strError);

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
    std::string Describe() const override;

    // The schema version the file holds (0 when not open).
    int SchemaVersion();
    // Its connection's PRAGMA synchronous: 2 (FULL), every commit on the disk when it returns.
    int Synchronous();

private:
    // Opens the connection to the file there is (read-only or not); bAbsent: a read-only store
    // found no tables yet.
    bool Connect(std::string& strError, bool& bAbsent);
    // Before a read: a store that had no file (or no tables) opens it once a station has made
    // it, so that a view started first follows the line when it begins. False with strError when
    // the file came but cannot be read.
    bool Appeared(std::string& strError);
    std::vector<std::string> Distinct(const char* pszColumn, bool bNewestFirst,
                                      std::string& strError);
    // Step times (panBoundsMs null) or a histogram over those bounds.
    bool ReadStepTimes(const RECORD_FILTER& filter, const std::vector<int64_t>* panBoundsMs,
                       std::vector<STEP_TIMES>& aTimes, std::string& strError);
    bool Exec(const char* pszSql, std::string& strError);
    bool RefuseLink(std::string& strError) const;
    bool UseWal();
    bool CreateSchema(std::string& strError);
    bool SaveLocked(const UNIT_RECORD& rec, std::string& strError);
    // After each commit of this connection's.
    void Committed() { ++m_nCommits; }
    std::string Problem(const std::string& strWhat) const;

    mutable std::mutex m_mutex;
    sqlite3* m_pDb = nullptr;
    std::string m_strPath;
    bool m_bAbsent = false;  // opened to read, and no file (or no tables) there yet
    bool m_bReadOnly = false;
    int64_t m_nCommits = 0;  // this connection's own changes, which data_version does not count
};

// The opener's entry (backends.h).
std::unique_ptr<CRecordStore> OpenSqliteRecords(const RECORDS_LOCATION& loc, bool bCreate,
                                                std::string& strError);
std::unique_ptr<CRecordStore> OpenSqliteRecordsReadOnly(const RECORDS_LOCATION& loc,
                                                        std::string& strError);

}  // namespace tvrec
