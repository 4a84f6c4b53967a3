// What the station and the line view ask of a store, on every back end: every field kept, queries
// by filter through a cursor (newest first, a limit, a snapshot of their own while the store goes
// on writing), the records a stopped station left running closed as interrupted, a passed record
// found again, the summary's counts, the stations' heartbeats and the change stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "records_backends.h"

using namespace tvrec;

namespace {

UNIT_RECORD Unit(const std::string& strStation, const std::string& strBatch, int64_t nStart,
                 const std::string& strResult = RESULT_PASSED) {
    UNIT_RECORD rec;
    rec.strStation = strStation;
    rec.strBatch = strBatch;
    rec.strResult = strResult;
    rec.nStartMs = nStart;
    rec.nEndMs = strResult == RESULT_RUNNING ? 0 : nStart + 1000;
    rec.strFirmwareAfter = "1.4";
    rec.strConfig = R"({"ap_ssid":"T-Vane"})";
    return rec;
}

std::vector<int64_t> Ids(const std::vector<UNIT_RECORD>& a) {
    std::vector<int64_t> an;
    for (const UNIT_RECORD& r : a) {
        an.push_back(r.nId);
    }
    return an;
}

}  // namespace

using CRecordsQueryTest = CRecordsBackendTest;

TEST_P(CRecordsQueryTest, EveryFieldIsKeptAndARedoMarksTheAttemptItRedoes) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    UNIT_RECORD first = Unit("bench-1", "WO-7", 1000, RESULT_FAILED);
    ASSERT_TRUE(p->Begin(first, strError)) << strError;
    UNIT_RECORD rec;
    rec.strSerial = "TV1000";
    rec.strSerialBefore = "OLD007";
    rec.strStation = "bench-1";
    rec.strHost = "line-pc";
    rec.strOperator = "anna";
    rec.strBatch = "WO-7";
    rec.strTvaneVersion = "1.1.0";
    rec.strPort = "COM3 (/dev/ttyUSB0)";
    rec.strPortBack = "COM4 (/dev/ttyUSB1)";
    rec.strIdentityBefore = R"({"serial_number":"OLD007"})";
    rec.strIdentityAfter = R"({"serial_number":"TV1000"})";
    rec.strInfo = R"(["T-Vane","B","","","","",""])";
    rec.strInfoLong = "T-Vane RS232 gateway";
    rec.strFirmwareBefore = "1.2";
    rec.strFirmwareAfter = "1.4";
    rec.strConfig = R"({"a":1})";
    rec.nImageSize = 16384;
    rec.strImageSha256 = std::string(64, 'a');
    rec.strProfileSha256 = std::string(64, 'b');
    rec.nReworkOf = first.nId;
    rec.strStep = "verify";
    rec.strResult = RESULT_PASSED;
    rec.nStartMs = 2000;
    rec.nEndMs = 3000;
    rec.aSteps = {UNIT_STEP{"verify", "ok", "as written", 2500, 3000}};
    ASSERT_TRUE(p->Begin(rec, strError)) << strError;

    const std::vector<UNIT_RECORD> aAll = p->List(strError);
    ASSERT_EQ(aAll.size(), 2u) << strError;
    EXPECT_EQ(aAll[0].nRedoneBy, rec.nId);
    const UNIT_RECORD& r = aAll[1];
    EXPECT_EQ(r.strSerial, rec.strSerial);
    EXPECT_EQ(r.strSerialBefore, rec.strSerialBefore);
    EXPECT_EQ(r.strHost, rec.strHost);
    EXPECT_EQ(r.strOperator, rec.strOperator);
    EXPECT_EQ(r.strBatch, rec.strBatch);
    EXPECT_EQ(r.strTvaneVersion, rec.strTvaneVersion);
    EXPECT_EQ(r.strPort, rec.strPort);
    EXPECT_EQ(r.strPortBack, rec.strPortBack);
    EXPECT_EQ(r.strInfo, rec.strInfo);
    EXPECT_EQ(r.strInfoLong, rec.strInfoLong);
    EXPECT_EQ(r.nImageSize, rec.nImageSize);
    EXPECT_EQ(r.strImageSha256, rec.strImageSha256);
    EXPECT_EQ(r.strProfileSha256, rec.strProfileSha256);
    EXPECT_EQ(r.nReworkOf, first.nId);
    EXPECT_EQ(r.nRedoneBy, 0);
    EXPECT_EQ(r.strStep, "verify");
    ASSERT_EQ(r.aSteps.size(), 1u);
    // The store's own mark survives the caller's saves, which do not know it.
    first.strError = "config: refused";
    ASSERT_TRUE(p->Save(first, strError)) << strError;
    EXPECT_EQ(p->List(strError)[0].nRedoneBy, rec.nId);
    // Found by the number it held before, too.
    EXPECT_EQ(Ids(p->FindSerial("OLD007", strError)), std::vector<int64_t>{rec.nId});
    EXPECT_TRUE(p->FindSerial("", strError).empty());
}

TEST_P(CRecordsQueryTest, QueriesSelectByFilterInOrderAndLimit) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    std::vector<UNIT_RECORD> a = {
        Unit("bench-1", "WO-1", 1000),
        Unit("bench-2", "WO-1", 2000, RESULT_FAILED),
        Unit("bench-1", "WO-2", 3000),
        Unit("bench-2", "WO-2", 4000, RESULT_RUNNING),
        Unit("bench-1", "WO-1", 5000, RESULT_INTERRUPTED),
        Unit("bench-1", "WO-1", 5000),  // the same start: by id
    };
    for (UNIT_RECORD& r : a) {
        ASSERT_TRUE(p->Begin(r, strError)) << strError;
    }
    auto Select = [&](RECORD_FILTER f) {
        std::vector<UNIT_RECORD> aOut = p->ReadAll(f, strError);
        EXPECT_TRUE(strError.empty()) << strError;
        std::vector<int64_t> an;
        for (const UNIT_RECORD& r : aOut) {
            an.push_back(r.nId);
        }
        return an;
    };
    const int64_t n0 = a[0].nId, n1 = a[1].nId, n2 = a[2].nId, n3 = a[3].nId, n4 = a[4].nId,
                  n5 = a[5].nId;
    const struct {
        void (*pfnSet)(RECORD_FILTER&);
        std::vector<int64_t> anWanted;
    } aCases[] = {
        {[](RECORD_FILTER&) {}, {n0, n1, n2, n3, n4, n5}},
        {[](RECORD_FILTER& f) { f.bNewestFirst = true; }, {n5, n4, n3, n2, n1, n0}},
        {[](RECORD_FILTER& f) {
             f.bNewestFirst = true;
             f.nLimit = 2;
         },
         {n5, n4}},
        {[](RECORD_FILTER& f) { f.nLimit = 1; }, {n0}},
        {[](RECORD_FILTER& f) { f.strBatch = "WO-1"; }, {n0, n1, n4, n5}},
        {[](RECORD_FILTER& f) { f.strStation = "bench-2"; }, {n1, n3}},
        {[](RECORD_FILTER& f) { f.strResult = RESULT_FAILED; }, {n1}},
        {[](RECORD_FILTER& f) { f.strResult = RESULT_INTERRUPTED; }, {n4}},
        {[](RECORD_FILTER& f) { f.nSinceMs = 3000; }, {n2, n3, n4, n5}},
        {[](RECORD_FILTER& f) { f.nUntilMs = 3000; }, {n0, n1}},
        {[](RECORD_FILTER& f) {
             f.nSinceMs = 2000;
             f.nUntilMs = 4001;
         },
         {n1, n2, n3}},
        {[](RECORD_FILTER& f) {
             f.strBatch = "WO-1";
             f.strStation = "bench-1";
             f.strResult = RESULT_PASSED;
         },
         {n0, n5}},
        {[](RECORD_FILTER& f) { f.strBatch = "nope"; }, {}},
        // A text that would be SQL, were it put into the statement.
        {[](RECORD_FILTER& f) { f.strBatch = "WO-1' OR '1'='1"; }, {}},
    };
    for (const auto& c : aCases) {
        RECORD_FILTER f;
        c.pfnSet(f);
        EXPECT_EQ(Select(f), c.anWanted)
            << "batch " << f.strBatch << " station " << f.strStation << " result " << f.strResult
            << " since " << f.nSinceMs << " until " << f.nUntilMs << " limit " << f.nLimit;
    }
}

TEST_P(CRecordsQueryTest, ACursorReadsItsSnapshotWhileTheStoreGoesOnWriting) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    constexpr int UNITS = 2500;  // more than one batch of a server-side cursor
    std::vector<int64_t> anIds;
    for (int i = 0; i < UNITS; ++i) {
        UNIT_RECORD r = Unit("bench", "big", 1000 + i);
        r.aSteps = {UNIT_STEP{"a", "ok", std::to_string(i), 1, 2},
                    UNIT_STEP{"b", "ok", std::to_string(i), 3, 4}};
        ASSERT_TRUE(p->Begin(r, strError)) << strError;
        anIds.push_back(r.nId);
    }
    auto pCursor = p->Query(RECORD_FILTER{}, strError);
    ASSERT_TRUE(pCursor) << strError;
    UNIT_RECORD r;
    int n = 0;
    while (pCursor->Next(r, strError)) {
        ASSERT_LT(n, UNITS);
        EXPECT_EQ(r.nId, anIds[n]);
        ASSERT_EQ(r.aSteps.size(), 2u) << r.nId;
        EXPECT_EQ(r.aSteps[1].strDetail, std::to_string(n));
        if (n == 10) {
            // The same store object writes meanwhile: the cursor neither waits for it nor sees it.
            UNIT_RECORD late = Unit("bench", "big", 999999);
            ASSERT_TRUE(p->Begin(late, strError)) << strError;
            ASSERT_TRUE(p->TakeSerial({"Q", 1, 9}, late.nId, strError)) << strError;
        }
        ++n;
    }
    EXPECT_TRUE(strError.empty()) << strError;
    EXPECT_EQ(n, UNITS);
    EXPECT_FALSE(pCursor->Next(r, strError));  // stays at its end
    EXPECT_EQ(p->List(strError).size(), static_cast<std::size_t>(UNITS + 1));
    // A list that shows no steps reads none.
    RECORD_FILTER bare;
    bare.bSteps = false;
    const auto aBare = p->ReadAll(bare, strError);
    ASSERT_EQ(aBare.size(), static_cast<std::size_t>(UNITS + 1)) << strError;
    EXPECT_TRUE(aBare[0].aSteps.empty());
    EXPECT_EQ(aBare[0].strStation, "bench");
}

TEST_P(CRecordsQueryTest, AStoppedStationsRunningRecordsAreClosedAsInterrupted) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    UNIT_RECORD atSn = Unit("bench-1", "WO-1", 1000, RESULT_RUNNING);
    atSn.strStep = "sn";
    UNIT_RECORD atFlash = Unit("bench-1", "WO-1", 1100, RESULT_RUNNING);
    atFlash.strStep = "firmware";
    atFlash.aSteps = {UNIT_STEP{"identify", "ok", "firmware 1.2", 1100, 1200}};
    UNIT_RECORD other = Unit("bench-2", "WO-1", 1200, RESULT_RUNNING);
    UNIT_RECORD done = Unit("bench-1", "WO-1", 900, RESULT_PASSED);
    for (UNIT_RECORD* pr : {&atSn, &atFlash, &other, &done}) {
        ASSERT_TRUE(p->Begin(*pr, strError)) << strError;
    }
    const auto sn = p->TakeSerial({"TV", 1000, 1009}, atSn.nId, strError);
    ASSERT_TRUE(sn) << strError;

    // Another process of the same station: its own store object.
    auto pAgain = Open();
    ASSERT_TRUE(pAgain);
    const std::vector<UNIT_RECORD> aClosed = pAgain->CloseInterrupted("bench-1", strError);
    ASSERT_TRUE(strError.empty()) << strError;
    ASSERT_EQ(Ids(aClosed), (std::vector<int64_t>{atSn.nId, atFlash.nId}));
    for (const UNIT_RECORD& r : aClosed) {
        EXPECT_EQ(r.strResult, RESULT_INTERRUPTED);
        EXPECT_GT(r.nEndMs, 0);
    }
    EXPECT_EQ(aClosed[0].strSerial, *sn);  // the number it held
    EXPECT_EQ(aClosed[0].strStep, "sn");   // the step it reached
    EXPECT_NE(aClosed[0].strError.find("during sn"), std::string::npos) << aClosed[0].strError;
    EXPECT_EQ(aClosed[1].aSteps.size(), 1u);

    std::vector<UNIT_RECORD> aAll = p->List(strError);
    ASSERT_EQ(aAll.size(), 4u);
    for (const UNIT_RECORD& r : aAll) {
        const bool bClosed = r.nId == atSn.nId || r.nId == atFlash.nId;
        EXPECT_EQ(r.strResult, bClosed              ? RESULT_INTERRUPTED
                               : r.nId == other.nId ? RESULT_RUNNING
                                                    : RESULT_PASSED)
            << r.nId;
    }
    // The number stays taken: the next unit gets the next one.
    UNIT_RECORD next = Unit("bench-1", "WO-1", 2000, RESULT_RUNNING);
    ASSERT_TRUE(p->Begin(next, strError));
    EXPECT_EQ(p->TakeSerial({"TV", 1000, 1009}, next.nId, strError).value_or("-"), "TV1001");
    // Nothing left to close.
    EXPECT_TRUE(p->CloseInterrupted("bench-1", strError).size() == 1u);  // "next" is running
    EXPECT_TRUE(p->CloseInterrupted("bench-9", strError).empty());
    EXPECT_TRUE(strError.empty()) << strError;
}

TEST_P(CRecordsQueryTest, APassedRecordIsFoundBySerialFirmwareAndConfiguration) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    const std::string strCfg = R"({"ap_ssid":"T-Vane"})";
    UNIT_RECORD failed = Unit("bench-1", "WO-1", 1000, RESULT_FAILED);
    failed.strSerial = "TV1000";
    UNIT_RECORD older = Unit("bench-1", "WO-1", 2000);
    older.strSerial = "TV1000";
    UNIT_RECORD newer = Unit("bench-2", "WO-1", 3000);
    newer.strSerial = "TV1000";
    UNIT_RECORD otherCfg = Unit("bench-1", "WO-1", 4000);
    otherCfg.strSerial = "TV1000";
    otherCfg.strConfig = R"({"ap_ssid":"Other"})";
    for (UNIT_RECORD* pr : {&failed, &older, &newer, &otherCfg}) {
        ASSERT_TRUE(p->Begin(*pr, strError)) << strError;
    }
    auto found = p->FindPassed("TV1000", "1.4", strCfg, strError);
    ASSERT_TRUE(found) << strError;
    EXPECT_EQ(found->nId, newer.nId);
    EXPECT_FALSE(p->FindPassed("TV1000", "1.5", strCfg, strError));
    EXPECT_FALSE(p->FindPassed("TV1001", "1.4", strCfg, strError));
    EXPECT_FALSE(p->FindPassed("TV1000", "1.4", R"({"ap_ssid":"None"})", strError));
    EXPECT_EQ(p->FindPassed("TV1000", "1.4", otherCfg.strConfig, strError)->nId, otherCfg.nId);
    EXPECT_TRUE(strError.empty()) << strError;
}

TEST_P(CRecordsQueryTest, SummaryCountsUnitsOnceAndFailuresByStepAndReason) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    RECORDS_SUMMARY empty;
    ASSERT_TRUE(p->Summarize(RECORD_FILTER{}, empty, strError)) << strError;
    EXPECT_EQ(empty.nUnits, 0);
    EXPECT_EQ(empty.Yield(), 0.0);
    EXPECT_EQ(empty.UnitsPerHour(), 0.0);

    constexpr int64_t HOUR = 3600000;
    constexpr int64_t T0 = 1798934400000;  // a shift's start
    auto Add = [&](const std::string& strBatch, int64_t nStart, const std::string& strResult,
                   const std::string& strStep = "", const std::string& strError2 = "",
                   int64_t nReworkOf = 0) {
        UNIT_RECORD r = Unit("bench-1", strBatch, T0 + nStart, strResult);
        r.strStep = strStep;
        r.strError = strError2;
        r.nReworkOf = nReworkOf;
        EXPECT_TRUE(p->Begin(r, strError)) << strError;
        return r.nId;
    };
    Add("WO-1", 0, RESULT_PASSED, "verify");
    Add("WO-1", HOUR / 4, RESULT_FAILED, "config", "config: refused");
    Add("WO-1", HOUR / 2, RESULT_FAILED, "config", "config: refused");
    Add("WO-1", HOUR / 2 + 1, RESULT_FAILED, "sn", "sn: range used up");
    // Failed at firmware, then redone and passed: one unit, passed.
    const int64_t nFirst = Add("WO-1", HOUR, RESULT_FAILED, "firmware", "firmware: not found");
    Add("WO-1", HOUR + 10, RESULT_PASSED, "verify", "", nFirst);
    Add("WO-1", 2 * HOUR - 1000, RESULT_INTERRUPTED, "sn", "interrupted");
    Add("WO-1", 2 * HOUR - 500, RESULT_RUNNING, "firmware");
    Add("WO-2", 10 * HOUR, RESULT_PASSED, "verify");

    RECORD_FILTER batch;
    batch.strBatch = "WO-1";
    RECORDS_SUMMARY s;
    ASSERT_TRUE(p->Summarize(batch, s, strError)) << strError;
    EXPECT_EQ(s.nUnits, 7);
    EXPECT_EQ(s.nPassed, 2);
    EXPECT_EQ(s.nFailed, 3);
    EXPECT_EQ(s.nInterrupted, 1);
    EXPECT_EQ(s.nRunning, 1);
    ASSERT_EQ(s.aFailures.size(), 2u);
    EXPECT_EQ(s.aFailures[0].strStep, "config");
    EXPECT_EQ(s.aFailures[0].strReason, "config: refused");
    EXPECT_EQ(s.aFailures[0].nUnits, 2);
    EXPECT_EQ(s.aFailures[1].strStep, "sn");
    EXPECT_EQ(s.aFailures[1].nUnits, 1);
    EXPECT_EQ(s.nFirstMs, T0);
    // The last moment: the end of the interrupted one (its start plus a second).
    EXPECT_EQ(s.nLastMs, T0 + 2 * HOUR);
    EXPECT_DOUBLE_EQ(s.Yield(), 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(s.UnitsPerHour(), 3.5);

    RECORDS_SUMMARY all;
    ASSERT_TRUE(p->Summarize(RECORD_FILTER{}, all, strError)) << strError;
    EXPECT_EQ(all.nUnits, 8);
    EXPECT_EQ(all.nPassed, 3);
    EXPECT_EQ(all.nLastMs, T0 + 10 * HOUR + 1000);

    RECORD_FILTER late;
    late.strBatch = "WO-1";
    late.nSinceMs = T0 + HOUR;
    RECORDS_SUMMARY t;
    ASSERT_TRUE(p->Summarize(late, t, strError)) << strError;
    EXPECT_EQ(t.nUnits, 3);
    EXPECT_EQ(t.nFirstMs, T0 + HOUR);
}

TEST_P(CRecordsQueryTest, HeartbeatsAreWrittenReplacedAndListed) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    EXPECT_TRUE(p->ListStations(strError).empty());
    ASSERT_TRUE(p->WriteHeartbeat({"bench-2", "pc-2", "line.json", "WO-1", 3, 5000}, strError))
        << strError;
    ASSERT_TRUE(p->WriteHeartbeat({"bench-1", "pc-1", "line.json", "WO-1", 1, 0}, strError));
    ASSERT_TRUE(p->WriteHeartbeat({"bench-2", "pc-2b", "other.json", "WO-2", 0, 6000}, strError));
    const auto aStations = p->ListStations(strError);
    ASSERT_EQ(aStations.size(), 2u) << strError;
    EXPECT_EQ(aStations[0].strName, "bench-1");
    EXPECT_GT(aStations[0].nLastSeenMs, 1700000000000);  // the store's own clock
    EXPECT_EQ(aStations[1].strHost, "pc-2b");
    EXPECT_EQ(aStations[1].strProfile, "other.json");
    EXPECT_EQ(aStations[1].strBatch, "WO-2");
    EXPECT_EQ(aStations[1].nUnderWay, 0);
    EXPECT_EQ(aStations[1].nLastSeenMs, 6000);
}

TEST_P(CRecordsQueryTest, TheChangeStampMovesWithEveryChangeFromAnywhere) {
    auto pView = Open();
    auto pStation = Open();
    ASSERT_TRUE(pView && pStation);
    std::string strError;
    int64_t nBefore = 0;
    ASSERT_TRUE(pView->ChangeStamp(nBefore, strError)) << strError;
    int64_t nSame = 0;
    ASSERT_TRUE(pView->ChangeStamp(nSame, strError));
    EXPECT_EQ(nSame, nBefore);
    UNIT_RECORD r = Unit("bench-1", "WO-1", 1000, RESULT_RUNNING);
    ASSERT_TRUE(pStation->Begin(r, strError)) << strError;
    // Another connection's commit arrives; for PostgreSQL after the notification is delivered.
    int64_t nAfter = nBefore;
    for (int i = 0; i < 200 && nAfter == nBefore; ++i) {
        ASSERT_TRUE(pView->ChangeStamp(nAfter, strError)) << strError;
        if (nAfter == nBefore) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_NE(nAfter, nBefore);
    // Its own changes count too.
    ASSERT_TRUE(pView->WriteHeartbeat({"view", "", "", "", 0, 0}, strError));
    int64_t nOwn = nAfter;
    for (int i = 0; i < 200 && nOwn == nAfter; ++i) {
        ASSERT_TRUE(pView->ChangeStamp(nOwn, strError)) << strError;
        if (nOwn == nAfter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_NE(nOwn, nAfter);
}

INSTANTIATE_RECORDS_BACKENDS(CRecordsQueryTest);
