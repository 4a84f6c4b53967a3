// tvane records list, show, export and summary over a store the test fills: the messages name
// the store, list shows the newest first (50 on a terminal, --limit N, --all), the filters
// select what they say, summary counts, and a password on the command line draws a warning and
// is not left readable in /proc/PID/cmdline.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cli_fixture.h"
#include "pg_server.h"
#include "records/recordstore.h"

using json = nlohmann::json;

namespace {

constexpr int64_t T0 = 1798934400000;  // 2027-01-03T00:00:00Z
constexpr int64_t MINUTE = 60000;

class TvaneRecordsCommands : public CTvaneTest {
protected:
    void SetUp() override {
        CTvaneTest::SetUp();
        m_strWhere = "sqlite:" + File("records.db").string();
        m_strArg = "--records '" + m_strWhere + "' ";
    }
    // n units a minute apart from T0, alternately of two batches and two stations; every
    // fifth one failed at the config step.
    void Fill(int n) {
        std::string strError;
        auto p = tvrec::OpenRecordStore(m_strWhere, strError);
        ASSERT_TRUE(p) << strError;
        for (int i = 0; i < n; ++i) {
            tvrec::UNIT_RECORD r;
            r.strSerial = "TV" + std::to_string(1000 + i);
            r.strStation = i % 2 ? "bench-2" : "bench-1";
            r.strBatch = i < n / 2 ? "WO-1" : "WO-2";
            r.strPort = "COM" + std::to_string(3 + i % 4);
            r.nStartMs = T0 + i * MINUTE;
            r.nEndMs = r.nStartMs + 30000;
            const bool bFailed = i % 5 == 4;
            r.strResult = bFailed ? "failed" : "passed";
            r.strStep = bFailed ? "config" : "verify";
            r.strError = bFailed ? "config: refused" : "";
            r.strFirmwareAfter = "1.4";
            r.aSteps = {
                tvrec::UNIT_STEP{"config", bFailed ? "failed" : "ok", "", r.nStartMs, r.nEndMs}};
            ASSERT_TRUE(p->Begin(r, strError)) << strError;
        }
    }
    // The serial numbers of list's lines, in order.
    static std::vector<std::string> Serials(const std::string& strOut) {
        std::vector<std::string> a;
        std::istringstream in(strOut);
        for (std::string str; std::getline(in, str);) {
            const std::size_t n = str.find("TV");
            if (n != std::string::npos) {
                a.push_back(str.substr(n, 6));
            }
        }
        return a;
    }

    std::string m_strWhere;
    std::string m_strArg;
};

TEST_F(TvaneRecordsCommands, MessagesNameTheStore) {
    TVANE_RUN r = Run(m_strArg + "records list");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tvane: no records yet in " + m_strWhere + "\n");
    r = Run(m_strArg + "records show NOPE");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "tvane: no record of serial number NOPE in " + m_strWhere + "\n");
    EXPECT_FALSE(std::filesystem::exists(File("records.db"))) << "reading made the file";
    // The store is named also when it is the default one, and when it is PostgreSQL.
    r = Run("records list");
    EXPECT_EQ(r.err, "tvane: no records yet in sqlite:" +
                         (m_dir / "data/tvane/records.db").string() + "\n");
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strUrl = pServer->NewDatabase("records_messages", strError);
    r = Run("--records '" + strUrl + "' records show NOPE");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err,
              "tvane: no record of serial number NOPE in postgresql://tvane@/records_messages"
              "?host=" +
                  pServer->Dir() + "\n");
    Fill(3);
    r = Run(m_strArg + "records list --batch nope");
    EXPECT_EQ(r.err, "tvane: no records in " + m_strWhere + " match\n");
}

TEST_F(TvaneRecordsCommands, ListShowsTheNewestFirstFiftyOnATerminal) {
    Fill(60);
    TVANE_RUN r = Run(m_strArg + "records list");
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> a = Serials(r.out);
    ASSERT_EQ(a.size(), 60u);  // not a terminal: every record
    EXPECT_EQ(a.front(), "TV1059");
    EXPECT_EQ(a.back(), "TV1000");
    EXPECT_EQ(r.err, "");

    r = Run(m_strArg + "records list --limit 5");
    EXPECT_EQ(Serials(r.out),
              (std::vector<std::string>{"TV1059", "TV1058", "TV1057", "TV1056", "TV1055"}));
    EXPECT_EQ(r.err, "tvane: the 5 newest records; --limit N or --all for more\n");
    r = Run(m_strArg + "records list --limit 60");
    EXPECT_EQ(Serials(r.out).size(), 60u);
    EXPECT_EQ(r.err, "");

    // On a terminal (script gives the program one): the 50 newest, unless --all.
    auto Script = [&](const std::string& strArgs) {
        const std::string strCmd = "'" + std::string(TVANE_EXE) + "' " + m_strArg + strArgs;
        std::string strQuoted;
        for (char c : strCmd) {
            strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return RunProgram("/usr/bin/script", "-qec '" + strQuoted + "' /dev/null");
    };
    r = Script("records list");
    a = Serials(r.out);
    ASSERT_EQ(a.size(), 50u) << r.out;
    EXPECT_EQ(a.front(), "TV1059");
    EXPECT_EQ(a.back(), "TV1010");
    EXPECT_TRUE(Has(r.out, "the 50 newest records; --limit N or --all for more")) << r.out;
    r = Script("records list --all");
    EXPECT_EQ(Serials(r.out).size(), 60u);

    // JSON: the same records and order.
    r = Run(m_strArg + "--json records list --limit 3");
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["serial_number"], "TV1059");
    EXPECT_EQ(j[2]["batch"], "WO-2");
    EXPECT_EQ(json::parse(Run(m_strArg + "--json records list --batch none").out), json::array());
}

TEST_F(TvaneRecordsCommands, FiltersSelectWhatTheySay) {
    Fill(20);
    const struct {
        const char* pszFilter;
        std::vector<std::string> astrWanted;  // list's order: newest first
    } aCases[] = {
        {"--batch WO-1",
         {"TV1009", "TV1008", "TV1007", "TV1006", "TV1005", "TV1004", "TV1003", "TV1002", "TV1001",
          "TV1000"}},
        {"--station bench-2 --batch WO-1", {"TV1009", "TV1007", "TV1005", "TV1003", "TV1001"}},
        {"--result failed", {"TV1019", "TV1014", "TV1009", "TV1004"}},
        {"--since 2027-01-03T00:17:00Z", {"TV1019", "TV1018", "TV1017"}},
        {"--since 2027-01-03T02:16:30+02:00 --until 2027-01-03T00:18", {"TV1017"}},  // 00:16:30 UTC
        {"--until 2027-01-03T00:02:00", {"TV1001", "TV1000"}},
    };
    for (const auto& c : aCases) {
        TVANE_RUN r = Run(m_strArg + "records list " + c.pszFilter);
        ASSERT_EQ(r.rc, 0) << c.pszFilter << r.err;
        EXPECT_EQ(Serials(r.out), c.astrWanted) << c.pszFilter;
        // export selects the same records, oldest first.
        r = Run(m_strArg + "records export --json " + c.pszFilter);
        ASSERT_EQ(r.rc, 0) << r.err;
        const json j = json::parse(r.out);
        std::vector<std::string> astrOldest(c.astrWanted.rbegin(), c.astrWanted.rend());
        std::vector<std::string> astr;
        for (const json& e : j) {
            astr.push_back(e["serial_number"]);
        }
        EXPECT_EQ(astr, astrOldest) << c.pszFilter;
    }
    const struct {
        const char* pszArgs;
        const char* pszSays;
    } aBad[] = {
        {"records list --result maybe", "--result maybe is not a result"},
        {"records list --since tomorrow", "--since tomorrow is not a time"},
        {"records export --csv --until 2027-02-30", "--until 2027-02-30 is not a time"},
        {"records summary --result x", "is not a result"},
        {"records list --limit 0", "--limit"},
    };
    for (const auto& c : aBad) {
        TVANE_RUN r = Run(m_strArg + c.pszArgs);
        EXPECT_EQ(r.rc, 2) << c.pszArgs;
        EXPECT_TRUE(Has(r.err, c.pszSays)) << c.pszArgs << ": " << r.err;
    }
}

TEST_F(TvaneRecordsCommands, SummaryCountsABatch) {
    Fill(20);
    TVANE_RUN r = Run(m_strArg + "records summary --batch WO-2");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Summary of batch WO-2 in " + m_strWhere +
                         "\n"
                         "  units           10\n"
                         "  passed          8\n"
                         "  failed          2\n"
                         "    2  config: refused\n"
                         "  interrupted     0\n"
                         "  running         0\n"
                         "  yield           80.0 %\n"
                         "  first unit      2027-01-03T00:10:00.000Z\n"
                         "  last unit       2027-01-03T00:19:30.000Z\n"
                         "  units per hour  63.2\n");
    r = Run(m_strArg + "--json records summary --station bench-1");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["units"], 10);
    EXPECT_EQ(j["passed"], 8);
    EXPECT_EQ(j["failed"], 2);
    EXPECT_EQ(j["failures"][0]["step"], "config");
    EXPECT_EQ(j["failures"][0]["units"], 2);
    EXPECT_DOUBLE_EQ(j["yield"].get<double>(), 0.8);
    EXPECT_EQ(j["first"], "2027-01-03T00:00:00.000Z");
    r = Run(m_strArg + "records summary --batch none");
    EXPECT_TRUE(Has(r.out, "  units           0\n") && Has(r.out, "  yield           -\n"))
        << r.out;
}

TEST_F(TvaneRecordsCommands, ShowFindsAUnitByTheNumberItHadBefore) {
    std::string strError;
    auto p = tvrec::OpenRecordStore(m_strWhere, strError);
    ASSERT_TRUE(p) << strError;
    tvrec::UNIT_RECORD failed;
    failed.strSerialBefore = "OLD42";
    failed.strResult = "failed";
    failed.strError = "sn: the range is used up";
    ASSERT_TRUE(p->Begin(failed, strError)) << strError;
    tvrec::UNIT_RECORD renumbered;
    renumbered.strSerialBefore = "OLD42";
    renumbered.strSerial = "TV2000";
    renumbered.strResult = "passed";
    ASSERT_TRUE(p->Begin(renumbered, strError)) << strError;
    TVANE_RUN r = Run(m_strArg + "records show OLD42");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Record 1:  failed") && Has(r.out, "Record 2: TV2000 passed") &&
                Has(r.out, "before    OLD42"))
        << r.out;
    r = Run(m_strArg + "--json records show TV2000");
    EXPECT_EQ(json::parse(r.out)[0]["serial_before"], "OLD42");
}

TEST_F(TvaneRecordsCommands, APasswordOnTheCommandLineIsWarnedOfAndNotLeftReadable) {
    const std::string strSecret = "Pw-9sEcret";
    for (const std::string& strForm : {std::string("--records "), std::string("--records=")}) {
        // Nothing listens there; watch does not open the store and runs until a signal.
        Spawn(strForm + "'postgresql://tvane:" + strSecret +
              "@127.0.0.1:1/x?connect_timeout=5' watch");
        const std::string strCmdline =
            "/proc/" + std::to_string(std::atoi(ReadAll(Pid()).c_str())) + "/cmdline";
        // Once the arguments are read, the password is gone from what other users can see.
        EXPECT_TRUE(WaitFor([&] {
            return Has(ReadAll(strCmdline), "postgresql://tvane@127.0.0.1:1/x?connect_timeout=5");
        })) << ReadAll(strCmdline);
        EXPECT_FALSE(Has(ReadAll(strCmdline), strSecret)) << ReadAll(strCmdline);
        Signal("TERM");
        TVANE_RUN r = WaitExit();
        EXPECT_TRUE(Has(r.err, "PGPASSFILE") && Has(r.err, "~/.pgpass") &&
                    Has(r.err, "service file"))
            << r.err;
        EXPECT_FALSE(Has(r.err, strSecret)) << r.err;
    }
    // None without a password.
    TVANE_RUN r =
        Run("--records 'postgresql://tvane@127.0.0.1:1/x?connect_timeout=1' records list");
    EXPECT_FALSE(Has(r.err, "warning")) << r.err;
}

TEST_F(TvaneRecordsCommands, ExportsStreamEveryRecordToAFileOrOut) {
    Fill(300);
    TVANE_RUN r = Run(m_strArg + "records export --csv '" + File("all.csv").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "300 records written to " + File("all.csv").string() + "\n");
    const std::string strCsv = ReadAll(File("all.csv"));
    EXPECT_EQ(std::count(strCsv.begin(), strCsv.end(), '\n'), 301);
    struct stat st {};
    ASSERT_EQ(stat(File("all.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    r = Run(m_strArg + "records export --json -");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 300u);
    EXPECT_EQ(j[0]["serial_number"], "TV1000");
    EXPECT_EQ(j[299]["serial_number"], "TV1299");
    EXPECT_EQ(r.out, nlohmann::ordered_json::parse(r.out).dump(2) + "\n");
    // A file that cannot be written leaves nothing behind.
    r = Run(m_strArg + "records export --json '" + File("no/such/dir/x.json").string() + "'");
    EXPECT_EQ(r.rc, 6) << r.err;
    std::size_t nTmp = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        nTmp += Has(e.path().filename().string(), ".tmp");
    }
    EXPECT_EQ(nTmp, 0u);
}

}  // namespace
