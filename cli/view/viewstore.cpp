// The line view's reads, over the records store's interface.
#include "viewstore.h"

#include <algorithm>
#include <map>

#include "records/recordutil.h"

namespace tvview {

namespace {

// The latest of a record's and its steps' times. Stations takes it as the sign of life and
// ChangeStamp as part of its fingerprint, so a step that starts or ends later than what came
// before shows in both.
int64_t LastActivityMs(const VIEW_RECORD& rec) {
    int64_t n = std::max(rec.nStartMs, rec.nEndMs);
    for (const VIEW_STEP& step : rec.aSteps) {
        n = std::max({n, step.nStartMs, step.nEndMs});
    }
    return n;
}

// The value at fraction d of sorted values, nearest rank.
int64_t Percentile(const std::vector<int64_t>& an, double d) {
    if (an.empty()) {
        return 0;
    }
    // Adding just under 1 before the cut rounds up but leaves whole ranks alone: of 10 values, 0.5
    // gives 5.999999, so rank 5, and 0.95 gives 10.499999, so rank 10. Adding a full 1 would turn
    // the 5 into 6. The values have to be sorted already.
    std::size_t n = static_cast<std::size_t>(d * static_cast<double>(an.size()) + 0.999999);
    n = std::clamp<std::size_t>(n, 1, an.size());
    return an[n - 1];
}

}  // namespace

// Upper bounds in milliseconds. StepTimes fills anBuckets in this order, one count per bound, so a
// reader pairs the two by index.
const std::vector<int64_t>& StepBucketsMs() {
    static const std::vector<int64_t> s_an = {100,   250,   500,   1000,   2500,  5000,
                                              10000, 30000, 60000, 120000, 300000};
    return s_an;
}

// An empty text or a 0 means that field does not filter; texts must match exactly. nLimit is not
// looked at here: Units applies it after the filter.
bool FilterMatches(const VIEW_FILTER& filter, const VIEW_RECORD& rec) {
    if (!filter.strStation.empty() && rec.strStation != filter.strStation) {
        return false;
    }
    if (!filter.strResult.empty() && rec.strResult != filter.strResult) {
        return false;
    }
    if (!filter.strSerial.empty() && rec.strSerial != filter.strSerial) {
        return false;
    }
    if (!filter.strBatch.empty()) {
        return false;  // the store keeps no batch yet
    }
    // The start time decides, with since included and until left out, so neighbouring ranges never
    // count a unit twice: from 1000 to 2000 takes a start at 1000 but not one at 2000.
    if (filter.nSinceMs != 0 && rec.nStartMs < filter.nSinceMs) {
        return false;
    }
    if (filter.nUntilMs != 0 && rec.nStartMs >= filter.nUntilMs) {
        return false;
    }
    return true;
}

// Null with strError when the store cannot be opened. The location is handed on too, because Read
// may have to open the store again.
std::unique_ptr<CViewStore> CViewStore::Open(const std::string& strWhere, std::string& strError) {
    std::unique_ptr<tvcli::CRecordStore> p = tvcli::OpenRecordStore(strWhere, strError, false);
    if (!p) {
        return nullptr;
    }
    return std::make_unique<CViewStore>(std::move(p), strWhere);
}

CViewStore::CViewStore(std::unique_ptr<tvcli::CRecordStore> pStore, const std::string& strWhere)
    : m_pStore(std::move(pStore)), m_strWhere(strWhere) {}

std::string CViewStore::Describe() const {
    return m_pStore->Describe();
}

// Every read of records in this class comes through here: the whole list is fetched, then
// filtered. aOut is replaced only on success, so a failed read leaves the caller's list alone.
bool CViewStore::Read(const VIEW_FILTER& filter, std::vector<VIEW_RECORD>& aOut,
                      std::string& strError) {
    std::vector<VIEW_RECORD> aAll;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // List reports a failure through strError alone, so an old message left in it would make a
        // good read look failed.
        strError.clear();
        // A SQLite file that was not there when the view started reads as empty for good: while
        // the store is empty it is opened again now and then, so that a station's first records
        // show up without a restart of the view.
        const int64_t nNow = tvcli::RecordNowMs();
        // At most one try a second, however many requests come: after one at 10000 ms, a read at
        // 10999 keeps the store and one at 11000 opens it again. A failed try keeps the old store
        // and drops its message.
        if (m_bEmpty && nNow - m_nReopenMs >= 1000) {
            m_nReopenMs = nNow;
            std::string strOpenError;
            if (auto p = tvcli::OpenRecordStore(m_strWhere, strOpenError, false)) {
                m_pStore = std::move(p);
            }
        }
        aAll = m_pStore->List(strError);
        m_bEmpty = strError.empty() && aAll.empty();
    }
    if (!strError.empty()) {
        return false;
    }
    // Done outside the lock, on this call's own copy, so filtering does not hold up other
    // requests.
    aOut.clear();
    for (VIEW_RECORD& rec : aAll) {
        if (FilterMatches(filter, rec)) {
            aOut.push_back(std::move(rec));
        }
    }
    return true;
}

bool CViewStore::Stations(std::vector<VIEW_STATION>& aOut, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read({}, a, strError)) {
        return false;
    }
    // A map keyed by name merges the records and gives the stations sorted by name. A station is
    // known only through its records, so one without any is not listed.
    std::map<std::string, VIEW_STATION> byName;
    for (const VIEW_RECORD& rec : a) {
        VIEW_STATION& st = byName[rec.strStation];
        st.strName = rec.strStation;
        st.nLastSeenMs = std::max(st.nLastSeenMs, LastActivityMs(rec));
        if (rec.strResult == "running") {
            ++st.nUnderWay;
        }
    }
    aOut.clear();
    for (auto& [strName, st] : byName) {
        aOut.push_back(std::move(st));
    }
    return true;
}

bool CViewStore::Summary(const VIEW_FILTER& filter, VIEW_SUMMARY& out, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read(filter, a, strError)) {
        return false;
    }
    out = {};
    std::map<std::pair<std::string, std::string>, int64_t> failures;
    for (const VIEW_RECORD& rec : a) {
        ++out.nUnits;
        if (rec.strResult == "passed") {
            ++out.nPassed;
        } else if (rec.strResult == "failed") {
            ++out.nFailed;
            // Failures are grouped by the first failed step and the record's error text. The
            // step's name stays empty when the unit failed with no step marked failed.
            std::string strStep;
            for (const VIEW_STEP& step : rec.aSteps) {
                if (step.strResult == "failed") {
                    strStep = step.strName;
                    break;
                }
            }
            ++failures[{strStep, rec.strError}];
        } else if (rec.strResult == "interrupted") {
            ++out.nInterrupted;
        } else {
            // Any result other than the three named above counts as running, so the four counts
            // add up to nUnits.
            ++out.nRunning;
        }
        // 0 stands for no time yet, so the first record sets it whatever its start.
        if (out.nFirstMs == 0 || rec.nStartMs < out.nFirstMs) {
            out.nFirstMs = rec.nStartMs;
        }
        out.nLastMs = std::max({out.nLastMs, rec.nStartMs, rec.nEndMs});
    }
    for (const auto& [key, n] : failures) {
        out.aFailures.push_back({key.first, key.second, n});
    }
    // Stable, so groups with the same count keep the map's order, by step and then error, and the
    // list does not shuffle between two reads.
    std::stable_sort(
        out.aFailures.begin(), out.aFailures.end(),
        [](const VIEW_FAILURES& a, const VIEW_FAILURES& b) { return a.nUnits > b.nUnits; });
    return true;
}

bool CViewStore::Hourly(const VIEW_FILTER& filter, int64_t nFromMs, int64_t nToMs,
                        std::vector<VIEW_HOUR>& aOut, std::string& strError) {
    constexpr int64_t HOUR_MS = 3600 * 1000;
    aOut.clear();
    // A reversed range is answered with an empty list, not an error, before the store is read.
    if (nToMs < nFromMs) {
        return true;
    }
    std::vector<VIEW_RECORD> a;
    if (!Read(filter, a, strError)) {
        return false;
    }
    // The extra hour takes the started last one and a unit ending exactly at nToMs, which keeps
    // the index below in range. From 0 to 5400000 gives 1 + 1 = 2 hours. They are counted from
    // nFromMs, not from the full hour of the clock.
    const int64_t nHours = (nToMs - nFromMs) / HOUR_MS + 1;
    for (int64_t i = 0; i < nHours; ++i) {
        aOut.push_back({nFromMs + i * HOUR_MS, 0, 0});
    }
    for (const VIEW_RECORD& rec : a) {
        // A unit belongs to the hour it ended in, while the filter's since and until still go by
        // its start.
        if (rec.nEndMs < nFromMs || rec.nEndMs > nToMs || rec.strResult == "running") {
            continue;
        }
        VIEW_HOUR& hour = aOut[static_cast<std::size_t>((rec.nEndMs - nFromMs) / HOUR_MS)];
        if (rec.strResult == "passed") {
            ++hour.nPassed;
        } else {
            // Interrupted units land here too, whereas Summary counts them apart.
            ++hour.nFailed;
        }
    }
    return true;
}

bool CViewStore::StepTimes(const VIEW_FILTER& filter, std::vector<VIEW_STEP_TIME>& aOut,
                           std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read(filter, a, strError)) {
        return false;
    }
    std::map<std::string, std::vector<int64_t>> byStep;
    std::vector<std::string> astrOrder;  // the steps in the order units go through them
    for (const VIEW_RECORD& rec : a) {
        for (const VIEW_STEP& step : rec.aSteps) {
            // A step without an end yet, or with an end before its start, has no usable duration
            // and is left out of every figure.
            if (step.nEndMs <= 0 || step.nEndMs < step.nStartMs) {
                continue;
            }
            auto [it, bNew] = byStep.try_emplace(step.strName);
            // The map sorts by name, so the order in which steps first appear is kept separately.
            if (bNew) {
                astrOrder.push_back(step.strName);
            }
            it->second.push_back(step.nEndMs - step.nStartMs);
        }
    }
    aOut.clear();
    const std::vector<int64_t>& anBounds = StepBucketsMs();
    for (const std::string& strStep : astrOrder) {
        std::vector<int64_t>& an = byStep[strStep];
        // Both Percentile and the upper_bound search below rely on this order.
        std::sort(an.begin(), an.end());
        VIEW_STEP_TIME t;
        t.strStep = strStep;
        t.nCount = static_cast<int64_t>(an.size());
        t.nMedianMs = Percentile(an, 0.5);
        t.nP95Ms = Percentile(an, 0.95);
        for (const int64_t n : an) {
            t.nSumMs += n;
        }
        for (const int64_t nBound : anBounds) {
            // The counts are cumulative, each holding the times up to and including its bound:
            // 100, 200 and 600 ms give 1 at 100, 2 at 250, 2 at 500 and 3 from 1000 on. A time
            // over 300000 is in no bucket, only in nCount.
            t.anBuckets.push_back(std::upper_bound(an.begin(), an.end(), nBound) - an.begin());
        }
        aOut.push_back(std::move(t));
    }
    return true;
}

bool CViewStore::Counts(std::vector<VIEW_COUNT>& aOut, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read({}, a, strError)) {
        return false;
    }
    // Only pairs of station and result that occur get a count; there are no entries of 0.
    std::map<std::pair<std::string, std::string>, int64_t> counts;
    for (const VIEW_RECORD& rec : a) {
        ++counts[{rec.strStation, rec.strResult}];
    }
    aOut.clear();
    for (const auto& [key, n] : counts) {
        aOut.push_back({key.first, "", key.second, n});
    }
    return true;
}

bool CViewStore::Units(const VIEW_FILTER& filter, std::vector<VIEW_RECORD>& aOut,
                       std::string& strError) {
    if (!Read(filter, aOut, strError)) {
        return false;
    }
    // With a limit the store's order is turned round first, so the cut keeps the end of its list:
    // of 1 to 5, a limit of 2 gives 5, 4. Without one the records stay in the store's order.
    if (filter.nLimit > 0) {
        std::reverse(aOut.begin(), aOut.end());
        if (static_cast<int64_t>(aOut.size()) > filter.nLimit) {
            aOut.resize(static_cast<std::size_t>(filter.nLimit));
        }
    }
    return true;
}

// A missing record is no failure: the call returns true with bFound false and leaves rec
// untouched.
bool CViewStore::Unit(int64_t nId, VIEW_RECORD& rec, bool& bFound, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    bFound = false;
    if (!Read({}, a, strError)) {
        return false;
    }
    for (VIEW_RECORD& r : a) {
        if (r.nId == nId) {
            rec = std::move(r);
            bFound = true;
            break;
        }
    }
    return true;
}

bool CViewStore::Batches(std::vector<std::string>& aOut, std::string& strError) {
    strError.clear();
    aOut.clear();  // the store keeps no batch yet
    return true;
}

// The records are read before the first call and no lock is held during fn, so a slow fn does not
// block other reads. When fn returns false the walk ends early, and the result is still true.
bool CViewStore::ForEach(const VIEW_FILTER& filter,
                         const std::function<bool(const VIEW_RECORD&)>& fn, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read(filter, a, strError)) {
        return false;
    }
    for (const VIEW_RECORD& rec : a) {
        if (!fn(rec)) {
            break;
        }
    }
    return true;
}

bool CViewStore::ChangeStamp(int64_t& nStamp, std::string& strError) {
    std::vector<VIEW_RECORD> a;
    if (!Read({}, a, strError)) {
        return false;
    }
    // A fingerprint of every record's state: changes whenever a record or a step does.
    uint64_t n = 1469598103934665603ull;
    // Each value is mixed into the result so far, so the order of the records counts too. The
    // multiplication is unsigned and may wrap.
    auto mix = [&n](uint64_t v) { n = (n ^ v) * 1099511628211ull; };
    for (const VIEW_RECORD& rec : a) {
        mix(static_cast<uint64_t>(rec.nId));
        mix(static_cast<uint64_t>(LastActivityMs(rec)));
        mix(rec.aSteps.size());
        // std::hash promises equal values only within one run of the program, so a stamp must not
        // be stored and compared after a restart.
        mix(std::hash<std::string>{}(rec.strResult));
    }
    // Clears the top bit, so the stamp is never negative.
    nStamp = static_cast<int64_t>(n & 0x7fffffffffffffffull);
    return true;
}

}  // namespace tvview
