// Opening the production records: where the default file is, what the settings store and the
// environment say, the SQLite file's write-ahead log and waiting on another writer, and the
// errors (never a crash, never the password) of files and servers that will not do.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "pg_server.h"
#include "platform/registry.h"
#include "records/pgstore.h"
#include "records/setting.h"
#include "records/sqlitestore.h"
#include "scoped_env.h"
#include "settings_sandbox.h"

using namespace tvrec;
namespace fs = std::filesystem;

namespace {

void StoreRecordsSetting(const std::string& str) {
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, PRODUCTION_SETTINGS_KEY, 0, nullptr, 0,
                                    KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    plat::RegSetValueExA(h, PRODUCTION_RECORDS_VALUE, 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(str.c_str()),
                         static_cast<DWORD>(str.size() + 1));
    plat::RegCloseKey(h);
}

// One statement on a connection of the test's own.
void RawExec(sqlite3* p, const char* pszSql) {
    char* pszError = nullptr;
    ASSERT_EQ(sqlite3_exec(p, pszSql, nullptr, nullptr, &pszError), SQLITE_OK)
        << pszSql << ": " << (pszError ? pszError : "");
}

class RecordsOpen : public ::testing::Test {
protected:
    void SetUp() override { unsetenv(PRODUCTION_RECORDS_ENV); }
    std::string Dir() const { return m_sandbox.Dir(); }
    CSettingsSandbox m_sandbox;
};

}  // namespace

TEST_F(RecordsOpen, DefaultFileIsInTheDataFolderMadePrivate) {
    const struct {
        const char* pszXdg;  // XDG_DATA_HOME below the test folder, or nullptr for none
        bool bRelative;      // XDG_DATA_HOME given as a relative path (not to be used)
        const char* pszWanted;
    } aCases[] = {
        {"xdg", false, "xdg/tvane/records.db"},
        {nullptr, false, "home/.local/share/tvane/records.db"},
        {"xdg", true, "home/.local/share/tvane/records.db"},
    };
    for (const auto& c : aCases) {
        const std::string strXdg =
            c.pszXdg ? (c.bRelative ? std::string(c.pszXdg) : Dir() + "/" + c.pszXdg) : "";
        CScopedEnv xdg("XDG_DATA_HOME", c.pszXdg ? strXdg.c_str() : nullptr);
        CScopedEnv home("HOME", (Dir() + "/home").c_str());
        std::string strError;
        auto p = OpenRecordStore("", strError);
        ASSERT_TRUE(p) << strError;
        const std::string strWanted = Dir() + "/" + c.pszWanted;
        EXPECT_EQ(p->Describe(), "sqlite:" + strWanted);
        struct stat st {};
        ASSERT_EQ(stat(fs::path(strWanted).parent_path().c_str(), &st), 0) << strWanted;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << strWanted;
        EXPECT_TRUE(fs::exists(strWanted));
        fs::remove_all(Dir() + "/home");
    }
    EXPECT_FALSE(fs::exists("xdg")) << "a relative XDG_DATA_HOME was used";
}

TEST_F(RecordsOpen, ArgumentThenEnvironmentThenSettingsStoreThenDefault) {
    CScopedEnv xdg("XDG_DATA_HOME", (Dir() + "/xdg").c_str());
    std::string strError;
    auto Where = [&](const std::string& strArg) {
        auto p = OpenRecordStore(strArg, strError);
        EXPECT_TRUE(p) << strError;
        return p ? p->Describe() : std::string();
    };
    EXPECT_EQ(Where(""), "sqlite:" + Dir() + "/xdg/tvane/records.db");
    StoreRecordsSetting("sqlite:" + Dir() + "/store.db");
    EXPECT_EQ(Where(""), "sqlite:" + Dir() + "/store.db");
    {
        CScopedEnv env(PRODUCTION_RECORDS_ENV, (Dir() + "/env.db").c_str());
        EXPECT_EQ(Where(""), "sqlite:" + Dir() + "/env.db");
        EXPECT_EQ(Where(Dir() + "/arg.db"), "sqlite:" + Dir() + "/arg.db");
    }
    EXPECT_EQ(Where("sqlite:" + Dir() + "/arg2.db"), "sqlite:" + Dir() + "/arg2.db");
}

TEST_F(RecordsOpen, SqliteWritesAheadAndWaitsForAnotherWriter) {
    const std::string strPath = Dir() + "/r.db";
    CSqliteRecordStore store;
    std::string strError;
    ASSERT_TRUE(store.Open(strPath, strError)) << strError;

    sqlite3* pOther = nullptr;
    ASSERT_EQ(sqlite3_open(strPath.c_str(), &pOther), SQLITE_OK);
    sqlite3_stmt* pMode = nullptr;
    sqlite3_prepare_v2(pOther, "PRAGMA journal_mode", -1, &pMode, nullptr);
    ASSERT_EQ(sqlite3_step(pMode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(pMode, 0)), "wal");
    sqlite3_finalize(pMode);

    // A reader in the middle of its transaction does not hold the writer up.
    RawExec(pOther, "BEGIN");
    RawExec(pOther, "SELECT count(*) FROM units");
    UNIT_RECORD a;
    ASSERT_TRUE(store.Begin(a, strError)) << strError;
    RawExec(pOther, "COMMIT");

    // Another writer holds the file for a while: the store waits for it, then writes.
    RawExec(pOther, "BEGIN IMMEDIATE");
    RawExec(pOther, "INSERT INTO units (station, start_ms) VALUES ('other', 1)");
    std::atomic<bool> bCommitted{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        bCommitted = true;
        RawExec(pOther, "COMMIT");
    });
    UNIT_RECORD b;
    const bool bBegun = store.Begin(b, strError);
    const bool bAfter = bCommitted;
    other.join();
    sqlite3_close(pOther);
    ASSERT_TRUE(bBegun) << strError;
    EXPECT_TRUE(bAfter) << "the store wrote while the other writer held the file";
    EXPECT_EQ(store.List(strError).size(), 3u);
}

TEST_F(RecordsOpen, SqliteFilesThatWillNotDo) {
    fs::create_directories(Dir() + "/adir.db");
    std::ofstream(Dir() + "/garbage.db") << std::string(4096, 'x');
    // A file a later version wrote.
    {
        CSqliteRecordStore store;
        std::string strError;
        ASSERT_TRUE(store.Open(Dir() + "/later.db", strError)) << strError;
        EXPECT_EQ(store.SchemaVersion(), SQLITE_RECORDS_SCHEMA);
    }
    sqlite3* p = nullptr;
    ASSERT_EQ(sqlite3_open((Dir() + "/later.db").c_str(), &p), SQLITE_OK);
    RawExec(p, "PRAGMA user_version=99");
    sqlite3_close(p);

    const struct {
        std::string strWhere;
        const char* pszSays;
    } aCases[] = {
        {"sqlite:" + Dir() + "/adir.db", "cannot open"},
        {"sqlite:" + Dir() + "/garbage.db", "not a database"},
        {"sqlite:" + Dir() + "/later.db", "written by a later tvane (schema version 99"},
        {"sqlite:", "names no file"},
        {"mysql://db.lan/x", "unknown kind of store"},
    };
    for (const auto& c : aCases) {
        std::string strError;
        EXPECT_FALSE(OpenRecordStore(c.strWhere, strError)) << c.strWhere;
        EXPECT_NE(strError.find(c.pszSays), std::string::npos) << c.strWhere << ": " << strError;
    }
}

TEST_F(RecordsOpen, ReadingAFileThatIsNotThereMakesNothing) {
    const std::string strPath = Dir() + "/typo/records.db";
    std::string strError;
    auto p = OpenRecordStore(strPath, strError, false);
    ASSERT_TRUE(p) << strError;
    EXPECT_TRUE(p->List(strError).empty());
    EXPECT_EQ(strError, "");
    EXPECT_TRUE(p->FindSerial("TV1000", strError).empty());
    EXPECT_EQ(strError, "");
    UNIT_RECORD rec;
    EXPECT_FALSE(p->Begin(rec, strError));
    EXPECT_FALSE(fs::exists(Dir() + "/typo"));
    // Writing makes it as before, and reading then finds what was written.
    p = OpenRecordStore(strPath, strError);
    ASSERT_TRUE(p) << strError;
    ASSERT_TRUE(p->Begin(rec, strError)) << strError;
    p = OpenRecordStore(strPath, strError, false);
    ASSERT_TRUE(p) << strError;
    EXPECT_EQ(p->List(strError).size(), 1u) << strError;
}

TEST_F(RecordsOpen, PostgresqlErrorsNameTheServerButNeverThePassword) {
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strSocket = pServer->Dir();
    const struct {
        std::string strUrl;
        const char* pszSays;
    } aCases[] = {
        // Nothing listens on port 1 of the loopback address.
        {"postgresql://tvane:Pw-9sEcret@127.0.0.1:1/tvane?connect_timeout=5", "cannot connect"},
        {"postgresql://tvane:Pw-9sEcret@/tvane?host=" + Dir() + "/none", "cannot connect"},
        // What libpq cannot read: its complaint, without the parts of the text it quotes.
        {"postgresql://tvane:Pw-9sEcret@[::1/tvane", "cannot read"},
        {"postgresql://tvane@/tvane?host=" + strSocket + "&password=Pw-9sEcret&bogus=1",
         "invalid URI query parameter"},
        {"postgresql://tvane:Pw%zz9sEcret@localhost/tvane", "invalid percent-encoded token"},
        {"dbname=tvane password=x Pw-9sEcret", "missing \"=\""},
        {"postgresql://tvane:x@Pw-9sEcret@localhost/tvane", "host name holds an '@'"},
        {"postgresql:///no_such_db?host=" + strSocket + "&user=tvane&password=Pw-9sEcret",
         "no_such_db"},
        {"postgresql:///postgres?host=" + strSocket + "&user=nobody&password=Pw-9sEcret", "nobody"},
        // libpq's keyword form is a connection too, never a file's path.
        {"host=" + Dir() + "/none dbname=tvane password=Pw-9sEcret", "cannot connect"},
    };
    for (const auto& c : aCases) {
        strError.clear();
        EXPECT_FALSE(OpenRecordStore(c.strUrl, strError)) << c.strUrl;
        EXPECT_NE(strError.find(c.pszSays), std::string::npos) << c.strUrl << ": " << strError;
        EXPECT_EQ(strError.find("Pw-9sEcret"), std::string::npos) << strError;
    }
    EXPECT_FALSE(fs::exists("host=")) << "a connection string was taken for a file's path";
    // The password is not in what the store says about itself either.
    CPgRecordStore store;
    ASSERT_TRUE(store.Open(pServer->Url() + "&password=Pw-9sEcret", strError)) << strError;
    EXPECT_EQ(store.Describe().find("Pw-9sEcret"), std::string::npos);
}

TEST_F(RecordsOpen, PostgresqlLaterSchemaIsRefusedAndALostServerIsAnError) {
    // A server of this test's own, to stop under the store.
    CPgServer server;
    std::string strError;
    ASSERT_TRUE(server.Start(strError)) << strError;
    {
        CPgRecordStore store;
        ASSERT_TRUE(store.Open(server.Url(), strError)) << strError;
        EXPECT_EQ(store.SchemaVersion(), PG_RECORDS_SCHEMA);
    }
    ASSERT_TRUE(server.Exec("postgres", "UPDATE tvane_schema SET version = 99", strError))
        << strError;
    EXPECT_FALSE(OpenRecordStore(server.Url(), strError));
    EXPECT_NE(strError.find("later tvane (schema version 99"), std::string::npos) << strError;
    ASSERT_TRUE(server.Exec("postgres", "UPDATE tvane_schema SET version = 1", strError));

    auto p = OpenRecordStore(server.Url(), strError);
    ASSERT_TRUE(p) << strError;
    UNIT_RECORD rec;
    ASSERT_TRUE(p->Begin(rec, strError)) << strError;
    server.Stop();
    EXPECT_FALSE(p->Save(rec, strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_FALSE(p->TakeSerial({"TV", 1, 9}, rec.nId, strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_TRUE(p->List(strError).empty());
    EXPECT_FALSE(strError.empty());
}

TEST_F(RecordsOpen, AWriterMakesTheCountIndexAFileMadeBeforeItLacks) {
    const std::string strPath = Dir() + "/r.db";
    std::string strError;
    {
        CSqliteRecordStore store;
        ASSERT_TRUE(store.Open(strPath, strError)) << strError;
        UNIT_RECORD rec;
        rec.strStation = "bench-1";
        ASSERT_TRUE(store.Begin(rec, strError)) << strError;
    }
    sqlite3* pRaw = nullptr;
    ASSERT_EQ(sqlite3_open(strPath.c_str(), &pRaw), SQLITE_OK);
    const auto Indexed = [&] {
        sqlite3_stmt* pStmt = nullptr;
        sqlite3_prepare_v2(pRaw, "SELECT count(*) FROM sqlite_master WHERE name = 'units_counts'",
                           -1, &pStmt, nullptr);
        const bool b = sqlite3_step(pStmt) == SQLITE_ROW && sqlite3_column_int(pStmt, 0) == 1;
        sqlite3_finalize(pStmt);
        return b;
    };
    EXPECT_TRUE(Indexed());
    RawExec(pRaw, "DROP INDEX units_counts");  // as a tvane of before the index left it
    // A reader makes nothing and counts all the same; a writer makes the index.
    std::vector<UNIT_COUNT> aCounts;
    auto pView = OpenRecordStoreReadOnly("sqlite:" + strPath, strError);
    ASSERT_TRUE(pView) << strError;
    ASSERT_TRUE(pView->CountUnits(aCounts, strError)) << strError;
    ASSERT_EQ(aCounts.size(), 1u);
    EXPECT_EQ(aCounts[0].strStation, "bench-1");
    EXPECT_FALSE(Indexed());
    CSqliteRecordStore writer;
    ASSERT_TRUE(writer.Open(strPath, strError)) << strError;
    EXPECT_TRUE(Indexed());
    sqlite3_close(pRaw);
}

TEST_F(RecordsOpen, PostgresqlWriterMakesTheCountIndexTablesMadeBeforeItLack) {
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strWhere = pServer->NewDatabase("count_index", strError);
    ASSERT_FALSE(strWhere.empty()) << strError;
    ASSERT_TRUE(OpenRecordStore(strWhere, strError)) << strError;
    // Fails while the index is there.
    const std::string strNoIndex =
        "DO $$ BEGIN IF to_regclass('tvane_units_counts') IS NOT NULL THEN"
        " RAISE EXCEPTION 'indexed'; END IF; END $$";
    EXPECT_FALSE(pServer->Exec("count_index", strNoIndex, strError)) << "no index made";
    ASSERT_TRUE(pServer->Exec("count_index", "DROP INDEX tvane_units_counts", strError))
        << strError;
    auto pView = OpenRecordStoreReadOnly(strWhere, strError);
    ASSERT_TRUE(pView) << strError;
    std::vector<UNIT_COUNT> aCounts;
    EXPECT_TRUE(pView->CountUnits(aCounts, strError)) << strError;
    EXPECT_TRUE(pServer->Exec("count_index", strNoIndex, strError)) << strError;
    ASSERT_TRUE(OpenRecordStore(strWhere, strError)) << strError;
    EXPECT_FALSE(pServer->Exec("count_index", strNoIndex, strError));
}

// A station's database role granted the rows but not the tables (the owner made them) opens
// the store and records, also where an index made for speed is missing and it may not make it.
TEST_F(RecordsOpen, PostgresqlRoleGrantedOnlyTheRowsOpensAndRecords) {
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strOwner = pServer->NewDatabase("rows_only", strError);
    ASSERT_FALSE(strOwner.empty()) << strError;
    ASSERT_TRUE(OpenRecordStore(strOwner, strError)) << strError;
    for (const char* pszSql :
         {"DO $$ BEGIN CREATE ROLE tvane_station LOGIN; EXCEPTION WHEN duplicate_object THEN"
          " NULL; END $$",
          "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO tvane_station",
          "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO tvane_station",
          "DROP INDEX tvane_units_counts"}) {
        ASSERT_TRUE(pServer->Exec("rows_only", pszSql, strError)) << pszSql << ": " << strError;
    }
    std::string strStation = strOwner;
    const std::size_t nUser = strStation.find("user=");
    ASSERT_NE(nUser, std::string::npos) << strStation;
    strStation = strStation.substr(0, nUser) + "user=tvane_station";

    auto p = OpenRecordStore(strStation, strError);
    ASSERT_TRUE(p) << strError;
    UNIT_RECORD rec;
    rec.strStation = "bench-1";
    ASSERT_TRUE(p->Begin(rec, strError)) << strError;
    const std::optional<std::string> serial = p->TakeSerial({"TV", 1, 9}, rec.nId, strError);
    ASSERT_TRUE(serial) << strError;
    rec.strSerial = *serial;
    rec.strResult = "passed";
    ASSERT_TRUE(p->Save(rec, strError)) << strError;
    const std::vector<UNIT_RECORD> aRecords = p->List(strError);
    ASSERT_EQ(aRecords.size(), 1u) << strError;
    EXPECT_EQ(aRecords[0].strResult, "passed");
    EXPECT_EQ(aRecords[0].strSerial, "TV1");
    std::vector<UNIT_COUNT> aCounts;
    EXPECT_TRUE(p->CountUnits(aCounts, strError)) << strError;
}

TEST_F(RecordsOpen, SqliteFileIsNeverALinkAndANewOneIsTheOwnersAlone) {
    ::umask(022);
    // A new file in a folder that was there, open to everyone: the file is not.
    fs::create_directories(Dir() + "/shared");
    fs::permissions(Dir() + "/shared", fs::perms(0755));
    const std::string strNew = Dir() + "/shared/records.db";
    {
        CSqliteRecordStore store;
        std::string strError;
        ASSERT_TRUE(store.Open(strNew, strError)) << strError;
        UNIT_RECORD rec;
        ASSERT_TRUE(store.Begin(rec, strError)) << strError;
        EXPECT_EQ(store.Synchronous(), 2) << "every commit flushed (FULL)";
        for (const std::string& str : {strNew, strNew + "-wal", strNew + "-shm"}) {
            struct stat st {};
            ASSERT_EQ(stat(str.c_str(), &st), 0) << str;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << str;
        }
    }
    // A folder reached through a link is fine: the file itself is not a link.
    fs::create_directory_symlink(Dir() + "/shared", Dir() + "/via");
    std::string strError;
    EXPECT_TRUE(OpenRecordStore(Dir() + "/via/records.db", strError)) << strError;

    // A link to a store, and a link to nowhere: refused, to write and to read, and nothing is
    // made or changed where they point.
    fs::create_symlink(strNew, Dir() + "/link.db");
    fs::create_symlink(Dir() + "/elsewhere/none.db", Dir() + "/dangling.db");
    const auto tBefore = fs::last_write_time(strNew);
    for (const char* pszLink : {"/link.db", "/dangling.db"}) {
        for (bool bCreate : {true, false}) {
            strError.clear();
            EXPECT_FALSE(OpenRecordStore("sqlite:" + Dir() + pszLink, strError, bCreate))
                << pszLink;
            EXPECT_NE(strError.find("is a symbolic link"), std::string::npos) << strError;
        }
    }
    EXPECT_FALSE(fs::exists(Dir() + "/elsewhere"));
    EXPECT_EQ(fs::last_write_time(strNew), tBefore);
}
