// What the three programs have in common: one version, the same way of saying what is wrong,
// a worded end where the window program has no display, and tvane's help wrapped to its width and
// shown by `tvane help` as by --help, and --quiet leaving out the steps but not what is read.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "platform/version.h"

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
