// The JSON that docs/tvane.md promises: every field it lists for a command is in that command's
// real output, and the output has no field the page leaves out.
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

using json = nlohmann::json;

namespace {

// "| `cmd` | `a`, `b.c` (words), ... |" rows of the JSON section, as command -> field paths.
std::vector<std::pair<std::string, std::vector<std::string>>> DocumentedFields() {
    // An unreadable page or a missing "## JSON output" heading leaves nStart at npos, and the
    // substr below then throws std::out_of_range instead of returning an empty table. When the
    // section is the last of the page, nEnd is npos and substr simply runs to the end of the text.
    std::ifstream in(TVANE_DOC);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strDoc = ss.str();
    std::size_t nStart = strDoc.find("## JSON output");
    std::size_t nEnd = strDoc.find("\n## ", nStart + 1);
    std::istringstream lines(strDoc.substr(nStart, nEnd - nStart));
    std::vector<std::pair<std::string, std::vector<std::string>>> aRows;
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // rfind with position 0 is a starts-with test: table headers, separator rows and prose
        // have no backtick right after "| " and are passed over.
        if (strLine.rfind("| `", 0) != 0) {
            continue;
        }
        // For "| `scan` | `a`, `b.c` (words) |" the bar is found at 8, the command is the text
        // between the backticks at 2 and 7, and the cell starts at 11, on the first field's
        // backtick.
        std::size_t nBar = strLine.find(" | ", 2);
        std::string strCommand = strLine.substr(3, strLine.find('`', 3) - 3);
        if (strCommand == "state") {
            break;  // the table of watch states follows
        }
        std::vector<std::string> astrFields;
        std::string strCell = strLine.substr(nBar + 3);
        // Fields are the backticked words outside parentheses.
        int nDepth = 0;
        // A cell "`a` (or `x`), `b.c`" gives a and b.c: x stands at depth 1. Moving i to the
        // closing backtick keeps that one from being taken as the start of another field.
        for (std::size_t i = 0; i < strCell.size(); ++i) {
            if (strCell[i] == '(') {
                ++nDepth;
            } else if (strCell[i] == ')') {
                --nDepth;
            } else if (strCell[i] == '`' && nDepth == 0) {
                std::size_t nClose = strCell.find('`', i + 1);
                astrFields.push_back(strCell.substr(i + 1, nClose - i - 1));
                i = nClose;
            }
        }
        aRows.emplace_back(strCommand, astrFields);
    }
    return aRows;
}

// The objects a field path is looked up in: the object itself, or each entry of a list for
// "[]." paths.
bool HasPath(const json& j, const std::string& strPath) {
    // An empty list fails, so a documented entry field cannot pass without an entry to show it.
    // Otherwise each entry must have the field, not just the first.
    if (strPath.rfind("[].", 0) == 0) {
        if (!j.is_array() || j.empty()) {
            return false;
        }
        for (const json& e : j) {
            if (!HasPath(e, strPath.substr(3))) {
                return false;
            }
        }
        return true;
    }
    // One step is taken per call: "a.b" looks for a in this object, then for "b" in its value.
    // Without a dot, nDot is npos and substr returns the whole path as the head.
    std::size_t nDot = strPath.find('.');
    std::string strHead = strPath.substr(0, nDot);
    if (!j.is_object() || !j.contains(strHead)) {
        return false;
    }
    // At the last name only presence counts, so a field whose value is null is found as well.
    return nDot == std::string::npos || HasPath(j[strHead], strPath.substr(nDot + 1));
}

// Every field of the output, as paths in the same form, down to the documented depth.
void CollectPaths(const json& j, const std::string& strPrefix, const std::set<std::string>& doc,
                  std::set<std::string>& paths) {
    // A list of objects adds "[]." to the prefix, the form HasPath reads, and the set merges the
    // fields of its entries. A list of plain values or an empty one adds nothing below its own
    // name.
    if (j.is_array() && !j.empty() && j.front().is_object()) {
        for (const json& e : j) {
            CollectPaths(e, strPrefix + "[].", doc, paths);
        }
        return;
    }
    if (!j.is_object()) {
        return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string strPath = strPrefix + it.key();
        paths.insert(strPath);
        bool bDeeper = false;
        for (const std::string& str : doc) {
            // The dot keeps a field "port" from matching a documented "ports.x". Objects the page
            // names only as a whole are not entered, so their inner fields need no row entry: with
            // "a" documented, {"a":{"b":1}} gives just "a".
            bDeeper = bDeeper || str.rfind(strPath + ".", 0) == 0;
        }
        if (bDeeper) {
            CollectPaths(it.value(), strPath + ".", doc, paths);
        }
    }
}

class TvaneJson : public CTvaneTest {};

// The comparison goes both ways: documented fields are looked up in the output with HasPath, then
// the output's own paths from CollectPaths are looked up in the page. The commands run in the
// order of the page's rows, not in the order of aRuns.
TEST_F(TvaneJson, EveryDocumentedFieldIsInTheRealOutput) {
    StartSim();
    const std::string strPort = PortArg();
    const std::string strRecords = "--records 'sqlite:" + File("records.db").string() + "'";
    const std::string strTestEnv =
        "TVANE_TEST_HOST=127.0.0.1 TVANE_TEST_PORT=" + std::to_string(Sim().GetTestPort());
    // How each documented command is run; writing commands last, each on its own.
    const std::vector<std::pair<std::string, std::string>> aRuns = {
        {"ports", "ports"},
        {"status", strPort + " status"},
        {"config show", strPort + " config show"},
        {"sn get", strPort + " sn get"},
        {"scan", strPort + " scan"},
        {"test tcp", "test tcp"},
        {"config set", strPort + " config set baud=57600"},
        {"config import", ""},  // from the export below
        {"apply", strPort + " apply"},
        {"defaults", strPort + " defaults"},
        {"sn set", strPort + " sn set AB12"},
        // The records of a recorded run (made below).
        {"records list", strRecords + " records list"},
        {"records show", strRecords + " records show SIM001"},
        {"records summary", strRecords + " records summary"},
    };
    {
        // Made before the loop because the page decides when sn set runs, and that changes the
        // serial number; records show asks for SIM001.
        TVANE_RUN rec = Run(strRecords + " --record " + strPort + " apply");
        ASSERT_EQ(rec.rc, 0) << rec.err;
    }
    auto rows = DocumentedFields();
    // Guards against a parser that no longer finds the rows. A further row is allowed here, but
    // fails below until aRuns has a run for it.
    ASSERT_GE(rows.size(), aRuns.size() + 1);  // and watch
    std::set<std::string> documented;
    for (const auto& [strCommand, astrFields] : rows) {
        documented.insert(strCommand);
        if (strCommand == "watch") {
            continue;  // below: it runs until a signal
        }
        std::string strArgs;
        for (const auto& [strName, strRun] : aRuns) {
            if (strName == strCommand) {
                strArgs = strRun;
            }
        }
        // Import needs a file to read, so the device's current configuration is exported first.
        // This also fills the arguments that aRuns leaves empty, which the next check would
        // reject.
        if (strCommand == "config import") {
            TVANE_RUN e = Run(strPort + " config export '" + File("cfg.json").string() + "'");
            ASSERT_EQ(e.rc, 0) << e.err;
            strArgs = strPort + " config import '" + File("cfg.json").string() + "'";
        }
        ASSERT_FALSE(strArgs.empty()) << "no run for the documented command " << strCommand;
        TVANE_RUN r = Run("--json " + strArgs, strTestEnv);
        ASSERT_EQ(r.rc, 0) << strCommand << ": " << r.err;
        // With exceptions turned off, bad text gives a discarded value, so the failure can name
        // the command and show its output.
        json j = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << strCommand << ": " << r.out;
        const std::set<std::string> doc(astrFields.begin(), astrFields.end());
        for (const std::string& strField : astrFields) {
            EXPECT_TRUE(HasPath(j, strField)) << strCommand << ": " << strField << " in " << r.out;
        }
        std::set<std::string> real;
        CollectPaths(j, "", doc, real);
        for (const std::string& strPath : real) {
            // A path counts as documented when it is listed itself or is the parent of a listed
            // one: "a" is covered by "a.b", since CollectPaths reports both.
            bool bCovered = doc.count(strPath) != 0;
            for (const std::string& str : doc) {
                bCovered = bCovered || str.rfind(strPath + ".", 0) == 0;
            }
            EXPECT_TRUE(bCovered) << strCommand << ": " << strPath << " is not documented";
        }
    }
    // The opposite check to the one in the loop: a command tested here must still have its row in
    // the page.
    for (const auto& [strName, strRun] : aRuns) {
        EXPECT_EQ(documented.count(strName), 1u) << strName << " is not documented";
    }

    // watch: each line carries the documented fields, the state one of the documented ones.
    Spawn("--json watch");
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "\"state\":2"); })) << Output();
    // Sent only after a state 2 has been printed, so there is output to check. The signal is a
    // normal end for watch: exit code 0.
    Signal("TERM");
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> astrWatch;
    for (const auto& [strCommand, astrFields] : rows) {
        if (strCommand == "watch") {
            astrWatch = astrFields;
        }
    }
    ASSERT_FALSE(astrWatch.empty());
    std::istringstream is(r.out);
    std::string strLine;
    while (std::getline(is, strLine)) {
        json j = json::parse(strLine);
        // Equal size together with the presence of each listed name leaves no room for an
        // undocumented field.
        EXPECT_EQ(j.size(), astrWatch.size()) << strLine;
        for (const std::string& strField : astrWatch) {
            EXPECT_TRUE(j.contains(strField)) << strField << " in " << strLine;
        }
        EXPECT_TRUE(j["state"].is_number_integer() && j["state"] >= 0 && j["state"] <= 3)
            << strLine;
    }
}

TEST_F(TvaneJson, ExportToStandardOutputIsTheFileExportWrites) {
    StartSim();
    TVANE_RUN toFile = Run(PortArg() + " config export '" + File("cfg.json").string() + "'");
    ASSERT_EQ(toFile.rc, 0) << toFile.err;
    // The --json option must not wrap or alter the export: both runs have to print the very text
    // of the file.
    for (const char* pszJson : {"", "--json "}) {
        TVANE_RUN r = Run(std::string(pszJson) + PortArg() + " config export -");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, ReadAll(File("cfg.json")));
        EXPECT_FALSE(std::filesystem::exists(File("-")));
    }
}

TEST_F(TvaneJson, WritingCommandsPrintOnlyTheirResult) {
    StartSim();
    const struct {
        const char* pszArgs;
        // The json type builds an object from a list of pairs that each start with a string;
        // {"baud", "port"} holds plain strings and so becomes an array, whose order counts in the
        // comparison.
        json expected;  // fields besides port
    } aCases[] = {
        {"config set --no-apply baud=57600 port=4000",
         {{"written", true}, {"applied", false}, {"changed", {"baud", "port"}}}},
        {"defaults --no-apply", {{"defaults_restored", true}, {"applied", false}}},
        {"sn set X1", {{"serial_number", "X1"}, {"written", true}}},
    };
    for (const auto& c : aCases) {
        TVANE_RUN r = Run("--json " + PortArg() + " " + c.pszArgs);
        ASSERT_EQ(r.rc, 0) << c.pszArgs << r.err;
        json j = json::parse(r.out);  // throws on any text line beside the JSON
        // The port number depends on the simulator, so only its form is checked. It is then
        // removed, because the comparison below is of the whole object and fails on an extra or a
        // missing field.
        EXPECT_TRUE(Has(j["port"].get<std::string>(), "COM")) << r.out;
        j.erase("port");
        EXPECT_EQ(j, c.expected) << c.pszArgs;
    }
    // The cases share one simulator, so it still holds the serial number the last case wrote.
    EXPECT_EQ(sim::SerialToText(Sim().Model().GetSerialNumber()), "X1");
}

}  // namespace
