// A store of the first schema version, as tvane 1.1.0 made it (tests/records/data), opens with
// every record and number as it was, is brought up to the current version in place, and works
// with the new fields, queries and summaries; opening it again changes nothing more.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/pgstore.h"
#include "records/sqlitestore.h"
#include "records_backends.h"

using namespace tvrec;

namespace {

std::string Fixture(const std::string& strBackend) {
    std::ifstream f(std::string(TVANE_RECORDS_DATA) + "/records_v1_" + strBackend + ".sql");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Makes the test's store from the fixture's statements, with the back end's own client.
void LoadFixture(const std::string& strBackend, const std::string& strWhere,
                 const std::string& strSql) {
    ASSERT_FALSE(strSql.empty()) << "no fixture for " << strBackend;
    std::string strError;
    if (strBackend == "sqlite") {
        const std::string strPath = strWhere.substr(7);
        std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
        sqlite3* p = nullptr;
        ASSERT_EQ(sqlite3_open(strPath.c_str(), &p), SQLITE_OK);
        char* pszError = nullptr;
        EXPECT_EQ(sqlite3_exec(p, strSql.c_str(), nullptr, nullptr, &pszError), SQLITE_OK)
            << (pszError ? pszError : "");
        sqlite3_free(pszError);
        sqlite3_close(p);
    } else if (strBackend == "postgresql") {
        CPgServer* pServer = CPgServer::Shared(strError);
        ASSERT_NE(pServer, nullptr) << strError;
        const std::string strDb = strWhere.substr(strWhere.find(":///") + 4,
                                                  strWhere.find('?') - strWhere.find(":///") - 4);
        ASSERT_TRUE(pServer->Exec(strDb, strSql, strError)) << strError;
    } else {
        FAIL() << "no fixture loader for " << strBackend;
    }
}

int Version(CRecordStore& store) {
    if (auto* p = dynamic_cast<CSqliteRecordStore*>(&store)) {
        return p->SchemaVersion();
    }
    if (auto* p = dynamic_cast<CPgRecordStore*>(&store)) {
        return p->SchemaVersion();
    }
    return -1;
}

}  // namespace

using CRecordsUpgradeTest = CRecordsBackendTest;

TEST_P(CRecordsUpgradeTest, AFirstVersionStoreIsUpgradedInPlaceAndKeepsEverything) {
    LoadFixture(GetParam().pszName, Where(), Fixture(GetParam().pszName));
    if (HasFatalFailure()) {
        return;
    }
    std::string strError;
    for (int nOpen = 0; nOpen < 2; ++nOpen) {
        auto p = Open();
        ASSERT_TRUE(p);
        EXPECT_EQ(Version(*p), IsSqlite() ? SQLITE_RECORDS_SCHEMA : PG_RECORDS_SCHEMA);
        const std::vector<UNIT_RECORD> aAll = p->List(strError);
        ASSERT_EQ(aAll.size(), 2u + nOpen) << strError;
        EXPECT_EQ(aAll[0].strSerial, "TV1000");
        EXPECT_EQ(aAll[0].strResult, "passed");
        EXPECT_EQ(aAll[0].strConfig, R"({"ap_ssid":"T-Vane"})");
        EXPECT_EQ(aAll[0].nStartMs, 1798956620123);
        ASSERT_EQ(aAll[0].aSteps.size(), 2u);
        EXPECT_EQ(aAll[0].aSteps[1].strDetail, "TV1000");
        EXPECT_EQ(aAll[1].strError, "firmware: the device did not come back");
        // The new fields are there, empty.
        EXPECT_EQ(aAll[0].strBatch, "");
        EXPECT_EQ(aAll[0].nReworkOf, 0);
        EXPECT_EQ(aAll[0].nRedoneBy, 0);
        RECORDS_SUMMARY s;
        ASSERT_TRUE(p->Summarize(RECORD_FILTER{}, s, strError)) << strError;
        EXPECT_EQ(s.nUnits, 2);  // the unit redone on the first opening counts once
        EXPECT_EQ(s.nPassed, 1);
        if (nOpen == 0) {
            // The number handed out before is not handed out again; the new fields are kept.
            UNIT_RECORD rec;
            rec.strBatch = "WO-9";
            rec.nReworkOf = aAll[1].nId;
            ASSERT_TRUE(p->Begin(rec, strError)) << strError;
            EXPECT_EQ(p->TakeSerial({"TV", 1000, 1009}, rec.nId, strError).value_or("-"), "TV1001");
            ASSERT_TRUE(p->WriteHeartbeat({"bench-1", "pc", "p.json", "WO-9", 1, 0}, strError))
                << strError;
        }
    }
    auto p = Open();
    ASSERT_TRUE(p);
    const auto aAll = p->List(strError);
    ASSERT_EQ(aAll.size(), 3u);
    EXPECT_EQ(aAll[1].nRedoneBy, aAll[2].nId);
    EXPECT_EQ(aAll[2].strBatch, "WO-9");
    EXPECT_EQ(p->ListStations(strError).size(), 1u);
}

TEST_P(CRecordsUpgradeTest, AFirstVersionStoreIsNotReadReadOnlyUntilItIsBroughtUp) {
    LoadFixture(GetParam().pszName, Where(), Fixture(GetParam().pszName));
    if (HasFatalFailure()) {
        return;
    }
    // Read-only changes nothing, so it cannot read the first version's tables: it says why and
    // what to do, and the store stays at version 1.
    std::string strError;
    EXPECT_EQ(OpenRecordStoreReadOnly(Where(), strError), nullptr);
    EXPECT_NE(strError.find("schema version 1"), std::string::npos) << strError;
    EXPECT_NE(strError.find("tvane records summary"), std::string::npos) << strError;
    {
        auto p = Open();  // brings it up
        ASSERT_TRUE(p);
        EXPECT_EQ(Version(*p), IsSqlite() ? SQLITE_RECORDS_SCHEMA : PG_RECORDS_SCHEMA);
    }
    auto pView = OpenRecordStoreReadOnly(Where(), strError);
    ASSERT_TRUE(pView) << strError;
    EXPECT_EQ(pView->List(strError).size(), 2u) << strError;
}

INSTANTIATE_RECORDS_BACKENDS(CRecordsUpgradeTest);
