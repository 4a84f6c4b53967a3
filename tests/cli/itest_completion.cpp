// The shells' completion of tvane and tvane-sim against the programs' tables, by real completion
// in each shell: bash (the function `complete -p` names, called as readline calls it), zsh (an
// interactive zsh in a pseudo-terminal, Tab pressed) and fish (its own `complete -C`). Each
// command's subcommands and options, each option's and argument's values (COM names from the
// real `tvane ports`, files, the configuration keys and their words, choices, a command's
// words), and the values of options passed over, as the tables say.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "cmdline.h"
#include "commandtable.h"
#include "configtext.h"
#include "options.h"
#include "platform/portnames.h"

using namespace tvcli;

namespace {

using WORDS = std::set<std::string>;

struct CASE {
    std::string strLine;  // as typed before Tab
    WORDS setWant;
};

WORDS Names(const CLI::App& app) {
    WORDS set;
    for (const CLI::App* p : app.get_subcommands([](const CLI::App*) { return true; })) {
        set.insert(p->get_name());
    }
    return set;
}

WORDS LongNames(const CLI::App& app) {
    WORDS set;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& str : o->get_lnames()) {
            set.insert("--" + str);
        }
    }
    return set;
}

// What the completion folder holds, and the COM names tvane ports lists.
struct PLACES {
    WORDS setFiles;    // every name in the folder, folders included
    WORDS setFolders;  // its folders
    WORDS setPorts;
};

// What a value of this hint completes to.
WORDS Values(const VALUE_HINT* pHint, const PLACES& places, const WORDS& setCommands) {
    if (!pHint) {
        return {};
    }
    switch (pHint->eKind) {
        case VALUE_FILE:
            return places.setFiles;
        case VALUE_FOLDER:
            return places.setFolders;
        case VALUE_PORT:
            return places.setPorts;
        case VALUE_COMMAND:
            return setCommands;
        case VALUE_CHOICE:
            return WORDS(pHint->astrChoices.begin(), pHint->astrChoices.end());
        case VALUE_SETTING: {
            WORDS set;
            for (const SETTING_KEY& k : SettableKeys()) {
                set.insert(k.strKey);
            }
            return set;
        }
    }
    return {};
}

// Every case of tvane's table.
std::vector<CASE> TvaneCases(const PLACES& places) {
    CCmdLine cmdline;
    const CLI::App& app = cmdline.App();
    const WORDS setTop = Names(app);
    std::vector<CASE> a = {{"tvane ", setTop}, {"tvane --", LongNames(app)}};
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        const std::string strLine = std::string("tvane ") + row.pszWords + " ";
        const CLI::App* pSub = cmdline.Subcommand(row);
        if (!row.pSetup) {
            a.push_back({strLine, Names(*pSub)});
            continue;
        }
        // Its options, and those of the commands it is under.
        WORDS setOptions;
        for (const CLI::App* p = pSub; p; p = p->get_parent()) {
            const WORDS set = LongNames(*p);
            setOptions.insert(set.begin(), set.end());
        }
        a.push_back({strLine + "--", setOptions});
        WORDS setArgument;
        for (const CLI::Option* o : pSub->get_options()) {
            const VALUE_HINT* pHint =
                FindValueHint(o->get_lnames().empty() ? o->get_name() : o->get_lnames().front());
            if (!o->nonpositional()) {
                setArgument = Values(pHint, places, setTop);
            } else if (o->get_expected_min() > 0) {
                for (const std::string& str : o->get_lnames()) {
                    a.push_back({strLine + "--" + str + " ", Values(pHint, places, setTop)});
                }
            }
        }
        a.push_back({strLine, setArgument});
    }
    // The options before the command: their values, and the command after a value.
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_expected_min() == 0) {
            continue;
        }
        const VALUE_HINT* pHint = FindValueHint(o->get_lnames().front());
        for (const std::string& str : o->get_lnames()) {
            a.push_back({"tvane --" + str + " ", Values(pHint, places, setTop)});
            a.push_back({"tvane --" + str + " x con", {"config"}});
        }
        for (const std::string& str : o->get_snames()) {
            a.push_back({"tvane -" + str + " x con", {"config"}});
        }
    }
    // The keys' words, and a command's words after help.
    for (const SETTING_KEY& k : SettableKeys()) {
        a.push_back(
            {"tvane config set " + k.strKey + "=", WORDS(k.astrWords.begin(), k.astrWords.end())});
    }
    a.push_back({"tvane -p x config set baud=57600 sta_", {"sta_ssid", "sta_passphrase"}});
    a.push_back({"tvane help config ", Names(*cmdline.Subcommand(*FindCommand("config")))});
    a.push_back({"tvane help records l", {"label", "list"}});
    return a;
}

// Every case of the simulator's option table.
std::vector<CASE> SimulatorCases(const WORDS& setFiles) {
    std::vector<CASE> a;
    WORDS setLong;
    for (const sim::SIM_OPTION& o : sim::OptionTable()) {
        for (const std::string& str : o.astrNames) {
            if (str.rfind("--", 0) == 0) {
                setLong.insert(str);
            }
        }
        if (o.strValue.empty()) {
            continue;
        }
        WORDS setValues;
        if (o.strValue == "PATH") {
            setValues = setFiles;
        } else if (o.strValue.find('|') != std::string::npos &&
                   o.strValue.find_first_not_of("abcdefghijklmnopqrstuvwxyz|") ==
                       std::string::npos) {
            std::istringstream in(o.strValue);
            for (std::string str; std::getline(in, str, '|');) {
                setValues.insert(str);
            }
        }
        a.push_back({"tvane-sim " + o.astrNames.back() + " ", setValues});
    }
    // After an option's value, the options again.
    const std::size_t nValued = a.size();
    for (std::size_t i = 0; i < nValued; ++i) {
        a.push_back({a[i].strLine + "x --", setLong});
    }
    a.push_back({"tvane-sim --", setLong});
    return a;
}

class Completion : public CTvaneTest {
protected:
    void SetUp() override {
        CTvaneTest::SetUp();
        // The folder the shells complete in: two files, a folder and nothing else.
        m_cwd = File("cwd");
        std::filesystem::create_directories(m_cwd);
        std::ofstream(m_cwd / "fw1.bin") << "x";
        std::ofstream(m_cwd / "cfg.json") << "{}";
        std::filesystem::create_directories(m_cwd / "labels");
        m_places.setFiles = {"fw1.bin", "cfg.json", "labels"};
        m_places.setFolders = {"labels"};
        StartSim();  // a declared port, so that tvane ports lists one of ours
        for (const plat::SERIAL_PORT_INFO& p : plat::ListPorts()) {
            m_places.setPorts.insert("COM" + std::to_string(p.nCom));
        }
    }

    // What the shell offers for each line: runs strCommand in the completion folder with the
    // lines on standard input, the built programs first on the PATH.
    std::vector<WORDS> Offered(const std::string& strCommand, const std::vector<CASE>& aCases) {
        {
            std::ofstream lines(File("lines"));
            for (const CASE& c : aCases) {
                lines << c.strLine << "\n";
            }
        }
        const std::string strBin = std::filesystem::path(TVANE_EXE).parent_path().string();
        const std::string strCmd = "cd '" + m_cwd.string() + "' && PATH='" + strBin +
                                   "':\"$PATH\" " + strCommand + " < '" + File("lines").string() +
                                   "' > '" + File("offered").string() + "' 2> '" +
                                   File("shell.err").string() + "'";
        EXPECT_EQ(std::system(strCmd.c_str()), 0) << strCommand << ReadAll(File("shell.err"));
        std::vector<WORDS> aOffered(aCases.size());
        std::istringstream in(ReadAll(File("offered")));
        for (std::string str; std::getline(in, str);) {
            const std::size_t nTab = str.find('\t');
            const std::size_t i = static_cast<std::size_t>(std::atoi(str.c_str()));
            if (nTab == std::string::npos || i >= aCases.size()) {
                continue;
            }
            std::string strWord = str.substr(nTab + 1);
            // KEY= as bash and fish offer it is KEY; KEY=WORD as fish offers it is WORD.
            const std::string& strLine = aCases[i].strLine;
            const std::string strLast = strLine.substr(strLine.rfind(' ') + 1);
            if (strLast.find('=') != std::string::npos && strLast.rfind("--", 0) != 0 &&
                strWord.rfind(strLast.substr(0, strLast.find('=') + 1), 0) == 0) {
                strWord = strWord.substr(strLast.find('=') + 1);
            } else if (strWord.size() > 1 && (strWord.back() == '=' || strWord.back() == '/')) {
                strWord.pop_back();  // KEY= as KEY, a folder as its name
            }
            aOffered[i].insert(strWord);
        }
        return aOffered;
    }

    void Expect(const std::string& strShell, const std::string& strCommand,
                const std::vector<CASE>& aCases) {
        const std::vector<WORDS> aOffered = Offered(strCommand, aCases);
        for (std::size_t i = 0; i < aCases.size(); ++i) {
            // The shell leaves out what does not start with the word being completed.
            const std::string& strLine = aCases[i].strLine;
            const std::string strLast = strLine.substr(strLine.rfind(' ') + 1);
            const std::string strStart =
                strLast.rfind("--", 0) == 0 || strLast.find('=') == std::string::npos
                    ? strLast
                    : strLast.substr(strLast.find('=') + 1);
            WORDS setWant;
            for (const std::string& str : aCases[i].setWant) {
                if (str.rfind(strStart, 0) == 0) {
                    setWant.insert(str);
                }
            }
            EXPECT_EQ(aOffered[i], setWant) << strShell << ": '" << strLine << "'";
        }
    }

    std::filesystem::path m_cwd;
    PLACES m_places;
};

bool Have(const char* pszProgram) {
    return std::system((std::string("command -v ") + pszProgram + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string kDir = TVANE_COMPLETION_DIR;
const std::string kTests = TVANE_COMPLETION_TESTS;

}  // namespace

TEST_F(Completion, BashOffersWhatTheTablesSay) {
    if (std::system("test -r /usr/share/bash-completion/bash_completion") != 0) {
        GTEST_SKIP() << "bash-completion is not installed";
    }
    const std::string strRun = "bash '" + kTests + "/bash_complete.sh' '" + kDir +
                               "/tvane.bash' '" + kDir + "/tvane-sim.bash'";
    Expect("bash", strRun, TvaneCases(m_places));
    Expect("bash", strRun, SimulatorCases(m_places.setFiles));
    // Each program's completion is registered under its name.
    const std::string strSpec =
        "bash -c \"source /usr/share/bash-completion/bash_completion; "
        "source '" +
        kDir + "/tvane.bash'; source '" + kDir +
        "/tvane-sim.bash'; complete -p tvane tvane-sim\" > '" + File("spec").string() + "'";
    ASSERT_EQ(std::system(strSpec.c_str()), 0);
    EXPECT_EQ(ReadAll(File("spec")),
              "complete -F _tvane tvane\ncomplete -F _tvane_sim tvane-sim\n");
}

TEST_F(Completion, ZshOffersWhatTheTablesSay) {
    if (!Have("zsh")) {
        GTEST_SKIP() << "zsh is not installed (scripts/bootstrap installs it)";
    }
    const std::string strRun = "zsh '" + kTests + "/zsh_complete.zsh' '" + kDir + "'";
    Expect("zsh", strRun, TvaneCases(m_places));
    Expect("zsh", strRun, SimulatorCases(m_places.setFiles));
}

TEST_F(Completion, FishOffersWhatTheTablesSay) {
    if (!Have("fish")) {
        GTEST_SKIP() << "fish is not installed (scripts/bootstrap installs it)";
    }
    const std::string strRun = "fish '" + kTests + "/fish_complete.fish' '" + kDir +
                               "/tvane.fish' '" + kDir + "/tvane-sim.fish'";
    Expect("fish", strRun, TvaneCases(m_places));
    Expect("fish", strRun, SimulatorCases(m_places.setFiles));
}
