// The console service on a real Windows console: UTF-8 text arrives as the characters it names
// whatever the console's code page, also when one character is cut between two writes. Under Wine
// a program has a console when it runs on a terminal: scripts/test-windows runs this one on a
// pseudo-terminal; without a console the tests are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/console.h"

namespace {

class OwnConsole : public ::testing::Test {
protected:
    void SetUp() override {
        m_hOldOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
        m_hConsole =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD nMode = 0;
        if (m_hConsole == INVALID_HANDLE_VALUE || !::GetConsoleMode(m_hConsole, &nMode)) {
            GTEST_SKIP() << "no console (run on a terminal)";
        }
        ::GetConsoleScreenBufferInfo(m_hConsole, &m_info);
        m_nOldCp = ::GetConsoleOutputCP();
        // A Western European command prompt: the OEM code page, where the UTF-8 bytes of "é"
        // would show as two other characters.
        ASSERT_TRUE(::SetConsoleOutputCP(850));
        ::SetStdHandle(STD_OUTPUT_HANDLE, m_hConsole);
    }
    void TearDown() override {
        ::SetStdHandle(STD_OUTPUT_HANDLE, m_hOldOut);
        if (m_hConsole != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            ::WriteConsoleW(m_hConsole, L"\n", 1, &n, nullptr);  // the report goes on below
            if (m_nOldCp != 0) {
                ::SetConsoleOutputCP(m_nOldCp);
            }
            ::CloseHandle(m_hConsole);
        }
    }

    // The row the test writes on: the cursor's when the test began.
    COORD Row() const { return COORD{0, m_info.dwCursorPosition.Y}; }
    // What that row shows, its trailing blanks cut.
    std::wstring ShownRow() {
        wchar_t sz[40] = {};
        DWORD n = 0;
        ::ReadConsoleOutputCharacterW(m_hConsole, sz, 40, Row(), &n);
        std::wstring w(sz, n);
        w.erase(w.find_last_not_of(L' ') + 1);
        return w;
    }
    void Home() {
        DWORD n = 0;
        ::FillConsoleOutputCharacterW(m_hConsole, L' ', 40, Row(), &n);
        ::SetConsoleCursorPosition(m_hConsole, Row());
    }

    HANDLE m_hOldOut = nullptr;
    HANDLE m_hConsole = INVALID_HANDLE_VALUE;
    CONSOLE_SCREEN_BUFFER_INFO m_info{};
    UINT m_nOldCp = 0;
};

TEST_F(OwnConsole, Utf8ShowsAsItsCharactersWhereverAWriteCutsIt) {
    ASSERT_TRUE(plat::IsConsoleTerminal(plat::CONSOLE_STDOUT));
    // Two, three and four bytes a character (the last one a surrogate pair in the console).
    const std::string strText = "Caf\xC3\xA9 \xC3\x89t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::wstring wExpected = L"Caf\u00E9 \u00C9t\u00E9 \u20AC \xD83D\xDE00";
    for (std::size_t nCut = 0; nCut <= strText.size(); ++nCut) {
        SCOPED_TRACE("cut after byte " + std::to_string(nCut));
        Home();
        EXPECT_TRUE(plat::ConsoleWrite(plat::CONSOLE_STDOUT, strText.data(), nCut));
        EXPECT_TRUE(
            plat::ConsoleWrite(plat::CONSOLE_STDOUT, strText.data() + nCut, strText.size() - nCut));
        EXPECT_EQ(ShownRow(), wExpected);
    }
    // Byte by byte, as an unbuffered stream may send them.
    Home();
    for (char ch : strText) {
        plat::ConsoleWrite(plat::CONSOLE_STDOUT, &ch, 1);
    }
    EXPECT_EQ(ShownRow(), wExpected);
}

TEST_F(OwnConsole, MalformedBytesShowAsReplacementsAndDoNotHoldBackWhatFollows) {
    Home();
    const std::string strText =
        "a\xFF"
        "b\xC3"
        "c";
    plat::ConsoleWrite(plat::CONSOLE_STDOUT, strText.data(), strText.size());
    EXPECT_EQ(ShownRow(), L"a\uFFFDb\uFFFDc");
}

}  // namespace
