// Production records: one record per unit a station (or tvane --record) worked on, and the serial
// numbers handed out to units. Back ends: an embedded SQLite file (the default, one station) and a
// PostgreSQL database shared by several stations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvcli {

struct UNIT_STEP {
    std::string strName;    // "firmware", "config", "sn", "verify", "test wifi", ...
    std::string strResult;  // "ok", "failed" or "skipped"
    std::string strDetail;  // what failed, or what was done ("1.2.0 -> 1.3.0")
    int64_t nStartMs = 0;   // milliseconds since the epoch, UTC
    int64_t nEndMs = 0;
};

struct UNIT_RECORD {
    int64_t nId = 0;          // given by the store on Begin
    std::string strSerial;    // the number this unit was given; empty until one is taken
    std::string strStation;   // station name
    std::string strPort;      // port it was worked on ("COM3")
    std::string strIdentityBefore;  // JSON object: what the device said before and after
    std::string strIdentityAfter;
    std::string strFirmwareBefore;  // version texts
    std::string strFirmwareAfter;
    std::string strConfig;    // JSON: the configuration written; a passphrase only as set or not
    std::string strResult;    // "running", "passed" or "failed"
    std::string strError;     // the first failure, in words; empty when none
    int64_t nStartMs = 0;
    int64_t nEndMs = 0;
    std::vector<UNIT_STEP> aSteps;
};

struct SERIAL_RANGE {
    std::string strPrefix;  // "TV"
    int64_t nFirst = 0;
    int64_t nLast = 0;
};

class CRecordStore {
public:
    virtual ~CRecordStore() = default;

    // Inserts rec (result "running" unless set) and sets rec.nId.
    virtual bool Begin(UNIT_RECORD& rec, std::string& strError) = 0;
    // Writes rec over its stored record (by nId), steps included.
    virtual bool Save(const UNIT_RECORD& rec, std::string& strError) = 0;
    // Takes the lowest number of the range no unit has ever been given, in one transaction, for
    // the record nUnitId; a number once taken is never handed out again, whatever became of its
    // unit. Empty with strError empty when the range is used up.
    virtual std::optional<std::string> TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                                  std::string& strError) = 0;
    // Every record, oldest first.
    virtual std::vector<UNIT_RECORD> List(std::string& strError) = 0;
    // The records of one serial number, oldest first.
    virtual std::vector<UNIT_RECORD> FindSerial(const std::string& strSerial,
                                                std::string& strError) = 0;
    // What the store is, for messages: "sqlite:/home/x/.local/share/tvane/records.db".
    virtual std::string Describe() const = 0;
};

// strWhere: "postgresql://..." or "postgres://..." or libpq's "host=... dbname=..." (PostgreSQL),
// "sqlite:PATH" or a path (SQLite), or empty: the settings store's records value if set, else
// SQLite in the XDG data folder ($XDG_DATA_HOME/tvane/records.db, ~/.local/share/tvane/records.db).
// Null with strError set when it cannot be opened. bCreate false (reading only): a SQLite file
// that is not there reads as an empty store and is not made.
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& strWhere, std::string& strError,
                                              bool bCreate = true);

}  // namespace tvcli
