/*
 * Builds indented JSON text directly in the caller's string, and lays out stored JSON again so
 * that it fits in at its place. The writer keeps one flag for each open container, telling whether
 * it is still empty; Key and BeforeValue use the flags to place commas, line breaks and
 * indentation. Inside an object, Key must come before its value, since it writes the separator and
 * tells the value to write none. Stored text goes through a checking reader that appends to the
 * same string, and is written as a plain JSON string if the check fails. Both ways share the UTF-8
 * check and the spelling of control characters.
 */
#include "records/jsonout.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tvrec {

namespace {

// Value and Container call each other, so this bounds the stack a stored text can use: 64 nested
// arrays pass, a 65th is refused.
constexpr int STORED_DEPTH_MAX = 64;

// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes there are not one.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* pEnd) {
    // The first byte is read without a check, so p must be before pEnd.
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    // Also false past the end, so a sequence cut short gives 0. The limits are narrowed only for
    // second bytes, where the first byte alone does not settle validity.
    auto Cont = [&](std::size_t n, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
        return p + n < pEnd && p[n] >= lo && p[n] <= hi;
    };
    // 0xc0 and 0xc1 could only start an overlong spelling of an ASCII character, so they fall
    // through to 0.
    if (c >= 0xc2 && c <= 0xdf) {
        return Cont(1) ? 2 : 0;
    }
    // A second byte below 0xa0 would spell a character that fits in two bytes.
    if (c == 0xe0) {
        return Cont(1, 0xa0) && Cont(2) ? 3 : 0;
    }
    if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) {
        return Cont(1) && Cont(2) ? 3 : 0;
    }
    // From 0xa0 on the sequence would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does not
    // allow.
    if (c == 0xed) {
        return Cont(1, 0x80, 0x9f) && Cont(2) ? 3 : 0;
    }
    // A second byte below 0x90 would spell a character that fits in three bytes.
    if (c == 0xf0) {
        return Cont(1, 0x90) && Cont(2) && Cont(3) ? 4 : 0;
    }
    if (c >= 0xf1 && c <= 0xf3) {
        return Cont(1) && Cont(2) && Cont(3) ? 4 : 0;
    }
    // The limit 0x8f keeps the result at or below U+10FFFF, the last code point.
    if (c == 0xf4) {
        return Cont(1, 0x80, 0x8f) && Cont(2) && Cont(3) ? 4 : 0;
    }
    return 0;
}

// The spelling of a valid string's bytes, with DEL and the C1 controls (U+0080..U+009F) as
// \u00XX: the same text, and nothing a terminal showing the JSON would act on.
void AppendSpelt(std::string& strOut, const unsigned char* p, const unsigned char* pEnd) {
    static const char HEX[] = "0123456789abcdef";
    const unsigned char* pRun = p;
    for (; p < pEnd; ++p) {
        const bool bDel = *p == 0x7f;
        // The input is valid UTF-8, so 0xc2 is a lead byte here and its second byte is at least
        // 0x80; up to 0x9f it is a C1 control, while 0xc2 0xa0 is left as it is.
        if (!bDel && !(*p == 0xc2 && p + 1 < pEnd && p[1] <= 0x9f)) {
            continue;
        }
        strOut.append(reinterpret_cast<const char*>(pRun), static_cast<std::size_t>(p - pRun));
        const unsigned char c = bDel ? *p : *++p;
        const char sz[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        strOut.append(sz, sizeof sz);
        pRun = p + 1;
    }
    strOut.append(reinterpret_cast<const char*>(pRun), static_cast<std::size_t>(p - pRun));
}

bool IsHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Reads a stored JSON text and writes it again through a CJsonOut-like layout: values are
// checked as they are read, so that only valid JSON is ever copied.
class CStoredReader {
public:
    // Keeps a view of the text and a reference to the output, so both must outlive the reader.
    // nLevel is the indentation level of the line the value starts on.
    CStoredReader(std::string_view str, std::string& strOut, int nLevel)
        : m_p(reinterpret_cast<const unsigned char*>(str.data())),
          m_pEnd(m_p + str.size()),
          m_strOut(strOut),
          m_nLevel(nLevel) {}

    // The whole text as one value; false (output left unfinished) when it is not JSON.
    bool Run() {
        SkipSpace();
        if (!Value(0)) {
            return false;
        }
        SkipSpace();
        // Anything left after the one value, as in "1 2", makes the whole text invalid.
        return m_p == m_pEnd;
    }

private:
    void SkipSpace() {
        while (m_p < m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
            ++m_p;
        }
    }
    void Indent(int nLevel) {
        m_strOut += '\n';
        m_strOut.append(static_cast<std::size_t>(nLevel) * 2, ' ');
    }
    // Chooses by the first byte, with leading space already skipped. Number takes whatever is left
    // and refuses it if no digit follows an optional minus.
    bool Value(int nDepth) {
        if (m_p >= m_pEnd) {
            return false;
        }
        switch (*m_p) {
            case '{':
            case '[':
                return Container(nDepth);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }
    // Compares only as many bytes as the word has; in "truex" the x is refused afterwards, where a
    // separator or the end is expected.
    bool Word(std::string_view strWord) {
        if (static_cast<std::size_t>(m_pEnd - m_p) < strWord.size() ||
            std::string_view(reinterpret_cast<const char*>(m_p), strWord.size()) != strWord) {
            return false;
        }
        m_strOut.append(strWord);
        m_p += strWord.size();
        return true;
    }
    bool Number() {
        const unsigned char* pStart = m_p;
        if (m_p < m_pEnd && *m_p == '-') {
            ++m_p;
        }
        if (m_p >= m_pEnd || !IsDigit(*m_p)) {
            return false;
        }
        // A leading zero stands alone, as JSON requires: in "012" the number ends after 0 and the
        // caller stumbles over the 1.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_pEnd && IsDigit(*m_p)) {
                ++m_p;
            }
        }
        if (m_p < m_pEnd && *m_p == '.') {
            ++m_p;
            if (m_p >= m_pEnd || !IsDigit(*m_p)) {
                return false;
            }
            while (m_p < m_pEnd && IsDigit(*m_p)) {
                ++m_p;
            }
        }
        if (m_p < m_pEnd && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_pEnd && (*m_p == '+' || *m_p == '-')) {
                ++m_p;
            }
            if (m_p >= m_pEnd || !IsDigit(*m_p)) {
                return false;
            }
            while (m_p < m_pEnd && IsDigit(*m_p)) {
                ++m_p;
            }
        }
        // A number too large for a double is refused by many readers (and is no measure here).
        const std::string strNumber(reinterpret_cast<const char*>(pStart),
                                    static_cast<std::size_t>(m_p - pStart));
        if (std::isinf(std::strtod(strNumber.c_str(), nullptr))) {
            return false;
        }
        // The number is copied as text, not printed from the double, so long digits and a spelling
        // such as 1.50 survive.
        m_strOut += strNumber;
        return true;
    }
    // A string, copied as it is spelt once every escape and byte is found valid.
    bool String() {
        // The start includes the opening quote, so the copy at the end takes both quotes along.
        const unsigned char* pStart = m_p++;
        while (m_p < m_pEnd && *m_p != '"') {
            // Raw control characters are not allowed inside a JSON string, only their escapes.
            if (*m_p < 0x20) {
                return false;
            }
            if (*m_p == '\\') {
                if (m_p + 1 >= m_pEnd) {
                    return false;
                }
                const unsigned char c = m_p[1];
                if (c == 'u') {
                    // A surrogate only as a pair: high, then low.
                    const int nUnit = Escaped(m_p);
                    if (nUnit < 0 || (nUnit >= 0xdc00 && nUnit <= 0xdfff)) {
                        return false;
                    }
                    m_p += 6;
                    if (nUnit >= 0xd800 && nUnit <= 0xdbff) {
                        const int nLow = Escaped(m_p);
                        // Also catches the -1 that Escaped returns when no second escape follows.
                        if (nLow < 0xdc00 || nLow > 0xdfff) {
                            return false;
                        }
                        m_p += 6;
                    }
                    continue;
                }
                if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' &&
                    c != 'r' && c != 't') {
                    return false;
                }
                m_p += 2;
                continue;
            }
            const std::size_t n = Utf8Length(m_p, m_pEnd);
            if (n == 0) {
                return false;
            }
            m_p += n;
        }
        if (m_p >= m_pEnd) {
            return false;
        }
        ++m_p;
        AppendSpelt(m_strOut, pStart, m_p);
        return true;
    }
    // The code unit of the "\\uXXXX" at p, or -1 when there is none.
    int Escaped(const unsigned char* p) const {
        if (m_pEnd - p < 6 || p[0] != '\\' || p[1] != 'u') {
            return -1;
        }
        int n = 0;
        for (int i = 2; i < 6; ++i) {
            if (!IsHex(p[i])) {
                return -1;
            }
            // Setting bit 0x20 turns A to F into lower case. For 00e9 the value runs 0, 0, 14, 14
            // * 16 + 9 = 233.
            n = n * 16 + (p[i] <= '9' ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
        }
        return n;
    }
    bool Container(int nDepth) {
        if (nDepth >= STORED_DEPTH_MAX) {
            return false;
        }
        const bool bObject = *m_p == '{';
        const char cClose = bObject ? '}' : ']';
        m_strOut += static_cast<char>(*m_p++);
        SkipSpace();
        // An empty container stays on one line as {} or [], as CJsonOut::Close writes it.
        if (m_p < m_pEnd && *m_p == cClose) {
            ++m_p;
            m_strOut += cClose;
            return true;
        }
        // For a value at level 1 the outermost members stand at level 2, four spaces in, and the
        // closing bracket returns to level 1.
        const int nInner = m_nLevel + nDepth + 1;
        for (;;) {
            Indent(nInner);
            if (bObject) {
                if (m_p >= m_pEnd || *m_p != '"' || !String()) {
                    return false;
                }
                SkipSpace();
                if (m_p >= m_pEnd || *m_p != ':') {
                    return false;
                }
                ++m_p;
                m_strOut += ": ";
                SkipSpace();
            }
            if (!Value(nDepth + 1)) {
                return false;
            }
            SkipSpace();
            if (m_p < m_pEnd && *m_p == ',') {
                ++m_p;
                m_strOut += ',';
                SkipSpace();
                // The next round needs another member, so a trailing comma as in [1,] fails there.
                continue;
            }
            if (m_p < m_pEnd && *m_p == cClose) {
                ++m_p;
                Indent(nInner - 1);
                m_strOut += cClose;
                return true;
            }
            return false;
        }
    }

    const unsigned char* m_p;
    const unsigned char* m_pEnd;
    // The caller's string, written while the text is still being checked: after a failure it holds
    // a partial value, which Stored cuts off.
    std::string& m_strOut;
    int m_nLevel;
};

}  // namespace

// Accepts any bytes and gives a quoted string of valid UTF-8, so no text can break the JSON around
// it.
void CJsonOut::AppendString(std::string& strOut, std::string_view str) {
    static const char HEX[] = "0123456789abcdef";
    strOut += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str.data());
    const unsigned char* pEnd = p + str.size();
    while (p < pEnd) {
        // Plain characters in one piece.
        const unsigned char* pRun = p;
        while (p < pEnd && *p >= 0x20 && *p < 0x7f && *p != '"' && *p != '\\') {
            ++p;
        }
        strOut.append(reinterpret_cast<const char*>(pRun), static_cast<std::size_t>(p - pRun));
        if (p >= pEnd) {
            break;
        }
        const unsigned char c = *p;
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(p, pEnd);
            if (n == 0) {
                // U+FFFD stands in for one bad byte, and reading resumes at the next: a three-byte
                // sequence cut after two bytes gives two of them.
                strOut += "\xef\xbf\xbd";
                ++p;
            } else {
                AppendSpelt(strOut, p, p + n);
                p += n;
            }
            continue;
        }
        ++p;
        switch (c) {
            case '"':
                strOut += "\\\"";
                break;
            case '\\':
                strOut += "\\\\";
                break;
            case '\b':
                strOut += "\\b";
                break;
            case '\f':
                strOut += "\\f";
                break;
            case '\n':
                strOut += "\\n";
                break;
            case '\r':
                strOut += "\\r";
                break;
            case '\t':
                strOut += "\\t";
                break;
            default: {
                const char sz[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
                strOut.append(sz, sizeof sz);
            }
        }
    }
    strOut += '"';
}

void CJsonOut::Indent(int nLevel) {
    m_str += '\n';
    m_str.append(static_cast<std::size_t>(nLevel) * 2, ' ');
}

void CJsonOut::BeforeValue() {
    // Key has already written the comma and the indentation, so its value follows on the same
    // line.
    if (m_bAfterKey) {
        m_bAfterKey = false;
        return;
    }
    // A value outside any container gets no separator.
    if (m_abEmpty.empty()) {
        return;
    }
    if (!m_abEmpty.back()) {
        m_str += ',';
    }
    m_abEmpty.back() = false;
    Indent(m_nBase + static_cast<int>(m_abEmpty.size()));
}

void CJsonOut::Open(char c) {
    // Must run before the push, so that the new container counts as a member of its parent and not
    // of itself.
    BeforeValue();
    m_str += c;
    m_abEmpty.push_back(true);
}

void CJsonOut::Close(char c) {
    // Read before the pop, since it belongs to the container being closed. Close without an open
    // container only writes the character.
    const bool bEmpty = m_abEmpty.empty() || m_abEmpty.back();
    if (!m_abEmpty.empty()) {
        m_abEmpty.pop_back();
    }
    if (!bEmpty) {
        Indent(m_nBase + static_cast<int>(m_abEmpty.size()));
    }
    m_str += c;
}

void CJsonOut::Key(std::string_view str) {
    if (!m_abEmpty.empty()) {
        if (!m_abEmpty.back()) {
            m_str += ',';
        }
        m_abEmpty.back() = false;
        Indent(m_nBase + static_cast<int>(m_abEmpty.size()));
    }
    AppendString(m_str, str);
    m_str += ": ";
    m_bAfterKey = true;
}

void CJsonOut::String(std::string_view str) {
    BeforeValue();
    AppendString(m_str, str);
}

void CJsonOut::Int(int64_t n) {
    BeforeValue();
    m_str += std::to_string(n);
}

void CJsonOut::Double(double d) {
    BeforeValue();
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(d)) {
        m_str += "null";
        return;
    }
    char sz[32];
    // Takes the first precision that reads back as the same double; 17 digits always do. 0.1 stays
    // "0.1" at 15, while 0.1 + 0.2 needs 17 and gives 0.30000000000000004.
    for (int nDigits = 15; nDigits <= 17; ++nDigits) {
        std::snprintf(sz, sizeof sz, "%.*g", nDigits, d);
        if (std::strtod(sz, nullptr) == d) {
            break;
        }
    }
    m_str += sz;
}

void CJsonOut::Bool(bool b) {
    BeforeValue();
    m_str += b ? "true" : "false";
}

void CJsonOut::Null() {
    BeforeValue();
    m_str += "null";
}

// strJson must not point into the output string, which grows while it is read.
void CJsonOut::Stored(std::string_view strJson) {
    BeforeValue();
    if (strJson.empty()) {
        m_str += "null";
        return;
    }
    // Taken after BeforeValue, so the comma and indentation stay when a refused value is cut off,
    // and the string takes its place.
    const std::size_t nBefore = m_str.size();
    CStoredReader reader(strJson, m_str, m_nBase + static_cast<int>(m_abEmpty.size()));
    if (!reader.Run()) {
        m_str.resize(nBefore);
        AppendString(m_str, strJson);
    }
}

}  // namespace tvrec
