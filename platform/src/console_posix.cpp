#include "platform/console.h"

#include <unistd.h>

namespace plat {

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    return ::isatty(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

}  // namespace plat
