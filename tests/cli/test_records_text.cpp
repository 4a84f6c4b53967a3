// The texts the production records are shown and kept in: connection URLs with the password
// masked, CSV quoting, the configuration without its passphrases, times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

#include "device/deviceconfig.h"
#include "records/pgstore.h"
#include "records/recordscmds.h"
#include "records/recordutil.h"
#include "records/unitjson.h"

using namespace tvcli;

TEST(RecordsText, UrlPasswordIsMaskedWhereverItIs) {
    const struct {
        const char* pszUrl;
        const char* pszShown;
    } aCases[] = {
        {"postgresql://station:s3cret@db.lan:5432/tvane",
         "postgresql://station:***@db.lan:5432/tvane"},
        {"postgres://station:p%40ss@db.lan/tvane", "postgres://station:***@db.lan/tvane"},
        // An '@' in the password itself: the host begins after the last one.
        {"postgresql://u:a@b@db.lan/x", "postgresql://u:***@db.lan/x"},
        {"postgresql://db.lan/tvane?user=u&password=s3cret&sslmode=require",
         "postgresql://db.lan/tvane?user=u&password=***&sslmode=require"},
        {"postgresql://u:one@db.lan/x?password=two", "postgresql://u:***@db.lan/x?password=***"},
        // Nothing to hide.
        {"postgresql://station@db.lan/tvane", "postgresql://station@db.lan/tvane"},
        {"postgresql:///tvane?host=/tmp/s", "postgresql:///tvane?host=/tmp/s"},
        {"postgresql://u:@db.lan/x", "postgresql://u:***@db.lan/x"},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(CPgRecordStore::MaskUrl(c.pszUrl), c.pszShown) << c.pszUrl;
    }
}

TEST(RecordsText, CsvQuotesWhatMustBeAndDisarmsFormulas) {
    UNIT_RECORD r;
    r.nId = 7;
    r.strSerial = "TV1000";
    r.strStation = "bench, \"east\"";
    r.strPort = "=HYPERLINK(\"x\")";
    r.strResult = "failed";
    r.strError = "line one\nline two";
    r.strFirmwareBefore = "-1";
    r.strConfig = R"({"a":1,"b":"c"})";
    r.aSteps = {UNIT_STEP{"flash", "ok", "1.0 -> 1.4", 0, 0},
                UNIT_STEP{"verify", "failed", "ap_ssid", 0, 0}};
    const std::string strCsv = RecordsCsv({r});
    const std::string strRow = strCsv.substr(strCsv.find("\r\n") + 2);
    EXPECT_EQ(strRow,
              "7,TV1000,\"bench, \"\"east\"\"\",\"'=HYPERLINK(\"\"x\"\")\",failed,"
              "\"line one\nline two\",,,'-1,,,,\"{\"\"a\"\":1,\"\"b\"\":\"\"c\"\"}\","
              "flash ok (1.0 -> 1.4); verify failed (ap_ssid)\r\n");
    EXPECT_EQ(RecordsCsv({}).find("id,serial_number,station,port,result"), 0u);
}

TEST(RecordsText, ConfigurationKeepsOnlyWhetherAPassphraseWasSet) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    std::strcpy(cfg.szStaSSID, "Factory");
    std::strcpy(cfg.szStaPassword, "hunter22");
    cfg.szApPassword[0] = 0;
    const nlohmann::ordered_json j = RecordConfigJson(cfg);
    EXPECT_EQ(j["sta_ssid"], "Factory");
    EXPECT_EQ(j["sta_passphrase"], nlohmann::ordered_json({{"set", true}}));
    EXPECT_EQ(j["ap_passphrase"], nlohmann::ordered_json({{"set", false}}));
    EXPECT_EQ(j.dump().find("hunter22"), std::string::npos);
    EXPECT_EQ(j.dump().find("********"), std::string::npos);  // not even its length
}

TEST(RecordsText, TimesAreUtcWithMilliseconds) {
    EXPECT_EQ(RecordTimeText(0), "");
    EXPECT_EQ(RecordTimeText(1798956620123), "2027-01-03T06:10:20.123Z");
    EXPECT_EQ(RecordTimeText(1000), "1970-01-01T00:00:01.000Z");
}

TEST(RecordsText, LowestFreeNumberFindsGapsAndTheEnd) {
    const struct {
        std::set<int64_t> aTaken;
        int64_t nFrom, nLast;
        std::optional<int64_t> wanted;
    } aCases[] = {
        {{}, 10, 20, 10},
        {{10, 11, 12}, 10, 20, 13},      // one block from the first
        {{5, 6, 30}, 10, 20, 10},        // taken ones outside the range
        {{10, 11, 13, 14}, 10, 20, 12},  // a gap
        {{10, 12}, 10, 20, 11},
        {{11, 12, 13}, 10, 20, 10},  // the first itself free
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 10, 20, 20},
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 10, 20, std::nullopt},
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 20}, 10, 20, 19},
        {{7}, 7, 7, std::nullopt},
        {{}, 7, 7, 7},
    };
    for (const auto& c : aCases) {
        int nCounts = 0;
        auto Count = [&](int64_t a, int64_t b, int64_t& nCount, int64_t& nMax) {
            ++nCounts;
            nCount = 0;
            nMax = 0;
            for (auto it = c.aTaken.lower_bound(a); it != c.aTaken.end() && *it <= b; ++it) {
                ++nCount;
                nMax = *it;
            }
            return true;
        };
        bool bOk = false;
        EXPECT_EQ(LowestFree(c.nFrom, c.nLast, Count, bOk), c.wanted)
            << c.nFrom << ".." << c.nLast << " with " << c.aTaken.size() << " taken";
        EXPECT_TRUE(bOk);
        EXPECT_LE(nCounts, 6);  // halving, not one count per number
    }
    // A failed count is a failure, not "used up".
    bool bOk = true;
    EXPECT_FALSE(LowestFree(
        1, 9, [](int64_t, int64_t, int64_t&, int64_t&) { return false; }, bOk));
    EXPECT_FALSE(bOk);
}
