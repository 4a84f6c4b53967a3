// Records locations: every spelling the one reader takes (URLs, libpq's keyword form, sqlite:
// forms, plain, relative and home paths), the texts it refuses, and the shown form of a
// PostgreSQL connection, rebuilt from libpq's parsed options with every password left out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "records/location.h"
#include "scoped_env.h"

using namespace tvrec;

TEST(RecordsLocation, EverySpellingNamesItsStore) {
    CScopedEnv home("HOME", "/home/op");
    const std::string strCwd = std::filesystem::current_path().string();
    const struct {
        std::string strText;
        std::string strBase;
        const char* pszKind;
        std::string strText2;  // Text(): what names the location again
    } aCases[] = {
        {"postgresql://station@db.lan/tvane", "", RECORDS_POSTGRESQL,
         "postgresql://station@db.lan/tvane"},
        {"postgres://db.lan/tvane", "/base", RECORDS_POSTGRESQL, "postgres://db.lan/tvane"},
        {"PostgreSQL://db.lan/tvane", "", RECORDS_POSTGRESQL, "postgresql://db.lan/tvane"},
        {"host=/run/pg dbname=line password=PW", "/base", RECORDS_POSTGRESQL,
         "host=/run/pg dbname=line password=PW"},
        {"  host = /run/pg dbname=line", "", RECORDS_POSTGRESQL, "  host = /run/pg dbname=line"},
        {"service=line", "", RECORDS_POSTGRESQL, "service=line"},
        {"sqlite:/srv/records.db", "/base", RECORDS_SQLITE, "sqlite:/srv/records.db"},
        {"sqlite:records.db", "/base", RECORDS_SQLITE, "sqlite:/base/records.db"},
        {"SQLite:records.db", "/base", RECORDS_SQLITE, "sqlite:/base/records.db"},
        {"sqlite:../shared/records.db", "/base/sub", RECORDS_SQLITE,
         "sqlite:/base/shared/records.db"},
        {"sqlite:///srv/records.db", "/base", RECORDS_SQLITE, "sqlite:/srv/records.db"},
        {"sqlite://localhost/srv/records.db", "", RECORDS_SQLITE, "sqlite:/srv/records.db"},
        {"sqlite:///srv/my%20records.db", "", RECORDS_SQLITE, "sqlite:/srv/my records.db"},
        {"/srv/records.db", "/base", RECORDS_SQLITE, "sqlite:/srv/records.db"},
        {"records.db", "/base", RECORDS_SQLITE, "sqlite:/base/records.db"},
        {"./a/../records.db", "/base", RECORDS_SQLITE, "sqlite:/base/records.db"},
        {"//srv//records.db", "/base", RECORDS_SQLITE, "sqlite:/srv//records.db"},
        {"///", "/base", RECORDS_SQLITE, "sqlite:/"},
        {"records.db", "", RECORDS_SQLITE, "sqlite:" + strCwd + "/records.db"},
        {"~/records.db", "/base", RECORDS_SQLITE, "sqlite:/home/op/records.db"},
        {"sqlite:~/records.db", "", RECORDS_SQLITE, "sqlite:/home/op/records.db"},
        {"a file with spaces.db", "/base", RECORDS_SQLITE, "sqlite:/base/a file with spaces.db"},
    };
    for (const auto& c : aCases) {
        RECORDS_LOCATION loc;
        std::string strError;
        ASSERT_TRUE(ParseRecordsLocation(c.strText, c.strBase, loc, strError))
            << c.strText << ": " << strError;
        EXPECT_EQ(loc.strKind, c.pszKind) << c.strText;
        EXPECT_EQ(loc.Text(), c.strText2) << c.strText;
        // What a profile keeps reads back as the same location, from anywhere.
        RECORDS_LOCATION again;
        ASSERT_TRUE(ParseRecordsLocation(loc.Text(), "/elsewhere", again, strError)) << strError;
        EXPECT_EQ(again.strKind, loc.strKind) << c.strText;
        EXPECT_EQ(again.strTarget, loc.strTarget) << c.strText;
    }
}

TEST(RecordsLocation, TextsThatNameNoStoreAreRefused) {
    const struct {
        const char* pszText;
        const char* pszSays;
    } aCases[] = {
        {"", "no store named"},
        {"   ", "no store named"},
        {"mysql://db.lan/x", "unknown kind of store in \"mysql://\""},
        {"file:///srv/records.db", "unknown kind of store"},
        {"sqlite:", "\"sqlite:\" names no file"},
        {"sqlite://db.lan/records.db", "names a host"},
        {"sqlite:///srv/x%zz.db", "broken %-escape"},
        {"sqlite:///srv/x%00.db", "broken %-escape"},
    };
    for (const auto& c : aCases) {
        RECORDS_LOCATION loc;
        std::string strError;
        EXPECT_FALSE(ParseRecordsLocation(c.pszText, "/base", loc, strError)) << c.pszText;
        EXPECT_NE(strError.find(c.pszSays), std::string::npos) << c.pszText << ": " << strError;
        EXPECT_EQ(strError.find("records: "), std::string::npos) << "the caller says where";
    }
    CScopedEnv home("HOME", nullptr);
    RECORDS_LOCATION loc;
    std::string strError;
    EXPECT_FALSE(ParseRecordsLocation("~/records.db", "", loc, strError));
    EXPECT_NE(strError.find("HOME"), std::string::npos) << strError;
}

TEST(RecordsLocation, ShownConnectionsNeverHoldThePassword) {
    const struct {
        const char* pszText;
        const char* pszShown;
        bool bPassword;
    } aCases[] = {
        {"postgresql://station:PW-s3cret@db.lan:5432/tvane",
         "postgresql://station@db.lan:5432/tvane", true},
        {"postgres://station:p%40ss-PW-s3cret@db.lan/tvane", "postgres://station@db.lan/tvane",
         true},
        // An '@' in the password itself: libpq ends the password at the first one and would take
        // the rest for the host, so nothing of it is shown.
        {"postgresql://u:a@b-PW-s3cret@db.lan/x",
         "postgresql: (a connection text libpq cannot read)", true},
        {"postgresql://db.lan/tvane?user=u&password=PW-s3cret&sslmode=require",
         "postgresql://u@db.lan/tvane?sslmode=require", true},
        // A key spelt with a percent-escape is still the password.
        {"postgresql://db.lan/tvane?pass%77ord=PW-s3cret", "postgresql://db.lan/tvane", true},
        {"postgresql://u:one@db.lan/x?password=PW-s3cret", "postgresql://u@db.lan/x", true},
        {"postgresql://db.lan/x?sslpassword=PW-s3cret&sslmode=verify-full",
         "postgresql://db.lan/x?sslmode=verify-full", true},
        {"postgresql://[::1]:5433/x", "postgresql://[::1]:5433/x", false},
        {"postgresql://u:PW-s3cret@/x?host=/tmp/s", "postgresql://u@/x?host=/tmp/s", true},
        {"postgresql://h1,h2:5433/x", "postgresql:///x?host=h1,h2&port=,5433", false},
        {"postgresql://station@db.lan/tvane", "postgresql://station@db.lan/tvane", false},
        {"postgresql://u:@db.lan/x", "postgresql://u@db.lan/x", false},
        // The keyword form, its spaces and quotes.
        {"host=/run/pg dbname=line password=PW-s3cret", "dbname=line host=/run/pg", true},
        {"host=db.lan dbname=line password = PW-s3cret", "dbname=line host=db.lan", true},
        {"dbname=line password='x PW-s3cret' user=me", "user=me dbname=line", true},
        {"dbname='my line' password='it\\'s PW-s3cret'", "dbname='my line'", true},
        {"dbname=line", "dbname=line", false},
        {"password=PW-s3cret", "postgresql: (libpq's defaults)", true},
        // What libpq cannot read shows nothing of the text.
        {"postgresql://u:PW-s3cret@[::1/x", "postgresql: (a connection text libpq cannot read)",
         false},
        {"dbname=line password='PW-s3cret", "postgresql: (a connection text libpq cannot read)",
         false},
    };
    for (const auto& c : aCases) {
        RECORDS_LOCATION loc;
        std::string strError;
        ASSERT_TRUE(ParseRecordsLocation(c.pszText, "", loc, strError)) << strError;
        const std::string strShown = ShownLocation(loc);
        EXPECT_EQ(strShown, c.pszShown) << c.pszText;
        EXPECT_EQ(strShown.find("PW-s3cret"), std::string::npos) << strShown;
        EXPECT_EQ(LocationHasPassword(loc), c.bPassword) << c.pszText;
    }
    // What is shown, read as a location again, holds no password either: a port or host that
    // does not fit a URL's authority goes to its parameters, encoded.
    for (const char* psz : {"postgresql://@r~:::::@::::4::::x", "postgresql://u@h:x:y/d",
                            "postgresql://h:5432,6543/d", "postgresql://u@h%2Fx/d",
                            "host='\v' dbname='' sslmode=postgresql://Q@w@/s"}) {
        RECORDS_LOCATION loc;
        std::string strError;
        ASSERT_TRUE(ParseRecordsLocation(psz, "", loc, strError)) << strError;
        RECORDS_LOCATION shown;
        if (ParseRecordsLocation(ShownLocation(loc), "", shown, strError)) {
            EXPECT_FALSE(LocationHasPassword(shown)) << psz << " shown as " << ShownLocation(loc);
        }
    }
    RECORDS_LOCATION loc;
    std::string strError;
    ASSERT_TRUE(ParseRecordsLocation("sqlite:/srv/records.db", "", loc, strError));
    EXPECT_EQ(ShownLocation(loc), "sqlite:/srv/records.db");
    EXPECT_FALSE(LocationHasPassword(loc));
}

TEST(RecordsLocation, DefaultFileIsInTheDataFolder) {
    {
        CScopedEnv xdg("XDG_DATA_HOME", "/data");
        EXPECT_EQ(DefaultRecordsFile(), "/data/tvane/records.db");
    }
    CScopedEnv home("HOME", "/home/op");
    for (const char* psz : {static_cast<const char*>(nullptr), "relative/data", ""}) {
        CScopedEnv xdg("XDG_DATA_HOME", psz);
        EXPECT_EQ(DefaultRecordsFile(), "/home/op/.local/share/tvane/records.db");
    }
}
