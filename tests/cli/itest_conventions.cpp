// What the three programs have in common: one version, the same way of saying what is wrong,
// a worded end where the window program has no display, and tvane's help wrapped to its width and
// shown by `tvane help` as by --help, and --quiet leaving out the steps but not what is read.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "platform/version.h"

using namespace sim;

class ConventionsTest : public CTvaneTest {};

namespace {

// The programs built here, by name and executable.
std::vector<std::pair<std::string, std::string>> Programs() {
    std::vector<std::pair<std::string, std::string>> aPrograms = {{"tvane", TVANE_EXE},
                                                                  {"tvane-sim", TVANE_SIM_EXE}};
#ifdef TVANE_CONFIG_EXE
    aPrograms.emplace_back("tvane-config", TVANE_CONFIG_EXE);
#endif
    return aPrograms;
}

}  // namespace

TEST_F(ConventionsTest, EveryProgramShowsTheLibrarysVersion) {
    const std::string strVersion = plat::LibraryVersion();
    for (const auto& [strName, strExe] : Programs()) {
        TVANE_RUN r = RunProgram(strExe, "--version");
        EXPECT_EQ(r.rc, 0) << strName << r.err;
        EXPECT_EQ(r.out, strName + " " + strVersion + " (YDStack " + strVersion + ")\n");
    }
}

TEST_F(ConventionsTest, UnknownOptionsAreNamedTheSameWayAndEndWithTwo) {
    for (const auto& [strName, strExe] : Programs()) {
        TVANE_RUN r = RunProgram(strExe, "--bogus");
        EXPECT_EQ(r.rc, 2) << strName;
        EXPECT_TRUE(Has(r.err, strName + ": unknown option '--bogus'")) << r.err;
    }
}

#ifdef TVANE_CONFIG_EXE
TEST_F(ConventionsTest, WindowProgramWithoutADisplaySaysWhatToDo) {
    for (const char* pszEnv : {"-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                               "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb"}) {
        TVANE_RUN r = RunProgram(TVANE_CONFIG_EXE, "", pszEnv);
        EXPECT_EQ(r.rc, 2) << pszEnv << r.err;
        for (const char* pszWord : {"DISPLAY", "QT_QPA_PLATFORM", "tvane watch"}) {
            EXPECT_TRUE(Has(r.err, pszWord)) << pszEnv << ": " << r.err;
        }
    }
}
#endif

namespace {

// The lines of a text that hold more than one word and reach column nColumns or beyond.
std::vector<std::string> LinesReaching(const std::string& strText, std::size_t nColumns) {
    std::vector<std::string> a;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        std::size_t n = 0;
        for (char c : strLine) {
            n += (c & 0xC0) != 0x80;
        }
        if (n >= nColumns &&
            strLine.find(' ', strLine.find_first_not_of(' ')) != std::string::npos) {
            a.push_back(strLine);
        }
    }
    return a;
}

}  // namespace

TEST_F(ConventionsTest, HelpIsWrappedToTheTerminalOrToEightyColumns) {
    TVANE_RUN r = Run("--help");
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(Has(r.out, "Exit codes: 0 done")) << r.out;
    EXPECT_EQ(LinesReaching(r.out, 80), std::vector<std::string>{}) << r.out;
    // A terminal of 60 columns (a pseudo-terminal of its own through script(1)).
    r = RunProgram("script", "-q -e -c \"stty cols 60 rows 24; '" TVANE_EXE "' --help\" /dev/null");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Exit codes: 0 done")) << r.out;
    EXPECT_EQ(LinesReaching(r.out, 60), std::vector<std::string>{}) << r.out;
    EXPECT_FALSE(LinesReaching(r.out, 50).empty()) << "the room is used: " << r.out;
}

TEST_F(ConventionsTest, HelpCommandShowsWhatHelpOptionShows) {
    for (const char* pszWords : {"", "config", "config set", "flash", "help"}) {
        const TVANE_RUN help = Run(std::string("help ") + pszWords);
        const TVANE_RUN option = Run(std::string(pszWords) + " --help");
        EXPECT_EQ(help.rc, 0) << pszWords << help.err;
        EXPECT_EQ(help.out, option.out) << pszWords;
        EXPECT_EQ(help.err, "");
    }
    TVANE_RUN r = Run("help stauts");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "tvane: unknown command 'stauts'; did you mean 'status'?\n");
    EXPECT_EQ(r.out, "");
    r = Run("help config shwo");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "tvane: unknown command 'shwo'; did you mean 'show'?\n");
}

TEST_F(ConventionsTest, QuietLeavesOutTheStepsButNotWhatIsReadNorTheProblems) {
    StartSim();
    { std::ofstream(File("fw.bin"), std::ios::binary) << std::string(3000, 'q'); }
    const struct {
        std::string strArgs;
        bool bOut;  // something on standard output
    } cases[] = {
        {"flash '" + File("fw.bin").string() + "'", false},
        {"config set server_port=4242 --verify", false},
        {"apply", false},
        {"defaults --no-apply", false},
        {"sn set QUIET1", false},
        {"test lan", false},
        {"config export '" + File("cfg.json").string() + "'", false},
        {"status", true},
        {"config show", true},
        {"sn get", true},
        {"--json config set server_port=4343", true},  // the result asked for
    };
    for (const auto& c : cases) {
        TVANE_RUN loud = Run(PortArg() + " " + c.strArgs);
        TVANE_RUN quiet = Run("-q " + PortArg() + " " + c.strArgs);
        EXPECT_EQ(loud.rc, 0) << c.strArgs << loud.err;
        EXPECT_EQ(quiet.rc, 0) << c.strArgs << quiet.err;
        EXPECT_FALSE(loud.out.empty()) << c.strArgs;
        EXPECT_EQ(quiet.out.empty(), !c.bOut) << c.strArgs << ": " << quiet.out;
        EXPECT_EQ(quiet.err, "") << c.strArgs;
    }
    EXPECT_EQ(Sim().Model().GetResetCount(), 2);  // both flashes were made
    // Problems are said all the same.
    TVANE_RUN r = Run("--quiet --wait 0 --port COM98 apply");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "tvane: COM98: COM98 is not there")) << r.err;
    r = Run("-q -v status");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "tvane: --quiet and --verbose exclude each other\n");
}

namespace {

// The hex bytes of every frame line of a -vv trace, in order, each as "xx" or "**", one space
// between: the lines' time, port and direction and the line breaks taken out.
std::string TracedBytes(const std::string& strErr) {
    std::string strBytes;
    std::istringstream in(strErr);
    bool bFrame = false;
    for (std::string strLine; std::getline(in, strLine);) {
        std::istringstream words(strLine);
        std::vector<std::string> aw;
        for (std::string w; words >> w;) {
            aw.push_back(w);
        }
        std::size_t nFirst = 0;
        if (aw.size() >= 3 && (aw[2] == ">" || aw[2] == "<")) {
            bFrame = true;
            nFirst = 3;
        } else if (!(bFrame && !strLine.empty() && strLine[0] == ' ' &&
                     strLine.find_first_not_of(' ') > 10)) {
            bFrame = false;  // not a frame's continuation either
            continue;
        }
        for (std::size_t i = nFirst; i < aw.size(); ++i) {
            strBytes += aw[i] + " ";
        }
    }
    return strBytes;
}

// "53 65 ..." of a text.
std::string Hex(const std::string& str) {
    std::string strHex;
    for (unsigned char c : str) {
        char sz[4];
        std::snprintf(sz, sizeof sz, "%02x ", c);
        strHex += sz;
    }
    return strHex;
}

}  // namespace

TEST_F(ConventionsTest, VerboseNamesEachRequestAndItsResult) {
    StartSim();
    TVANE_RUN plain = Run(PortArg() + " status");
    TVANE_RUN r = Run("-v " + PortArg() + " status");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, plain.out) << "standard output is the same";
    const std::string strCom = "COM" + std::to_string(Sim().GetComNumber());
    std::size_t nAt = 0;
    for (const std::string& strLine : {strCom + " CMD_NOP emptying the line: ok, ",
                                       strCom + " CMD_IDENTIFY: ok, 177 bytes back, ",
                                       strCom + " CMD_GET_SN: ok, 7 bytes back, ",
                                       strCom + " CMD_LINK_STATUS: ok, 5 bytes back, ",
                                       strCom + " CMD_READ_CONFIG: ok, 34 bytes back, "}) {
        const std::size_t n = r.err.find(strLine, nAt);
        ASSERT_NE(n, std::string::npos) << strLine << "\n" << r.err;
        nAt = n;
    }
    EXPECT_FALSE(Has(r.err, " > ")) << "frames only twice";
    // A refusal, and what is said of it after the trace's line.
    Sim().Model().SetNak(SIM_CMD_APPLY, 5);
    r = Run("-v " + PortArg() + " apply");
    EXPECT_EQ(r.rc, 4);
    const std::size_t nLine = r.err.find(strCom + " CMD_APPLY: refused, code 5 (Not allowed), ");
    const std::size_t nProblem = r.err.find("tvane: the device refused");
    EXPECT_NE(nLine, std::string::npos) << r.err;
    EXPECT_LT(nLine, nProblem) << r.err;
}

TEST_F(ConventionsTest, VeryVerboseTracesEveryFrameButNeverAPassphrase) {
    const std::string strSecret = "SeCrEt\x10Pw";
    SIM_OPTIONS opt = QuickOptions();
    opt.device.defaults.strApPassword = "ApPass99";
    StartSim(opt);
    // The station's name is the passphrase's twin: the check sees it where it is not secret.
    TVANE_RUN r = Run("-vv " + PortArg() + " config set 'sta_ssid=" + strSecret +
                      "' 'sta_passphrase=" + strSecret + "' --verify");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Sim().Model().GetStoredConfig().strStaPassword, strSecret);
    std::string strBytes = TracedBytes(r.err);
    EXPECT_TRUE(Has(strBytes, "10 02 ")) << r.err;
    EXPECT_TRUE(Has(strBytes, "** ")) << r.err;
    // The SSID shows (its DLE doubled); neither passphrase does, sent or read back.
    EXPECT_TRUE(Has(strBytes, Hex("SeCrEt\x10\x10Pw"))) << r.err;
    for (const std::string& strHidden : {std::string("SeCrEt"), std::string("ApPass")}) {
        const std::size_t nFirst = strBytes.find(Hex(strHidden));
        const std::size_t nLast = strBytes.rfind(Hex(strHidden));
        // Only the SSID may show the secret's first letters.
        EXPECT_TRUE(nFirst == std::string::npos || strHidden == "SeCrEt") << strHidden;
        if (strHidden == "SeCrEt") {
            EXPECT_EQ(nFirst, nLast) << "the passphrase shows beside its twin: " << r.err;
        }
    }
    // Each frame line has its time, port and direction.
    const std::string strCom = "COM" + std::to_string(Sim().GetComNumber());
    EXPECT_TRUE(Has(r.err, " " + strCom + " > 10 02 ")) << r.err;
    EXPECT_TRUE(Has(r.err, " " + strCom + " < 10 02 ")) << r.err;
    EXPECT_TRUE(Has(r.err, strCom + " CMD_WRITE_CONFIG with ")) << r.err;
    // Asked to show the passphrases, the reading shows them on standard output only.
    r = Run("-vv --show-secrets " + PortArg() + " config show");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "ApPass99")) << r.out;
    strBytes = TracedBytes(r.err);
    EXPECT_FALSE(Has(strBytes, Hex("ApPass"))) << r.err;
    EXPECT_FALSE(Has(strBytes, Hex("SeCrEt"))) << r.err;
}

TEST_F(ConventionsTest, VeryVerboseOnAMisbehavingLineShowsTheFailedAttemptsAndNoPassphrase) {
    SIM_OPTIONS opt = QuickOptions();
    opt.device.defaults.strStaPassword = "SeCrEt77";
    opt.faults.outbound.dLoseRate = 0.01;
    opt.faults.outbound.dCorruptRate = 0.01;
    opt.faults.outbound.dLateRate = 0.02;
    opt.faults.nLateMs = 150;
    opt.faults.nSeed = 7;
    StartSim(opt);
    std::string strAll;
    for (int i = 0; i < 6; ++i) {
        const TVANE_RUN r = Run("-vv --wait 2 " + PortArg() + " config show");
        EXPECT_TRUE(r.rc == 0 || r.rc == 3 || r.rc == 5) << r.rc << r.err;
        EXPECT_FALSE(Has(TracedBytes(r.err), Hex("SeCrEt"))) << r.err;
        strAll += r.err;
    }
    EXPECT_TRUE(Has(strAll, " attempt failed: ")) << strAll;
}
