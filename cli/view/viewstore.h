// What the line view reads of the production records, in one place: every query the page, the
// downloads and /metrics make goes through this adapter, so that the view depends on the records
// store's interface at one spot only. It opens the store for reading and never writes to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/recordstore.h"

namespace tvview {

using VIEW_RECORD = tvcli::UNIT_RECORD;
using VIEW_STEP = tvcli::UNIT_STEP;

// Which records a view reads; an empty or zero field does not filter.
struct VIEW_FILTER {
    std::string strBatch;
    std::string strStation;
    std::string strResult;
    std::string strSerial;  // the unit's number, or the one it held before
    int64_t nSinceMs = 0;   // begun at or after
    int64_t nUntilMs = 0;   // begun before
    int64_t nLimit = 0;     // at most this many (newest first); 0: all (oldest first)
};

// A station as its heartbeat row (or, without one, its records) shows it.
struct VIEW_STATION {
    std::string strName;
    std::string strHost;
    std::string strProfile;
    std::string strBatch;
    int64_t nUnderWay = 0;
    int64_t nLastSeenMs = 0;  // the heartbeat's time, or the station's last record activity
    bool bHeartbeat = false;  // false: known from its records only
};

struct VIEW_FAILURES {
    std::string strStep;
    std::string strReason;
    int64_t nUnits = 0;
};

// Counts over the records a filter selects.
struct VIEW_SUMMARY {
    int64_t nUnits = 0;
    int64_t nPassed = 0;
    int64_t nFailed = 0;
    int64_t nInterrupted = 0;
    int64_t nRunning = 0;
    std::vector<VIEW_FAILURES> aFailures;  // most first
    int64_t nFirstMs = 0;
    int64_t nLastMs = 0;
};

// Units that ended in one hour (by their end).
struct VIEW_HOUR {
    int64_t nStartMs = 0;
    int64_t nPassed = 0;
    int64_t nFailed = 0;  // failed or interrupted
};

// How long one step took over the units a filter selects.
struct VIEW_STEP_TIME {
    std::string strStep;
    int64_t nCount = 0;
    int64_t nMedianMs = 0;
    int64_t nP95Ms = 0;
    int64_t nSumMs = 0;
    std::vector<int64_t> anBuckets;  // per bound of STEP_BUCKETS_MS, how many took at most it
};

// Upper bounds of the step-duration histogram, in milliseconds.
const std::vector<int64_t>& StepBucketsMs();

// Units by station, batch and result.
struct VIEW_COUNT {
    std::string strStation;
    std::string strBatch;
    std::string strResult;
    int64_t nUnits = 0;
};

class CViewStore {
public:
    // Opens the store a --records text names, for reading; null with strError when it cannot.
    static std::unique_ptr<CViewStore> Open(const std::string& strWhere, std::string& strError);
    CViewStore(std::unique_ptr<tvcli::CRecordStore> pStore, const std::string& strWhere);

    bool Stations(std::vector<VIEW_STATION>& aOut, std::string& strError);
    bool Summary(const VIEW_FILTER& filter, VIEW_SUMMARY& out, std::string& strError);
    // Units ended per hour from nFromMs (whole hours from it) to nToMs.
    bool Hourly(const VIEW_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                std::vector<VIEW_HOUR>& aOut, std::string& strError);
    bool StepTimes(const VIEW_FILTER& filter, std::vector<VIEW_STEP_TIME>& aOut,
                   std::string& strError);
    bool Counts(std::vector<VIEW_COUNT>& aOut, std::string& strError);
    // The records a filter selects (newest first with a limit), steps included.
    bool Units(const VIEW_FILTER& filter, std::vector<VIEW_RECORD>& aOut, std::string& strError);
    // One record by its id; bFound false when there is none.
    bool Unit(int64_t nId, VIEW_RECORD& rec, bool& bFound, std::string& strError);
    // The batches the records name, newest first.
    bool Batches(std::vector<std::string>& aOut, std::string& strError);
    // Each record a filter selects, oldest first, as it is read; fn returns false to stop.
    bool ForEach(const VIEW_FILTER& filter, const std::function<bool(const VIEW_RECORD&)>& fn,
                 std::string& strError);
    // A number that changes whenever the records change.
    bool ChangeStamp(int64_t& nStamp, std::string& strError);
    std::string Describe() const;

private:
    bool Read(const VIEW_FILTER& filter, std::vector<VIEW_RECORD>& aOut, std::string& strError);

    std::mutex m_mutex;  // one query at a time on the store's connection
    std::unique_ptr<tvcli::CRecordStore> m_pStore;
    std::string m_strWhere;
    bool m_bEmpty = false;    // the last read found no record
    int64_t m_nReopenMs = 0;  // when the store was last opened again
};

// Whether a record passes a filter's batch, station, result, serial and time fields.
bool FilterMatches(const VIEW_FILTER& filter, const VIEW_RECORD& rec);

}  // namespace tvview
