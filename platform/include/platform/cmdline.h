// The program's arguments in UTF-8, the form the option parsers and the file layer take. On
// Windows they come from the wide command line: main's argv holds them in the ANSI code page,
// which loses every character outside it ("C:\Données" or "Café Été" on a Western system are
// fine, a Greek or Polish name is not). Elsewhere argv is UTF-8 already and is taken as it is.
#pragma once

#include <string>
#include <vector>

#include "ydstack/platform/export.h"

namespace plat {

class PLATFORM_API CCommandLine {
public:
    // argc and argv as main got them: what the system gives, where it has nothing better.
    CCommandLine(int argc, char** argv);
    CCommandLine(const CCommandLine&) = delete;
    CCommandLine& operator=(const CCommandLine&) = delete;

    int Argc() const { return static_cast<int>(m_astrArgs.size()); }
    // In argv's form: Argc() texts and a null pointer, valid as long as the object lives.
    char** Argv() { return m_apszArgs.data(); }

private:
    void Index();

    std::vector<std::string> m_astrArgs;
    std::vector<char*> m_apszArgs;
};

// Replaces the nArg-th argument (as CCommandLine numbers them) where the system shows the
// process's command line to others (Linux: /proc/PID/cmdline and ps, readable by every local
// user) with strShown, cut to the argument's length or padded with spaces; the program's own
// copy stays as it was. For a secret the arguments held, once they are read. Does nothing on
// Windows, which shows a process's command line only to its own user and administrators, and
// before a CCommandLine is made.
PLATFORM_API void ConcealArgument(int nArg, const std::string& strShown);

}  // namespace plat
