#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace plat {

namespace {

std::FILE* StreamFile(CONSOLE_STREAM nStream) {
    return nStream == CONSOLE_STDERR ? stderr : stdout;
}

}  // namespace

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    return ::isatty(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

int ConsoleColumns(CONSOLE_STREAM nStream) {
    winsize ws{};
    if (::ioctl(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 &&
        ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

bool ConsoleWrite(CONSOLE_STREAM nStream, const char* p, std::size_t n) {
    return std::fwrite(p, 1, n, StreamFile(nStream)) == n;
}

void ConsoleFlush(CONSOLE_STREAM nStream) {
    std::fflush(StreamFile(nStream));
}

}  // namespace plat
