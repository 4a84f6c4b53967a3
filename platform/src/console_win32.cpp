#include "platform/console.h"

#include "win32_api.h"

namespace plat {

namespace {

HANDLE StreamHandle(CONSOLE_STREAM nStream) {
    return ::GetStdHandle(nStream == CONSOLE_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    // A redirected stream is a file or pipe; only a console answers GetConsoleMode.
    W32_DWORD nMode = 0;
    return ::GetConsoleMode(StreamHandle(nStream), &nMode) != 0;
}

int ConsoleColumns(CONSOLE_STREAM nStream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(StreamHandle(nStream), &info)) {
        const int nCols = info.srWindow.Right - info.srWindow.Left + 1;
        if (nCols > 0) {
            return nCols;
        }
    }
    return 80;
}

}  // namespace plat
