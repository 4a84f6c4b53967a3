// A device and its radio neighbours that send escape sequences in their texts (the serial
// number, an identity text, the configuration's network names, the access points a scan finds):
// every human-readable output of tvane shows them as \xHH and reaches the terminal with no
// control character but its own line ends; the JSON output escapes them and reads back the
// device's texts exactly; the records and an exported configuration keep them as they came.
#include <nlohmann/json.hpp>

#include "station_fixture.h"

using json = nlohmann::json;
using namespace sim;

namespace {

// What the device holds, in its own code page (Windows-1252; 0x9D is no character there, and
// is read as the C1 control OSC).
const std::string SERIAL = "\x1b[2JX";
const std::string INFO_LONG = "\x1b[31mred";
const std::string STA_SSID = "\x1b]0;title\x07";
const std::string AP_CLEAR = "Evil\x1b[2J\x07\r";
const std::string AP_OSC =
    "Osc\x9d"
    "0;pwn\x07";
const std::string AP_ACCENT = "Caf\xe9";

// Nothing a terminal acts on but the line ends: no C0 control, no DEL, no C1 control.
::testing::AssertionResult Harmless(const std::string& str) {
    for (std::size_t i = 0; i < str.size(); ++i) {
        const auto b = static_cast<unsigned char>(str[i]);
        const bool bC1 =
            b == 0xc2 && i + 1 < str.size() && static_cast<unsigned char>(str[i + 1]) <= 0x9f;
        if ((b < 0x20 && b != '\n') || b == 0x7f || bC1) {
            return ::testing::AssertionFailure() << "byte " << int(b) << " at " << i << " of:\n"
                                                 << str;
        }
    }
    return ::testing::AssertionSuccess();
}

class DeviceTexts : public CStationTest {
protected:
    void StartHostileSim() {
        SIM_OPTIONS opt = Quick();
        opt.device.sn = SerialFromText(SERIAL);
        opt.device.identity.strInfoLong = INFO_LONG;
        opt.device.defaults.strStaSSID = STA_SSID;
        opt.device.aAccessPoints = {
            {AP_CLEAR, 6, -40, 3}, {AP_OSC, 1, -60, 0}, {AP_ACCENT, 11, -70, 4}};
        opt.device.nScanTimeMs = 100;
        m_apSims.push_back(std::make_unique<CSimulator>(opt));
        ASSERT_EQ(m_apSims.back()->Start(), 0) << m_apSims.back()->GetLastError();
        m_strPort = "--port COM" + std::to_string(m_apSims.back()->GetComNumber());
    }
    // The serial number as a shell word, for the commands that take it.
    static std::string SerialWord() { return "\"$(printf '\\033[2JX')\""; }

    std::string m_strPort;
};

}  // namespace

TEST_F(DeviceTexts, HumanOutputShowsEscapesAsHexAndJsonReadsBackTheDevicesTexts) {
    StartHostileSim();
    // Each reading command, for people.
    const struct {
        const char* pszArgs;
        std::vector<std::string> astrShown;
    } aCases[] = {
        {"scan",
         {"Evil\\x1b[2J\\x07\\x0d ", "Osc\\x9d0;pwn\\x07 ",
          "Caf\xc3\xa9" + std::string(29, ' ') + "11"}},
        {"status", {"SN:\\x1b[2JX", "sta_ssid        \\x1b]0;title\\x07\n"}},
        {"config show", {"sta_ssid        \\x1b]0;title\\x07\n"}},
        {"sn get", {"\\x1b[2JX\n"}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszArgs);
        const TVANE_RUN r = Run(m_strPort + " " + c.pszArgs);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_TRUE(Harmless(r.out));
        EXPECT_TRUE(Harmless(r.err));
        for (const std::string& str : c.astrShown) {
            EXPECT_TRUE(Has(r.out, str)) << str << " in\n" << r.out;
        }
    }

    // For programs: escaped, and read back as the device's texts (in UTF-8).
    TVANE_RUN r = Run(m_strPort + " --json scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Harmless(r.out));
    const json jScan = json::parse(r.out);
    ASSERT_EQ(jScan.size(), 3u);
    EXPECT_EQ(jScan[0]["ssid"], AP_CLEAR);
    EXPECT_EQ(jScan[1]["ssid"],
              "Osc\xc2\x9d"
              "0;pwn\x07");
    EXPECT_EQ(jScan[2]["ssid"], "Caf\xc3\xa9");
    r = Run(m_strPort + " --json status");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Harmless(r.out));
    EXPECT_EQ(json::parse(r.out)["serial_number"], SERIAL);
    EXPECT_EQ(json::parse(r.out)["config"]["sta_ssid"], STA_SSID);

    // Several devices at once: each line labelled with the serial number, shown harmless.
    r = Run("--wait 10 --all status");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Harmless(r.out));
    EXPECT_TRUE(Has(r.out, " \\x1b[2JX  Device: CONNECTED (SN:\\x1b[2JX")) << r.out;
    r = Run("--wait 10 --all --json status");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Harmless(r.out));
    EXPECT_EQ(json::parse(r.out)["serial"], SERIAL);

    // An exported configuration keeps the text as it is.
    r = Run(m_strPort + " config export '" + File("cfg.json").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(json::parse(ReadAll(File("cfg.json")))["sta_ssid"], STA_SSID);
}

TEST_F(DeviceTexts, RecordsKeepTheBytesAndShowThemHarmless) {
    StartHostileSim();
    TVANE_RUN r = Run(m_strPort + " --records '" + Records() +
                      "' --record --station bench-t config set server_port=4000");
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 1u);
    EXPECT_EQ(aRecs[0].strSerial, SERIAL);
    EXPECT_EQ(aRecs[0].strInfoLong, INFO_LONG);

    for (const std::string& strCommand :
         {std::string("records list"), "records show " + SerialWord(),
          std::string("records summary")}) {
        SCOPED_TRACE(strCommand);
        r = Run("--records '" + Records() + "' " + strCommand);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_TRUE(Harmless(r.out));
        EXPECT_TRUE(Harmless(r.err));
        if (strCommand != "records summary") {
            EXPECT_TRUE(Has(r.out, "\\x1b[2JX")) << r.out;
        }
    }
    r = Run("--records '" + Records() + "' --json records show " + SerialWord());
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Harmless(r.out));
    const json j = json::parse(r.out);
    EXPECT_EQ(j[0]["serial_number"], SERIAL);
    EXPECT_EQ(j[0]["info_long"], INFO_LONG);
}

TEST_F(DeviceTexts, TheStationsLinesAndTableShowTheUnitsTextsHarmless) {
    StartHostileSim();
    json prof = BasicProfile();
    prof.erase("firmware");
    // In a pipe: plain lines.
    TVANE_RUN r =
        Run("--wait 10 station '" + Profile(prof) + "' --records '" + Records() + "' --units 1");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Harmless(r.out));
    EXPECT_TRUE(Harmless(r.err));
    EXPECT_TRUE(Has(r.out, "unit found: \\x1b[2JX")) << r.out;
    EXPECT_TRUE(Has(r.out, "TV1000  passed")) << r.out;

    // On a terminal: the table's own cursor movements, and none of the device's.
    m_apSims.back()->Model().SetSerialNumber(SerialFromText(SERIAL));
    r = RunProgram("script",
                   "-q -e -c \"stty cols 100; '" TVANE_EXE "' --wait 10 station '" + Profile(prof) +
                       "' --records '" + Records() + "' --units 1 --rework\" /dev/null",
                   "TERM=xterm");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\x1b[K")) << r.out;  // the table was drawn
    EXPECT_FALSE(Has(r.out, SERIAL)) << r.out;
    EXPECT_FALSE(Has(r.out, "\x1b[2J")) << r.out;
    EXPECT_TRUE(Has(r.out, "\\x1b[2JX")) << r.out;
}
