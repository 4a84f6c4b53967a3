#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"

namespace plat {

namespace {

std::FILE* StreamFile(CONSOLE_STREAM nStream) {
    return nStream == CONSOLE_STDERR ? stderr : stdout;
}

}  // namespace

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    return ::isatty(nStream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

bool ConsoleMovesCursor(CONSOLE_STREAM nStream) {
    const char* pszTerm = std::getenv("TERM");
    return IsConsoleTerminal(nStream) && pszTerm && *pszTerm && std::strcmp(pszTerm, "dumb") != 0;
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

bool ConsoleWrite(CONSOLE_STREAM nStream, const char* p, std::size_t n) {
    return std::fwrite(p, 1, n, StreamFile(nStream)) == n;
}

void ConsoleFlush(CONSOLE_STREAM nStream) {
    std::fflush(StreamFile(nStream));
}

int ReadStandardInput(std::size_t nMax, std::string* pstrData) {
    std::string str;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) {
            // The stop signals do not restart a read, so that Ctrl+C ends a wait at a terminal.
            if (errno == EINTR && !StopRequested()) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        str.append(buf, static_cast<std::size_t>(n));
        if (str.size() > nMax) {
            return EFBIG;
        }
    }
    *pstrData = std::move(str);
    return 0;
}

static_assert(sizeof(termios) <= 128, "the saved terminal settings must fit");

CConsoleInput::~CConsoleInput() {
    if (m_bKeys) {
        termios t{};
        std::memcpy(&t, m_abSaved, sizeof t);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
}

bool CConsoleInput::IsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool CConsoleInput::Keys() {
    if (m_bKeys) {
        return true;
    }
    termios t{};
    if (!IsTerminal() || ::tcgetattr(STDIN_FILENO, &t) != 0) {
        return false;
    }
    std::memcpy(m_abSaved, &t, sizeof t);
    // Signals stay: Ctrl-C still finishes the program.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
        return false;
    }
    m_bKeys = true;
    return true;
}

int CConsoleInput::Read(char* p, std::size_t n, int nTimeOutMs) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&pfd, 1, nTimeOutMs);
    if (r <= 0) {
        return r < 0 && errno != EINTR ? -1 : 0;
    }
    const ssize_t nRead = ::read(STDIN_FILENO, p, n);
    if (nRead < 0) {
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    }
    return nRead == 0 ? -1 : static_cast<int>(nRead);
}

}  // namespace plat
