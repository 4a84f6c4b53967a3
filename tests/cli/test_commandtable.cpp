// The command table and what is made from it: each row's traits decide what the parser lets
// through and what it says; the help's lists and the manual's command table agree with the rows
// (the shells' completion: itest_completion.cpp); a build without production records leaves them
// out of the help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"
#include "commandtable.h"

using namespace tvcli;

namespace {

// What each command needs after its words to parse; a row missing here fails the test, so that
// a new command is checked too.
const std::map<std::string, std::vector<std::string>>& SampleArgs() {
    // Built once, on the first call. The keys must equal a row's pszWords to the character, with
    // one space between two words, because the tests look a row up by that text. An empty list
    // still counts as an entry: it says that the command needs nothing more.
    static const std::map<std::string, std::vector<std::string>> map = {
        {"ports", {}},
        {"status", {}},
        {"watch", {}},
        {"config show", {}},
        {"config export", {"x.json"}},
        {"config import", {"x.json"}},
        {"config set", {"baud=57600"}},
        {"apply", {}},
        {"defaults", {}},
        {"sn get", {}},
        {"sn set", {"AB12"}},
        {"scan", {}},
        {"flash", {"fw.bin"}},
        {"test wifi", {}},
        {"test lan", {}},
        {"test sn", {"AB12"}},
        {"test tcp", {}},
        {"test finish", {}},
        {"station", {"p.json"}},
        {"records list", {}},
        {"records show", {"AB12"}},
        {"records export", {"--csv"}},
        {"records summary", {}},
        {"records serve", {}},
        {"records label", {"AB12"}},
        {"help", {"config", "set"}},
    };
    return map;
}

// A help width that wraps nothing.
constexpr int NO_WRAP = 100000;

// Splits at runs of white space, so indentation and line breaks leave no trace and an empty text
// gives no words. The wrapping test relies on this to compare one help at two widths.
std::vector<std::string> Words(const std::string& str) {
    std::istringstream in(str);
    std::vector<std::string> a;
    for (std::string w; in >> w;) {
        a.push_back(w);
    }
    return a;
}

// What one call of Parse gave. The two texts hold everything written to the output and error
// streams, so a test can compare a message whole, with its newline.
struct PARSED {
    TVANE_PARSE eParse;
    TVANE_ARGS a;
    std::string strOut;
    std::string strErr;
};

// Puts astrBefore between the program's name and the command's words, so those options are read as
// the program's own. With --port COM1 and the row "config set" the line is: tvane --port COM1
// config set baud=57600.
PARSED Parse(const std::vector<std::string>& astrBefore, const TVANE_COMMAND& row) {
    std::vector<std::string> astr{"tvane"};
    astr.insert(astr.end(), astrBefore.begin(), astrBefore.end());
    for (const std::string& w : Words(row.pszWords)) {
        astr.push_back(w);
    }
    // A row without sample arguments is parsed as it stands; the test of the rows is what reports
    // the missing entry.
    const auto it = SampleArgs().find(row.pszWords);
    if (it != SampleArgs().end()) {
        astr.insert(astr.end(), it->second.begin(), it->second.end());
    }
    // The pointers refer to the strings in astr, so astr must not grow or change until the parse
    // is done. The closing null matches what main receives and is not counted in the first
    // argument of Parse.
    std::vector<char*> argv;
    for (std::string& str : astr) {
        argv.push_back(str.data());
    }
    argv.push_back(nullptr);
    PARSED p;
    std::ostringstream out;
    std::ostringstream err;
    // A parser of its own for each call, so that no option seen in one parse can carry over to the
    // next.
    CCmdLine cmdline;
    p.eParse = cmdline.Parse(static_cast<int>(astr.size()), argv.data(), p.a, out, err);
    p.strOut = out.str();
    p.strErr = err.str();
    return p;
}

// The rows that have a pSetup, which are the ones the tests parse; the others only serve as
// parents. The pointers are to the table's own rows, so a parse result's pCommand can be compared
// with them by address.
std::vector<const TVANE_COMMAND*> Leaves() {
    std::vector<const TVANE_COMMAND*> a;
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        if (row.pSetup) {
            a.push_back(&row);
        }
    }
    return a;
}

// The commands a list as the help writes it names ("config show|set, apply, test ..."), each
// group's "..." standing for all of its commands.
std::set<std::string> Listed(const std::string& strList) {
    // Turns help wording back into full command names so that it can be compared with the table.
    // "config show|set, apply" gives the three entries "config show", "config set" and "apply".
    std::set<std::string> set;
    std::istringstream in(strList);
    for (std::string strItem; std::getline(in, strItem, ',');) {
        const std::vector<std::string> aw = Words(strItem);
        // A single word is taken without looking it up, so a name that no row has stays in the set
        // and makes the comparison with RowsWhere fail.
        if (aw.size() == 1) {
            set.insert(aw[0]);
            continue;
        }
        // ASSERT_EQ cannot be used in a function that returns a value, so the failure is noted
        // here and the item is then skipped; aw[1] below needs the second word.
        EXPECT_EQ(aw.size(), 2u) << strItem;
        if (aw.size() != 2) {
            continue;
        }
        for (const TVANE_COMMAND* p : Leaves()) {
            const std::vector<std::string> ap = Words(p->pszWords);
            // Only rows of two words whose first is the item's group can match, so "config set" is
            // never taken for "sn set".
            if (ap.size() != 2 || ap[0] != aw[0]) {
                continue;
            }
            std::istringstream subs(aw[1]);
            for (std::string strSub; std::getline(subs, strSub, '|');) {
                if (strSub == "..." || strSub == ap[1]) {
                    set.insert(p->pszWords);
                }
            }
        }
    }
    return set;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything. Like Listed
// it returns a set, which makes the order of the rows irrelevant to the comparison.
std::set<std::string> RowsWhere(bool (*pfn)(const TVANE_COMMAND&)) {
    std::set<std::string> set;
    for (const TVANE_COMMAND* p : Leaves()) {
        if (pfn(*p)) {
            set.insert(p->pszWords);
        }
    }
    return set;
}

// A file that cannot be opened gives an empty text, not an error; the manual's test then stops
// where it looks for the heading.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Checks that the parser was built from the table: the row "config set" must be a subcommand named
// "set" whose parent is the one made for the row "config". A row of one word hangs directly under
// the program.
TEST(CommandTable, EveryRowIsASubcommandWithItsHelpUnderItsGroup) {
    CCmdLine cmdline;
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        SCOPED_TRACE(row.pszWords);
        const CLI::App* pSub = cmdline.Subcommand(row);
        ASSERT_NE(pSub, nullptr);
        const std::vector<std::string> aw = Words(row.pszWords);
        EXPECT_EQ(pSub->get_name(), aw.back());
        EXPECT_EQ(pSub->get_description(), row.pszHelp);
        if (aw.size() == 2) {
            // A row of two words needs a row for its first word in the table as well, since the
            // result of FindCommand is dereferenced here.
            EXPECT_EQ(pSub->get_parent(), cmdline.Subcommand(*FindCommand(aw[0])));
        } else {
            EXPECT_EQ(pSub->get_parent(), &cmdline.App());
        }
        if (row.pSetup) {
            EXPECT_EQ(SampleArgs().count(row.pszWords), 1u) << "give the test its arguments";
        }
    }
}

// No options come first, so this is the plain form of each command. The run function is only
// checked for being set and is not called, so no command is carried out.
TEST(CommandTable, EachCommandParsesToItsRowAndRun) {
    for (const TVANE_COMMAND* p : Leaves()) {
        SCOPED_TRACE(p->pszWords);
        const PARSED r = Parse({}, *p);
        ASSERT_EQ(r.eParse, PARSE_RUN) << r.strErr;
        EXPECT_EQ(r.a.pCommand, p);
        EXPECT_EQ(r.a.strCommand, p->pszWords);
        EXPECT_TRUE(static_cast<bool>(r.a.run));
    }
}

TEST(CommandTable, SeveralDevicesRecordsAndPortsAreTakenAsTheRowsSay) {
    // The texts are built by the functions that the help uses too, here in their sentence form.
    // They end in a newline because the whole error output is compared.
    const std::string strMany =
        "tvane: --all and more than one --port work with " + ManyCommandsText(true) + " only\n";
    const std::string strRecord = "tvane: --record works with the commands that change a unit: " +
                                  RecordableCommandsText(true) + "\n";
    for (const TVANE_COMMAND* p : Leaves()) {
        SCOPED_TRACE(p->pszWords);
        const bool bMany = p->eMany != MANY_NO;
        // What the row says when a refused option is given; else the general rule's words.
        const std::string strNoAll = (p->nExcludes & EXCLUDES_ALL)
                                         ? "tvane: " + std::string(p->pszExcludes) + "\n"
                                         : strMany;
        // Each case gives the options, whether the row takes them, and the error if not. strErr is
        // compared only on refusal, so its value does not matter where bTaken is true. In the last
        // case a command for one device gives its own refusal of --all; only a command for several
        // gets as far as the clash between --all and --port.
        const struct {
            std::vector<std::string> astrBefore;
            bool bTaken;
            std::string strErr;
        } cases[] = {
            {{"--all"}, bMany, strNoAll},
            {{"--port", "COM1", "--port", "COM2"}, bMany, strNoAll},
            {{"--record"}, p->bRecordable, strRecord},
            {{"--port", "COM1"},
             !(p->nExcludes & EXCLUDES_PORT),
             p->pszExcludes ? "tvane: " + std::string(p->pszExcludes) + "\n" : ""},
            {{"--all", "--port", "COM1"},
             false,
             !bMany ? strNoAll : "tvane: --all and --port exclude each other\n"},
        };
        for (const auto& c : cases) {
            const PARSED r = Parse(c.astrBefore, *p);
            SCOPED_TRACE(c.astrBefore.front() + " ... (" + std::to_string(c.astrBefore.size()) +
                         " words)");
            if (c.bTaken) {
                EXPECT_EQ(r.eParse, PARSE_RUN) << r.strErr;
                EXPECT_EQ(r.a.pCommand, p);
            } else {
                EXPECT_EQ(r.eParse, PARSE_USAGE);
                EXPECT_EQ(r.strErr, c.strErr);
            }
        }
    }
}

// Reads the lists back into names and compares them with the traits, so a command missing from a
// list fails as well as one too many. The literal sentences further down must be changed by hand
// when a row gains or loses a trait.
TEST(CommandTable, HelpListsAndMessagesNameExactlyTheRowsWithTheTrait) {
    const auto IsMany = [](const TVANE_COMMAND& c) { return c.eMany != MANY_NO; };
    const auto IsRecordable = [](const TVANE_COMMAND& c) { return c.bRecordable; };
    EXPECT_EQ(Listed(ManyCommandsText(false)), RowsWhere(IsMany));
    EXPECT_EQ(Listed(RecordableCommandsText(false)), RowsWhere(IsRecordable));
    // The sentences say the same, their last item after "and".
    EXPECT_EQ(ManyCommandsText(true), "status, config show|import|set, apply, defaults and flash");
    EXPECT_EQ(RecordableCommandsText(true),
              "config import|set, apply, defaults, sn set, flash and the test steps");

    // Wide enough that no list is wrapped.
    CCmdLine cmdline(NO_WRAP);
    const std::string strHelp = cmdline.App().help();
    EXPECT_NE(strHelp.find("at once (" + ManyCommandsText(false) + ")"), std::string::npos);
    // Without records the option is not in the help, so there is no list to look for.
    if (RecordsBuilt()) {
        EXPECT_NE(strHelp.find("of this run (" + RecordableCommandsText(false) + ")"),
                  std::string::npos);
    }
    // Relations are said when broken, not in the option column.
    EXPECT_EQ(strHelp.find("Excludes"), std::string::npos) << strHelp;
}

namespace {

// Columns of a UTF-8 line.
std::size_t Columns(const std::string& str) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is two bytes, C3
    // A9, and adds one column.
    std::size_t n = 0;
    for (char c : str) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// The help of the program (empty words) or of a command, at a width.
std::string HelpAt(int nColumns, const std::string& strWords) {
    // The parser lives only in this function, so the text is made before it returns. Words that
    // are not empty must name a row, as the result of FindCommand is dereferenced.
    CCmdLine cmdline(nColumns);
    const CLI::App* p = &cmdline.App();
    std::string strName = "tvane";
    if (!strWords.empty()) {
        p = cmdline.Subcommand(*FindCommand(strWords));
        strName += " " + strWords;
    }
    return p->get_formatter()->make_help(p, strName, CLI::AppFormatMode::Normal);
}

}  // namespace

TEST(CommandTable, EveryHelpIsWrappedToItsWidthWithNothingLostOrMoved) {
    // The empty text stands for the program's own help, as HelpAt takes it.
    std::vector<std::string> astrHelps = {""};
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        astrHelps.push_back(row.pszWords);
    }
    for (const std::string& strWords : astrHelps) {
        SCOPED_TRACE("help of '" + strWords + "'");
        // The unwrapped help is the reference: at every width the same words must come in the same
        // order, whatever the spaces and breaks between them.
        const std::vector<std::string> awWhole = Words(HelpAt(NO_WRAP, strWords));
        for (int nColumns : {20, 40, 60, 80, 132}) {
            SCOPED_TRACE(std::to_string(nColumns) + " columns");
            const std::string strHelp = HelpAt(nColumns, strWords);
            std::istringstream in(strHelp);
            for (std::string strLine; std::getline(in, strLine);) {
                // The last column stays free; only a word longer than a line may pass it.
                if (Words(strLine).size() > 1) {
                    // Strictly less: at 80 columns a line of several words may fill 79 at most.
                    EXPECT_LT(Columns(strLine), static_cast<std::size_t>(nColumns)) << strLine;
                }
            }
            EXPECT_EQ(Words(strHelp), awWhole);
        }
    }
    // Two columns where there is room: the options' texts start in one column.
    const std::string strHelp = HelpAt(80, "config set");
    // The description starts after 30 columns on both lines. The first line ends at 30 + 48 = 78;
    // " by" would bring it to 81, so it moves down.
    EXPECT_NE(strHelp.find("\n  --verify                    read the configuration back and "
                           "compare it field\n                              by field"),
              std::string::npos)
        << strHelp;
}

TEST(CommandTable, WhatNeedsTheRecordsIsInTheHelpOnlyWhereTheBuildHasThem) {
    CCmdLine cmdline(NO_WRAP);
    const std::string strHelp = cmdline.App().help();
    // The space after --record keeps the longer --records from matching. Comparing with
    // RecordsBuilt() checks both directions: present in a build with records, absent in one
    // without.
    for (const char* psz : {"--records", "--record ", "--station", "~/.local/share"}) {
        EXPECT_EQ(strHelp.find(psz) != std::string::npos, RecordsBuilt()) << psz << strHelp;
    }
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        const std::string strWords = row.pszWords;
        // Rows of two words are skipped; only the one-word names are looked for in the program's
        // help.
        if (strWords.find(' ') != std::string::npos) {
            continue;
        }
        // The line break and indent before the name and the space after it make this match an
        // entry of the list, not a mention inside a sentence.
        const bool bShown = strHelp.find("\n  " + strWords + " ") != std::string::npos;
        EXPECT_EQ(bShown, !row.bRecordsOnly || RecordsBuilt()) << strWords << strHelp;
    }
    EXPECT_EQ(strHelp.find("\n\n\n"), std::string::npos) << "no gap where they were";
    // Hidden is not gone: the options still parse, and the records say why they cannot be had.
    const PARSED r =
        Parse({"--record", "--records", "x.db", "--station", "s"}, *FindCommand("apply"));
    EXPECT_EQ(r.eParse, PARSE_RUN) << r.strErr;
}

TEST(CommandTable, TheManualDocumentsEveryCommandWithItsOptions) {
    const std::string strDoc = ReadFile(TVANE_DOC);
    const std::size_t nAt = strDoc.find("\n## Commands");
    ASSERT_NE(nAt, std::string::npos);
    // The section runs to the next heading of the same level; searching from nAt + 1 steps past
    // its own. If none follows, the count becomes so large that substr takes the rest of the text.
    const std::string strSection = strDoc.substr(nAt, strDoc.find("\n## ", nAt + 1) - nAt);
    CCmdLine cmdline;
    for (const TVANE_COMMAND* p : Leaves()) {
        SCOPED_TRACE(p->pszWords);
        // Its row: the line that names it first in the table.
        std::size_t nRow = std::string::npos;
        for (const char* pszEnd : {"`", " "}) {
            // The name must be followed by the closing backquote or by a space before its
            // arguments. npos is the largest value of its type, so a form that is not found never
            // wins the minimum.
            nRow = std::min(nRow, strSection.find("`" + std::string(p->pszWords) + pszEnd));
        }
        ASSERT_NE(nRow, std::string::npos);
        // The section starts with a line break, so rfind has one to find before any match.
        const std::size_t nStart = strSection.rfind('\n', nRow) + 1;
        const std::string strLine = strSection.substr(nStart, strSection.find('\n', nRow) - nStart);
        // rfind from position 0 tests only the start of the line. A mention in running text ahead
        // of the table would therefore fail here.
        EXPECT_EQ(strLine.rfind("| `", 0), 0u) << strLine;
        for (const CLI::Option* o : cmdline.Subcommand(*p)->get_options()) {
            // Positional arguments have no long names, so this loop passes over them.
            for (const std::string& strName : o->get_lnames()) {
                if (strName != "help") {
                    EXPECT_NE(strLine.find("--" + strName), std::string::npos) << strName;
                }
            }
        }
    }
}
