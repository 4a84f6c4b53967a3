// tvane against answers that are not the answer to its request: answers an earlier process left
// on the line, and answers of a length their record cannot have. None is ever taken for a
// result; each is a failure with its exit code.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "device/commands.h"

using namespace sim;
using json = nlohmann::json;

namespace {

class TvaneAnswers : public CTvaneTest {};

// A device slower than the identity's answer time: every identity attempt of a failing search
// leaves an answer behind, numbered as the next process's requests once were. The export that
// follows must not read those as its device's configuration.
TEST_F(TvaneAnswers, AnswersAnEarlierProcessLeftAreNeverTakenForAConfiguration) {
    SIM_OPTIONS opt = QuickOptions();
    opt.faults.nLatencyMs = 720;
    StartSim(opt);
    TVANE_RUN r = Run(PortArg() + " --wait 3 apply");
    EXPECT_EQ(r.rc, 3) << r.err;
    const std::filesystem::path file = File("export.json");
    r = Run(PortArg() + " --wait 1 config export '" + file.string() + "'");
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "no T-Vane answered")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));

    // Once the device answers in time, the next process finds the line clear and reads the
    // configuration the device holds.
    SIM_FAULTS f;
    Sim().SetFaults(f);
    r = Run(PortArg() + " --wait 3 config export '" + file.string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(ReadAll(file));
    EXPECT_EQ(j["port"], 5555);
    EXPECT_TRUE(j.contains("sta_passphrase"));
}

struct LENGTH_CASE {
    const char* pszName;
    unsigned char nCmd;
    int nLen;
    const char* pszArgs;
    int nExit;
    const char* pszErr;       // in the error output
    const char* pszNotShown;  // never in the output
};

void PrintTo(const LENGTH_CASE& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

class TvaneAnswerLength : public CTvaneTest, public ::testing::WithParamInterface<LENGTH_CASE> {};

// Each answer cut or padded by the simulator: a failed read with exit 5, nothing made up.
TEST_P(TvaneAnswerLength, AnAnswerOfTheWrongLengthIsAFailedRead) {
    const LENGTH_CASE& c = GetParam();
    StartSim();
    // "PEE" + "ANE": what a short serial-number answer once made up from the identity's text.
    Sim().Model().SetSerialNumber(SerialFromText("PEERLE"));
    Sim().Model().SetAnswerLength(c.nCmd, c.nLen);
    for (const char* pszJson : {"", "--json "}) {
        TVANE_RUN r = Run(PortArg() + " --wait 0 " + pszJson + c.pszArgs);
        EXPECT_EQ(r.rc, c.nExit) << r.err;
        EXPECT_TRUE(Has(r.err, c.pszErr)) << r.err;
        EXPECT_FALSE(Has(r.out, c.pszNotShown)) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TvaneAnswerLength,
                         ::testing::Values(LENGTH_CASE{"ShortSerialNumber", CMD_GET_SN, 3, "sn get",
                                                       5, "serial-number request", "PEE"},
                                           LENGTH_CASE{"LongSerialNumber", CMD_GET_SN, 8, "status",
                                                       5, "serial-number request", "PEERLE"},
                                           LENGTH_CASE{"ShortLinkStatus", CMD_LINK_STATUS, 2,
                                                       "status", 5, "link-status request", "IP:"},
                                           LENGTH_CASE{"LongConfiguration", CMD_READ_CONFIG, 177,
                                                       "config show", 5, "no valid answer", "port"},
                                           LENGTH_CASE{"AcknowledgementWithData", CMD_APPLY, 4,
                                                       "apply", 5, "no valid answer",
                                                       "applied successfully"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A scan entry whose answer lacks its fields is left out, as a refused one is.
TEST_F(TvaneAnswers, ScanEntriesWithoutTheirFieldsAreLeftOut) {
    SIM_OPTIONS opt = QuickOptions();
    opt.device.aAccessPoints = {{"Of", 6, -48, 3}};
    StartSim(opt);
    Sim().Model().SetAnswerLength(CMD_WIFI_SCAN_ENTRY, 3);  // "Of" and its zero byte only
    TVANE_RUN r = Run(PortArg() + " --json scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json::array());
    Sim().Model().SetAnswerLength(CMD_WIFI_SCAN_ENTRY, -1);
    r = Run(PortArg() + " --json scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["ssid"], "Of");
    EXPECT_EQ(j[0]["channel"], 6);
}

}  // namespace
