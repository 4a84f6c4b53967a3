// The command line from the table, and the words of its usage problems.
#include "cmdline.h"

#include "helpformatter.h"
#include "nearest.h"
#include "platform/console.h"
#include "platform/portnames.h"
#include "platform/version.h"
#include "tvane_version.h"

namespace tvcli {

namespace {

// One paragraph: the help wraps it to its width.
const char* const EXIT_CODES_TEXT =
    "Exit codes: 0 done, 1 other failure, 2 bad usage or missing settings, 3 no device (none "
    "found, or the port is missing, busy or not allowed), 4 refused by the device, 5 no valid "
    "answer (communication failure), 6 bad file, 7 verification failed (read back differs), "
    "130 interrupted (Ctrl-C, SIGTERM). Several devices: the highest device's code.\n";

// The program's version and the library's, which a mixed installation could make differ.
std::string VersionText() {
    return std::string("tvane ") + TVANE_VERSION + " (YDStack " + plat::LibraryVersion() + ")";
}

// The deepest command the arguments reached ("config" in "tvane config shw").
const CLI::App* DeepestCommand(const CLI::App& app) {
    // Starts at the program itself and follows the first parsed subcommand on each level, so with
    // no command given the result is the root app and not null.
    const CLI::App* p = &app;
    for (;;) {
        // Called without a filter, CLI11 returns only the subcommands the arguments named; an
        // empty list means they went no deeper.
        const auto aChosen = p->get_subcommands();
        if (aChosen.empty()) {
            return p;
        }
        p = aChosen.front();
    }
}

// Where the build has no production records, what needs them is left out of the help.
void RecordsOnly(CLI::Option* p) {
    // An empty group name hides the option from the help but leaves it parseable, so giving it is
    // not reported as an unknown option.
    if (!RecordsBuilt()) {
        p->group("");
    }
}

}  // namespace

// The options write straight into m_opt, and the table's rows come last because their relations
// need the pointers to --port, --all and --record made before them.
CCmdLine::CCmdLine(int nHelpColumns)
    : m_pApp(std::make_unique<CLI::App>(
          "tvane: configure, test and update a T-Vane from the command line.", "tvane")) {
    CLI::App& app = *m_pApp;
    // Help goes to standard output: wrapped to its terminal, else to 80 columns.
    app.formatter(std::make_shared<CHelpFormatter>(
        nHelpColumns > 0 ? nHelpColumns : plat::ConsoleColumns(plat::CONSOLE_STDOUT)));
    // The same words on every system: on Windows "/x" is a path, never an option.
    app.allow_windows_style_options(false);
    app.footer(EXIT_CODES_TEXT);
    // Exactly one command. UsageProblem() also reads this minimum to tell a level that still needs
    // a command from one that runs.
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", VersionText());
    CLI::Option* pPort = app.add_option(
        "-p,--port", m_opt.astrPorts,
        "the device: COMn, a device path, or tcp:ADDRESS:PORT (default: search the USB "
        "serial ports as T-Vane Config does). Given more than once: every one of "
        "them at once");
    // One device each time it is given: the word after its value is the command.
    pPort->allow_extra_args(false);
    CLI::Option* pAll = app.add_flag(
        "--all", m_opt.bAll,
        "every T-Vane on the USB serial ports at once (" + ManyCommandsText(false) + ")");
    // CLI11 records an exclusion on both options, so naming it on one side is enough.
    pAll->excludes(pPort);
    // Both ends of the range are allowed, 0 included. The default comes from the initial value of
    // nWaitSeconds in GLOBAL_OPTIONS, so the help's "default 5" has to change with it.
    app.add_option("-w,--wait", m_opt.nWaitSeconds,
                   "seconds to keep looking for the device (default 5)")
        ->check(CLI::Range(0, 3600));
    app.add_flag("--json", m_opt.bJson,
                 "machine-readable output (JSON): what the reading commands find, the result "
                 "of the writing ones");
    app.add_flag("--show-secrets", m_opt.bSecrets, "show passphrases instead of '*'");
    CLI::Option* pQuiet = app.add_flag(
        "-q,--quiet", m_opt.bQuiet,
        "no progress and no line for each step done: only what a reading command shows, and "
        "the problems");
    // A flag bound to an integer counts how often it is given: -v makes 1, -vv makes 2.
    app.add_flag("-v,--verbose", m_opt.nVerbose,
                 "name each request to the device and its result on standard error; twice (-vv) "
                 "also a time-stamped hex trace of every frame sent and received (passphrases "
                 "shown as **)")
        ->excludes(pQuiet);
    RecordsOnly(
        app.add_option("--records", m_opt.strRecords,
                       "where the production records are: postgresql://... or host=... "
                       "dbname=... (several stations), sqlite:PATH or a file's path (default: "
                       "TVANE_RECORDS, the settings store's Records value, else "
                       "~/.local/share/tvane/records.db). Keep a password in ~/.pgpass, not here "
                       "(docs/records.md)"));
    CLI::Option* pRecord = app.add_flag(
        "--record", m_opt.bRecord,
        "keep a production record of this run (" + RecordableCommandsText(false) + ")");
    RecordsOnly(pRecord);
    RecordsOnly(app.add_option("--station", m_opt.strStation,
                               "the station's name in the records (default: the host name); "
                               "for records list, export and summary: only that station's "
                               "records"));
    RecordsOnly(app.add_option("--batch", m_opt.strBatch,
                               "the work order the records of this run belong to (--record, "
                               "station: wins over the profile's batch)"));
    RecordsOnly(app.add_option("--operator", m_opt.strOperator,
                               "who works the station, in the records of this run (default: "
                               "the login name)"));

    // A group's row must come before the rows of its commands: the parent is looked up among the
    // rows already bound, and a group not yet there would give a null parent.
    for (const TVANE_COMMAND& row : TvaneCommands()) {
        const std::string strWords = row.pszWords;
        // The last space parts the parent's words from the command's own name: "config import"
        // gives the parent "config" and the name "import".
        const std::size_t nSpace = strWords.rfind(' ');
        CLI::App* pParent = &app;
        if (nSpace != std::string::npos) {
            pParent = Subcommand(*FindCommand(strWords.substr(0, nSpace)));
        }
        // For a single word nSpace is npos, and npos + 1 wraps to 0, so the whole word becomes the
        // name.
        CLI::App* pSub = pParent->add_subcommand(strWords.substr(nSpace + 1), row.pszHelp);
        // An option the command does not know is handed to its parent, so the program's own
        // options may also stand after the command, as in "tvane config import --json".
        pSub->fallthrough();
        if (row.bRecordsOnly && !RecordsBuilt()) {
            pSub->group("");
        }
        BOUND bound{&row, pSub, nullptr};
        if (!row.pSetup) {
            pSub->require_subcommand(1);  // a group: one of its commands
        } else {
            // The setup adds the command's own options to pSub now; the run it returns is kept
            // until Parse() hands it out.
            bound.run = row.pSetup(*pSub);
            // These relations make CLI11 refuse the combination during the parse. EXCLUDES_ALL and
            // several --port have no relation here; RelationProblem() finds them after the parse.
            if (row.eMany == MANY_NO) {
                pSub->excludes(pAll);
            }
            if (!row.bRecordable) {
                pSub->excludes(pRecord);
            }
            if (row.nExcludes & EXCLUDES_PORT) {
                pSub->excludes(pPort);
            }
        }
        m_aBound.push_back(std::move(bound));
    }
}

CLI::App* CCmdLine::Subcommand(const TVANE_COMMAND& row) const {
    for (const BOUND& b : m_aBound) {
        // Rows are matched by address, so the argument must be the table's own row; a copy would
        // give null.
        if (b.pRow == &row) {
            return b.pSub;
        }
    }
    return nullptr;
}

// Serves both to word an exclusion CLI11 raised and to check a parse that succeeded. The order of
// the tests decides which message is given when several rules are broken.
std::string CCmdLine::RelationProblem(const TVANE_COMMAND* pRow) const {
    const GLOBAL_OPTIONS& opt = m_opt;
    if (opt.bQuiet && opt.nVerbose > 0) {
        return "--quiet and --verbose exclude each other";
    }
    // One device named twice (also as COMn and as its path) would be worked on twice at once.
    for (std::size_t i = 0; i < opt.astrPorts.size(); ++i) {
        // Each pair is compared once, the later port against the earlier ones, so the message
        // names the repeated one first.
        for (std::size_t j = 0; j < i; ++j) {
            const std::string strI = plat::ResolvePortName(opt.astrPorts[i]);
            const std::string strJ = plat::ResolvePortName(opt.astrPorts[j]);
            // An empty resolved name matches nothing; otherwise two different names that both fail
            // to resolve would pass for one device.
            if (opt.astrPorts[i] == opt.astrPorts[j] || (!strI.empty() && strI == strJ)) {
                return "--port " + opt.astrPorts[i] + " names the same port as --port " +
                       opt.astrPorts[j] + "; give each device once";
            }
        }
    }
    // The rules below read the command's row, so with no command, or only a group, there is
    // nothing more to test; after an exclusion Parse() then falls back to CLI11's words.
    if (!pRow || !pRow->pSetup) {
        return {};
    }
    if (opt.bRecord && !pRow->bRecordable) {
        return "--record works with the commands that change a unit: " +
               RecordableCommandsText(true);
    }
    const bool bPort = !opt.astrPorts.empty();
    // Tested before the general rules so that the row's own explanation wins over the list of
    // commands that take several devices.
    if ((pRow->nExcludes & EXCLUDES_ALL) &&
        (opt.bAll || ((pRow->nExcludes & EXCLUDES_PORT) && bPort))) {
        return pRow->pszExcludes;
    }
    // Two --port count like --all here, though CLI11's relation covers only --all.
    if ((opt.bAll || opt.astrPorts.size() > 1) && pRow->eMany == MANY_NO) {
        return "--all and more than one --port work with " + ManyCommandsText(true) + " only";
    }
    if (opt.bAll && bPort) {
        return "--all and --port exclude each other";
    }
    // Reached with --port alone, for a row that excludes --port but not --all.
    if ((pRow->nExcludes & EXCLUDES_PORT) && bPort) {
        return pRow->pszExcludes;
    }
    return {};
}

// What is wrong with the arguments: an unknown word is named with the nearest valid one.
std::string CCmdLine::UsageProblem(const CLI::ParseError& e) const {
    const CLI::App& app = *m_pApp;
    const CLI::App* pAt = DeepestCommand(app);
    // Looks at the words CLI11 could not place, subcommands' included. Every path in the body
    // returns, so only the first such word is reported.
    for (const std::string& strArg : app.remaining(true)) {
        if (strArg.rfind("-", 0) == 0) {
            // Cuts off an attached value: "--wiat=9" is looked up and shown as "--wiat".
            std::string strName = strArg.substr(0, strArg.find('='));
            std::vector<std::string> astrNames;
            const CLI::App* pOwner = nullptr;  // a command whose own option it is
            // Climbs from the deepest command to the root, gathering the names that fallthrough
            // makes valid at this point.
            for (const CLI::App* p = pAt; p; p = p->get_parent()) {
                for (const CLI::Option* o : p->get_options()) {
                    for (const std::string& str : o->get_lnames()) {
                        astrNames.push_back("--" + str);
                        // The root's options are left out because they have no command to go
                        // after.
                        if (!pOwner && "--" + str == strName && p != &app) {
                            pOwner = p;
                        }
                    }
                }
            }
            if (pOwner) {
                // A command's option given before the command: say where it goes instead of
                // suggesting the very same name.
                std::string strCommand;
                // Climbing from the owner, each name is put in front: "import" first, then "config
                // import".
                for (const CLI::App* p = pOwner; p && p != &app; p = p->get_parent()) {
                    strCommand = p->get_name() + (strCommand.empty() ? "" : " " + strCommand);
                }
                return "the option '" + strName + "' goes after its command ('" + strCommand +
                       " ... " + strName + "')";
            }
            return "unknown option '" + strName + "'" + DidYouMean(strName, astrNames);
        }
        // A level that still needs a command takes the word for a misspelt one; otherwise it is a
        // surplus argument.
        if (pAt->get_require_subcommand_min() > 0) {
            std::vector<std::string> astrNames;
            // The filter that accepts everything yields all defined subcommands, where the call
            // without one would yield only those parsed.
            for (const CLI::App* p : pAt->get_subcommands([](const CLI::App*) { return true; })) {
                astrNames.push_back(p->get_name());
            }
            return "unknown command '" + strArg + "'" + DidYouMean(strArg, astrNames);
        }
        return "unexpected argument '" + strArg + "'";
    }
    // No word is left over, but the command is incomplete: "tvane config" gives "a command after
    // 'config' is needed (see --help)".
    if (pAt->get_require_subcommand_min() > 0 && pAt->get_subcommands().empty()) {
        std::string strWhat =
            pAt == &app ? "a command" : "a command after '" + pAt->get_name() + "'";
        return strWhat + " is needed (see --help)";
    }
    // Other errors keep CLI11's words, such as --wait 4000 with a complete command, which is over
    // the limit of 3600.
    return e.what();
}

TVANE_PARSE CCmdLine::Parse(int argc, char** argv, TVANE_ARGS& a, std::ostream& out,
                            std::ostream& err) {
    // Cleared first and filled only on success, so after PARSE_DONE or PARSE_USAGE it holds no
    // command to run.
    a = TVANE_ARGS{};
    const BOUND* pChosen = nullptr;
    auto Chosen = [&]() -> const BOUND* {
        const BOUND* p = nullptr;
        for (const BOUND& b : m_aBound) {
            // For "config import" CLI11 marks both the group and the command as parsed; the test
            // for a setup skips the group.
            if (b.pRow->pSetup && b.pSub->parsed()) {
                p = &b;
            }
        }
        return p;
    };
    try {
        // ExcludesError derives from ParseError, so its handler has to stand first or it would
        // never be reached.
        m_pApp->parse(argc, argv);
    } catch (const CLI::ExcludesError& e) {
        // A relation of the table's: worded as the rule it breaks.
        const BOUND* p = Chosen();
        std::string str = RelationProblem(p ? p->pRow : nullptr);
        err << "tvane: " << (str.empty() ? std::string(e.what()) : str) << "\n";
        return PARSE_USAGE;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version requests as exceptions with exit code 0; exit() prints
        // their text.
        if (e.get_exit_code() == 0) {
            m_pApp->exit(e, out, err);
            return PARSE_DONE;
        }
        err << "tvane: " << UsageProblem(e) << "\n";
        return PARSE_USAGE;
    }
    pChosen = Chosen();
    // A parse CLI11 accepts can still break rules it was not given, such as one device named
    // twice.
    const std::string strProblem = RelationProblem(pChosen ? pChosen->pRow : nullptr);
    if (!strProblem.empty()) {
        err << "tvane: " << strProblem << "\n";
        return PARSE_USAGE;
    }
    a.opt = m_opt;
    if (pChosen) {
        a.pCommand = pChosen->pRow;
        a.run = pChosen->run;
        a.strCommand = pChosen->pRow->pszWords;
    }
    return PARSE_RUN;
}

}  // namespace tvcli
