// tvane records (list, show, export) and tvane --record against the simulator: what a run did
// to a unit is in its record, passphrases only as whether they were set, and a record that
// cannot be kept stops the run before anything is sent.
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "cli_fixture.h"
#include "device/commands.h"
#include "image_files.h"
#include "pg_server.h"
#include "records/recordstore.h"
#include "records/setting.h"

using json = nlohmann::json;

namespace {

class TvaneRecords : public CTvaneTest {
protected:
    void SetUp() override {
        CTvaneTest::SetUp();
        m_strDb = File("records.db").string();
        m_strRecords = "--records 'sqlite:" + m_strDb + "' ";
    }
    // Everything the store keeps, as bytes: the file and its write-ahead log.
    std::string StoreBytes() const { return ReadAll(m_strDb) + ReadAll(m_strDb + "-wal"); }
    std::vector<tvrec::UNIT_RECORD> Records() {
        std::string strError;
        auto p = tvrec::OpenRecordStore("sqlite:" + m_strDb, strError);
        EXPECT_TRUE(p) << strError;
        if (!p) {
            return {};
        }
        auto a = p->List(strError);
        EXPECT_TRUE(strError.empty()) << strError;
        return a;
    }
    std::string WriteImage(std::size_t nSize) {
        return WriteBytes(File("fw.bin"), SeededBytes(nSize, 7)).string();
    }

    std::string m_strDb;
    std::string m_strRecords;
};

TEST_F(TvaneRecords, RecordedFlashKeepsVersionsStepAndStation) {
    sim::SIM_OPTIONS opt = QuickOptions();
    opt.nResetDownMs = 3000;  // time to make the restarted device report its new version
    StartSim(opt);
    const std::string strImage = WriteImage(2048 + 5);
    // The device comes back from its restart with the new firmware's version.
    std::atomic<bool> bStop{false};
    std::thread upgrade([&] {
        while (!bStop && Sim().Model().GetResetCount() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sim::SIM_IDENTITY id = Sim().Model().GetIdentity();
        id.nVerMajor = 1;
        id.nVerMinor = 4;
        Sim().Model().SetIdentity(id);
    });
    TVANE_RUN r = Run(m_strRecords + "--record --station bench-7 flash '" + strImage + "'");
    bStop = true;
    upgrade.join();
    ASSERT_EQ(r.rc, 0) << r.out << r.err;

    const auto aRecords = Records();
    ASSERT_EQ(aRecords.size(), 1u);
    const tvrec::UNIT_RECORD& rec = aRecords[0];
    EXPECT_EQ(rec.strSerial, "SIM001");
    EXPECT_EQ(rec.strStation, "bench-7");
    EXPECT_TRUE(Has(rec.strPort, "COM")) << rec.strPort;
    EXPECT_EQ(rec.strResult, "passed");
    EXPECT_EQ(rec.strFirmwareBefore, "1.0");
    EXPECT_EQ(rec.strFirmwareAfter, "1.4");
    EXPECT_EQ(json::parse(rec.strIdentityBefore)["firmware"], "1.0");
    EXPECT_EQ(json::parse(rec.strIdentityAfter)["firmware"], "1.4");
    EXPECT_EQ(json::parse(rec.strIdentityAfter)["serial_number"], "SIM001");
    EXPECT_GT(rec.nStartMs, 0);
    EXPECT_GE(rec.nEndMs, rec.nStartMs);
    ASSERT_EQ(rec.aSteps.size(), 1u);
    EXPECT_EQ(rec.aSteps[0].strName, "flash");
    EXPECT_EQ(rec.aSteps[0].strResult, "ok");
    EXPECT_EQ(rec.aSteps[0].strDetail, "1.0 -> 1.4");

    // The same record through the reading commands.
    r = Run(m_strRecords + "records list");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "SIM001") && Has(r.out, "bench-7") && Has(r.out, "passed") &&
                Has(r.out, "1.4"))
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = Run(m_strRecords + "records show SIM001");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "1.0 -> 1.4") && Has(r.out, "flash")) << r.out;
    r = Run(m_strRecords + "--json records show SIM001");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["steps"][0]["name"], "flash");
    EXPECT_EQ(j[0]["identity_after"]["firmware"], "1.4");
}

TEST_F(TvaneRecords, InterruptedFlashIsRecordedAsFailed) {
    sim::SIM_OPTIONS opt = QuickOptions();
    opt.faults.nLatencyMs = 30;  // the transfer takes seconds
    StartSim(opt);
    const std::string strImage = WriteImage(256 * 1024);
    Spawn(m_strRecords + "--record flash '" + strImage + "'");
    ASSERT_TRUE(WaitFor([&] { return Sim().Model().GetFirmwareImage().size() >= 4096; }))
        << Output();
    // Begun before anything was sent: the record is there while the unit is worked on.
    const auto aRunning = Records();
    ASSERT_EQ(aRunning.size(), 1u);
    EXPECT_EQ(aRunning[0].strResult, "running");
    Signal("INT");
    TVANE_RUN r = WaitExit();
    ASSERT_EQ(r.rc, 130) << r.out << r.err;
    const auto aRecords = Records();
    ASSERT_EQ(aRecords.size(), 1u);
    EXPECT_EQ(aRecords[0].strResult, "failed");
    EXPECT_EQ(aRecords[0].strSerial, "SIM001");
    EXPECT_FALSE(aRecords[0].strError.empty());
    EXPECT_GE(aRecords[0].nEndMs, aRecords[0].nStartMs);
    ASSERT_EQ(aRecords[0].aSteps.size(), 1u);
    EXPECT_EQ(aRecords[0].aSteps[0].strResult, "failed");
}

TEST_F(TvaneRecords, ConfigSetRecordsTheConfigurationButNeverThePassphrase) {
    StartSim();
    const std::string strSecret = "Secr3t-Pass-91";
    TVANE_RUN r =
        Run(m_strRecords + "--record config set sta_ssid=Factory sta_passphrase=" + strSecret);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const auto aRecords = Records();
    ASSERT_EQ(aRecords.size(), 1u);
    const json cfg = json::parse(aRecords[0].strConfig);
    EXPECT_EQ(cfg["sta_ssid"], "Factory");
    EXPECT_EQ(cfg["sta_passphrase"], json({{"set", true}}));
    EXPECT_EQ(cfg["ap_passphrase"], json({{"set", false}}));
    EXPECT_EQ(aRecords[0].aSteps.at(0).strName, "config set");
    // Nowhere in the store's bytes, nor in what the reading commands give.
    EXPECT_FALSE(Has(StoreBytes(), strSecret));
    for (const char* psz : {"records export --json", "records export --csv", "records list"}) {
        r = Run(m_strRecords + psz);
        ASSERT_EQ(r.rc, 0) << psz << r.err;
        EXPECT_FALSE(Has(r.out, strSecret)) << psz;
        EXPECT_TRUE(Has(r.out, "SIM001")) << psz << r.out;
    }
}

TEST_F(TvaneRecords, RefusalIsRecordedAsFailureWithItsWords) {
    StartSim();
    Sim().Model().SetNak(CMD_WRITE_CONFIG, PCS_NAK_PARAMETERS);
    TVANE_RUN r = Run(m_strRecords + "--record config set sta_ssid=Factory");
    ASSERT_EQ(r.rc, 4) << r.out << r.err;  // refused
    const auto aRecords = Records();
    ASSERT_EQ(aRecords.size(), 1u);
    EXPECT_EQ(aRecords[0].strResult, "failed");
    EXPECT_EQ(aRecords[0].strSerial, "SIM001");
    EXPECT_TRUE(aRecords[0].strConfig.empty());  // nothing was written
    EXPECT_FALSE(aRecords[0].strError.empty());
    // The record says what the program said.
    EXPECT_TRUE(Has(r.err, aRecords[0].strError)) << r.err << "\n" << aRecords[0].strError;
    ASSERT_EQ(aRecords[0].aSteps.size(), 1u);
    EXPECT_EQ(aRecords[0].aSteps[0].strResult, "failed");
}

TEST_F(TvaneRecords, SerialNumberWrittenIsTheRecordsNumber) {
    StartSim();
    TVANE_RUN r = Run(m_strRecords + "--record sn set TV1234");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    r = Run(m_strRecords + "--record test sn TV1235");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const auto aRecords = Records();
    ASSERT_EQ(aRecords.size(), 2u);
    EXPECT_EQ(aRecords[0].strSerial, "TV1234");
    EXPECT_EQ(aRecords[1].strSerial, "TV1235");
    EXPECT_EQ(json::parse(aRecords[1].strIdentityBefore)["serial_number"], "TV1234");
    EXPECT_EQ(aRecords[1].aSteps.at(0).strName, "test sn");
}

TEST_F(TvaneRecords, StoreThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
    StartSim();
    Sim().Model().ClearRequestLog();
    // A folder where the file should be, and a PostgreSQL server that is not there (loopback).
    std::filesystem::create_directories(File("adir.db"));
    for (const std::string strWhere :
         {"'sqlite:" + File("adir.db").string() + "'",
          std::string("'postgresql://tvane:pw-not-shown@127.0.0.1:1/x?connect_timeout=5'")}) {
        TVANE_RUN r = Run("--records " + strWhere + " --record config set sta_ssid=Factory");
        EXPECT_EQ(r.rc, 1) << strWhere << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
        EXPECT_FALSE(Has(r.err, "pw-not-shown")) << r.err;
    }
    EXPECT_TRUE(Sim().Model().GetRequestLog().empty());
}

TEST_F(TvaneRecords, SharedPostgresqlDatabaseThroughTheTool) {
    std::string strError;
    CPgServer* pServer = CPgServer::Shared(strError);
    ASSERT_NE(pServer, nullptr) << strError;
    const std::string strUrl = pServer->NewDatabase("tool_records", strError);
    ASSERT_FALSE(strUrl.empty()) << strError;
    StartSim();
    // Two stations, one database; the URL from the settings store for the second.
    TVANE_RUN r = Run("--records '" + strUrl + "' --record --station one sn set TV0007");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    {
        HKEY h = nullptr;
        ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, tvrec::PRODUCTION_SETTINGS_KEY, 0,
                                        nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        plat::RegSetValueExA(h, tvrec::PRODUCTION_RECORDS_VALUE, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(strUrl.c_str()),
                             static_cast<DWORD>(strUrl.size() + 1));
        plat::RegCloseKey(h);
    }
    r = Run("--record --station two apply");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    r = Run("records list");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "TV0007  ") && Has(r.out, " one ") && Has(r.out, " two ")) << r.out;
    r = Run("--json records show TV0007");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["station"], "one");
    EXPECT_EQ(j[0]["steps"][0]["detail"], "TV0007");
    EXPECT_EQ(j[1]["station"], "two");
    EXPECT_EQ(j[1]["steps"][0]["name"], "apply");
}

TEST_F(TvaneRecords, ReadingCommandsExitCodesAndExports) {
    StartSim();
    // No records yet: an empty list, an empty export, no record of a number.
    struct CASE {
        const char* pszArgs;
        int rc;
        const char* pszOut;  // in standard output, or nullptr
        const char* pszErr;  // in standard error, or nullptr
    } aEmpty[] = {
        {"records list", 0, nullptr, "no records yet"},
        {"records export --json", 0, "[]", nullptr},
        {"records export --csv -", 0, "id,serial_number,station", nullptr},
        {"records export", 2, nullptr, "--csv"},
        {"records export --csv --json", 2, nullptr, "--csv"},
        {"records show TV0001", 1, nullptr, "no record of serial number TV0001"},
        {"records", 2, nullptr, "a command after 'records'"},
        {"--record status", 2, nullptr, "--record works with"},
        {"--record records list", 2, nullptr, "--record works with"},
    };
    for (const CASE& c : aEmpty) {
        TVANE_RUN r = Run(m_strRecords + c.pszArgs);
        EXPECT_EQ(r.rc, c.rc) << c.pszArgs << "\n" << r.out << r.err;
        if (c.pszOut) {
            EXPECT_TRUE(Has(r.out, c.pszOut)) << c.pszArgs << "\n" << r.out;
        }
        if (c.pszErr) {
            EXPECT_TRUE(Has(r.err, c.pszErr)) << c.pszArgs << "\n" << r.err;
        }
    }

    // Two runs, one of them failed; the exports hold both, oldest first.
    ASSERT_EQ(Run(m_strRecords + "--record --station 'bench, \"east\"' apply").rc, 0);
    Sim().Model().SetNak(CMD_DEFAULT_CONFIG, PCS_NAK_PARAMETERS);
    ASSERT_EQ(Run(m_strRecords + "--record defaults").rc, 4);

    TVANE_RUN r = Run(m_strRecords + "records export --json '" + File("all.json").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(ReadAll(File("all.json")));
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["station"], "bench, \"east\"");
    EXPECT_EQ(j[0]["result"], "passed");
    EXPECT_EQ(j[0]["steps"][0]["name"], "apply");
    EXPECT_EQ(j[1]["result"], "failed");
    EXPECT_EQ(j[1]["steps"][0]["name"], "defaults");

    r = Run(m_strRecords + "records export --csv '" + File("all.csv").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string strCsv = ReadAll(File("all.csv"));
    // Three rows: the station's comma and quotes quoted, the JSON columns quoted too.
    EXPECT_TRUE(Has(strCsv, ",\"bench, \"\"east\"\"\",")) << strCsv;
    int nRows = 0;
    bool bQuoted = false;
    for (char c : strCsv) {
        if (c == '"') {
            bQuoted = !bQuoted;
        } else if (c == '\n' && !bQuoted) {
            ++nRows;
        }
    }
    EXPECT_EQ(nRows, 3) << strCsv;

    // A file that cannot be written.
    r = Run(m_strRecords + "records export --csv '" + File("no/such/dir/x.csv").string() + "'");
    EXPECT_EQ(r.rc, 6) << r.err;
}

}  // namespace
