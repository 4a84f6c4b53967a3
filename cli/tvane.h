// tvane: the T-Vane's device work from the command line, for scripts and production lines.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "station/station.h"
#include "tvanecmds.h"
#include "view/serve.h"

namespace tvcli {

// What the arguments say: the options and the command to run.
struct TVANE_ARGS {
    OPTIONS opt;
    COMMAND_FN pRun = nullptr;           // the chosen command's handler
    std::vector<std::string> astrPorts;  // every --port given
    bool bAll = false;                   // --all
    bool bStation = false;               // tvane station: runs RunStation with station
    STATION_OPTIONS station;
    bool bServe = false;                 // tvane records serve: runs the line view with serve
    tvview::SERVE_OPTIONS serve;
    std::string strCommand;              // the chosen command's words: "config import"
};

// The outcome of ParseTvaneArgs.
enum TVANE_PARSE {
    PARSE_RUN,    // run a.pRun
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
