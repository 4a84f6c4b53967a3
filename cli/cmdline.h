// tvane's command line, made from the command table: the options before the command, one
// subcommand per row with the row's own options, CLI11's relations between them, and the words
// of every usage problem. The parser and the tests that hold the help and the completion to the
// table both use it.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "commandtable.h"

namespace tvcli {

// What the arguments say: the options and the command to run.
struct TVANE_ARGS {
    GLOBAL_OPTIONS opt;
    const TVANE_COMMAND* pCommand = nullptr;  // the chosen command's row
    COMMAND_RUN run;                          // its run, with its own options as given
    std::string strCommand;                   // its words: "config import"
};

// The outcome of a parse.
enum TVANE_PARSE {
    PARSE_RUN,    // run a.run
    PARSE_DONE,   // help or version was printed; exit with EXIT_DONE
    PARSE_USAGE,  // bad arguments, said on err; exit with EXIT_USAGE
};

class CCmdLine {
public:
    // nHelpColumns: the width the help is wrapped to; 0 for standard output's (80 columns when
    // it is no terminal).
    explicit CCmdLine(int nHelpColumns = 0);
    CCmdLine(const CCmdLine&) = delete;
    CCmdLine& operator=(const CCmdLine&) = delete;

    // Reads argv (argv[0] is the program's name) without running anything; help and version go
    // to out, usage problems to err. Once per object.
    TVANE_PARSE Parse(int argc, char** argv, TVANE_ARGS& a, std::ostream& out, std::ostream& err);

    CLI::App& App() { return *m_pApp; }
    // The subcommand a row of the table made.
    CLI::App* Subcommand(const TVANE_COMMAND& row) const;

private:
    struct BOUND {
        const TVANE_COMMAND* pRow;
        CLI::App* pSub;
        COMMAND_RUN run;
    };
    // The first problem CLI11's relations and the table's rules find in what was given, worded
    // as tvane words it; empty when there is none.
    std::string RelationProblem(const TVANE_COMMAND* pRow) const;
    std::string UsageProblem(const CLI::ParseError& e) const;

    std::unique_ptr<CLI::App> m_pApp;
    GLOBAL_OPTIONS m_opt;
    std::vector<BOUND> m_aBound;
};

}  // namespace tvcli
