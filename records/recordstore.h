// Production records: one record per unit a station (or tvane --record) worked on, the serial
// numbers handed out to units, and the stations' heartbeats. Back ends: an embedded SQLite file
// (the default, one station) and a PostgreSQL database shared by several stations; both behind
// this one interface, which reports failures as results, never as exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvrec {

// A record's result: under way, then one of the three final ones.
constexpr const char* RESULT_RUNNING = "running";
constexpr const char* RESULT_PASSED = "passed";
constexpr const char* RESULT_FAILED = "failed";
// The station stopped (killed, the machine down) while the unit was under way.
constexpr const char* RESULT_INTERRUPTED = "interrupted";

// Whether str is one of the four results.
bool IsRecordResult(const std::string& str);

struct UNIT_STEP {
    std::string strName;    // "firmware", "config", "sn", "verify", "test wifi", ...
    std::string strResult;  // "ok", "failed" or "skipped"
    std::string strDetail;  // what failed, or what was done ("1.2.0 -> 1.3.0")
    int64_t nStartMs = 0;   // milliseconds since the epoch, UTC
    int64_t nEndMs = 0;
};

struct UNIT_RECORD {
    int64_t nId = 0;              // given by the store on Begin
    std::string strSerial;        // the number this unit was given; empty until one is taken
    std::string strSerialBefore;  // the number it held when it was found; empty when none
    std::string strStation;       // station name
    std::string strHost;          // the machine the station ran on
    std::string strOperator;      // who worked the station
    std::string strBatch;         // the work order
    std::string strTvaneVersion;  // the program's version ("1.1.0")
    std::string strPort;          // where it was plugged in ("COM3 (/dev/ttyUSB0)")
    std::string strPortBack;      // where it came back after a restart; empty when it did not move
    std::string strIdentityBefore;  // JSON object: what the device said before and after
    std::string strIdentityAfter;
    std::string strInfo;            // JSON array: the identity's seven texts
    std::string strInfoLong;        // the identity's long text
    std::string strFirmwareBefore;  // version texts
    std::string strFirmwareAfter;
    std::string strConfig;       // JSON: the configuration written; a passphrase only as set or not
    int64_t nImageSize = 0;      // bytes of the firmware image written; 0 when none
    std::string strImageSha256;  // its SHA-256, hex
    std::string strProfileSha256;  // the station profile's SHA-256, hex
    int64_t nReworkOf = 0;         // the record this attempt redoes; 0 when it is a first attempt
    int64_t nRedoneBy = 0;         // set by the store: the record that redid this one; 0 when none
    std::string strStep;           // the step reached: the one under way, or the last one
    std::string strResult;         // RESULT_RUNNING, then RESULT_PASSED, _FAILED or _INTERRUPTED
    std::string strError;          // the first failure, in words; empty when none
    int64_t nStartMs = 0;
    int64_t nEndMs = 0;
    std::vector<UNIT_STEP> aSteps;
};

struct SERIAL_RANGE {
    std::string strPrefix;  // "TV"
    int64_t nFirst = 0;
    int64_t nLast = 0;
};

// Which records a query reads; an empty or zero field does not filter.
struct RECORD_FILTER {
    std::string strBatch;
    std::string strStation;
    std::string strResult;
    std::string strSerial;      // the unit's number, or the one it held before
    int64_t nSinceMs = 0;       // begun at or after
    int64_t nUntilMs = 0;       // begun before
    bool bNewestFirst = false;  // else oldest first (by start, then by id)
    int64_t nLimit = 0;         // at most this many; 0: all
    bool bSteps = true;         // the records' steps too (a list of records needs none)
    int64_t nId = 0;            // the one record of this number
};

// Records read one at a time, in one snapshot of the store, on a connection of the cursor's
// own: the store object stays free for other calls while a cursor is open.
class CRecordCursor {
public:
    virtual ~CRecordCursor() = default;
    // The next record, steps included; false at the end (strError empty) or on a failure.
    virtual bool Next(UNIT_RECORD& rec, std::string& strError) = 0;
};

// The failures of one step with one reason.
struct STEP_FAILURES {
    std::string strStep;
    std::string strReason;
    int64_t nUnits = 0;
};

// Counts over the records a filter selects (its serial number, order and limit are not used). A
// unit worked on again (nReworkOf) counts once, with its last attempt.
struct RECORDS_SUMMARY {
    int64_t nUnits = 0;
    int64_t nPassed = 0;
    int64_t nFailed = 0;
    int64_t nInterrupted = 0;
    int64_t nRunning = 0;
    std::vector<STEP_FAILURES> aFailures;  // the failed units by step and reason, most first
    int64_t nFirstMs = 0;                  // start of the first unit; 0 when none
    int64_t nLastMs = 0;  // the last moment of the last unit (its end, or its start)

    // Passed of the units that ended; 0 when none ended.
    double Yield() const;
    // Units per hour from the first unit's start to the last one's end; 0 over no time.
    double UnitsPerHour() const;
};

// How long one step took over the records a filter selects: the steps that ran and ended (not the
// skipped ones), each attempt of a unit counted.
struct STEP_TIMES {
    std::string strStep;
    int64_t nCount = 0;
    int64_t nSumMs = 0;
    int64_t nMedianMs = 0;          // nearest rank (StepTimes)
    int64_t nP95Ms = 0;             // nearest rank (StepTimes)
    std::vector<int64_t> anAtMost;  // per bound, how many took at most that long (StepHistogram)
};

// The units that ended in one hour, as the summary counts them (a unit worked on again once,
// with its last attempt).
struct HOUR_UNITS {
    int64_t nStartMs = 0;
    int64_t nPassed = 0;
    int64_t nFailed = 0;
    int64_t nInterrupted = 0;
};

// Units by station, batch and result, counted as the summary counts them.
struct UNIT_COUNT {
    std::string strStation;
    std::string strBatch;
    std::string strResult;
    int64_t nUnits = 0;
};

// A station's sign of life, written while it runs.
struct STATION_HEARTBEAT {
    std::string strName;
    std::string strHost;
    std::string strProfile;
    std::string strBatch;
    int64_t nUnderWay = 0;    // units being worked on
    int64_t nLastSeenMs = 0;  // set by the store when 0
};

class CRecordStore {
public:
    virtual ~CRecordStore() = default;

    // Inserts rec (result RESULT_RUNNING unless set) and sets rec.nId. A record that redoes
    // another (nReworkOf) marks that one as redone in the same transaction.
    virtual bool Begin(UNIT_RECORD& rec, std::string& strError) = 0;
    // Writes rec over its stored record (by nId), steps included.
    virtual bool Save(const UNIT_RECORD& rec, std::string& strError) = 0;
    // Takes the lowest number of the range no unit has ever been given, in one durable
    // transaction, for the record nUnitId; a number once taken is never handed out again,
    // whatever became of its unit. Empty with strError empty when the range is used up.
    virtual std::optional<std::string> TakeSerial(const SERIAL_RANGE& range, int64_t nUnitId,
                                                  std::string& strError) = 0;
    // How many numbers of the range have been given (of its prefix, from first to last); false
    // with strError on failure. What is left to give is the range's size less these.
    virtual bool CountSerials(const SERIAL_RANGE& range, int64_t& nTaken,
                              std::string& strError) = 0;
    // The records a filter selects, read as they are needed; null with strError on failure.
    virtual std::unique_ptr<CRecordCursor> Query(const RECORD_FILTER& filter,
                                                 std::string& strError) = 0;
    // Closes the records of strStation left RESULT_RUNNING (a station that stopped without
    // ending them) as RESULT_INTERRUPTED, keeping the step they reached and the number they
    // hold, in one transaction; gives them as they are now.
    virtual std::vector<UNIT_RECORD> CloseInterrupted(const std::string& strStation,
                                                      std::string& strError) = 0;
    // The newest passed record of strSerial with this firmware version and configuration text.
    virtual std::optional<UNIT_RECORD> FindPassed(const std::string& strSerial,
                                                  const std::string& strFirmware,
                                                  const std::string& strConfig,
                                                  std::string& strError) = 0;
    // Counts by index, without reading every record.
    virtual bool Summarize(const RECORD_FILTER& filter, RECORDS_SUMMARY& summary,
                           std::string& strError) = 0;
    // The step times over the records a filter selects (its serial number, order and limit are
    // not used), in the order units go through the steps: count, sum, median and 95th
    // percentile, worked out by the store (the durations stay in it).
    virtual bool StepTimes(const RECORD_FILTER& filter, std::vector<STEP_TIMES>& aTimes,
                           std::string& strError) = 0;
    // The same steps as a histogram: count, sum and how many took at most each of anBoundsMs.
    virtual bool StepHistogram(const RECORD_FILTER& filter, const std::vector<int64_t>& anBoundsMs,
                               std::vector<STEP_TIMES>& aTimes, std::string& strError) = 0;
    // The units a filter selects that ended from nFromMs to before nToMs, by the hour they ended
    // in, one element per hour from nFromMs (empty hours too).
    virtual bool UnitsPerHour(const RECORD_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                              std::vector<HOUR_UNITS>& aHours, std::string& strError) = 0;
    // Every station, batch and result the records hold, with its units.
    virtual bool CountUnits(std::vector<UNIT_COUNT>& aCounts, std::string& strError) = 0;
    // The batches the records name (not the empty one), the one begun last first.
    virtual std::vector<std::string> ListBatches(std::string& strError) = 0;
    // The stations the records name, by name: those that never wrote a heartbeat too.
    virtual std::vector<std::string> ListRecordStations(std::string& strError) = 0;
    // Writes (or replaces) a station's heartbeat.
    virtual bool WriteHeartbeat(const STATION_HEARTBEAT& beat, std::string& strError) = 0;
    // Every station that ever wrote a heartbeat, by name.
    virtual std::vector<STATION_HEARTBEAT> ListStations(std::string& strError) = 0;
    // A number that changes whenever any connection or process has changed the records (for a
    // view that follows them); false with strError on failure.
    virtual bool ChangeStamp(int64_t& nStamp, std::string& strError) = 0;
    // What the store is, for messages: "sqlite:/home/x/.local/share/tvane/records.db"; never a
    // password.
    virtual std::string Describe() const = 0;

    // Every record, oldest first (a query without a filter, read whole).
    std::vector<UNIT_RECORD> List(std::string& strError);
    // The records of one serial number (also as the number a unit held before), oldest first.
    std::vector<UNIT_RECORD> FindSerial(const std::string& strSerial, std::string& strError);
    // Every record a filter selects, read whole: through a cursor, unless a store reads a few
    // records better on its own connection.
    virtual std::vector<UNIT_RECORD> ReadAll(const RECORD_FILTER& filter, std::string& strError);
};

// Opens the store a location names (location.h): strWhere as --records gives it, or empty for
// the records setting (setting.h), else the default SQLite file. Null with strError set when it
// cannot be opened. bCreate false (reading only): a SQLite file that is not there reads as an
// empty store and is not made.
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& strWhere, std::string& strError,
                                              bool bCreate = true);
// The same for a location already read.
struct RECORDS_LOCATION;
std::unique_ptr<CRecordStore> OpenRecordLocation(const RECORDS_LOCATION& loc, bool bCreate,
                                                 std::string& strError);
// Opens a store to read it and nothing else, where the back end allows it (SQLite's read-only
// connection and query_only, PostgreSQL's read-only transactions): every write is refused, no
// schema is made or upgraded. A store that is not there yet (no SQLite file, no tables) reads as
// empty until a station makes it; one of an earlier schema is refused with what to do.
std::unique_ptr<CRecordStore> OpenRecordStoreReadOnly(const std::string& strWhere,
                                                      std::string& strError);

}  // namespace tvrec
