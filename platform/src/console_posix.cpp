/*
 * Asks the system whether standard output or error is a terminal, and how wide.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace plat {

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    return ::isatty(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

int ConsoleColumns(CONSOLE_STREAM nStream) {
    winsize ws{};
    // A reported width of 0 also falls through to 80.
    if (::ioctl(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 &&
        ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

}  // namespace plat
