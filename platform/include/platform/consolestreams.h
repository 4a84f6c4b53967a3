// std::cout and std::cerr written through the console service (ConsoleWrite) for as long as the
// object lives: each program's main makes one, so that its text reaches a Windows console as wide
// characters. Header-only on purpose: on Windows every binary carries its own C++ runtime, so the
// streams to redirect are the program's own, not the library's.
#pragma once

#include <iostream>
#include <streambuf>

#include "ydstack/platform/console.h"

namespace plat {

class CConsoleStreams {
public:
    CConsoleStreams() : m_out(CONSOLE_STDOUT), m_err(CONSOLE_STDERR) {
        m_pOldOut = std::cout.rdbuf(&m_out);
        m_pOldErr = std::cerr.rdbuf(&m_err);
    }
    ~CConsoleStreams() {
        std::cout.flush();
        std::cerr.flush();
        std::cout.rdbuf(m_pOldOut);
        std::cerr.rdbuf(m_pOldErr);
    }
    CConsoleStreams(const CConsoleStreams&) = delete;
    CConsoleStreams& operator=(const CConsoleStreams&) = delete;

private:
    // Unbuffered, as the standard streams are while they share the C library's: each write goes
    // out at once, in order with anything written through stdio.
    class CConsoleBuf : public std::streambuf {
    public:
        explicit CConsoleBuf(CONSOLE_STREAM nStream) : m_nStream(nStream) {}

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) {
                return traits_type::not_eof(c);
            }
            const char ch = traits_type::to_char_type(c);
            return ConsoleWrite(m_nStream, &ch, 1) ? c : traits_type::eof();
        }
        std::streamsize xsputn(const char* p, std::streamsize n) override {
            return ConsoleWrite(m_nStream, p, static_cast<std::size_t>(n)) ? n : 0;
        }
        int sync() override {
            ConsoleFlush(m_nStream);
            return 0;
        }

    private:
        CONSOLE_STREAM m_nStream;
    };

    CConsoleBuf m_out;
    CConsoleBuf m_err;
    std::streambuf* m_pOldOut = nullptr;
    std::streambuf* m_pOldErr = nullptr;
};

}  // namespace plat
