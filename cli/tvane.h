// tvane: the T-Vane's device work from the command line, for scripts and production lines.
#pragma once

#include <ostream>

#include "cmdline.h"

namespace tvcli {

// Reads argv into a without running anything; help and version go to out, usage errors to err.
TVANE_PARSE ParseTvaneArgs(int argc, char** argv, TVANE_ARGS& a, std::ostream& out,
                           std::ostream& err);

// The whole program; returns its exit code (session.h: TVANE_EXIT). Writes to standard output
// and standard error only.
int TvaneMain(int argc, char** argv);

}  // namespace tvcli
