// tvane: the T-Vane's device work from the command line, for scripts and production lines.
#pragma once

namespace tvcli {

// The whole program; returns its exit code (session.h: TVANE_EXIT). Writes to standard output
// and standard error only.
int TvaneMain(int argc, char** argv);

}  // namespace tvcli
