// What the three programs have in common: one version, the same way of saying what is wrong,
// and a worded end where the window program has no display.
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
