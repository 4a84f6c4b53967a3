#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "win32_api.h"

namespace plat {

namespace {

HANDLE StreamHandle(CONSOLE_STREAM nStream) {
    return ::GetStdHandle(nStream == CONSOLE_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

std::FILE* StreamFile(CONSOLE_STREAM nStream) {
    return nStream == CONSOLE_STDERR ? stderr : stdout;
}

// The bytes of a character that a write cut short, per stream, until the rest arrives.
struct PENDING {
    std::mutex mutex;
    std::string strBytes[2];
};

PENDING& Pending() {
    static PENDING p;
    return p;
}

// Where the last UTF-8 sequence starts if it is still incomplete, else the text's length.
std::size_t CompleteLength(const std::string& s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[n - k]);
        if ((b & 0xC0) == 0x80) {
            continue;  // a continuation byte: the lead is further back
        }
        std::size_t nNeed = 1;
        if ((b & 0xE0) == 0xC0) {
            nNeed = 2;
        } else if ((b & 0xF0) == 0xE0) {
            nNeed = 3;
        } else if ((b & 0xF8) == 0xF0) {
            nNeed = 4;
        }
        return nNeed > k ? n - k : n;
    }
    return n;
}

bool WriteWide(HANDLE h, const std::wstring& w) {
    // In pieces: old consoles refuse a single very large write.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t i = 0; i < w.size();) {
        W32_DWORD nWritten = 0;
        const std::size_t nPiece = std::min(kPiece, w.size() - i);
        if (!::WriteConsoleW(h, w.data() + i, static_cast<W32_DWORD>(nPiece), &nWritten, nullptr) ||
            nWritten == 0) {
            return false;
        }
        i += nWritten;
    }
    return true;
}

}  // namespace

bool IsConsoleTerminal(CONSOLE_STREAM nStream) {
    // A redirected stream is a file or pipe; only a console answers GetConsoleMode.
    W32_DWORD nMode = 0;
    return ::GetConsoleMode(StreamHandle(nStream), &nMode) != 0;
}

bool ConsoleMovesCursor(CONSOLE_STREAM nStream) {
    return IsConsoleTerminal(nStream);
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

bool ConsoleWrite(CONSOLE_STREAM nStream, const char* p, std::size_t n) {
    const HANDLE h = StreamHandle(nStream);
    W32_DWORD nMode = 0;
    if (!::GetConsoleMode(h, &nMode)) {
        return std::fwrite(p, 1, n, StreamFile(nStream)) == n;
    }
    PENDING& pending = Pending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    std::string& str = pending.strBytes[nStream == CONSOLE_STDERR ? 1 : 0];
    str.append(p, n);
    const std::size_t nComplete = CompleteLength(str);
    const std::wstring w = Utf8ToWide(str.substr(0, nComplete));
    str.erase(0, nComplete);
    return WriteWide(h, w);
}

void ConsoleFlush(CONSOLE_STREAM nStream) {
    // A console is written at once; only the C library's stream holds bytes back.
    std::fflush(StreamFile(nStream));
}

int ReadStandardInput(std::size_t nMax, std::string* pstrData) {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    std::string str;
    W32_DWORD nMode = 0;
    if (::GetConsoleMode(h, &nMode)) {
        // Typed text comes as wide characters, whatever the console's code page.
        std::wstring w;
        wchar_t buf[1024];
        for (;;) {
            W32_DWORD n = 0;
            if (!::ReadConsoleW(h, buf, sizeof buf / sizeof buf[0], &n, nullptr)) {
                return EIO;
            }
            w.append(buf, n);
            const std::size_t nEnd = w.find(L'\x1a');
            if (nEnd != std::wstring::npos) {
                w.resize(nEnd);
                break;
            }
            if (n == 0) {
                break;
            }
            if (w.size() > nMax) {
                return EFBIG;
            }
        }
        str = WideToUtf8(w);
    } else {
        char buf[4096];
        for (;;) {
            W32_DWORD n = 0;
            if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
                if (::GetLastError() == ERROR_BROKEN_PIPE) {
                    break;  // the writer closed its end: the end of the input
                }
                return EIO;
            }
            if (n == 0) {
                break;
            }
            str.append(buf, n);
            if (str.size() > nMax) {
                return EFBIG;
            }
        }
    }
    if (str.size() > nMax) {
        return EFBIG;
    }
    *pstrData = std::move(str);
    return 0;
}

// The station's keys and control lines are not read on Windows: its records are left out there.
CConsoleInput::~CConsoleInput() = default;

bool CConsoleInput::IsTerminal() {
    return false;
}

bool CConsoleInput::Keys() {
    return false;
}

int CConsoleInput::Read(char*, std::size_t, int) {
    return -1;
}

}  // namespace plat
