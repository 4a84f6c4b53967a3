// A stream buffer that hands every complete line written to it to a function, on the writing
// thread: a command's output followed line by line while it runs.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace tvcli {

// Hands every complete line written to it to a function, on the writing thread.
class CLineBuf : public std::streambuf {
public:
    explicit CLineBuf(std::function<void(const std::string&)> fnLine)
        : m_fnLine(std::move(fnLine)) {}
    void Finish() {
        if (!m_strLine.empty()) {
            m_fnLine(m_strLine);
            m_strLine.clear();
        }
    }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        if (ch == '\n') {
            m_fnLine(m_strLine);
            m_strLine.clear();
        } else if (ch != '\r') {
            m_strLine.push_back(ch);
        }
        return c;
    }

private:
    std::function<void(const std::string&)> m_fnLine;
    std::string m_strLine;
};

}  // namespace tvcli
