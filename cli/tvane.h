// tvane: the T-Vane's device work from the command line, for scripts and production lines.
#pragma once

#include <ostream>

#include "tvanecmds.h"

namespace tvcli {

// The command the arguments chose.
enum TVANE_COMMAND {
    CMD_NONE,
    CMD_PORTS,
    CMD_STATUS,
    CMD_WATCH,
    CMD_CONFIG_SHOW,
    CMD_CONFIG_EXPORT,
    CMD_CONFIG_IMPORT,
    CMD_CONFIG_SET,
    CMD_APPLY,
    CMD_DEFAULTS,
    CMD_SN_GET,
    CMD_SN_SET,
    CMD_SCAN,
    CMD_FLASH,
    CMD_TEST_WIFI,
    CMD_TEST_LAN,
    CMD_TEST_SN,
    CMD_TEST_TCP,
    CMD_TEST_FINISH,
};

// What the arguments say: the options and the command to run.
struct TVANE_ARGS {
    OPTIONS opt;
    TVANE_COMMAND nCommand = CMD_NONE;
};

// The outcome of ParseTvaneArgs.
enum TVANE_PARSE {
    PARSE_RUN,    // run a.nCommand
    PARSE_DONE,   // help or version was printed; exit with EXIT_DONE
    PARSE_USAGE,  // bad arguments, said on err; exit with EXIT_USAGE
};

// Reads argv into a without running anything; help and version go to out, usage errors to err.
TVANE_PARSE ParseTvaneArgs(int argc, char** argv, TVANE_ARGS& a, std::ostream& out,
                           std::ostream& err);

// The whole program; returns its exit code (session.h: TVANE_EXIT). Writes to standard output
// and standard error only.
int TvaneMain(int argc, char** argv);

}  // namespace tvcli
