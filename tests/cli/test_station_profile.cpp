// The station's provisioning profile: what a good one gives, every bad field named by its path,
// and the validator and docs/station-profile.schema.json knowing the same fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "configtext.h"
#include "station/profile.h"

using namespace tvcli;
using json = nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Runs ProfileFromJson and LoadProfile against a temporary folder that holds real files, because
// the file fields of a profile are looked up there. Full() is the common starting point: it is
// valid against the files SetUp writes, so when a test changes one field, the errors that follow
// come from that change. Refused profiles go through Errors(), which hands back the error lines,
// while accepted ones are read from the filled STATION_PROFILE. The last test walks the JSON
// schema with SchemaFields and compares its paths and required lists with ProfileFieldPaths() and
// with what the validator refuses.
class StationProfile : public ::testing::Test {
protected:
    // The test's own name is part of the folder name, so two tests of one run do not write into
    // each other's files.
    void SetUp() override {
        m_dir =
            fs::temp_directory_path() /
            ("tvane-profile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // Serves two purposes: a non-empty image that the profile accepts, and, given as
        // config_file, content that cannot be parsed, since 0x5A is the letter Z and a run of them
        // is not JSON.
        Write("fw.bin", std::string(3000, '\x5A'));
        // Exists but holds nothing, so its refusal is about the content and not about a missing
        // file.
        Write("empty.bin", "");
        // The initial configuration in its exported form, so that FullProfileGivesEveryField can
        // expect no differences after the trip through the file.
        Write("cfg.json", ConfigToJson(InitialDeviceConfig(), true).dump());
        Write("notjson.json", "{\"ethernet\": ");
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there and does not throw, so a folder
        // that cannot be deleted does not fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void Write(const std::string& strName, const std::string& strText) {
        // Binary mode keeps line ends as given on every platform. The stream closes when the
        // function returns, so the file is complete before a profile that names it is read.
        std::ofstream f(m_dir / strName, std::ios::binary);
        f << strText;
    }
    // A profile using every field.
    json Full() const {
        // Built anew on each call, so a test may change its copy freely. The config field is
        // absent because config and config_file exclude each other. The range ends at the length
        // limit on purpose: TV9999 is six characters and passes, and one more digit is refused.
        return json{{"station", "bench-1"},
                    {"firmware", {{"image", "fw.bin"}, {"version", "1.3"}}},
                    {"config_file", "cfg.json"},
                    {"sn", {{"prefix", "TV"}, {"first", 1000}, {"last", 9999}, {"warn_below", 50}}},
                    {"test", {{"steps", {"wifi", "lan", "tcp", "finish"}}}},
                    {"verify", false},
                    {"records", "sqlite:/tmp/x.db"},
                    {"batch", "WO-42"},
                    {"label",
                     {{"width_mm", 60},
                      {"height_mm", 30},
                      {"fields", {"serial", "qr", "date"}},
                      {"printer", "zebra-1"},
                      {"folder", "labels"},
                      {"zpl", true}}}};
    }
    // For profiles that must be refused. The check is an EXPECT because a gtest ASSERT cannot be
    // used in a function that returns a value; if the profile is accepted after all, the test is
    // marked failed and the caller goes on with the list as it is.
    std::vector<std::string> Errors(const json& j) {
        STATION_PROFILE prof;
        std::vector<std::string> astr;
        EXPECT_FALSE(ProfileFromJson(j, m_dir.string(), prof, astr)) << j.dump();
        return astr;
    }
    // Created by SetUp and removed by TearDown. It is also the folder passed to ProfileFromJson,
    // against which relative paths are resolved.
    fs::path m_dir;
};

// Each line gets a newline, the last one too, so an exact comparison with one expected error has
// to end in "\n". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& a) {
    std::string str;
    for (const auto& s : a) {
        str += s + "\n";
    }
    return str;
}

TEST_F(StationProfile, FullProfileGivesEveryField) {
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    // Stops here on a refusal, as the checks below mean something only for an accepted profile.
    ASSERT_TRUE(ProfileFromJson(Full(), m_dir.string(), prof, astr)) << Joined(astr);
    EXPECT_EQ(prof.strStation, "bench-1");
    EXPECT_TRUE(prof.bFirmware);
    EXPECT_EQ(prof.strImage, (m_dir / "fw.bin").string());  // relative to the profile's folder
    EXPECT_EQ(prof.nVerMajor, 1);
    EXPECT_EQ(prof.nVerMinor, 3);
    EXPECT_TRUE(prof.bConfig);
    // The configuration is compared through ConfigDifferences, where an empty result means that no
    // field differs.
    EXPECT_TRUE(ConfigDifferences(prof.cfg, InitialDeviceConfig()).empty());
    EXPECT_TRUE(prof.bSerial);
    EXPECT_EQ(prof.range.strPrefix, "TV");
    EXPECT_EQ(prof.range.nFirst, 1000);
    EXPECT_EQ(prof.range.nLast, 9999);
    EXPECT_EQ(prof.astrTests, (std::vector<std::string>{"wifi", "lan", "tcp", "finish"}));
    EXPECT_FALSE(prof.bVerify);
    EXPECT_EQ(prof.strRecords, "sqlite:/tmp/x.db");
    EXPECT_EQ(prof.nWarnBelow, 50);
    EXPECT_EQ(prof.strBatch, "WO-42");
    EXPECT_TRUE(prof.label.bLabel);
    EXPECT_EQ(prof.label.dWidthMm, 60);
    EXPECT_EQ(prof.label.dHeightMm, 30);
    EXPECT_EQ(prof.label.astrFields, (std::vector<std::string>{"serial", "qr", "date"}));
    EXPECT_EQ(prof.label.strPrinter, "zebra-1");
    // SetUp does not create this folder, and the profile is accepted all the same: the path is
    // resolved, but the folder need not exist yet.
    EXPECT_EQ(prof.label.strFolder, (m_dir / "labels").string());
    EXPECT_TRUE(prof.label.bZpl);
    EXPECT_EQ(prof.strSha256, "");  // only a file read has one
}

// Without sn.warn_below the warning comes at a tenth of the range; without label.fields every
// field is drawn.
TEST_F(StationProfile, RangeWarningAndLabelDefaults) {
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    json j = Full();
    j["sn"].erase("warn_below");
    // An empty object is a valid label, so every value checked below is a default.
    j["label"] = json::object();
    ASSERT_TRUE(ProfileFromJson(j, m_dir.string(), prof, astr)) << Joined(astr);
    // Both ends of the range count: 1000 to 9999 is 9000 numbers, and a tenth of that is 900.
    // Taking last minus first, 8999, would give 899.
    EXPECT_EQ(prof.nWarnBelow, 900);
    EXPECT_EQ(prof.label.astrFields,
              (std::vector<std::string>{"serial", "code128", "qr", "firmware", "batch", "date"}));
    EXPECT_EQ(prof.label.dWidthMm, 50);
    EXPECT_TRUE(prof.label.strPrinter.empty());
    // Replaces the whole object, so the prefix goes as well. 1000 to 1003 is four numbers, whose
    // tenth rounds down to 0 and is raised to 1. The profile still holds 900 from the first call,
    // so the second call has to overwrite it.
    j["sn"] = {{"first", 1000}, {"last", 1003}};
    ASSERT_TRUE(ProfileFromJson(j, m_dir.string(), prof, astr)) << Joined(astr);
    EXPECT_EQ(prof.nWarnBelow, 1);  // at least one
}

TEST_F(StationProfile, SmallestProfileVerifiesByDefault) {
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    ASSERT_TRUE(ProfileFromJson(json{{"station", "b"}}, m_dir.string(), prof, astr));
    // One check for all three: it fails as soon as any of these parts is switched on without being
    // in the profile.
    EXPECT_FALSE(prof.bFirmware || prof.bConfig || prof.bSerial);
    EXPECT_TRUE(prof.astrTests.empty());
    EXPECT_TRUE(prof.bVerify);
}

// A records file is taken from the profile's folder, as its other files are; a database URL
// and an absolute path stay as written.
TEST_F(StationProfile, RecordsFileIsTakenFromTheProfilesFolder) {
    const std::string strDir = m_dir.string();
    // Only the path text matters here; the file is not created, and the profile is accepted
    // without it.
    const std::string strElsewhere = (m_dir / "elsewhere.db").string();  // absolute
    // Each case pairs the text in the profile with the text expected in strRecords. A bare file
    // name gains the "sqlite:" prefix, so "records.db" and "sqlite:records.db" end up the same.
    // The expected paths use lexically_normal, which resolves ".." by text alone:
    // "../shared/records.db" becomes a path in a sibling of the profile's folder, with no ".."
    // left in it.
    const struct {
        std::string strRecords;
        std::string strWant;
    } aCases[] = {
        {"sqlite:records.db", "sqlite:" + (m_dir / "records.db").string()},
        {"records.db", "sqlite:" + (m_dir / "records.db").string()},
        {"sub/records.db", "sqlite:" + (m_dir / "sub/records.db").lexically_normal().string()},
        {strElsewhere, "sqlite:" + strElsewhere},
        // libpq's keyword form is a connection, never a file named after its password.
        {"host=/run/pg dbname=line password=Pw-9sEcret",
         "host=/run/pg dbname=line password=Pw-9sEcret"},
        {"dbname = line", "dbname = line"},
        {"sqlite:../shared/records.db",
         "sqlite:" + (m_dir / "../shared/records.db").lexically_normal().string()},
        {"sqlite:" + strElsewhere, "sqlite:" + strElsewhere},
        {"postgresql://line@db.factory.lan/production",
         "postgresql://line@db.factory.lan/production"},
        {"postgresql:///prod?host=/run/pg", "postgresql:///prod?host=/run/pg"},
#ifndef _WIN32
        {"sqlite://" + strElsewhere, "sqlite:" + strElsewhere},  // sqlite:///ABSOLUTE/PATH
#endif
    };
    for (const auto& c : aCases) {
        // The JSON, the profile and the error list are new for each case, so a value left by the
        // case before cannot satisfy the check.
        json j = Full();
        j["records"] = c.strRecords;
        STATION_PROFILE prof;
        std::vector<std::string> astr;
        ASSERT_TRUE(ProfileFromJson(j, strDir, prof, astr)) << Joined(astr);
        EXPECT_EQ(prof.strRecords, c.strWant) << c.strRecords;
    }
}

TEST_F(StationProfile, SerialLengthCountsTheDevicesCharacters) {
    json j = Full();
    // The euro sign is three bytes in UTF-8 but one character on the device. Two of them and the
    // four digits of 9999 make 10 bytes but 6 characters, which fits; a limit counted in bytes
    // would refuse this profile.
    j["sn"] = {{"prefix", "\xe2\x82\xac\xe2\x82\xac"}, {"first", 1}, {"last", 9999}};
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    EXPECT_TRUE(ProfileFromJson(j, m_dir.string(), prof, astr)) << Joined(astr);
}

TEST_F(StationProfile, InlineConfigIsTheExportsRecord) {
    json j = Full();
    // Has to go before config is added, because a profile with both is refused.
    j.erase("config_file");
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wServerPort = 4321;
    // Passing through text gives the plain json type used here, whatever JSON type ConfigToJson
    // returns, and the validator sees just what an exported file would hold.
    j["config"] = json::parse(ConfigToJson(cfg, true).dump());
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    ASSERT_TRUE(ProfileFromJson(j, m_dir.string(), prof, astr)) << Joined(astr);
    EXPECT_EQ(prof.cfg.wServerPort, 4321);
}

TEST_F(StationProfile, EachBadFieldIsNamedByItsPath) {
    // One way to spoil the full profile, together with the error it must cause.
    struct CASE {
        std::function<void(json&)> change;
        std::string strExpect;  // the start of one error line
    };
    // Where the expected text ends right after the path, as in "config_file: ", only the naming of
    // the field is fixed and the reason is left open. Where it goes on, that wording is part of
    // the test and has to change along with the validator's message.
    const CASE cases[] = {
        {[](json& j) { j.erase("station"); }, "station: is required"},
        {[](json& j) { j["station"] = ""; }, "station: must be 1 to 64"},
        {[](json& j) { j["station"] = 7; }, "station: must be a string"},
        {[](json& j) { j["station"] = "a\tb"; }, "station: must not hold control"},
        {[](json& j) { j["firmware"]["image"] = "missing.bin"; }, "firmware.image: no such file"},
        {[](json& j) { j["firmware"]["image"] = "empty.bin"; }, "firmware.image: "},
        {[](json& j) { j["firmware"]["image"] = "."; }, "firmware.image: not a regular file"},
        {[](json& j) { j["firmware"].erase("image"); }, "firmware.image: is required"},
        {[](json& j) { j["firmware"]["version"] = "1.3.1"; }, "firmware.version: must be MAJOR"},
        {[](json& j) { j["firmware"]["version"] = "256.0"; }, "firmware.version: must be MAJOR"},
        {[](json& j) { j["firmware"]["version"] = 13; }, "firmware.version: must be a string"},
        {[](json& j) { j["firmware"] = "fw.bin"; }, "firmware: must be an object"},
        {[](json& j) { j["firmware"]["imag"] = "x"; },
         "firmware.imag: unknown field; did you mean 'image'?"},
        {[](json& j) { j["config_file"] = "notjson.json"; }, "config_file: "},
        {[](json& j) { j["config_file"] = "fw.bin"; }, "config_file: "},
        {[](json& j) { j["config"] = json::object(); }, "config_file: config and config_file"},
        {[](json& j) {
             // Without this the error would be about having both fields, and the content of config
             // would not be what is tested.
             j.erase("config_file");
             j["config"] = {{"ethernet", true}};
         },
         "config: "},
        {[](json& j) { j["sn"]["first"] = 10000; }, "sn.first: must be an integer ≤ sn.last"},
        {[](json& j) { j["sn"]["warn_below"] = -3; }, "sn.warn_below: must be an integer ≥ 0"},
        {[](json& j) { j["sn"]["warn_below"] = "10"; }, "sn.warn_below: must be an integer"},
        {[](json& j) { j["batch"] = ""; }, "batch: must be 1 to 64 characters"},
        {[](json& j) { j["batch"] = "WO\n42"; }, "batch: must be 1 to 64 characters"},
        {[](json& j) { j["label"] = true; }, "label: must be an object"},
        {[](json& j) { j["label"]["width_mm"] = 5; }, "label.width_mm: must be a number"},
        {[](json& j) { j["label"]["height_mm"] = "25"; }, "label.height_mm: must be a number"},
        {[](json& j) {
             // The first entry is valid, so the index 1 in the error shows that the bad entry
             // itself is named and not just the list.
             j["label"]["fields"] = {"serial", "barcode"};
         },
         "label.fields[1]: 'barcode' is not a label field"},
        {[](json& j) {
             // A repeated field is reported at its second occurrence, hence index 1.
             j["label"]["fields"] = {"qr", "qr"};
         },
         "label.fields[1]: 'qr' is given twice"},
        {[](json& j) { j["label"]["fields"] = json::array(); }, "label.fields: must be an array"},
        // A printer's name goes into lp's arguments: nothing lp could take for an option or a
        // second printer.
        {[](json& j) { j["label"]["printer"] = "-o raw"; }, "label.printer: must be a printer"},
        {[](json& j) { j["label"]["printer"] = "-dother"; }, "label.printer: must be a printer"},
        {[](json& j) { j["label"]["printer"] = "a b"; }, "label.printer: must be a printer"},
        {[](json& j) { j["label"]["printer"] = "../x"; }, "label.printer: must be a printer"},
        {[](json& j) { j["label"]["zpl"] = 1; }, "label.zpl: must be true or false"},
        {[](json& j) { j["label"]["colour"] = 1; }, "label.colour: unknown field"},
        {[](json& j) { j["sn"]["first"] = -1; }, "sn.first: must be an integer ≥ 0"},
        {[](json& j) { j["sn"]["first"] = 1.5; }, "sn.first: must be an integer"},
        {[](json& j) { j["sn"].erase("last"); }, "sn.last: is required"},
        // TV + five digits is seven characters: more than the device stores.
        {[](json& j) { j["sn"]["last"] = 10000; }, "sn.last: the serial number 'TV10000'"},
        {[](json& j) {
             // Digits alone can be too long: this number has eleven of them. It is also larger
             // than 32 bits can hold, so a validator that cut it down to that size would judge a
             // different number.
             j["sn"]["prefix"] = "";
             j["sn"]["last"] = 10000000000LL;
         },
         "sn.last: the serial number"},
        // Characters of the device's code page, not UTF-8 bytes, count: two euro signs and
        // four digits fit, five digits do not.
        {[](json& j) {
             j["sn"]["prefix"] = "\xe2\x82\xac\xe2\x82\xac";
             j["sn"]["last"] = 10000;
         },
         "sn.last: the serial number '\xe2\x82\xac\xe2\x82\xac"
         "10000'"},
        {[](json& j) { j["sn"]["prefix"] = "\xe4\xb8\xad"; }, "sn.prefix: must be characters"},
        {[](json& j) { j["sn"]["count"] = 5; }, "sn.count: unknown field"},
        {[](json& j) {
             j["test"]["steps"] = {"wifi", "lna"};
         },
         "test.steps[1]: 'lna' is not a test step"},
        {[](json& j) { j["test"]["steps"] = "wifi"; }, "test.steps: must be an array"},
        {[](json& j) { j["test"].erase("steps"); }, "test.steps: is required"},
        {[](json& j) { j["verify"] = "yes"; }, "verify: must be true or false"},
        {[](json& j) { j["records"] = ""; }, "records: must be a store"},
        {[](json& j) { j["records"] = "mysql://db/x"; }, "records: unknown kind of store"},
        {[](json& j) { j["records"] = "sqlite:"; }, "records: \"sqlite:\" names no file"},
        {[](json& j) { j["verfy"] = true; }, "verfy: unknown field; did you mean 'verify'?"},
    };
    for (const CASE& c : cases) {
        json j = Full();
        c.change(j);
        const std::vector<std::string> astr = Errors(j);
        // One change may raise several errors, so it is enough that one of the lines matches.
        const bool bFound = std::any_of(astr.begin(), astr.end(), [&](const std::string& s) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test: a path that appears later in another message does not count.
            return s.rfind(c.strExpect, 0) == 0;
        });
        EXPECT_TRUE(bFound) << "expected '" << c.strExpect << "' for " << j.dump() << ", got\n"
                            << Joined(astr);
    }
}

TEST_F(StationProfile, EveryProblemIsListedNotOnlyTheFirst) {
    json j = Full();
    // Above last, which is 9999, so the range itself is wrong. The other two faults lie in a
    // different object and at the top level, which shows that a fault in one part does not end the
    // checking of the rest.
    j["sn"]["first"] = 99999;
    j["firmware"]["image"] = "missing.bin";
    j["extra"] = 1;
    const std::string str = Joined(Errors(j));
    EXPECT_NE(str.find("sn.first:"), std::string::npos) << str;
    EXPECT_NE(str.find("firmware.image:"), std::string::npos) << str;
    EXPECT_NE(str.find("extra: unknown field"), std::string::npos) << str;
}

TEST_F(StationProfile, FileThatIsNoJsonSaysWhere) {
    Write("p.json", "{\"station\": \"b\",\n \"sn\": {\"first\": 1,}}");
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    EXPECT_FALSE(LoadProfile((m_dir / "p.json").string(), prof, astr));
    // The next checks read astr[0], so the test must stop if the list is empty.
    ASSERT_EQ(astr.size(), 1u);
    EXPECT_NE(astr[0].find("not valid JSON"), std::string::npos) << astr[0];
    EXPECT_NE(astr[0].find("line 2"), std::string::npos) << astr[0];
    // Drops the message about the first file, so the check below sees only what the second call
    // reports.
    astr.clear();
    EXPECT_FALSE(LoadProfile((m_dir / "none.json").string(), prof, astr));
    EXPECT_NE(Joined(astr).find("not a readable file"), std::string::npos);
}

TEST_F(StationProfile, FileGivesPathsFromItsOwnFolder) {
    json j = Full();
    // The JSON still says just "fw.bin". LoadProfile is given no folder, only the path of this
    // file, so the base folder has to come from that path.
    Write("p.json", j.dump());
    STATION_PROFILE prof;
    std::vector<std::string> astr;
    ASSERT_TRUE(LoadProfile((m_dir / "p.json").string(), prof, astr)) << Joined(astr);
    EXPECT_EQ(prof.strImage, (m_dir / "fw.bin").string());
}

// The schema's properties, as paths, and every object's required list.
void SchemaFields(const json& j, const std::string& strPath, std::set<std::string>& setPaths,
                  std::map<std::string, std::set<std::string>>& mapRequired) {
    // A node without properties is a plain value; its path was already recorded by the call for
    // the object around it, so the recursion ends here.
    if (!j.contains("properties")) {
        return;
    }
    // The fallback of true is JSON Schema's own default, so an object that leaves the keyword out
    // fails just like one that allows extra fields.
    EXPECT_EQ(j.value("additionalProperties", true), false) << strPath << " allows unknown fields";
    if (j.contains("required")) {
        for (const auto& r : j["required"]) {
            // Keyed by the path of the object, with the empty string for the top level; the field
            // names are stored without that path.
            mapRequired[strPath].insert(r.get<std::string>());
        }
    }
    for (const auto& item : j["properties"].items()) {
        // The top level has an empty path and must not put a dot in front: this gives "sn" first
        // and "sn.first" one level down.
        const std::string str = strPath.empty() ? item.key() : strPath + "." + item.key();
        // Objects are recorded as well as the fields inside them, so ProfileFieldPaths() must list
        // "sn" along with "sn.first".
        setPaths.insert(str);
        SchemaFields(item.value(), str, setPaths, mapRequired);
    }
}

TEST_F(StationProfile, SchemaAndValidatorKnowTheSameFields) {
    // The schema is looked for in the same folder as the file that TVANE_DOC names.
    const fs::path schema = fs::path(TVANE_DOC).parent_path() / "station-profile.schema.json";
    std::ifstream f(schema);
    // Without the file the text would be empty and json::parse would throw, hiding the real cause.
    ASSERT_TRUE(f) << schema;
    std::stringstream ss;
    ss << f.rdbuf();
    const json j = json::parse(ss.str());
    std::set<std::string> setSchema;
    std::map<std::string, std::set<std::string>> mapRequired;
    SchemaFields(j, "", setSchema, mapRequired);
    const std::vector<std::string> aKnown = ProfileFieldPaths();
    // As sets, the two lists may differ in order, but a field known to only one side fails the
    // test.
    EXPECT_EQ(setSchema, std::set<std::string>(aKnown.begin(), aKnown.end()));

    // What the schema requires the validator requires, and nothing else: each field left out of
    // the full profile in turn.
    for (const std::string& strPath : aKnown) {
        json p = Full();
        // Splits at the first dot: "sn.first" gives object "sn" and key "first", and "batch" gives
        // an empty object and key "batch". Fields nested more than one level deep would need more
        // than this.
        const std::size_t nDot = strPath.find('.');
        const std::string strObject = nDot == std::string::npos ? "" : strPath.substr(0, nDot);
        const std::string strKey = nDot == std::string::npos ? strPath : strPath.substr(nDot + 1);
        if (strPath == "config") {
            continue;  // the full profile has config_file instead
        }
        (strObject.empty() ? p : p[strObject]).erase(strKey);
        STATION_PROFILE prof;
        std::vector<std::string> astr;
        const bool bOk = ProfileFromJson(p, m_dir.string(), prof, astr);
        // The index operator adds an empty set for an object without a required list, so the count
        // is 0 and its fields are taken as optional.
        const bool bRequired = mapRequired[strObject].count(strKey) > 0;
        EXPECT_EQ(bOk, !bRequired) << strPath << ": " << Joined(astr);
        if (bRequired) {
            // The whole list is compared: leaving out a required field must give this one error
            // and no follow-up errors.
            EXPECT_EQ(Joined(astr), strPath + ": is required\n");
        }
    }
}

}  // namespace
