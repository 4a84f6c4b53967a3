// Production records in an embedded SQLite file: the default store of one station. WAL mode and
// a busy time-out let several processes (and threads, each with its own object or sharing one)
// use one file at once. One object is safe to use from several threads: its one connection is
// guarded by a mutex.
#pragma once

#include <mutex>
#include <string>

#include "recordstore.h"

struct sqlite3;

namespace tvcli {

// The store's schema version (PRAGMA user_version); a later one migrates up from it.
constexpr int SQLITE_RECORDS_SCHEMA = 1;

class CSqliteRecordStore : public CRecordStore {
public:
    CSqliteRecordStore() = default;
    ~CSqliteRecordStore() override;
    CSqliteRecordStore(const CSqliteRecordStore&) = delete;
    CSqliteRecordStore& operator=(const CSqliteRecordStore&) = delete;

    // Opens (creating it and its folder, mode 0700, when missing) the file and its schema.
    // bCreate false: a missing file is an empty store that reads as such and creates nothing,
    // so that reading a mistyped path leaves no folders and files behind.
    bool Open(const std::string& strPath, std::string& strError, bool bCreate = true);

    bool Begin(UNIT_RECORD& rec, std::string& strError) override;
    bool Save(const UNIT_RECORD& rec, std::string& strError) override;
    std::optional<std::string> TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                          std::string& strError) override;
    std::vector<UNIT_RECORD> List(std::string& strError) override;
    std::vector<UNIT_RECORD> FindSerial(const std::string& strSerial,
                                        std::string& strError) override;
    std::string Describe() const override;

    // The schema version the file holds (0 when not open).
    int SchemaVersion();

    // The default file: $XDG_DATA_HOME/tvane/records.db, else ~/.local/share/tvane/records.db.
    static std::string DefaultPath();

private:
    bool Exec(const char* pszSql, std::string& strError);
    bool m_bAbsent = false;  // opened to read, and no file there
    bool UseWal();
    bool CreateSchema(std::string& strError);
    bool SaveLocked(const UNIT_RECORD& rec, std::string& strError);
    std::vector<UNIT_RECORD> Select(const std::string* pstrSerial, std::string& strError);
    std::string Problem(const std::string& strWhat) const;

    mutable std::mutex m_mutex;
    sqlite3* m_pDb = nullptr;
    std::string m_strPath;
};

}  // namespace tvcli
