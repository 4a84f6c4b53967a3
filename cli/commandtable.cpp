// The table of tvane's commands, and the lists made from it.
#include "commandtable.h"

#include "commands/commands.h"
#include "records/recordstore.h"

namespace tvcli {

namespace {

const char* const TEST_HELP =
    "production test steps. Address, port and passphrase: TVANE_TEST_HOST (default "
    "192.168.0.230), TVANE_TEST_PORT (default 5555), TVANE_TEST_PASSPHRASE, or the values "
    "Host, Port, Passphrase under HKEY_CURRENT_USER software\\Brenvault\\T-VaneConfig\\Test "
    "in the settings store";
const char* const STATION_HELP =
    "the production station: wait for T-Vanes to be plugged and work each new one through "
    "the provisioning profile (firmware, test steps, configuration, serial number, "
    "verification), several at once, recording every unit (docs/station.md). Ctrl-C "
    "finishes the units under way, a second Ctrl-C aborts them";

// A row without pSetup is a group, and its commands are tied to it by their words alone: "config
// show" belongs to "config" because of the prefix and the space. The designated initializers must
// follow the order of the members in TVANE_COMMAND, and members left out take the defaults given
// there. Row order is also the order in the lists that CommandList makes.
const std::vector<TVANE_COMMAND> g_aCommands = {
    {.pszWords = "ports",
     .pszHelp = "list the serial ports: COM name, device path, bus, friendly name and presence",
     .pSetup = SetupPorts},
    {.pszWords = "status",
     .pszHelp = "find the device and show its identity, link and configuration",
     .pSetup = SetupStatus,
     .eMany = MANY_BLOCK},
    {.pszWords = "watch",
     .pszHelp = "follow the connection as T-Vane Config sees it, until Ctrl-C or SIGTERM",
     .pSetup = SetupWatch,
     .nExcludes = EXCLUDES_PORT,
     .pszExcludes = "watch follows the USB serial ports as T-Vane Config does; it takes no --port"},
    {.pszWords = "config", .pszHelp = "the device's configuration"},
    {.pszWords = "config show",
     .pszHelp = "read the configuration and show it",
     .pSetup = SetupConfigShow,
     .eMany = MANY_BLOCK},
    {.pszWords = "config export",
     .pszHelp = "read the configuration and write it to a JSON file (passphrases included; the "
                "file is readable by its owner only)",
     .pSetup = SetupConfigExport},
    {.pszWords = "config import",
     .pszHelp = "write a configuration from a JSON file (as export writes it) to the device, "
                "then apply it",
     .pSetup = SetupConfigImport,
     .bRecordable = true,
     .eMany = MANY_BLOCK},
    {.pszWords = "config set",
     .pszHelp = "check the changes, read the configuration from the device, change the given "
                "keys, write it back and apply it. Nothing is sent when a change is invalid.",
     .pSetup = SetupConfigSet,
     .bRecordable = true,
     .eMany = MANY_BLOCK},
    {.pszWords = "apply",
     .pszHelp = "make the device take its stored configuration into use",
     .pSetup = SetupApply,
     .bRecordable = true,
     .eMany = MANY_BLOCK},
    {.pszWords = "defaults",
     .pszHelp = "restore the device's default configuration, then apply it",
     .pSetup = SetupDefaults,
     .bRecordable = true,
     .eMany = MANY_BLOCK},
    {.pszWords = "sn", .pszHelp = "the device's serial number"},
    {.pszWords = "sn get", .pszHelp = "read the serial number", .pSetup = SetupSnGet},
    {.pszWords = "sn set",
     .pszHelp = "write the serial number (at most 6 characters)",
     .pSetup = SetupSnSet,
     .bRecordable = true},
    {.pszWords = "scan",
     .pszHelp = "let the device scan for Wi-Fi access points and list them (at most 20)",
     .pSetup = SetupScan},
    {.pszWords = "flash",
     .pszHelp = "write a firmware image file into the device; Ctrl-C aborts (no reset is sent)",
     .pSetup = SetupFlash,
     .bRecordable = true,
     .eMany = MANY_LIVE},
    {.pszWords = "test", .pszHelp = TEST_HELP, .pszEvery = "the test steps"},
    {.pszWords = "test wifi",
     .pszHelp = "configure the device as a Wi-Fi station of the test network, with the test "
                "host's static address (default 192.168.0.230), server mode, and apply",
     .pSetup = SetupTestWifi,
     .bRecordable = true},
    {.pszWords = "test lan",
     .pszHelp = "configure the device for Ethernet, with the test host's static address "
                "(default 192.168.0.230), server mode, and apply",
     .pSetup = SetupTestLan,
     .bRecordable = true},
    {.pszWords = "test sn",
     .pszHelp = "write the serial number (at most 6 characters)",
     .pSetup = SetupTestSn,
     .bRecordable = true},
    {.pszWords = "test tcp",
     .pszHelp = "connect to the device's network side, send the test text and show the response",
     .pSetup = SetupTestTcp,
     .bRecordable = true},
    {.pszWords = "test finish",
     .pszHelp = "restore the default configuration and apply it",
     .pSetup = SetupTestFinish,
     .bRecordable = true},
    {.pszWords = "station",
     .pszHelp = STATION_HELP,
     .pSetup = SetupStation,
     .nExcludes = EXCLUDES_PORT | EXCLUDES_ALL,
     .pszExcludes = "station finds the T-Vanes itself; it takes no --all or --port",
     .bRecordsOnly = true},
    {.pszWords = "records",
     .pszHelp = "the production records (--records WHERE)",
     .bRecordsOnly = true},
    {.pszWords = "records list",
     .pszHelp = "one line per record, newest first: start (UTC), serial number, station, port, "
                "result, firmware after",
     .pSetup = SetupRecordsList,
     .bRecordsOnly = true},
    {.pszWords = "records show",
     .pszHelp = "every record of a serial number (also as the number a unit had before), with "
                "its steps",
     .pSetup = SetupRecordsShow,
     .bRecordsOnly = true},
    {.pszWords = "records export",
     .pszHelp = "the records, oldest first, as CSV (one row per record) or JSON (an array, steps "
                "included)",
     .pSetup = SetupRecordsExport,
     .bRecordsOnly = true},
    {.pszWords = "records summary",
     .pszHelp = "units, passed, failed by step and reason, yield, first and last unit, units "
                "per hour",
     .pSetup = SetupRecordsSummary,
     .bRecordsOnly = true},
    {.pszWords = "records serve",
     .pszHelp = "the line view: a read-only web page of every station, yield and failures, live, "
                "with /metrics for Prometheus (docs/line-view.md); until Ctrl-C or SIGTERM",
     .pSetup = SetupRecordsServe,
     .nExcludes = EXCLUDES_PORT | EXCLUDES_ALL,
     .pszExcludes = "records serve reads the records, not a device; it takes no --all or --port",
     .bRecordsOnly = true},
    {.pszWords = "records label",
     .pszHelp = "a passed unit's label again (PNG and PDF, ZPL with the profile's zpl), from its "
                "newest passed record; --print sends it to the printer",
     .pSetup = SetupRecordsLabel,
     .bRecordsOnly = true},
    {.pszWords = "help",
     .pszHelp = "show the help of tvane or of a command (tvane help config set), as --help does",
     .pSetup = SetupHelp},
};

// Every option and argument whose values can be named, by its name.
const std::vector<VALUE_HINT> g_aValueHints = {
    {.pszName = "port", .eKind = VALUE_PORT},
    {.pszName = "records", .eKind = VALUE_FILE},
    {.pszName = "file", .eKind = VALUE_FILE},
    {.pszName = "profile", .eKind = VALUE_FILE},
    {.pszName = "out", .eKind = VALUE_FOLDER},
    {.pszName = "token-file", .eKind = VALUE_FILE},
    {.pszName = "items", .eKind = VALUE_SETTING},
    {.pszName = "command", .eKind = VALUE_COMMAND},
    {.pszName = "result",
     .eKind = VALUE_CHOICE,
     .astrChoices = {tvrec::RESULT_RUNNING, tvrec::RESULT_PASSED, tvrec::RESULT_FAILED,
                     tvrec::RESULT_INTERRUPTED}},
};

// MANY_BLOCK and MANY_LIVE both count. This function and IsRecordable are plain functions so that
// CommandList can take either by pointer.
bool IsMany(const TVANE_COMMAND& c) {
    return c.eMany != MANY_NO;
}

bool IsRecordable(const TVANE_COMMAND& c) {
    return c.bRecordable;
}

// The commands for which pfnIn holds, in the table's order: a group's as "config show|set", or
// when they are all of it as "test ..." (in a sentence its pszEvery).
std::string CommandList(bool (*pfnIn)(const TVANE_COMMAND&), bool bSentence) {
    // The phrases are gathered first and joined at the end, because the last separator of a
    // sentence can be chosen only when their number is known.
    std::vector<std::string> astrItems;
    for (const TVANE_COMMAND& c : g_aCommands) {
        const std::string strWords = c.pszWords;
        if (strWords.find(' ') != std::string::npos) {
            continue;  // a group's command: listed with its group
        }
        // No space and a setup: a command of its own such as "apply". It is listed by its words or
        // dropped, and has no commands below it to look for.
        if (c.pSetup) {
            if (pfnIn(c)) {
                astrItems.push_back(strWords);
            }
            continue;
        }
        std::string strIn;
        bool bAll = true;
        // The whole table is walked again for each group, so the group's commands are found
        // wherever they stand and keep the table's order among themselves.
        for (const TVANE_COMMAND& sub : g_aCommands) {
            const std::string strSub = sub.pszWords;
            // rfind with position 0 tests whether strSub starts with the text. The added space
            // keeps a group from claiming a command whose first word merely begins with the same
            // letters.
            if (strSub.rfind(strWords + " ", 0) != 0) {
                continue;
            }
            if (pfnIn(sub)) {
                // The group's name and the space are cut off: for "config show" that is 6 + 1
                // characters, which leaves "show". For the commands that run on many devices,
                // config gathers "show|import|set", and export clears bAll.
                strIn += (strIn.empty() ? "" : "|") + strSub.substr(strWords.size() + 1);
            } else {
                bAll = false;
            }
        }
        // None of the group's commands qualifies, so the group is left out, as sn is from the list
        // of commands for many devices.
        if (strIn.empty()) {
            continue;
        }
        // All five test commands are recordable, so they become "test ...", or "the test steps" in
        // a sentence. Of sn only set is recordable, which gives "sn set". One new test command
        // that is not recordable would turn the short form into a list of names.
        if (bAll) {
            astrItems.push_back(bSentence && c.pszEvery ? std::string(c.pszEvery)
                                                        : strWords + " ...");
        } else {
            astrItems.push_back(strWords + " " + strIn);
        }
    }
    std::string str;
    for (std::size_t i = 0; i < astrItems.size(); ++i) {
        if (i > 0) {
            // The last item of a sentence is joined by " and ", the others by a comma. A single
            // item gets no separator, since nothing is added before item 0.
            str += bSentence && i + 1 == astrItems.size() ? " and " : ", ";
        }
        str += astrItems[i];
    }
    return str;
}

}  // namespace

// A reference to the table itself, not a copy, so the rows and pointers into them stay valid while
// the program runs.
const std::vector<TVANE_COMMAND>& TvaneCommands() {
    return g_aCommands;
}

// The words must match in full, with the same case and single spaces: "config set" is found,
// "config  set" with two spaces is not. A group's name finds the group's row, whose pSetup is
// null, so a caller must check that before calling it.
const TVANE_COMMAND* FindCommand(const std::string& strWords) {
    for (const TVANE_COMMAND& c : g_aCommands) {
        if (strWords == c.pszWords) {
            return &c;
        }
    }
    return nullptr;
}

const std::vector<VALUE_HINT>& ValueHints() {
    return g_aValueHints;
}

// The name is given without its dashes, "token-file" for --token-file. A hint is not tied to a
// command, so two options of the same name share it. Null means that the value is free.
const VALUE_HINT* FindValueHint(const std::string& strName) {
    for (const VALUE_HINT& h : g_aValueHints) {
        if (strName == h.pszName) {
            return &h;
        }
    }
    return nullptr;
}

// Decided when the program is built. The table keeps its rows in both builds, so whoever lists or
// runs commands has to combine this with bRecordsOnly.
bool RecordsBuilt() {
#ifdef TVANE_HAS_RECORDS
    return true;
#else
    return false;
#endif
}

// As a sentence the present table gives "status, config show|import|set, apply, defaults and
// flash". Setting eMany in a row is enough to change the text.
std::string ManyCommandsText(bool bSentence) {
    return CommandList(IsMany, bSentence);
}

// As a sentence the present table gives "config import|set, apply, defaults, sn set, flash and the
// test steps". It follows bRecordable in the rows.
std::string RecordableCommandsText(bool bSentence) {
    return CommandList(IsRecordable, bSentence);
}

}  // namespace tvcli
