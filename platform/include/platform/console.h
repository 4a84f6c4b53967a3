// The program's console: whether an output stream is a terminal (progress bars draw there;
// redirected output gets plain lines instead).
#pragma once

#include "ydstack/platform/export.h"

namespace plat {

enum CONSOLE_STREAM {
    CONSOLE_STDOUT = 1,
    CONSOLE_STDERR = 2,
};

// True when the stream is an interactive terminal.
PLATFORM_API bool IsConsoleTerminal(CONSOLE_STREAM nStream);

// The terminal's width in columns, asked anew at each call (the window may be resized); 80 when
// the stream is no terminal or does not say.
PLATFORM_API int ConsoleColumns(CONSOLE_STREAM nStream);

}  // namespace plat
