// The command line on POSIX systems: argv is already in the locale's encoding, UTF-8.
#include "platform/cmdline.h"

namespace plat {

CCommandLine::CCommandLine(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        m_astrArgs.emplace_back(argv[i]);
    }
    Index();
}

}  // namespace plat
