// Outside texts as tvane shows them: every control a terminal acts on, and every byte that is
// not UTF-8, as \xHH for people, as \u00XX in JSON (the same value read back); printable UTF-8,
// accents and all, as it is.
#include <gtest/gtest.h>

#include <string>

#include "showntext.h"

using namespace tvcli;

namespace {

struct SHOWN_CASE {
    const char* pszWhat;
    std::string strText;
    std::string strShown;  // for people
    std::string strJson;   // the JSON string's spelling; empty: the value does not read back
};

// Literals are split where a hex escape would run on into the next character.
const SHOWN_CASE SHOWN_CASES[] = {
    {"clear screen (ESC [ 2 J)", "Evil\x1b[2JNet", "Evil\\x1b[2JNet", "\"Evil\\u001b[2JNet\""},
    {"bell", "a\x07z", "a\\x07z", "\"a\\u0007z\""},
    {"carriage return over the line", "ok\rEVIL", "ok\\x0dEVIL", "\"ok\\rEVIL\""},
    {"tab and line feed", "a\tb\nc", "a\\x09b\\x0ac", "\"a\\tb\\nc\""},
    {"NUL inside", std::string("a\0b", 3), "a\\x00b", "\"a\\u0000b\""},
    {"DEL", "a\x7f", "a\\x7f", "\"a\\u007f\""},
    {"C1 CSI (U+009B) as UTF-8",
     "\xc2\x9b"
     "31mred",
     "\\x9b31mred", "\"\\u009b31mred\""},
    {"C1 OSC (U+009D), a Windows-1252 byte with no character",
     "\xc2\x9d"
     "0;title\xc2\x9c",
     "\\x9d0;title\\x9c", "\"\\u009d0;title\\u009c\""},
    {"accented UTF-8", "Caf\xc3\xa9 \xc3\x89t\xc3\xa9", "Caf\xc3\xa9 \xc3\x89t\xc3\xa9",
     "\"Caf\xc3\xa9 \xc3\x89t\xc3\xa9\""},
    {"the euro sign, a no-break space, an emoji", "\xe2\x82\xac\xc2\xa0\xf0\x9f\x93\xb6",
     "\xe2\x82\xac\xc2\xa0\xf0\x9f\x93\xb6", "\"\xe2\x82\xac\xc2\xa0\xf0\x9f\x93\xb6\""},
    {"Windows-1252 bytes, not UTF-8", "Caf\xe9 \x9b", "Caf\\xe9 \\x9b", ""},
    {"a character cut short", "\xe2\x82", "\\xe2\\x82", ""},
    {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80", ""},
    {"a backslash stays", "\\\\.\\COM5", "\\\\.\\COM5", "\"\\\\\\\\.\\\\COM5\""},
    {"plain text", "TV1000", "TV1000", "\"TV1000\""},
};

}  // namespace

TEST(ShownText, ControlsAndStrayBytesAreShownAsHexAndTextStays) {
    for (const SHOWN_CASE& c : SHOWN_CASES) {
        SCOPED_TRACE(c.pszWhat);
        const std::string str = ShownText(c.strText);
        EXPECT_EQ(str, c.strShown);
        // Nothing below a space, no DEL and no C1 control is left for the terminal.
        for (std::size_t i = 0; i < str.size(); ++i) {
            const auto b = static_cast<unsigned char>(str[i]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7f) << i;
            EXPECT_FALSE(b == 0xc2 && i + 1 < str.size() &&
                         static_cast<unsigned char>(str[i + 1]) <= 0x9f)
                << i;
        }
    }
}

TEST(ShownText, JsonEscapesTheSameControlsAndReadsBackTheSameValue) {
    for (const SHOWN_CASE& c : SHOWN_CASES) {
        SCOPED_TRACE(c.pszWhat);
        const nlohmann::ordered_json j{{"ssid", c.strText}};
        const std::string str = JsonText(j);
        if (c.strJson.empty()) {
            // Not UTF-8: replaced, never an exception that ends the program.
            EXPECT_TRUE(nlohmann::json::accept(str)) << str;
            EXPECT_NE(str.find("\xef\xbf\xbd"), std::string::npos) << str;
            continue;
        }
        EXPECT_EQ(str, "{\"ssid\":" + c.strJson + "}");
        EXPECT_EQ(nlohmann::json::parse(str)["ssid"], c.strText);
    }
    // Indented as asked.
    EXPECT_EQ(JsonText({{"a", "\x7f"}}, 2), "{\n  \"a\": \"\\u007f\"\n}");
}
