// Outside texts made harmless for a terminal, in the human-readable and the JSON output.
#include "showntext.h"

namespace tvcli {

namespace {

const char HEX[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes; never an overlong form, a
// surrogate or beyond U+10FFFF), or 0 when the byte there begins none.
std::size_t SequenceLength(const unsigned char* p, const unsigned char* pEnd) {
    const unsigned char c = p[0];
    auto Next = [&](std::size_t n, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
        return pEnd - p > static_cast<std::ptrdiff_t>(n) && p[n] >= lo && p[n] <= hi;
    };
    if (c >= 0xc2 && c <= 0xdf) {
        return Next(1) ? 2 : 0;
    }
    if (c >= 0xe0 && c <= 0xef) {
        const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80;
        const unsigned char hi = c == 0xed ? 0x9f : 0xbf;
        return Next(1, lo, hi) && Next(2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        const unsigned char lo = c == 0xf0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xf4 ? 0x8f : 0xbf;
        return Next(1, lo, hi) && Next(2) && Next(3) ? 4 : 0;
    }
    return 0;
}

void AppendEscaped(std::string& str, const char* pszForm, unsigned char c) {
    str += pszForm;
    str += HEX[c >> 4];
    str += HEX[c & 0x0f];
}

// The C1 control a two-byte sequence encodes (0x80..0x9f), or 0 when it is another character.
unsigned char C1Control(const unsigned char* p, std::size_t n) {
    return n == 2 && p[0] == 0xc2 && p[1] <= 0x9f ? p[1] : 0;
}

}  // namespace

std::string ShownText(std::string_view strText) {
    std::string str;
    str.reserve(strText.size());
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    const unsigned char* pEnd = p + strText.size();
    while (p < pEnd) {
        if (*p >= 0x20 && *p < 0x7f) {
            str += static_cast<char>(*p++);
            continue;
        }
        const std::size_t n = *p < 0x80 ? 0 : SequenceLength(p, pEnd);
        if (n == 0) {
            AppendEscaped(str, "\\x", *p++);  // a control, DEL, or a byte that is not UTF-8
        } else if (const unsigned char c = C1Control(p, n)) {
            AppendEscaped(str, "\\x", c);
            p += n;
        } else {
            str.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return str;
}

std::string JsonText(const nlohmann::ordered_json& j, int nIndent) {
    const std::string strJson =
        j.dump(nIndent, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside a string JSON is ASCII, so any DEL or C1 control is inside one.
    std::string str;
    str.reserve(strJson.size());
    for (std::size_t i = 0; i < strJson.size(); ++i) {
        const auto c = static_cast<unsigned char>(strJson[i]);
        const auto cNext = i + 1 < strJson.size() ? static_cast<unsigned char>(strJson[i + 1]) : 0;
        if (c == 0x7f) {
            AppendEscaped(str, "\\u00", c);
        } else if (c == 0xc2 && cNext >= 0x80 && cNext <= 0x9f) {
            AppendEscaped(str, "\\u00", cNext);
            ++i;
        } else {
            str += static_cast<char>(c);
        }
    }
    return str;
}

}  // namespace tvcli
