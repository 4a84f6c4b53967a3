// The Windows side: the host and user names from the system's environment. Starting programs
// is not offered here: its only user, the label printer's lp, is part of the records, which the
// Windows build leaves out.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>

namespace plat {

int RunProgram(const std::vector<std::string>& astrArgs, int, PROGRAM_RUN& r,
               std::string* pstrWhy) {
    r = PROGRAM_RUN{};
    if (pstrWhy) {
        *pstrWhy = "start " + (astrArgs.empty() ? std::string("a program") : astrArgs[0]) +
                   ": not offered in the Windows build";
    }
    return ENOSYS;
}

std::string HostName() {
    const char* psz = std::getenv("COMPUTERNAME");
    return psz && *psz ? psz : "localhost";
}

std::string LoginName() {
    const char* psz = std::getenv("USERNAME");
    return psz && *psz ? psz : "";
}

}  // namespace plat
