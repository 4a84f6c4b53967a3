// Every tvane command, one row each: its words, its help, its setup (its own options and its
// run) and its traits: whether --record keeps a record of it, whether and how it runs on several
// devices at once, which of --port and --all it refuses, whether it needs the production records.
// The parser (tvane.cpp), the usage checks and their messages, and the lists in the help come
// from this table; the tests hold the completion and the manual to it.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace tvcli {

// How a command runs on several devices at once (--all, --port more than once).
enum MANY_DEVICES {
    MANY_NO,     // it does not
    MANY_BLOCK,  // each device's lines as one block when it is done
    MANY_LIVE,   // each device's lines as they come
};

// The options a command refuses.
enum COMMAND_EXCLUDES : unsigned {
    EXCLUDES_NONE = 0,
    EXCLUDES_PORT = 1,  // --port
    EXCLUDES_ALL = 2,   // --all
};

struct TVANE_COMMAND {
    const char* pszWords = "";  // "config set"; a group of commands ("config") has no setup
    const char* pszHelp = "";
    COMMAND_SETUP pSetup = nullptr;
    bool bRecordable = false;  // --record keeps a production record of it
    MANY_DEVICES eMany = MANY_NO;
    unsigned nExcludes = EXCLUDES_NONE;  // COMMAND_EXCLUDES
    const char* pszExcludes = nullptr;   // what is said when it is given one of them
    // It needs the production records: left out of the help where the build has none.
    bool bRecordsOnly = false;
    // A group: its commands all at once in a sentence ("the test steps"); else "group ...".
    const char* pszEvery = nullptr;
};

// The rows, in the order of the help: a group before its commands.
const std::vector<TVANE_COMMAND>& TvaneCommands();
// The row of these words, or null.
const TVANE_COMMAND* FindCommand(const std::string& strWords);

// Whether this build has the production records (the Windows build has none).
bool RecordsBuilt();

// The commands that run on several devices, and those --record takes, as the help lists them
// ("status, config show|import|set, apply, ...") or in a sentence ("... apply, defaults and
// flash").
std::string ManyCommandsText(bool bSentence);
std::string RecordableCommandsText(bool bSentence);

// What the value of an option or argument is, for the shells' completion: the names a user may
// pick from. A value without a hint is free (a number, a text).
enum VALUE_KIND {
    VALUE_FILE,     // a file's path
    VALUE_FOLDER,   // a folder's path
    VALUE_PORT,     // a COM name that tvane ports lists, or a device path
    VALUE_SETTING,  // KEY=VALUE of config set: its keys, and their values where they are words
    VALUE_COMMAND,  // the words of a command (tvane help config set)
    VALUE_CHOICE,   // one of astrChoices
};

struct VALUE_HINT {
    const char* pszName;  // the option's long name or the argument's name, wherever it is used
    VALUE_KIND eKind;
    std::vector<std::string> astrChoices;
};

// The hints, by name: an option or argument of that name is completed so in every command.
const std::vector<VALUE_HINT>& ValueHints();
// The hint of an option or argument name, or null.
const VALUE_HINT* FindValueHint(const std::string& strName);

}  // namespace tvcli
