// The command line on POSIX systems: argv is already in the locale's encoding, UTF-8. Its bytes
// are also what the system shows others of the process, so main's argv is kept for
// ConcealArgument.
#include <algorithm>
#include <cstring>

#include "platform/cmdline.h"

namespace plat {

namespace {
int s_nArgs = 0;
char** s_ppszArgs = nullptr;
}  // namespace

CCommandLine::CCommandLine(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        m_astrArgs.emplace_back(argv[i]);
    }
    Index();
    s_nArgs = argc;
    s_ppszArgs = argv;
}

void ConcealArgument(int nArg, const std::string& strShown) {
    if (nArg < 0 || nArg >= s_nArgs || !s_ppszArgs || !s_ppszArgs[nArg]) {
        return;
    }
    // The length stays: the arguments are one block of memory, the next one right after.
    char* psz = s_ppszArgs[nArg];
    const std::size_t nRoom = std::strlen(psz);
    const std::size_t nCopy = std::min(nRoom, strShown.size());
    std::memcpy(psz, strShown.data(), nCopy);
    std::memset(psz + nCopy, ' ', nRoom - nCopy);
}

}  // namespace plat
