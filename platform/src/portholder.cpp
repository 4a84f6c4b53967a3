// The wording of who holds a port, the same on every system; finding the holders is each
// system's own (portholder_posix.cpp, portholder_win32.cpp).
#include "platform/portholder.h"

#include "portholder_internal.h"

namespace plat {

namespace {

constexpr std::size_t HOLDERS_NAMED = 3;

}  // namespace

std::string PrintableProcessName(const std::string& strName) {
    std::string str;
    const auto* p = reinterpret_cast<const unsigned char*>(strName.data());
    const std::size_t n = strName.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The length of a well-formed UTF-8 sequence starting here, and its code point.
        std::size_t nLen = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            nLen = 1;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            nLen = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nLen = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            nLen = 4;
            cp = c & 0x07;
        }
        bool bOk = nLen > 0 && i + nLen <= n;
        for (std::size_t k = 1; bOk && k < nLen; ++k) {
            bOk = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
        bOk = bOk && !(nLen == 3 && cp < 0x800) &&
              !(nLen == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!bOk) {
            str += '?';
            ++i;
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            str += '?';
        } else {
            str.append(strName, i, nLen);
        }
        i += nLen;
    }
    return str;
}

std::string PortHolderText(const std::vector<PORT_HOLDER>& aHolders) {
    // A handful is enough to act on; the rest are counted.
    const std::size_t nNamed =
        aHolders.size() > HOLDERS_NAMED + 1 ? HOLDERS_NAMED : aHolders.size();
    std::string str;
    for (std::size_t i = 0; i < nNamed; ++i) {
        if (i > 0) {
            str += i + 1 == aHolders.size() ? " and " : ", ";
        }
        str += aHolders[i].strName + " (pid " + std::to_string(aHolders[i].nPid) + ")";
    }
    if (nNamed < aHolders.size()) {
        str += " and " + std::to_string(aHolders.size() - nNamed) + " more";
    }
    return str.empty() ? str : "held by " + str;
}

}  // namespace plat
