// What a view of the line reads, on every back end: step times (median and 95th percentile by
// nearest rank, or a histogram), the units that ended per hour, units by station, batch and result,
// the batches and stations the records name, and one record by its number; each counting as the
// summary counts (a unit worked on again once, with its last attempt) where it counts units.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records_backends.h"

using namespace tvrec;

namespace {

constexpr int64_t T0 = 1798934400000;  // an hour's start
constexpr int64_t HOUR = 3600 * 1000;

// A unit that ended nEnd after T0 with steps of the given lengths (ms), one after the other.
UNIT_RECORD Ended(const std::string& strStation, const std::string& strBatch, int64_t nStart,
                  int64_t nEnd, const std::string& strResult,
                  const std::vector<std::pair<std::string, int64_t>>& aSteps = {}) {
    UNIT_RECORD rec;
    rec.strStation = strStation;
    rec.strBatch = strBatch;
    rec.strResult = strResult;
    rec.nStartMs = T0 + nStart;
    rec.nEndMs = strResult == RESULT_RUNNING ? 0 : T0 + nEnd;
    int64_t t = rec.nStartMs;
    for (const auto& [strName, nMs] : aSteps) {
        rec.aSteps.push_back(UNIT_STEP{strName, "ok", "", t, t + nMs});
        t += nMs;
    }
    return rec;
}

void Add(CRecordStore& store, UNIT_RECORD& rec) {
    std::string strError;
    ASSERT_TRUE(store.Begin(rec, strError)) << strError;
}

const STEP_TIMES* Find(const std::vector<STEP_TIMES>& a, const std::string& strStep) {
    for (const STEP_TIMES& t : a) {
        if (t.strStep == strStep) {
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

using CRecordsLineReadTest = CRecordsBackendTest;

TEST_P(CRecordsLineReadTest, StepTimesByNearestRankInTheOrderUnitsGoThroughThem) {
    auto p = Open();
    ASSERT_TRUE(p);
    // Twenty units of batch A: firmware 1000..20000 ms; one of batch B: firmware 50 s.
    for (int i = 1; i <= 20; ++i) {
        UNIT_RECORD rec = Ended("bench-1", "A", i * 100000, i * 100000 + 30000, RESULT_PASSED,
                                {{"identify", 40}, {"firmware", i * 1000}, {"verify", 10}});
        Add(*p, rec);
    }
    UNIT_RECORD b = Ended("bench-2", "B", 5000000, 5060000, RESULT_PASSED,
                          {{"identify", 40}, {"firmware", 50000}});
    // Neither a skipped step nor one that has not ended counts.
    b.aSteps.push_back(UNIT_STEP{"sn", "skipped", "has one", T0 + 5050080, T0 + 5050080});
    b.aSteps.push_back(UNIT_STEP{"verify", "ok", "", T0 + 5050090, 0});
    Add(*p, b);
    std::string strError;
    RECORD_FILTER batchA;
    batchA.strBatch = "A";
    std::vector<STEP_TIMES> a;
    ASSERT_TRUE(p->StepTimes(batchA, a, strError)) << strError;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].strStep, "identify");
    EXPECT_EQ(a[1].strStep, "firmware");
    EXPECT_EQ(a[2].strStep, "verify");
    const STEP_TIMES& fw = a[1];
    EXPECT_EQ(fw.nCount, 20);
    EXPECT_EQ(fw.nMedianMs, 10000);  // the 10th of 20
    EXPECT_EQ(fw.nP95Ms, 19000);     // the 19th of 20
    EXPECT_EQ(fw.nSumMs, 210000);
    EXPECT_EQ(a[0].nMedianMs, 40);
    EXPECT_TRUE(fw.anAtMost.empty());
    // As a histogram: the same counts and sums, how many took at most each bound.
    ASSERT_TRUE(p->StepHistogram(batchA, {5000, 10000, 1000000}, a, strError)) << strError;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].strStep, "firmware");
    EXPECT_EQ(a[1].nCount, 20);
    EXPECT_EQ(a[1].nSumMs, 210000);
    EXPECT_EQ(a[1].anAtMost, (std::vector<int64_t>{5, 10, 20}));
    EXPECT_EQ(a[2].anAtMost, (std::vector<int64_t>{20, 20, 20}));

    // Over every record: batch B's firmware too, and its skipped and unended steps left out.
    ASSERT_TRUE(p->StepTimes({}, a, strError)) << strError;
    ASSERT_NE(Find(a, "firmware"), nullptr);
    EXPECT_EQ(Find(a, "firmware")->nCount, 21);
    EXPECT_EQ(Find(a, "firmware")->nMedianMs, 11000);  // the 11th of 21
    EXPECT_EQ(Find(a, "firmware")->nP95Ms, 20000);     // the 20th of 21
    EXPECT_EQ(Find(a, "sn"), nullptr);
    EXPECT_EQ(Find(a, "verify")->nCount, 20);
    ASSERT_TRUE(p->StepHistogram({}, {}, a, strError)) << strError;
    EXPECT_EQ(Find(a, "firmware")->nSumMs, 260000);
    EXPECT_TRUE(Find(a, "firmware")->anAtMost.empty());

    // Since a time: the units begun from then on.
    RECORD_FILTER late;
    late.nSinceMs = T0 + 1900000;
    ASSERT_TRUE(p->StepTimes(late, a, strError)) << strError;
    EXPECT_EQ(Find(a, "firmware")->nCount, 3);  // units 19, 20 and batch B's
    ASSERT_TRUE(p->StepTimes(RECORD_FILTER{.strBatch = "none"}, a, strError));
    EXPECT_TRUE(a.empty());
}

TEST_P(CRecordsLineReadTest, MedianAndP95AreTheNearestRankForAnyCount) {
    // Per batch, n units whose firmware took 10, 20, ..., 10n ms, written in a shuffled order:
    // the median is the ceil(n / 2)th of them, the 95th percentile the ceil(0.95 n)th.
    struct CASE {
        int n;
        int64_t nMedianMs;
        int64_t nP95Ms;
    };
    const CASE aCases[] = {
        {1, 10, 10},    {2, 10, 20},    {3, 20, 30},    {19, 100, 190},
        {20, 100, 190}, {21, 110, 200}, {40, 200, 380}, {101, 510, 960},
    };
    auto p = Open();
    ASSERT_TRUE(p);
    int64_t nStart = 0;
    for (const CASE& c : aCases) {
        for (int i = 0; i < c.n; ++i) {
            const int64_t nMs = 10 * ((i * 37 % c.n) + 1);  // 37 is prime to every n here
            UNIT_RECORD rec = Ended("bench-1", "N" + std::to_string(c.n), nStart, nStart + 1000,
                                    RESULT_PASSED, {{"identify", 5}, {"firmware", nMs}});
            Add(*p, rec);
            nStart += 2000;
        }
    }
    std::string strError;
    for (const CASE& c : aCases) {
        std::vector<STEP_TIMES> a;
        ASSERT_TRUE(p->StepTimes(RECORD_FILTER{.strBatch = "N" + std::to_string(c.n)}, a, strError))
            << strError;
        const STEP_TIMES* pFw = Find(a, "firmware");
        ASSERT_NE(pFw, nullptr) << c.n;
        EXPECT_EQ(pFw->nCount, c.n);
        EXPECT_EQ(pFw->nSumMs, 10 * c.n * (c.n + 1) / 2) << c.n;
        EXPECT_EQ(pFw->nMedianMs, c.nMedianMs) << c.n;
        EXPECT_EQ(pFw->nP95Ms, c.nP95Ms) << c.n;
        EXPECT_EQ(Find(a, "identify")->nMedianMs, 5) << c.n;
    }
}

TEST_P(CRecordsLineReadTest, UnitsPerHourByTheHourTheyEndedInCountedAsTheSummaryCounts) {
    auto p = Open();
    ASSERT_TRUE(p);
    struct CASE {
        int64_t nEnd;
        const char* pszResult;
        const char* pszBatch;
    };
    const CASE aCases[] = {
        {-1000, RESULT_PASSED, "A"},              // before the first hour: not counted
        {10 * 1000, RESULT_PASSED, "A"},          // hour 0
        {HOUR - 1, RESULT_FAILED, "A"},           // hour 0, its last moment
        {HOUR, RESULT_PASSED, "B"},               // hour 1
        {3 * HOUR + 5, RESULT_INTERRUPTED, "A"},  // hour 3
        {4 * HOUR, RESULT_PASSED, "A"},           // the end: not counted
        {2 * HOUR, RESULT_RUNNING, "A"},          // under way: not counted
    };
    for (const CASE& c : aCases) {
        UNIT_RECORD rec = Ended("bench-1", c.pszBatch, c.nEnd - 500, c.nEnd, c.pszResult);
        Add(*p, rec);
    }
    // A failed attempt redone in hour 2 counts once, as the redo that passed.
    UNIT_RECORD first = Ended("bench-1", "A", 2 * HOUR, 2 * HOUR + 10, RESULT_FAILED);
    Add(*p, first);
    UNIT_RECORD redo = Ended("bench-1", "A", 2 * HOUR + 20, 2 * HOUR + 30, RESULT_PASSED);
    redo.nReworkOf = first.nId;
    Add(*p, redo);

    std::string strError;
    std::vector<HOUR_UNITS> aHours;
    ASSERT_TRUE(p->UnitsPerHour({}, T0, T0 + 4 * HOUR, aHours, strError)) << strError;
    ASSERT_EQ(aHours.size(), 4u);
    const int64_t anExpected[4][3] = {{1, 1, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(aHours[i].nStartMs, T0 + static_cast<int64_t>(i) * HOUR);
        EXPECT_EQ(aHours[i].nPassed, anExpected[i][0]) << "hour " << i;
        EXPECT_EQ(aHours[i].nFailed, anExpected[i][1]) << "hour " << i;
        EXPECT_EQ(aHours[i].nInterrupted, anExpected[i][2]) << "hour " << i;
    }
    RECORD_FILTER batchB;
    batchB.strBatch = "B";
    ASSERT_TRUE(p->UnitsPerHour(batchB, T0, T0 + 4 * HOUR, aHours, strError)) << strError;
    EXPECT_EQ(aHours[0].nPassed, 0);
    EXPECT_EQ(aHours[1].nPassed, 1);
    // Part of an hour at the end is an hour of its own; no time is no hours.
    ASSERT_TRUE(p->UnitsPerHour({}, T0, T0 + HOUR + 1, aHours, strError));
    EXPECT_EQ(aHours.size(), 2u);
    ASSERT_TRUE(p->UnitsPerHour({}, T0, T0, aHours, strError));
    EXPECT_TRUE(aHours.empty());
}

TEST_P(CRecordsLineReadTest, UnitsByStationBatchAndResultAndTheNamesTheRecordsHold) {
    auto p = Open();
    ASSERT_TRUE(p);
    UNIT_RECORD aUnits[] = {
        Ended("bench-2", "WO-1", 0, 10, RESULT_PASSED),
        Ended("bench-2", "WO-1", 20, 30, RESULT_PASSED),
        Ended("bench-1", "WO-2", 40, 50, RESULT_FAILED),
        Ended("bench-1", "", 60, 70, RESULT_RUNNING),  // a unit of no batch
        Ended("bench-3", "WO-0", 80, 90, RESULT_PASSED),
    };
    for (UNIT_RECORD& rec : aUnits) {
        Add(*p, rec);
    }
    UNIT_RECORD redo = Ended("bench-1", "WO-2", 100, 110, RESULT_PASSED);
    redo.nReworkOf = aUnits[2].nId;
    Add(*p, redo);

    std::string strError;
    std::vector<UNIT_COUNT> aCounts;
    ASSERT_TRUE(p->CountUnits(aCounts, strError)) << strError;
    std::vector<std::string> astr;
    for (const UNIT_COUNT& c : aCounts) {
        astr.push_back(c.strStation + "/" + c.strBatch + "/" + c.strResult + "=" +
                       std::to_string(c.nUnits));
    }
    EXPECT_EQ(astr, (std::vector<std::string>{"bench-1//running=1", "bench-1/WO-2/passed=1",
                                              "bench-2/WO-1/passed=2", "bench-3/WO-0/passed=1"}));

    // The batch begun last first; the empty batch is none.
    EXPECT_EQ(p->ListBatches(strError), (std::vector<std::string>{"WO-2", "WO-0", "WO-1"}));
    EXPECT_EQ(strError, "");
    EXPECT_EQ(p->ListRecordStations(strError),
              (std::vector<std::string>{"bench-1", "bench-2", "bench-3"}));

    // One record by its number, and none for a number no record has.
    RECORD_FILTER one;
    one.nId = aUnits[1].nId;
    const std::vector<UNIT_RECORD> a = p->ReadAll(one, strError);
    ASSERT_EQ(a.size(), 1u) << strError;
    EXPECT_EQ(a[0].nId, aUnits[1].nId);
    one.nId = redo.nId + 1000;
    EXPECT_TRUE(p->ReadAll(one, strError).empty());
    EXPECT_EQ(strError, "");
}

TEST_P(CRecordsLineReadTest, ARecordSavedWithoutItsStepIsCountedAtItsLastStep) {
    // As a station of an earlier tvane, or tvane --record, saves them: steps, no step reached.
    auto p = Open();
    ASSERT_TRUE(p);
    UNIT_RECORD failed = Ended("bench-1", "A", 0, 5000, RESULT_FAILED,
                               {{"identify", 40}, {"firmware", 3000}, {"config", 60}});
    failed.aSteps.back().strResult = "failed";
    failed.strError = "config: refused";
    Add(*p, failed);
    UNIT_RECORD named = Ended("bench-1", "A", 10000, 15000, RESULT_FAILED, {{"identify", 40}});
    named.strStep = "firmware";  // one the writer names is kept as it is
    named.strError = "firmware: no answer";
    Add(*p, named);
    UNIT_RECORD none = Ended("bench-1", "A", 20000, 20000, RESULT_FAILED);
    none.strError = "not found";
    Add(*p, none);
    std::string strError;
    RECORDS_SUMMARY s;
    ASSERT_TRUE(p->Summarize({}, s, strError)) << strError;
    std::vector<std::string> astr;
    for (const STEP_FAILURES& f : s.aFailures) {
        astr.push_back(f.strStep + ": " + f.strReason);
    }
    std::sort(astr.begin(), astr.end());
    EXPECT_EQ(astr, (std::vector<std::string>{": not found", "config: config: refused",
                                              "firmware: firmware: no answer"}));
    RECORD_FILTER one;
    one.nId = failed.nId;
    EXPECT_EQ(p->ReadAll(one, strError).at(0).strStep, "config");
}

TEST_P(CRecordsLineReadTest, AnEmptyStoreHasNothingToCount) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    std::vector<UNIT_COUNT> aCounts;
    std::vector<STEP_TIMES> aTimes;
    std::vector<HOUR_UNITS> aHours;
    EXPECT_TRUE(p->CountUnits(aCounts, strError)) << strError;
    EXPECT_TRUE(p->StepTimes({}, aTimes, strError)) << strError;
    EXPECT_TRUE(aTimes.empty());
    EXPECT_TRUE(p->StepHistogram({}, {100}, aTimes, strError)) << strError;
    EXPECT_TRUE(p->UnitsPerHour({}, T0, T0 + 2 * HOUR, aHours, strError)) << strError;
    EXPECT_TRUE(aCounts.empty());
    EXPECT_TRUE(aTimes.empty());
    ASSERT_EQ(aHours.size(), 2u);
    EXPECT_EQ(aHours[1].nPassed, 0);
    EXPECT_TRUE(p->ListBatches(strError).empty());
    EXPECT_TRUE(p->ListRecordStations(strError).empty());
    EXPECT_EQ(strError, "");
}

INSTANTIATE_RECORDS_BACKENDS(CRecordsLineReadTest);
