// Makes the shells' completion of tvane and tvane-sim from the programs' own tables: tvane's
// command line as its command table builds it (each command's words, options and arguments, the
// value hints, the configuration keys and their words), and the simulator's option definitions.
// For bash and zsh it writes the tables in the shell's syntax in front of the completion logic
// kept beside it (bash.in, zsh.in), for fish one `complete` line per word with the helpers of
// fish.in. A new command, option or key is completed as soon as it is in its table.
//   gencompletion SOURCE_DIR OUTPUT_DIR
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"
#include "commandtable.h"
#include "configtext.h"
#include "options.h"

namespace {

// What an option's value or a command's argument is: "" a flag; "free", "file", "folder", "port",
// "setting", "command", or "choice:WORD WORD...".
struct OPTION {
    std::vector<std::string> astrNames;  // "-p", "--port"
    std::string strKind;
    std::string strHelp;
};

struct NODE {
    std::string strPath;                                     // "" for the program, "config set"
    std::vector<std::pair<std::string, std::string>> aSubs;  // name and help
    std::vector<OPTION> aOptions;
    std::string strArgument;  // the kind of its arguments; "" when it takes none
};

struct PROGRAM {
    std::string strName;  // "tvane-sim"
    std::string strId;    // "tvane_sim": the shell functions' and tables' prefix
    std::vector<NODE> aNodes;
    std::vector<tvcli::SETTING_KEY> aSettings;
};

std::string KindOf(const tvcli::VALUE_HINT* pHint) {
    if (!pHint) {
        return "free";
    }
    switch (pHint->eKind) {
        case tvcli::VALUE_FILE:
            return "file";
        case tvcli::VALUE_FOLDER:
            return "folder";
        case tvcli::VALUE_PORT:
            return "port";
        case tvcli::VALUE_SETTING:
            return "setting";
        case tvcli::VALUE_COMMAND:
            return "command";
        case tvcli::VALUE_CHOICE: {
            std::string str = "choice:";
            for (const std::string& s : pHint->astrChoices) {
                str += (str.back() == ':' ? "" : " ") + s;
            }
            return str;
        }
    }
    return "free";
}

// The first clause of a help text, on one line: what a shell shows beside a word.
std::string Short(const std::string& strHelp) {
    std::string str = strHelp;
    for (char& c : str) {
        c = c == '\n' || c == '\t' ? ' ' : c;
    }
    for (const char* pszEnd : {". ", "; ", " ("}) {
        str = str.substr(0, str.find(pszEnd));
    }
    if (str.size() > 72) {
        str = str.substr(0, str.rfind(' ', 69)) + "...";
    }
    return str;
}

void AddNode(const CLI::App& app, const std::string& strPath, PROGRAM& prog) {
    NODE node;
    node.strPath = strPath;
    const auto aSubs = app.get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* p : aSubs) {
        node.aSubs.emplace_back(p->get_name(), Short(p->get_description()));
    }
    for (const CLI::Option* o : app.get_options()) {
        if (!o->nonpositional()) {
            node.strArgument = KindOf(tvcli::FindValueHint(o->get_name()));
            continue;
        }
        OPTION opt;
        for (const std::string& str : o->get_snames()) {
            opt.astrNames.push_back("-" + str);
        }
        for (const std::string& str : o->get_lnames()) {
            opt.astrNames.push_back("--" + str);
        }
        if (opt.astrNames.empty()) {
            continue;
        }
        if (o->get_expected_min() > 0) {  // not a flag
            opt.strKind = KindOf(
                tvcli::FindValueHint(o->get_lnames().empty() ? o->get_name() : o->get_lnames()[0]));
        }
        opt.strHelp = Short(o->get_description());
        node.aOptions.push_back(opt);
    }
    prog.aNodes.push_back(node);
    for (const CLI::App* p : aSubs) {
        AddNode(*p, strPath.empty() ? p->get_name() : strPath + " " + p->get_name(), prog);
    }
}

PROGRAM Tvane() {
    PROGRAM prog{"tvane", "tvane", {}, tvcli::SettableKeys()};
    tvcli::CCmdLine cmdline;
    AddNode(cmdline.App(), "", prog);
    return prog;
}

// The simulator's value names: PATH is a file, words between bars are the choice.
std::string SimKind(const std::string& strValue) {
    if (strValue.empty()) {
        return "";
    }
    if (strValue == "PATH") {
        return "file";
    }
    if (strValue.find('|') != std::string::npos &&
        strValue.find_first_not_of("abcdefghijklmnopqrstuvwxyz|") == std::string::npos) {
        std::string str = "choice:" + strValue;
        for (char& c : str) {
            c = c == '|' ? ' ' : c;
        }
        return str;
    }
    return "free";
}

PROGRAM Simulator() {
    PROGRAM prog{"tvane-sim", "tvane_sim", {}, {}};
    NODE node;
    for (const sim::SIM_OPTION& o : sim::OptionTable()) {
        node.aOptions.push_back({o.astrNames, SimKind(o.strValue), Short(o.strHelp)});
    }
    prog.aNodes.push_back(node);
    return prog;
}

std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Replaced(std::string str, const std::string& strFrom, const std::string& strTo) {
    for (std::size_t n = 0; (n = str.find(strFrom, n)) != std::string::npos; n += strTo.size()) {
        str.replace(n, strFrom.size(), strTo);
    }
    return str;
}

// The template with the program's name, prefix and tables in it.
std::string Filled(const std::string& strTemplate, const PROGRAM& prog,
                   const std::string& strData) {
    return Replaced(Replaced(Replaced(strTemplate, "@DATA@", strData), "@ID@", prog.strId),
                    "@PROG@", prog.strName);
}

std::string Words(const std::vector<std::string>& astr) {
    std::string str;
    for (const std::string& s : astr) {
        str += (str.empty() ? "" : " ") + s;
    }
    return str;
}

// One associative array, by key; the values are plain words, the keys words and spaces, each
// after strMark (bash takes no empty key, and the program's own path is empty).
std::string ShellTable(const char* pszDeclare, const std::string& strName,
                       const std::map<std::string, std::string>& map,
                       const std::string& strMark = ":") {
    std::string str = std::string(pszDeclare) + " " + strName + "=(\n";
    for (const auto& [strKey, strValue] : map) {
        str += "    [\"" + strMark + strKey + "\"]=\"" + strValue + "\"\n";
    }
    return str + ")\n";
}

// The tables both bash and zsh read: subcommands, options, option values and arguments of each
// command path, and the configuration keys with their words.
std::string Tables(const PROGRAM& prog, const char* pszDeclare, bool bHelps) {
    std::map<std::string, std::string> subs, opts, vals, args, keys, helps;
    for (const NODE& n : prog.aNodes) {
        std::vector<std::string> astrSubs, astrOpts;
        for (const auto& [strSub, strHelp] : n.aSubs) {
            astrSubs.push_back(strSub);
            helps[(n.strPath.empty() ? "" : n.strPath + " ") + strSub] = strHelp;
        }
        for (const OPTION& o : n.aOptions) {
            for (const std::string& strOpt : o.astrNames) {
                astrOpts.push_back(strOpt);
                if (!o.strKind.empty()) {
                    vals[n.strPath + "|" + strOpt] = o.strKind;
                }
                helps[n.strPath + "|" + strOpt] = o.strHelp;
            }
        }
        if (!astrSubs.empty()) {
            subs[n.strPath] = Words(astrSubs);
        }
        opts[n.strPath] = Words(astrOpts);
        if (!n.strArgument.empty()) {
            args[n.strPath] = n.strArgument;
        }
    }
    for (const tvcli::SETTING_KEY& k : prog.aSettings) {
        keys[k.strKey] = Words(k.astrWords);
    }
    const std::string strId = "_" + prog.strId;
    std::string str = ShellTable(pszDeclare, strId + "_subs", subs) +
                      ShellTable(pszDeclare, strId + "_opts", opts) +
                      ShellTable(pszDeclare, strId + "_vals", vals) +
                      ShellTable(pszDeclare, strId + "_args", args) +
                      ShellTable(pszDeclare, strId + "_keys", keys, "");
    if (bHelps) {
        // Texts may hold anything but a double quote's meaning: escape what zsh expands.
        std::map<std::string, std::string> escaped;
        for (const auto& [strKey, strHelp] : helps) {
            std::string s;
            for (char c : strHelp) {
                if (c == '"' || c == '\\' || c == '$' || c == '`') {
                    s += '\\';
                }
                s += c;
            }
            escaped[strKey] = s;
        }
        str += ShellTable(pszDeclare, strId + "_helps", escaped);
    }
    return str;
}

// A text in fish's single quotes.
std::string FishQuoted(const std::string& str) {
    std::string s = "'";
    for (char c : str) {
        if (c == '\'' || c == '\\') {
            s += '\\';
        }
        s += c;
    }
    return s + "'";
}

// fish: one complete line per subcommand, option and argument, each under the condition of its
// command path, and the table of option values that the helpers walk the words with.
std::string FishLines(const PROGRAM& prog) {
    const std::string strFn = "__" + prog.strId;
    std::string strTakes;
    std::string str;
    for (const NODE& n : prog.aNodes) {
        const std::string strAt = FishQuoted(n.strPath);
        for (const auto& [strSub, strHelp] : n.aSubs) {
            str += "complete -c " + prog.strName + " -n \"" + strFn + "_subs_at " + strAt +
                   "\" -a " + FishQuoted(strSub) + " -d " + FishQuoted(strHelp) + "\n";
        }
        for (const OPTION& o : n.aOptions) {
            std::string strLine =
                "complete -c " + prog.strName + " -n \"" + strFn + "_within " + strAt + "\"";
            for (const std::string& strName : o.astrNames) {
                strLine += strName.rfind("--", 0) == 0 ? " -l " + strName.substr(2)
                                                       : " -s " + strName.substr(1);
                if (!o.strKind.empty()) {
                    strTakes += "        case " + FishQuoted(n.strPath + "|" + strName) +
                                "\n            echo " + o.strKind.substr(0, o.strKind.find(':')) +
                                "\n";
                }
            }
            if (o.strKind == "file") {
                strLine += " -r -F";
            } else if (o.strKind == "folder") {
                strLine += " -r -f -a '(__fish_complete_directories (commandline -ct))'";
            } else if (o.strKind == "port") {
                strLine += " -r -f -a '(" + strFn + "_ports)'";
            } else if (o.strKind.rfind("choice:", 0) == 0) {
                strLine += " -r -f -a " + FishQuoted(o.strKind.substr(7));
            } else if (!o.strKind.empty()) {
                strLine += " -r -f";
            }
            str += strLine + " -d " + FishQuoted(o.strHelp) + "\n";
        }
        if (!n.strArgument.empty()) {
            std::string strLine =
                "complete -c " + prog.strName + " -n \"" + strFn + "_argument_at " + strAt + "\"";
            if (n.strArgument == "file") {
                strLine += " -F";
            } else if (n.strArgument == "setting") {
                strLine += " -f -a '(" + strFn + "_settings)'";
            } else if (n.strArgument == "command") {
                strLine += " -f -a '(" + strFn + "_command_words)'";
            } else {
                continue;
            }
            str += strLine + "\n";
        }
    }
    std::string strSubs;
    std::string strSubsOf;
    for (const NODE& n : prog.aNodes) {
        std::vector<std::string> astrSubs;
        for (const auto& [strSub, strHelp] : n.aSubs) {
            strSubs +=
                "        case " + FishQuoted(n.strPath + "|" + strSub) + "\n            return 0\n";
            astrSubs.push_back(FishQuoted(strSub));
        }
        if (!astrSubs.empty()) {
            strSubsOf += "        case " + FishQuoted(n.strPath) + "\n            printf '%s\\n' " +
                         Words(astrSubs) + "\n";
        }
    }
    std::string strKeys;
    for (const tvcli::SETTING_KEY& k : prog.aSettings) {
        strKeys += "        case " + FishQuoted(k.strKey) + "\n            echo " +
                   FishQuoted(Words(k.astrWords)) + "\n";
    }
    std::string strKeyList;
    for (const tvcli::SETTING_KEY& k : prog.aSettings) {
        strKeyList += (strKeyList.empty() ? "" : " ") + k.strKey;
    }
    const std::string strTables =
        "# The kind of value an option takes at a command path; nothing for a flag.\n"
        "function " +
        strFn + "_value_kind --argument-names key\n    switch \"$key\"\n" + strTakes +
        "    end\nend\n\n"
        "# Whether a word is a subcommand at a command path.\n"
        "function " +
        strFn + "_is_sub --argument-names key\n    switch \"$key\"\n" + strSubs +
        "    end\n    return 1\nend\n\n"
        "# The subcommands of a command path.\n"
        "function " +
        strFn + "_subs_of --argument-names p\n    switch \"$p\"\n" + strSubsOf +
        "    end\nend\n\n"
        "# The words of a configuration key.\n"
        "function " +
        strFn + "_key_words --argument-names key\n    switch \"$key\"\n" + strKeys +
        "    end\nend\n\n"
        "set -g " +
        strFn + "_keys " + strKeyList + "\n\n";
    return strTables + "@LOGIC@" + str;
}

bool Write(const std::string& strPath, const std::string& strText) {
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gencompletion SOURCE_DIR OUTPUT_DIR\n";
        return 2;
    }
    const std::string strSrc = argv[1];
    const std::string strOut = argv[2];
    const std::string strBash = ReadText(strSrc + "/bash.in");
    const std::string strZsh = ReadText(strSrc + "/zsh.in");
    const std::string strFish = ReadText(strSrc + "/fish.in");
    if (strBash.empty() || strZsh.empty() || strFish.empty()) {
        std::cerr << "gencompletion: the templates are not in " << strSrc << "\n";
        return 1;
    }
    bool bOk = true;
    for (const PROGRAM& prog : {Tvane(), Simulator()}) {
        bOk = Write(strOut + "/" + prog.strName + ".bash",
                    Filled(strBash, prog, Tables(prog, "declare -gA", false))) &&
              bOk;
        bOk = Write(strOut + "/_" + prog.strName,
                    Filled(strZsh, prog, Tables(prog, "typeset -gA", true))) &&
              bOk;
        const std::string strLines = FishLines(prog);
        const std::size_t nLogic = strLines.find("@LOGIC@");
        const std::string strTables = strLines.substr(0, nLogic);
        const std::string strCompletes = strLines.substr(nLogic + 7);
        bOk = Write(strOut + "/" + prog.strName + ".fish",
                    Filled(Replaced(strFish, "@COMPLETES@", strCompletes), prog, strTables)) &&
              bOk;
    }
    if (!bOk) {
        std::cerr << "gencompletion: cannot write into " << strOut << "\n";
        return 1;
    }
    return 0;
}
