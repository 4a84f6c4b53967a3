// The program's console: whether an output stream is a terminal (progress bars draw there;
// redirected output gets plain lines instead), whether it takes cursor movements, the one way
// the programs' text reaches it, and the one way standard input is read.
#pragma once

#include <cstddef>
#include <string>

#include "ydstack/platform/export.h"

namespace plat {

enum CONSOLE_STREAM {
    CONSOLE_STDOUT = 1,
    CONSOLE_STDERR = 2,
};

// True when the stream is an interactive terminal.
PLATFORM_API bool IsConsoleTerminal(CONSOLE_STREAM nStream);

// True when the stream is a terminal that takes cursor movements (ANSI escape sequences): on
// POSIX not one whose TERM is dumb or unset (an editor's shell buffer, a serial console), which
// gets plain lines instead of lines redrawn in place.
PLATFORM_API bool ConsoleMovesCursor(CONSOLE_STREAM nStream);

// The terminal's width in columns, asked anew at each call (the window may be resized); 80 when
// the stream is no terminal or does not say.
PLATFORM_API int ConsoleColumns(CONSOLE_STREAM nStream);

// Writes UTF-8 text to the stream; false when it cannot be written. A Windows console gets it as
// wide characters, so that "é" shows as é whatever the console's code page (a character cut
// between two writes waits for its rest); a file, a pipe, or any stream elsewhere gets the bytes
// as they are, through the C library's stream.
PLATFORM_API bool ConsoleWrite(CONSOLE_STREAM nStream, const char* p, std::size_t n);
PLATFORM_API void ConsoleFlush(CONSOLE_STREAM nStream);

// Standard input to its end, at most nMax bytes: from a file or a pipe the bytes as they are,
// from a Windows console the typed text in UTF-8 (Ctrl+Z at a line's start ends it). 0, or an
// errno value: EFBIG when there is more than nMax, EINTR when a stop request came while it
// waited (a terminal waits for Ctrl+D), or the system's reason.
PLATFORM_API int ReadStandardInput(std::size_t nMax, std::string* pstrData);

// Standard input as an operator's keys or a controller's lines, read without blocking a thread
// for good. On a terminal, Keys() turns off its echo and line editing (each key arrives as it is
// pressed) until the object ends.
class PLATFORM_API CConsoleInput {
public:
    CConsoleInput() = default;
    CConsoleInput(const CConsoleInput&) = delete;
    CConsoleInput& operator=(const CConsoleInput&) = delete;
    ~CConsoleInput();

    // True when standard input is a terminal.
    static bool IsTerminal();
    // Keys as they are pressed; false when standard input is no terminal.
    bool Keys();
    // Waits up to nTimeOutMs for input and reads what came, at most n bytes: their count, 0
    // when nothing came, -1 at the end of the input (or where this build reads none).
    int Read(char* p, std::size_t n, int nTimeOutMs);

private:
    bool m_bKeys = false;
    unsigned char m_abSaved[128] = {};  // the terminal's settings before Keys
};

}  // namespace plat
