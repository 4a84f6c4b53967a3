// The settings file's text and the key tree: the parser and the writer, without any I/O.
// Format: see docs/settings.md. A section per key, "[path\to\key]"; under it one line per value:
//   "name"=dword:500       "name"="text"       "name"=hex:01,ff       "name"=hex(7):00
// Text escapes: \\ \" \n \r \t \xHH.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "registry_internal.h"

namespace plat {
namespace reg {
namespace {

// Settings text is turned into a tree of RNODE keys and back. ParseSettings takes the text line by
// line, storing values through Unquote and ParseHex and collecting what it cannot read in a
// pending list that is attached to the next value or section. SerializeSettings writes this
// heading and lets WriteNode walk the tree, putting those kept lines back in place. The two
// directions must agree on escapes and number forms, or a rewrite would change the settings.
constexpr const char* kSettingsHeading =
    "; YDStack settings (the current user's registry). See docs/settings.md.";

// Two lower-case hex digits.
void AppendHex(std::string& out, unsigned char c) {
    static const char* hex = "0123456789abcdef";
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Escapes whatever could end the line or the quoted text early, so a value always fits on one
// line. Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable. The byte 0x1b becomes
// \x1b.
std::string Quote(const std::string& s) {
    std::string r = "\"";
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass the c < 0x20 test.
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                r += "\\\\";
                break;
            case '"':
                r += "\\\"";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    r += "\\x";
                    AppendHex(r, c);
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

// Gives -1 for a character that is no hex digit. Capitals are accepted although AppendHex writes
// lower case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at s[i] (the opening quote); i ends after the closing quote.
bool Unquote(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"')
        return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return false;
        switch (s[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // i stands on the x, and both digits must lie inside the text. For \x41, h is 4
                // and l is 1, giving 65, the letter A; the loop's own ++i then steps past the last
                // digit.
                if (i + 2 >= s.size())
                    return false;
                int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
                if (h < 0 || l < 0)
                    return false;
                out += static_cast<char>(h * 16 + l);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// Commas and spaces may stand between bytes but not inside one: "01,ff" and "01ff" both give two
// bytes, while "1,ff" fails. Empty text is valid and gives no bytes.
bool ParseHex(const std::string& s, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ',' || s[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            return false;
        int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

void WriteRaw(const std::vector<std::string>& lines, std::string& out) {
    for (auto& line : lines)
        out += line + "\n";
}

// Writes a key, then its children, each under its full path. The root has no header, so only its
// kept lines are written; values set directly on it are not.
void WriteNode(const RNODE& n, const std::string& strPath, std::string& out) {
    if (strPath.empty()) {
        WriteRaw(n.rawBefore, out);
    } else {
        out += "\n";
        WriteRaw(n.rawBefore, out);
        out += "[" + strPath + "]\n";
        for (auto& v : n.values) {
            WriteRaw(v.rawBefore, out);
            out += Quote(v.strName) + "=";
            if (v.dwType == REG_SZ) {
                // Each form must be one that ParseSettings reads back to the same type and bytes.
                // A REG_DWORD that is not 4 bytes long therefore goes out as hex(4) rather than as
                // a number.
                out += Quote(v.data);
            } else if (v.dwType == REG_DWORD && v.data.size() == 4) {
                DWORD d;
                // Copied because the string's bytes need not be aligned for a DWORD. The order is
                // the machine's own, matching how ParseSettings stored them.
                std::memcpy(&d, v.data.data(), 4);
                out += "dword:" + std::to_string(d);
            } else {
                out += v.dwType == REG_BINARY ? std::string("hex:")
                                              : "hex(" + std::to_string(v.dwType) + "):";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    if (i)
                        out += ',';
                    AppendHex(out, static_cast<unsigned char>(v.data[i]));
                }
            }
            out += "\n";
        }
    }
    WriteRaw(n.rawEnd, out);
    for (auto& k : n.kids)
        WriteNode(*k, strPath.empty() ? k->strName : strPath + "\\" + k->strName, out);
}

}  // namespace

// Lenient: a line it cannot read is skipped, so one damaged line never loses the rest. Such
// lines and comments are kept verbatim in the tree, beside what follows them, so that a rewrite
// puts them back where they were.
void ParseSettings(const std::string& text, RNODE& root) {
    RNODE* cur = nullptr;
    RNODE* last = &root;  // the last section read: the end of the file belongs to it
    std::vector<std::string> pending;
    // An editor may have put a UTF-8 byte-order mark before the first line.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        const std::string raw = line;
        pos = end + 1;
        // Until the line is understood it is kept as it is; the library's own heading and
        // blank lines are written anew instead.
        struct KEEP {
            std::vector<std::string>& pending;
            const std::string& raw;
            bool bKeep = true;
            ~KEEP() {
                if (bKeep)
                    pending.push_back(raw);
            }
        } keep{pending, raw};
        if (raw == kSettingsHeading)
            keep.bKeep = false;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) {
            keep.bKeep = false;
            continue;
        }
        line = line.substr(b);
        if (line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            cur = nullptr;
            if (line.back() != ']')
                continue;
            std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
            if (parts.empty() || !std::all_of(parts.begin(), parts.end(), ValidKeyName))
                continue;
            cur = &root;
            for (auto& k : parts)
                cur = cur->AddChild(k);
            keep.bKeep = false;
            // What stands above the first section stays above every section: written above
            // a parent key's own header it would become that key's values.
            RNODE* above = last == &root ? &root : cur;
            above->rawBefore.insert(above->rawBefore.end(), pending.begin(), pending.end());
            pending.clear();
            last = cur;
            continue;
        }
        if (!cur)
            continue;
        auto took = [&](RVAL* v) {
            keep.bKeep = false;
            v->rawBefore.insert(v->rawBefore.end(), pending.begin(), pending.end());
            pending.clear();
        };
        size_t i = 0;
        std::string name, data;
        if (!Unquote(line, i, name) || i >= line.size() || line[i] != '=')
            continue;
        std::string rest = line.substr(i + 1);
        if (!rest.empty() && rest[0] == '"') {
            size_t j = 0;
            if (Unquote(rest, j, data) && j == rest.size())
                took(cur->SetValue(name, REG_SZ, data));
        } else if (rest.rfind("dword:", 0) == 0) {
            std::string num = rest.substr(6);
            if (num.empty() || num.size() > 12)
                continue;
            // Decimal, leading zeros included; hexadecimal only after 0x.
            const bool bHex = num.size() > 2 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X');
            char* e = nullptr;
            errno = 0;
            unsigned long long v = std::strtoull(num.c_str(), &e, bHex ? 16 : 10);
            if (errno || *e || v > 0xFFFFFFFFull || num[0] == '-')
                continue;
            DWORD d = static_cast<DWORD>(v);
            took(cur->SetValue(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&d), 4)));
        } else if (rest.rfind("hex:", 0) == 0) {
            if (ParseHex(rest.substr(4), data))
                took(cur->SetValue(name, REG_BINARY, data));
        } else if (rest.rfind("hex(", 0) == 0) {
            size_t close = rest.find("):");
            if (close == std::string::npos || close > 14)
                continue;
            std::string t = rest.substr(4, close - 4);
            char* e = nullptr;
            unsigned long v = std::strtoul(t.c_str(), &e, 10);
            if (t.empty() || *e || v > 0xFFFFu)
                continue;
            if (ParseHex(rest.substr(close + 2), data))
                took(cur->SetValue(name, static_cast<DWORD>(v), data));
        }
    }
    last->rawEnd.insert(last->rawEnd.end(), pending.begin(), pending.end());
}

// The heading is written here each time and dropped by ParseSettings, so repeated rewrites do not
// pile up copies.
std::string SerializeSettings(const RNODE& root) {
    std::string out = std::string(kSettingsHeading) + "\n";
    WriteNode(root, "", out);
    return out;
}

}  // namespace reg
}  // namespace plat
