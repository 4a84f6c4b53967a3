// Other programs and who this one runs as: a program started with an argument vector (never
// through a shell, so that no argument can become a command), the machine's name and the
// user's login name, for what a record says of where and by whom a unit was worked.
#pragma once

#include <string>
#include <vector>

#include "ydstack/platform/export.h"

namespace plat {

struct PROGRAM_RUN {
    int nExit = -1;         // its exit code; -1 when it was ended by a signal or the time-out
    std::string strOutput;  // what it wrote to its standard output and error (at most 64 KiB)
};

// Runs astrArgs[0], looked up on the PATH as a shell would, with astrArgs[1...] as its
// arguments, each one as it is; its standard input is empty. Waits for its end, at most
// nTimeOutMs (then it is killed). 0 once it ran (r says how it ended), else the errno of
// what failed (no such program: ENOENT), which *pstrWhy describes.
PLATFORM_API int RunProgram(const std::vector<std::string>& astrArgs, int nTimeOutMs,
                            PROGRAM_RUN& r, std::string* pstrWhy = nullptr);

// The machine's name; "localhost" when it has none.
PLATFORM_API std::string HostName();

// The name of the user this process runs as ("" when it cannot be told).
PLATFORM_API std::string LoginName();

}  // namespace plat
