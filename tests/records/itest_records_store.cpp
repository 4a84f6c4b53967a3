// The production record stores, SQLite and PostgreSQL, through the one interface: what one
// writes the other reads the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "records/pgstore.h"
#include "records/sqlitestore.h"
#include "records_backends.h"

using namespace tvrec;

namespace {

// Only the fields known when a unit starts are filled. The id, result, serial, end time and steps
// stay at their defaults, so a test can tell what Begin, TakeSerial or Save put there.
UNIT_RECORD SampleRecord(const std::string& strPort, int64_t nStart) {
    UNIT_RECORD rec;
    rec.strStation = "bench-1";
    rec.strPort = strPort;
    rec.strIdentityBefore = R"({"serial":"","version":"1.2"})";
    rec.strFirmwareBefore = "1.2";
    rec.strConfig = R"({"ap_ssid":"T-Vane","ap_passphrase":{"set":true}})";
    rec.nStartMs = nStart;
    return rec;
}

// The detail holds a comma, double quotes and a line break, so a store that mangles such text on
// the way in or out fails the comparison. The end is always 5 ms after the start: 1001 gives 1006.
UNIT_STEP Step(const std::string& strName, const std::string& strResult, int64_t nStart) {
    return UNIT_STEP{strName, strResult, strName + " detail, \"quoted\"\nsecond line", nStart,
                     nStart + 5};
}

}  // namespace

using CRecordsStoreTest = CRecordsBackendTest;

TEST_P(CRecordsStoreTest, BeginSaveListAndFindKeepEveryField) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    UNIT_RECORD a = SampleRecord("COM3", 1000);
    UNIT_RECORD b = SampleRecord("COM4", 2000);
    ASSERT_TRUE(p->Begin(a, strError)) << strError;
    ASSERT_TRUE(p->Begin(b, strError)) << strError;
    // Begin writes back into the caller's record: a nonzero id, different for each record, and the
    // result "running". The later Save finds its row by that id, so Begin has to come first.
    EXPECT_NE(a.nId, 0);
    EXPECT_NE(a.nId, b.nId);
    EXPECT_EQ(a.strResult, "running");

    // Here the number reaches the record through Save alone, with no TakeSerial before it.
    a.strSerial = "TV1000";
    a.strIdentityAfter = R"({"serial":"TV1000","version":"1.3"})";
    a.strFirmwareAfter = "1.3";
    a.strResult = "failed";
    a.strError = "verify: ap_ssid differs";
    a.nEndMs = 1500;
    a.aSteps = {Step("firmware", "ok", 1001), Step("config", "ok", 1100), Step("sn", "ok", 1200),
                Step("verify", "failed", 1300)};
    ASSERT_TRUE(p->Save(a, strError)) << strError;

    const std::vector<UNIT_RECORD> aAll = p->List(strError);
    // List returns its rows directly, so a failure shows only in strError; it is checked before
    // the size to get the reason printed.
    ASSERT_TRUE(strError.empty()) << strError;
    ASSERT_EQ(aAll.size(), 2u);
    const UNIT_RECORD& r = aAll[0];  // oldest first
    EXPECT_EQ(r.nId, a.nId);
    EXPECT_EQ(r.strSerial, "TV1000");
    EXPECT_EQ(r.strStation, "bench-1");
    EXPECT_EQ(r.strPort, "COM3");
    EXPECT_EQ(r.strIdentityBefore, a.strIdentityBefore);
    EXPECT_EQ(r.strIdentityAfter, a.strIdentityAfter);
    EXPECT_EQ(r.strFirmwareBefore, "1.2");
    EXPECT_EQ(r.strFirmwareAfter, "1.3");
    EXPECT_EQ(r.strConfig, a.strConfig);
    EXPECT_EQ(r.strResult, "failed");
    EXPECT_EQ(r.strError, a.strError);
    EXPECT_EQ(r.nStartMs, 1000);
    EXPECT_EQ(r.nEndMs, 1500);
    ASSERT_EQ(r.aSteps.size(), 4u);
    const char* apszOrder[] = {"firmware", "config", "sn", "verify"};
    for (std::size_t i = 0; i < r.aSteps.size(); ++i) {
        EXPECT_EQ(r.aSteps[i].strName, apszOrder[i]);
        EXPECT_EQ(r.aSteps[i].strDetail, a.aSteps[i].strDetail);
        EXPECT_EQ(r.aSteps[i].nStartMs, a.aSteps[i].nStartMs);
        EXPECT_EQ(r.aSteps[i].nEndMs, a.aSteps[i].nEndMs);
    }
    EXPECT_EQ(r.aSteps[3].strResult, "failed");
    // The second record was never saved after Begin, so it must still be running and without
    // steps: saving one record leaves the other alone.
    EXPECT_EQ(aAll[1].nId, b.nId);
    EXPECT_EQ(aAll[1].strResult, "running");
    EXPECT_TRUE(aAll[1].aSteps.empty());

    const auto aFound = p->FindSerial("TV1000", strError);
    ASSERT_EQ(aFound.size(), 1u);
    EXPECT_EQ(aFound[0].nId, a.nId);
    EXPECT_EQ(aFound[0].aSteps.size(), 4u);
    // An unknown serial gives an empty list and no error, so a caller can tell "not found" from a
    // failed query.
    EXPECT_TRUE(p->FindSerial("TV9999", strError).empty());
    EXPECT_TRUE(strError.empty());
}

TEST_P(CRecordsStoreTest, SaveReplacesStepsAndKeepsATakenSerial) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    UNIT_RECORD rec = SampleRecord("COM5", 10);
    ASSERT_TRUE(p->Begin(rec, strError)) << strError;
    // TakeSerial gets only the id, so it writes the number to the stored record while
    // rec.strSerial here stays empty. The two saves below therefore pass an empty serial, which
    // must not wipe the stored one.
    auto sn = p->TakeSerial({"TV", 1, 9}, rec.nId, strError);
    ASSERT_TRUE(sn) << strError;
    // The caller's copy lacks the number: the record keeps it anyway.
    rec.aSteps = {Step("a", "ok", 11), Step("b", "ok", 12), Step("c", "ok", 13)};
    ASSERT_TRUE(p->Save(rec, strError)) << strError;
    // Fewer steps than before, and out of time order (13 before 11). Merging with the old three
    // would leave more than two, and sorting by start time would put "a" first; the list must come
    // back exactly as last saved.
    rec.aSteps = {Step("c", "failed", 13), Step("a", "ok", 11)};
    rec.strResult = "failed";
    ASSERT_TRUE(p->Save(rec, strError)) << strError;
    const auto aAll = p->List(strError);
    ASSERT_EQ(aAll.size(), 1u);
    EXPECT_EQ(aAll[0].strSerial, *sn);
    ASSERT_EQ(aAll[0].aSteps.size(), 2u);
    EXPECT_EQ(aAll[0].aSteps[0].strName, "c");
    EXPECT_EQ(aAll[0].aSteps[1].strName, "a");

    UNIT_RECORD ghost = SampleRecord("COM6", 20);
    // An id that no Begin handed out: Save only updates, so it must refuse instead of adding a
    // row.
    ghost.nId = rec.nId + 1000;
    EXPECT_FALSE(p->Save(ghost, strError));
    EXPECT_NE(strError.find("no record"), std::string::npos) << strError;
}

TEST_P(CRecordsStoreTest, SerialsLowestFirstNeverTwiceUsedUpEmpty) {
    auto p = Open();
    ASSERT_TRUE(p);
    std::string strError;
    // Four equal copies; Begin gives each its own id, which is what TakeSerial ties a number to.
    std::vector<UNIT_RECORD> aUnits(4, SampleRecord("COM1", 1));
    for (auto& u : aUnits) {
        ASSERT_TRUE(p->Begin(u, strError)) << strError;
    }
    // Both ends belong to the range, so 1000 to 1002 is three numbers for four units, and the
    // fourth comes away empty.
    const SERIAL_RANGE range{"TV", 1000, 1002};
    EXPECT_EQ(p->TakeSerial(range, aUnits[0].nId, strError).value_or("-"), "TV1000");
    // The unit with TV1001 fails: its number stays taken.
    EXPECT_EQ(p->TakeSerial(range, aUnits[1].nId, strError).value_or("-"), "TV1001");
    aUnits[1].strResult = "failed";
    ASSERT_TRUE(p->Save(aUnits[1], strError)) << strError;
    EXPECT_EQ(p->TakeSerial(range, aUnits[2].nId, strError).value_or("-"), "TV1002");
    EXPECT_FALSE(p->TakeSerial(range, aUnits[3].nId, strError));
    EXPECT_TRUE(strError.empty()) << strError;  // used up is not an error

    // A wider range goes on above what was given; another prefix starts from its own first.
    EXPECT_EQ(p->TakeSerial({"TV", 1000, 2000}, aUnits[3].nId, strError).value_or("-"), "TV1003");
    EXPECT_EQ(p->TakeSerial({"XB", 1000, 2000}, aUnits[3].nId, strError).value_or("-"), "XB1000");
    // "TV100" + 0 to 3 read as numbers given already under "TV": the next of that prefix.
    EXPECT_EQ(p->TakeSerial({"TV100", 0, 9}, aUnits[3].nId, strError).value_or("-"), "TV1004");
    // TV1004 went out under the prefix "TV100" as its number 4, yet it counts as taken here too,
    // so "TV" goes on at 1005. What must be unique is the whole serial text, not the prefix and
    // number pair.
    EXPECT_EQ(p->TakeSerial({"TV", 1000, 2000}, aUnits[3].nId, strError).value_or("-"), "TV1005");

    // A range that began higher was drawn from first: the wider one fills in below it.
    EXPECT_EQ(p->TakeSerial({"GP", 1500, 1600}, aUnits[3].nId, strError).value_or("-"), "GP1500");
    EXPECT_EQ(p->TakeSerial({"GP", 1000, 2000}, aUnits[3].nId, strError).value_or("-"), "GP1000");
    // Of 1499 to 1501 only 1500 is taken, so the first call gets 1499 and the next steps over the
    // gap to 1501.
    EXPECT_EQ(p->TakeSerial({"GP", 1499, 1501}, aUnits[3].nId, strError).value_or("-"), "GP1499");
    EXPECT_EQ(p->TakeSerial({"GP", 1499, 1501}, aUnits[3].nId, strError).value_or("-"), "GP1501");

    // A range that is no range.
    EXPECT_FALSE(p->TakeSerial({"TV", 5, 4}, aUnits[3].nId, strError));
    EXPECT_FALSE(strError.empty());

    // The numbers are with their records.
    const auto aFound = p->FindSerial("TV1001", strError);
    ASSERT_EQ(aFound.size(), 1u);
    EXPECT_EQ(aFound[0].strResult, "failed");
}

TEST_P(CRecordsStoreTest, ReopenKeepsDataAndSchemaVersion) {
    std::string strError;
    int64_t nId = 0;
    {
        auto p = Open();
        ASSERT_TRUE(p);
        UNIT_RECORD rec = SampleRecord("COM7", 42);
        // The steps are set before Begin and no Save follows, so finding "flash" after the reopen
        // shows that Begin stores steps as well.
        rec.aSteps = {Step("flash", "ok", 43)};
        ASSERT_TRUE(p->Begin(rec, strError)) << strError;
        nId = rec.nId;
        ASSERT_TRUE(p->TakeSerial({"TV", 1, 5}, nId, strError)) << strError;
    }
    auto p = Open();
    ASSERT_TRUE(p);
    const auto aAll = p->List(strError);
    ASSERT_EQ(aAll.size(), 1u);
    EXPECT_EQ(aAll[0].nId, nId);
    EXPECT_EQ(aAll[0].strSerial, "TV1");
    ASSERT_EQ(aAll[0].aSteps.size(), 1u);
    EXPECT_EQ(aAll[0].aSteps[0].strName, "flash");
    // The number given before the reopen is not given again.
    UNIT_RECORD next = SampleRecord("COM7", 50);
    ASSERT_TRUE(p->Begin(next, strError));
    EXPECT_EQ(p->TakeSerial({"TV", 1, 5}, next.nId, strError).value_or("-"), "TV2");

    // The version is read from the concrete class, so the cast also picks the constant to compare
    // with. A back end matching neither fails the test instead of passing unchecked.
    if (auto* pSqlite = dynamic_cast<CSqliteRecordStore*>(p.get())) {
        EXPECT_EQ(pSqlite->SchemaVersion(), SQLITE_RECORDS_SCHEMA);
    } else if (auto* pPg = dynamic_cast<CPgRecordStore*>(p.get())) {
        EXPECT_EQ(pPg->SchemaVersion(), PG_RECORDS_SCHEMA);
    } else {
        FAIL() << "unknown store " << p->Describe();
    }
}

INSTANTIATE_RECORDS_BACKENDS(CRecordsStoreTest);
