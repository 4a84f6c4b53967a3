// A store opened to read only (the line view's), on every back end: every write is refused and
// leaves the records as they were; a store that is not there yet reads as empty, makes nothing,
// and is read, with its change stamp moving, once a station has made it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "records_backends.h"

using namespace tvrec;

namespace {

UNIT_RECORD Running(const std::string& strStation) {
    UNIT_RECORD rec;
    rec.strStation = strStation;
    rec.strBatch = "WO-1";
    rec.nStartMs = 1798934400000;
    return rec;
}

// Whether the stamp moves from nFrom within a few seconds (a notification takes its time).
bool StampMoves(CRecordStore& store, int64_t nFrom) {
    std::string strError;
    for (int i = 0; i < 300; ++i) {
        int64_t n = nFrom;
        if (!store.ChangeStamp(n, strError)) {
            ADD_FAILURE() << strError;
            return false;
        }
        if (n != nFrom) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

using CRecordsReadOnlyTest = CRecordsBackendTest;

TEST_P(CRecordsReadOnlyTest, EveryWriteIsRefusedAndTheRecordsStayAsTheyWere) {
    auto pStation = Open();
    ASSERT_TRUE(pStation);
    std::string strError;
    UNIT_RECORD rec = Running("bench-1");
    ASSERT_TRUE(pStation->Begin(rec, strError)) << strError;
    ASSERT_TRUE(pStation->WriteHeartbeat({"bench-1", "pc", "p.json", "WO-1", 1, 5000}, strError));

    auto pView = OpenRecordStoreReadOnly(Where(), strError);
    ASSERT_TRUE(pView) << strError;
    ASSERT_EQ(pView->List(strError).size(), 1u) << strError;
    UNIT_RECORD extra = Running("bench-2");
    EXPECT_FALSE(pView->Begin(extra, strError));
    EXPECT_NE(strError, "");
    UNIT_RECORD changed = rec;
    changed.strResult = RESULT_PASSED;
    EXPECT_FALSE(pView->Save(changed, strError));
    EXPECT_NE(strError, "");
    EXPECT_FALSE(pView->TakeSerial({"TV", 1000, 1999}, rec.nId, strError).has_value());
    EXPECT_NE(strError, "");
    EXPECT_FALSE(pView->WriteHeartbeat({"bench-1", "pc", "p.json", "WO-1", 0, 9000}, strError));
    EXPECT_NE(strError, "");
    pView->CloseInterrupted("bench-1", strError);
    EXPECT_NE(strError, "");

    const std::vector<UNIT_RECORD> a = pStation->List(strError);
    ASSERT_EQ(a.size(), 1u) << strError;
    EXPECT_EQ(a[0].strResult, RESULT_RUNNING);
    EXPECT_EQ(a[0].strSerial, "");
    const std::vector<STATION_HEARTBEAT> aBeats = pStation->ListStations(strError);
    ASSERT_EQ(aBeats.size(), 1u);
    EXPECT_EQ(aBeats[0].nLastSeenMs, 5000);
    // Reading goes on after the refusals.
    RECORDS_SUMMARY s;
    ASSERT_TRUE(pView->Summarize({}, s, strError)) << strError;
    EXPECT_EQ(s.nRunning, 1);
}

TEST_P(CRecordsReadOnlyTest, AStoreNotThereYetIsEmptyUntilAStationMakesIt) {
    std::string strError;
    auto pView = OpenRecordStoreReadOnly(Where(), strError);
    ASSERT_TRUE(pView) << strError;
    EXPECT_TRUE(pView->List(strError).empty());
    EXPECT_EQ(strError, "");
    EXPECT_TRUE(pView->ListStations(strError).empty());
    int64_t nStamp = -1;
    ASSERT_TRUE(pView->ChangeStamp(nStamp, strError)) << strError;
    if (IsSqlite()) {
        // Reading made nothing: no file, no folder.
        EXPECT_FALSE(std::filesystem::exists(Where().substr(7)));
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::path(Where().substr(7)).parent_path()));
    }

    auto pStation = Open();
    ASSERT_TRUE(pStation);
    UNIT_RECORD rec = Running("bench-1");
    ASSERT_TRUE(pStation->Begin(rec, strError)) << strError;
    ASSERT_TRUE(pStation->WriteHeartbeat({"bench-1", "pc", "p.json", "WO-1", 1, 0}, strError));
    // The view that started first follows the store now that it is there.
    EXPECT_TRUE(StampMoves(*pView, nStamp));
    const std::vector<UNIT_RECORD> a = pView->List(strError);
    ASSERT_EQ(a.size(), 1u) << strError;
    EXPECT_EQ(a[0].nId, rec.nId);
    EXPECT_EQ(pView->ListStations(strError).size(), 1u);
    EXPECT_EQ(pView->ListRecordStations(strError), std::vector<std::string>{"bench-1"});
    // And sees what comes next.
    ASSERT_TRUE(pView->ChangeStamp(nStamp, strError)) << strError;
    UNIT_RECORD next = Running("bench-1");
    ASSERT_TRUE(pStation->Begin(next, strError)) << strError;
    EXPECT_TRUE(StampMoves(*pView, nStamp));
    EXPECT_EQ(pView->List(strError).size(), 2u);
}

INSTANTIATE_RECORDS_BACKENDS(CRecordsReadOnlyTest);
