// The command line on Windows: the wide one, split by the system's own rules, converted to
// UTF-8 once, so that no argument passes through the ANSI code page.
#include "platform/cmdline.h"

#include "platform/text.h"
#include "win32_api.h"

#include <shellapi.h>

namespace plat {

CCommandLine::CCommandLine(int argc, char** argv) {
    int nWide = 0;
    LPWSTR* ppszWide = ::CommandLineToArgvW(::GetCommandLineW(), &nWide);
    if (ppszWide != nullptr && nWide > 0) {
        for (int i = 0; i < nWide; ++i) {
            m_astrArgs.push_back(WideToUtf8(ppszWide[i]));
        }
    } else {
        for (int i = 0; i < argc; ++i) {
            m_astrArgs.emplace_back(argv[i]);
        }
    }
    if (ppszWide != nullptr) {
        ::LocalFree(ppszWide);
    }
    Index();
}

void ConcealArgument(int, const std::string&) {}

}  // namespace plat
