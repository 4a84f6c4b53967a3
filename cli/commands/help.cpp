// tvane help [COMMAND...]: the help of tvane or of one of its commands, as --help shows it. The
// text is made while the arguments are read, when the whole command line is there to show.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "nearest.h"
#include "session.h"

namespace tvcli {

namespace {

struct HELP_OPTIONS {
    std::vector<std::string> astrWords;
    std::string strText;     // the help to show
    std::string strProblem;  // or why there is none
};

// The help of the command the words name, below the program (the parent of the help command).
void MakeHelp(const CLI::App& help, HELP_OPTIONS& o) {
    const CLI::App* pAt = help.get_parent();
    std::string strName = pAt->get_name();
    for (const std::string& strWord : o.astrWords) {
        const CLI::App* pNext = nullptr;
        std::vector<std::string> astrNames;
        for (const CLI::App* p : pAt->get_subcommands([](const CLI::App*) { return true; })) {
            astrNames.push_back(p->get_name());
            if (p->get_name() == strWord) {
                pNext = p;
            }
        }
        if (!pNext) {
            o.strProblem = "unknown command '" + strWord + "'" + DidYouMean(strWord, astrNames);
            return;
        }
        pAt = pNext;
        strName += " " + strWord;
    }
    o.strText = pAt->get_formatter()->make_help(pAt, strName, CLI::AppFormatMode::Normal);
}

}  // namespace

COMMAND_RUN SetupHelp(CLI::App& sub) {
    auto pOpt = std::make_shared<HELP_OPTIONS>();
    sub.add_option("command", pOpt->astrWords, "the command to show the help of (\"config set\")");
    sub.callback([pOpt, pSub = &sub] { MakeHelp(*pSub, *pOpt); });
    return [pOpt](const RUN_CONTEXT&, CCmdOutput& out) {
        if (!pOpt->strProblem.empty()) {
            out.Problem(pOpt->strProblem);
            return static_cast<int>(EXIT_USAGE);
        }
        out.Lines() << pOpt->strText;
        return static_cast<int>(EXIT_DONE);
    };
}

}  // namespace tvcli
