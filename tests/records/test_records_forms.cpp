// The forms the production records are shown and kept in: CSV (RFC 4180, formulas disarmed),
// JSON written element by element (the layout of a whole array dumped at once, always valid),
// times, and the lowest free serial number.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "records/jsonout.h"
#include "records/recordforms.h"
#include "records/recordtime.h"
#include "records/serialrange.h"

using namespace tvrec;
using ojson = nlohmann::ordered_json;

namespace {

UNIT_RECORD FullRecord() {
    UNIT_RECORD r;
    r.nId = 7;
    r.strSerial = "TV1000";
    r.strSerialBefore = "OLD01";
    r.strStation = "bench, \"east\"";
    r.strHost = "line-pc";
    r.strOperator = "anna";
    r.strBatch = "WO-42";
    r.strTvaneVersion = "1.1.0";
    r.strPort = "COM3 (/dev/ttyUSB0)";
    r.strPortBack = "COM4 (/dev/ttyUSB1)";
    r.strIdentityBefore = R"({"port":"COM3","serial_number":"OLD01","date":[1,2,24]})";
    r.strIdentityAfter = R"({"port":"COM4","serial_number":"TV1000","empty":{},"none":[]})";
    r.strInfo = R"(["T-Vane","rev B","","","","",""])";
    r.strInfoLong = "long \"text\"\twith a tab";
    r.strFirmwareBefore = "1.2";
    r.strFirmwareAfter = "1.4";
    r.strConfig = R"({"ap_ssid":"T-Vane","ap_passphrase":{"set":true},"n":-15})";
    r.nImageSize = 16384;
    r.strImageSha256 = std::string(64, 'a');
    r.strProfileSha256 = std::string(64, 'b');
    r.nReworkOf = 5;
    r.strStep = "verify";
    r.strResult = "failed";
    r.strError = "verify: ap_ssid differs";
    r.nStartMs = 1798956620123;
    r.nEndMs = 1798956630000;
    r.aSteps = {UNIT_STEP{"flash", "ok", "1.0 -> 1.4", 1798956620200, 1798956621000},
                UNIT_STEP{"verify", "failed", "ap_ssid", 1798956621000, 1798956622000}};
    return r;
}

std::string ArrayOf(const std::vector<UNIT_RECORD>& aRecords) {
    std::string str;
    CRecordsJsonArray a(str);
    for (const UNIT_RECORD& r : aRecords) {
        a.Add(r);
    }
    a.Finish();
    return str;
}

}  // namespace

TEST(RecordsForms, CsvQuotesEveryCellThatNeedsItAndDisarmsFormulas) {
    const struct {
        const char* pszCell;
        const char* pszWritten;
    } aCases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},  // a semicolon is the separator of many spreadsheets
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line one\nline two", "\"line one\nline two\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTAB", "'\tTAB"},
        {"   =1+1", "'   =1+1"},  // spaces do not hide a formula
        {"  -2;3", "\"'  -2;3\""},
        {"a=b", "a=b"},
        {"   ", "   "},
    };
    for (const auto& c : aCases) {
        std::string str;
        AppendCsvCell(str, c.pszCell);
        EXPECT_EQ(str, c.pszWritten) << c.pszCell;
    }
}

TEST(RecordsForms, CsvRowHoldsEveryFieldInTheHeadersOrder) {
    const std::string strCsv = RecordsCsv({FullRecord()});
    ASSERT_EQ(strCsv.find(RecordsCsvHeader()), 0u);
    // The first fourteen columns as they always were, the later ones after.
    EXPECT_EQ(RecordsCsvHeader().find("id,serial_number,station,port,result,error,start,end,"
                                      "firmware_before,firmware_after,identity_before,"
                                      "identity_after,config,steps,"),
              0u);
    // Parse the row back, RFC 4180 style, and compare cell by cell with the header's names.
    auto Cells = [](const std::string& str, std::size_t& n) {
        std::vector<std::string> a(1);
        bool bQuoted = false;
        for (; n < str.size(); ++n) {
            const char c = str[n];
            if (bQuoted) {
                if (c == '"' && n + 1 < str.size() && str[n + 1] == '"') {
                    a.back() += '"';
                    ++n;
                } else if (c == '"') {
                    bQuoted = false;
                } else {
                    a.back() += c;
                }
            } else if (c == '"') {
                bQuoted = true;
            } else if (c == ',') {
                a.emplace_back();
            } else if (c == '\r' && n + 1 < str.size() && str[n + 1] == '\n') {
                n += 2;
                return a;
            } else {
                a.back() += c;
            }
        }
        return a;
    };
    std::size_t n = 0;
    const std::vector<std::string> astrNames = Cells(strCsv, n);
    const std::vector<std::string> astrRow = Cells(strCsv, n);
    EXPECT_EQ(n, strCsv.size());
    ASSERT_EQ(astrNames.size(), astrRow.size());
    std::map<std::string, std::string> aRow;
    for (std::size_t i = 0; i < astrNames.size(); ++i) {
        aRow[astrNames[i]] = astrRow[i];
    }
    const UNIT_RECORD r = FullRecord();
    EXPECT_EQ(aRow["id"], "7");
    EXPECT_EQ(aRow["station"], r.strStation);
    EXPECT_EQ(aRow["start"], "2027-01-03T06:10:20.123Z");
    EXPECT_EQ(aRow["steps"], "flash ok (1.0 -> 1.4); verify failed (ap_ssid)");
    EXPECT_EQ(aRow["identity_after"], r.strIdentityAfter);
    EXPECT_EQ(aRow["config"], r.strConfig);
    EXPECT_EQ(aRow["serial_before"], "OLD01");
    EXPECT_EQ(aRow["batch"], "WO-42");
    EXPECT_EQ(aRow["operator"], "anna");
    EXPECT_EQ(aRow["host"], "line-pc");
    EXPECT_EQ(aRow["tvane_version"], "1.1.0");
    EXPECT_EQ(aRow["port_back"], r.strPortBack);
    EXPECT_EQ(aRow["step"], "verify");
    EXPECT_EQ(aRow["rework_of"], "5");
    EXPECT_EQ(aRow["redone_by"], "");
    EXPECT_EQ(aRow["image_size"], "16384");
    EXPECT_EQ(aRow["image_sha256"], r.strImageSha256);
    EXPECT_EQ(aRow["profile_sha256"], r.strProfileSha256);
    EXPECT_EQ(aRow["info"], r.strInfo);
    EXPECT_EQ(aRow["info_long"], r.strInfoLong);
    EXPECT_EQ(RecordsCsv({}), RecordsCsvHeader());
}

TEST(RecordsForms, JsonArrayReadsAsAWholeArrayDumpedAtOnce) {
    UNIT_RECORD bare;
    bare.nId = 8;
    bare.strResult = "running";
    for (const std::vector<UNIT_RECORD>& aRecords :
         {std::vector<UNIT_RECORD>{}, {bare}, {FullRecord(), bare, FullRecord()}}) {
        const std::string str = ArrayOf(aRecords);
        const ojson j = ojson::parse(str);
        ASSERT_TRUE(j.is_array());
        EXPECT_EQ(j.size(), aRecords.size());
        // Byte for byte what a tree of the same values dumps with an indent of two.
        EXPECT_EQ(str, j.dump(2) + "\n");
    }
    const ojson j = ojson::parse(ArrayOf({FullRecord()}))[0];
    EXPECT_EQ(j["station"], "bench, \"east\"");
    EXPECT_EQ(j["identity_before"]["date"], ojson::parse("[1,2,24]"));
    EXPECT_EQ(j["identity_after"]["empty"], ojson::object());
    EXPECT_EQ(j["config"]["ap_passphrase"]["set"], true);
    EXPECT_EQ(j["config"]["n"], -15);
    EXPECT_EQ(j["info"][1], "rev B");
    EXPECT_EQ(j["info_long"], "long \"text\"\twith a tab");
    EXPECT_EQ(j["rework_of"], 5);
    EXPECT_TRUE(j["redone_by"].is_null());
    EXPECT_EQ(j["steps"][1]["detail"], "ap_ssid");
    EXPECT_EQ(j["start"], "2027-01-03T06:10:20.123Z");
    EXPECT_TRUE(ojson::parse(ArrayOf({bare}))[0]["identity_before"].is_null());
}

TEST(RecordsForms, StoredTextsThatAreNotJsonStayTexts) {
    const std::string strDeep = std::string(100, '[') + std::string(100, ']');
    const struct {
        std::string strStored;
        bool bAsText;  // written as a string, not as JSON
    } aCases[] = {
        {R"({"a":1})", false},
        {R"({"f":-1.5e3,"g":0.25})", false},
        {" [ 1 , true , null , \"x\\u00e9\\n\" ] ", false},
        {R"({"a":1,})", true},
        {R"({"a" 1})", true},
        {R"({"a":01})", true},
        {"[1] [2]", true},
        {"{\"a\":\"\x01\"}", true},       // a raw control character
        {"{\"a\":\"\\x\"}", true},        // an escape JSON has not
        {"[\"\\ud83d\\ude00\"]", false},  // a surrogate pair
        {"[\"\\udd0d\"]", true},          // half of one
        {"[\"\\ud83d x\"]", true},
        {"[2.707E7777777]", true},   // no double holds it
        {"{\"a\":\"\xff\"}", true},  // not UTF-8
        {"\"unterminated", true},
        {"plain words", true},
        {strDeep, true},
        {std::string(64, '[') + std::string(64, ']'), false},
    };
    for (const auto& c : aCases) {
        UNIT_RECORD r;
        r.strConfig = c.strStored;
        const std::string str = ArrayOf({r});
        const ojson j = ojson::parse(str, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c.strStored << "\n" << str;
        EXPECT_EQ(j[0]["config"].is_string(), c.bAsText) << c.strStored;
        if (c.bAsText && c.strStored.find('\xff') == std::string::npos) {
            EXPECT_EQ(j[0]["config"], c.strStored);
        }
    }
}

TEST(RecordsForms, TextsAreEscapedAndBytesThatAreNotUtf8Replaced) {
    std::string str;
    CJsonOut::AppendString(str, std::string("a\"b\\c\n\x01\x7f\xc3\xa9\xe2\x82\xac\xff\xc3", 15));
    EXPECT_EQ(str, "\"a\\\"b\\\\c\\n\\u0001\\u007f\xc3\xa9\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd\"");
    // The C1 controls (an OSC, a CSI) are escaped as DEL is, in a text and in a stored JSON
    // text alike: the same values, nothing a terminal acts on; the characters beside them stay.
    str.clear();
    CJsonOut::AppendString(str,
                           "\xc2\x9d"
                           "0;x\xc2\x9b\xc2\xa0");
    EXPECT_EQ(str, "\"\\u009d0;x\\u009b\xc2\xa0\"");
    UNIT_RECORD r;
    r.strConfig =
        "{\"ssid\": \"a\xc2\x9b"
        "2J\x7f\"}";
    const std::string strArray = ArrayOf({r});
    EXPECT_NE(strArray.find("\"a\\u009b2J\\u007f\""), std::string::npos) << strArray;
    EXPECT_EQ(ojson::parse(strArray)[0]["config"]["ssid"],
              "a\xc2\x9b"
              "2J\x7f");
    // Overlong and surrogate forms are not UTF-8 either.
    str.clear();
    CJsonOut::AppendString(str, "\xc0\xaf\xed\xa0\x80");
    EXPECT_TRUE(nlohmann::json::accept(str)) << str;
    EXPECT_EQ(str.find('\xc0'), std::string::npos);
}

TEST(RecordsForms, TimesAreUtcWithMillisecondsAndReadBack) {
    EXPECT_EQ(RecordTimeText(0), "");
    EXPECT_EQ(RecordTimeText(1798956620123), "2027-01-03T06:10:20.123Z");
    EXPECT_EQ(RecordTimeText(1000), "1970-01-01T00:00:01.000Z");
    EXPECT_EQ(RecordTimeText(951782400000), "2000-02-29T00:00:00.000Z");
    const int64_t nNow = 1798956620123;
    const struct {
        const char* pszText;
        int64_t nWanted;  // -1: refused
    } aCases[] = {
        {"2027-01-03T06:10:20.123Z", 1798956620123},
        {"2027-01-03T06:10:20.123", 1798956620123},
        {"2027-01-03 06:10:20.1", 1798956620100},
        {"2027-01-03T06:10", 1798956600000},
        {"2027-01-03", 1798934400000},
        {"2027-01-03T08:10:20.123+02:00", 1798956620123},
        {"2027-01-03T01:10:20.123-05:00", 1798956620123},
        {"2000-02-29", 951782400000},
        {"30s", nNow - 30000},
        {"90m", nNow - 5400000},
        {"8h", nNow - 28800000},
        {"2d", nNow - 172800000},
        {"2001-02-29", -1},
        {"2027-13-01", -1},
        {"2027-01-03T24:00", -1},
        {"2027-01-03T06:10:20.", -1},
        {"2027-01-03Z ", -1},
        {"2027-1-3", -1},
        {"yesterday", -1},
        {"8 h", -1},
        {"h", -1},
        {"", -1},
    };
    for (const auto& c : aCases) {
        int64_t n = 0;
        const bool bRead = ParseRecordTime(c.pszText, nNow, n);
        EXPECT_EQ(bRead, c.nWanted != -1) << c.pszText;
        if (bRead && c.nWanted != -1) {
            EXPECT_EQ(n, c.nWanted) << c.pszText;
        }
    }
}

TEST(RecordsForms, LowestFreeNumberFindsGapsAndTheEnd) {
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
