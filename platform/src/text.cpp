/*
 * Converts text between Windows-1252 bytes, UTF-8 and wide strings, going through one Unicode code
 * point at a time. Each public function loops over its input, decodes a character, and passes the
 * code point to the matching encoder. Conversions into Windows-1252 return no string at all when a
 * character does not fit; the other conversions give a string for every input and put U+FFFD where
 * a character cannot be represented. No state is kept between calls.
 */
#include "platform/text.h"

namespace plat {

namespace {

// Windows-1252 0x80-0x9F. The five bytes Windows leaves undefined map to the C1 control of the
// same value, as Windows' own conversion does, so that every byte survives a round trip.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Outside 0x80-0x9F the byte value is the code point: 0xE9 stays U+00E9, while 0x80 becomes
// U+20AC.
char32_t ByteToCode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        return kHigh[b - 0x80];
    }
    return b;
}

// -1 when the character has no single-byte form.
int CodeToByte(char32_t c) {
    // The gap 0x80-0x9F must go through the table: U+0081 is found there and returns as 0x81, but
    // U+0080 is not and yields -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<int>(c);
    }
    for (int i = 0; i < 32; ++i) {
        // The index is the offset from 0x80: U+2122 sits at index 25 and gives 0x99.
        if (kHigh[i] == c) {
            return 0x80 + i;
        }
    }
    return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no valid UTF-8 form, so the output stays
    // well-formed for any input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; false (and i past one byte) when it is malformed:
// overlong forms, surrogates and values above U+10FFFF included.
bool NextUtf8(const std::string& s, std::size_t& i, char32_t& c) {
    // The caller must ensure i < s.size(). After a false return c may hold a partial value.
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    int n;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        c = b0 & 0x1F;
        // The smallest code point that needs this length; C0 80 decodes to 0 and fails against it
        // below.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        c = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // The sequence takes n + 1 bytes, so n or fewer left means it is cut short.
    if (s.size() - i <= static_cast<std::size_t>(n)) {
        ++i;
        return false;
    }
    for (int k = 1; k <= n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the following bytes get their own try: E2 41 42
            // gives one failure, then A and B.
            ++i;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC builds 0x2, 0x82, 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += static_cast<std::size_t>(n) + 1;
    return true;
}

}  // namespace

// One unmappable character fails the whole text. With a 16-bit wchar_t this covers characters
// above U+FFFF, since surrogate halves are not in the table.
std::optional<std::string> WideToCp1252(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        const int b = CodeToByte(static_cast<char32_t>(wc));
        if (b < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(b);
    }
    return out;
}

// Cannot fail, and gives one wide character per byte, since no table entry exceeds U+FFFF.
std::wstring Cp1252ToWide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (char ch : s) {
        out += static_cast<wchar_t>(ByteToCode(static_cast<unsigned char>(ch)));
    }
    return out;
}

// Malformed UTF-8 fails here instead of turning into U+FFFD as in Utf8ToWide. Empty input gives an
// empty string, not nullopt.
std::optional<std::string> Utf8ToCp1252(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        if (!NextUtf8(s, i, c)) {
            return std::nullopt;
        }
        const int b = CodeToByte(c);
        if (b < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(b);
    }
    return out;
}

std::string Cp1252ToUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        AppendUtf8(out, ByteToCode(static_cast<unsigned char>(ch)));
    }
    return out;
}

std::string WideToUtf8(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t c = static_cast<char32_t>(w[i]);
        // A 16-bit wide text (Windows) carries characters above U+FFFF as surrogate pairs.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
                const char32_t lo = static_cast<char32_t>(w[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. An unpaired half is left
                    // as it is, and AppendUtf8 replaces it.
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Malformed input becomes U+FFFD, one per bad byte.
std::wstring Utf8ToWide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        if (!NextUtf8(s, i, c)) {
            // NextUtf8 has already moved i past the bad byte, so the loop still advances.
            c = 0xFFFD;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (c > 0xFFFF) {
                // The reverse of the join in WideToUtf8: U+1F600 leaves 0xF600, which splits into
                // D83D and DE00.
                out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

}  // namespace plat
