// The manual pages' sources against the programs' tables: every tvane command has its entry with
// every option it takes, every option before the command is described, and no entry names a
// command the table does not have; every exit status, the environment and the files; the
// simulator's page against its option table, the station's against the profile's schema.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"
#include "commandtable.h"
#include "options.h"
#include "session.h"

using namespace tvcli;

namespace {

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Page(const std::string& strName) {
    const std::string str = ReadFile(std::string(TVANE_MANUAL_DIR) + "/" + strName + ".scd");
    EXPECT_FALSE(str.empty()) << strName;
    return str;
}

// The text of a section ("# COMMANDS") up to the next one.
std::string Section(const std::string& strPage, const std::string& strName) {
    const std::size_t n = strPage.find("\n# " + strName + "\n");
    EXPECT_NE(n, std::string::npos) << strName;
    if (n == std::string::npos) {
        return "";
    }
    const std::size_t nEnd = strPage.find("\n# ", n + 1);
    return strPage.substr(n, nEnd == std::string::npos ? std::string::npos : nEnd - n);
}

// An option as the page writes it: "*--verify*", "*-t*".
std::vector<std::string> Written(const CLI::Option& o) {
    std::vector<std::string> a;
    for (const std::string& str : o.get_lnames()) {
        a.push_back("*--" + str + "*");
    }
    for (const std::string& str : o.get_snames()) {
        a.push_back("*-" + str + "*");
    }
    return a;
}

// The entries of the COMMANDS section, by the words their syntax line names: "*tvane config
// set* ..." up to the next entry or heading.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& strCommands) {
    std::vector<std::pair<std::string, std::string>> a;
    std::istringstream in(strCommands);
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.rfind("*tvane ", 0) == 0) {
            const std::size_t nEnd = strLine.find('*', 1);
            a.emplace_back(strLine.substr(7, nEnd - 7), strLine + "\n");
        } else if (strLine.rfind("## ", 0) == 0) {
            a.emplace_back("", "");
        } else if (!a.empty()) {
            a.back().second += strLine + "\n";
        }
    }
    return a;
}

// The values of the exit code enumeration, as its header defines them.
std::set<int> ExitCodes() {
    const std::string strHeader = ReadFile(TVANE_EXIT_CODES);
    const std::size_t nAt = strHeader.find("enum TVANE_EXIT {");
    EXPECT_NE(nAt, std::string::npos);
    const std::string strEnum = strHeader.substr(nAt, strHeader.find("};", nAt) - nAt);
    std::set<int> set;
    const std::regex value(R"(EXIT_[A-Z_]+ = ([0-9]+),)");
    for (std::sregex_iterator it(strEnum.begin(), strEnum.end(), value), end; it != end; ++it) {
        set.insert(std::stoi((*it)[1]));
    }
    return set;
}

}  // namespace

TEST(Manual, EveryCommandHasItsEntryWithEveryOptionItTakes) {
    const std::vector<std::pair<std::string, std::string>> aEntries =
        Entries(Section(Page("tvane.1"), "COMMANDS"));
    CCmdLine cmdline;
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        if (!row.pSetup) {
            continue;  // a group: its commands have the entries
        }
        SCOPED_TRACE(row.pszWords);
        std::string strEntry;
        for (const auto& [strWords, strText] : aEntries) {
            if (strWords == row.pszWords) {
                strEntry = strText;
            }
        }
        ASSERT_FALSE(strEntry.empty()) << "no entry under COMMANDS";
        for (const CLI::Option* o : cmdline.Subcommand(row)->get_options()) {
            if (o->get_name() == "--help" || !o->nonpositional()) {
                continue;
            }
            for (const std::string& str : Written(*o)) {
                EXPECT_NE(strEntry.find(str), std::string::npos) << str << " in\n" << strEntry;
            }
        }
    }
    // No entry for a command the table does not have.
    for (const auto& [strWords, strText] : aEntries) {
        if (!strWords.empty()) {
            EXPECT_NE(FindCommand(strWords), nullptr) << strWords;
        }
    }
}

TEST(Manual, EveryOptionBeforeTheCommandIsDescribed) {
    const std::string strOptions = Section(Page("tvane.1"), "OPTIONS");
    const std::string strSynopsis = Section(Page("tvane.1"), "SYNOPSIS");
    // The heads of the entries: the lines that begin with an option.
    std::string strHeads;
    std::istringstream in(strOptions);
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.rfind("*-", 0) == 0) {
            strHeads += strLine + "\n";
        }
    }
    CCmdLine cmdline;
    for (const CLI::Option* o : cmdline.App().get_options()) {
        bool bInSynopsis = false;
        for (const std::string& str : Written(*o)) {
            EXPECT_NE(strHeads.find(str), std::string::npos) << str;
            bInSynopsis = bInSynopsis || strSynopsis.find(str) != std::string::npos;
        }
        EXPECT_TRUE(bInSynopsis) << o->get_name() << " in the synopsis";
    }
}

TEST(Manual, ExitStatusEnvironmentFilesAndExamples) {
    const std::string strPage = Page("tvane.1");
    // The exit status table holds every code the tool's enumeration defines, and no other; so
    // does the help's footer.
    const std::set<int> setCodes = ExitCodes();
    EXPECT_GE(setCodes.size(), 9u);
    EXPECT_TRUE(setCodes.count(EXIT_INTERRUPTED));
    std::set<int> setRows;
    const std::regex row(R"(\n\|  ([0-9]+)\n)");
    const std::string strExit = Section(strPage, "EXIT STATUS");
    for (std::sregex_iterator it(strExit.begin(), strExit.end(), row), end; it != end; ++it) {
        setRows.insert(std::stoi((*it)[1]));
    }
    EXPECT_EQ(setRows, setCodes);
    CCmdLine cmdline;
    const std::string strFooter = cmdline.App().get_footer();
    for (int n : setCodes) {
        EXPECT_NE(strFooter.find(" " + std::to_string(n) + " "), std::string::npos) << n;
    }
    const std::string strEnvironment = Section(strPage, "ENVIRONMENT");
    for (const char* psz :
         {"*TVANE_RECORDS*", "*TVANE_TEST_HOST*", "*TVANE_TEST_PORT*", "*TVANE_TEST_PASSPHRASE*",
          "*YDSTACK_SETTINGS*", "*XDG_DATA_HOME*", "*TERM*"}) {
        EXPECT_NE(strEnvironment.find(psz), std::string::npos) << psz;
    }
    const std::string strFiles = Section(strPage, "FILES");
    for (const char* psz : {"records.db", "settings.ini", "tvane-records.journal", "labels/",
                            "60-tvane.rules", ".pgpass"}) {
        EXPECT_NE(strFiles.find(psz), std::string::npos) << psz;
    }
    const std::string strExamples = Section(strPage, "EXAMPLES");
    for (const char* psz : {"$ tvane flash ", " config export ", " config import ", " station ",
                            " records list", " records export ", " records label ", "--batch "}) {
        EXPECT_NE(strExamples.find(psz), std::string::npos) << psz;
    }
    // The JSON fields of every command the guide gives them for.
    const std::string strJson = Section(strPage, "JSON OUTPUT");
    const std::string strDoc = ReadFile(TVANE_DOC);
    const std::size_t nAt = strDoc.find("\n## JSON output");
    ASSERT_NE(nAt, std::string::npos);
    // The rows of its first table.
    const std::size_t nTable = strDoc.find("\n| Command | Fields |", nAt);
    ASSERT_NE(nTable, std::string::npos);
    std::istringstream in(strDoc.substr(nTable + 1, strDoc.find("\n\n", nTable) - nTable - 1));
    int nCommands = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.rfind("| `", 0) != 0) {
            continue;
        }
        const std::string strCommand = strLine.substr(3, strLine.find('`', 3) - 3);
        EXPECT_NE(strJson.find("|  *" + strCommand + "*"), std::string::npos) << strCommand;
        ++nCommands;
    }
    EXPECT_GT(nCommands, 0);
}

// troff takes ASCII only: another character in a source is a warning and a wrong glyph.
TEST(Manual, EveryPageIsAscii) {
    for (const char* pszPage : {"tvane.1", "tvane-station.5", "tvane-sim.1", "tvane-config.1"}) {
        const std::string str = Page(pszPage);
        std::size_t n = 0;
        while (n < str.size() && static_cast<unsigned char>(str[n]) < 0x80) {
            ++n;
        }
        EXPECT_EQ(n, str.size()) << pszPage << ": " << str.substr(n < 30 ? 0 : n - 30, 40);
    }
}

TEST(Manual, TheSimulatorsPageHasEveryOptionOfItsTable) {
    const std::string strOptions = Section(Page("tvane-sim.1"), "OPTIONS");
    std::set<std::string> setOptions;
    for (const sim::SIM_OPTION& o : sim::OptionTable()) {
        for (const std::string& str : o.astrNames) {
            setOptions.insert(str);
            EXPECT_NE(strOptions.find("*" + str + "*"), std::string::npos) << str;
        }
    }
    // And describes none it does not have.
    std::istringstream in(strOptions);
    for (std::string strLine; std::getline(in, strLine);) {
        for (std::size_t n = 0; (n = strLine.find("*-", n)) != std::string::npos; ++n) {
            if (n > 0 && strLine[n - 1] != ' ' && strLine[n - 1] != '\n') {
                continue;
            }
            const std::string str = strLine.substr(n + 1, strLine.find('*', n + 1) - n - 1);
            if (n == 0) {
                EXPECT_EQ(setOptions.count(str), 1u) << str;
            }
        }
    }
}

TEST(Manual, TheStationsPageHasEveryFieldOfTheProfile) {
    const std::string strFields = Section(Page("tvane-station.5"), "FIELDS");
    const nlohmann::json schema = nlohmann::json::parse(
        ReadFile(std::string(TVANE_DOC).substr(0, std::string(TVANE_DOC).rfind('/')) +
                 "/station-profile.schema.json"));
    int nFields = 0;
    std::function<void(const nlohmann::json&, const std::string&)> Walk =
        [&](const nlohmann::json& j, const std::string& strPath) {
            for (const auto& [strName, field] : j["properties"].items()) {
                const std::string str = strPath.empty() ? strName : strPath + "." + strName;
                if (field.contains("properties")) {
                    Walk(field, str);
                    continue;
                }
                EXPECT_NE(strFields.find("*" + str + "*"), std::string::npos) << str;
                ++nFields;
            }
        };
    Walk(schema, "");
    EXPECT_GT(nFields, 0);
}
