// Reading the token file and comparing secrets.
#include "viewtoken.h"

#include <random>

#include "platform/file.h"

namespace tvview {

// Turns the token file's text into a checked token, compares two texts without stopping at a
// difference, and makes random hex text. ReadTokenFile reads the file and leaves the format rules
// to ParseTokenText, then puts the path before whichever error came back. The functions share no
// state.
bool ParseTokenText(const std::string& strText, std::string& strToken, std::string& strError) {
    std::size_t nEnd = strText.size();
    while (nEnd > 0 && (strText[nEnd - 1] == '\n' || strText[nEnd - 1] == '\r' ||
                        strText[nEnd - 1] == ' ' || strText[nEnd - 1] == '\t')) {
        --nEnd;
    }
    // Only trailing blanks were taken off, so a leading or inner space or a second line is refused
    // here. Empty text skips the loop and fails the minimum length below.
    for (std::size_t i = 0; i < nEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        if (c <= 0x20 || c >= 0x7f) {
            strError = "the token must be one line of printable ASCII without spaces";
            return false;
        }
    }
    if (nEnd < TOKEN_MIN_LENGTH) {
        strError = "the token is shorter than " + std::to_string(TOKEN_MIN_LENGTH) +
                   " characters (make one with: head -c 24 /dev/urandom | base64)";
        return false;
    }
    if (nEnd > TOKEN_MAX_LENGTH) {
        strError = "the token is longer than " + std::to_string(TOKEN_MAX_LENGTH) + " characters";
        return false;
    }
    // The output is written only once every check has passed, so a refusal leaves the caller's
    // strToken as it was.
    strToken.assign(strText, 0, nEnd);
    return true;
}

bool ReadTokenFile(const std::string& strPath, std::string& strToken, std::string& strError) {
    std::string strText;
    std::string strWhy;
    // The 64 bytes over the longest token leave room for trailing blanks, which count towards the
    // file but not the token.
    if (plat::ReadWholeFile(strPath, TOKEN_MAX_LENGTH + 64, &strText, &strWhy) != 0) {
        strError = "--token-file " + strPath + ": " + strWhy;
        return false;
    }
    std::string strProblem;
    if (!ParseTokenText(strText, strToken, strProblem)) {
        strError = "--token-file " + strPath + ": " + strProblem;
        return false;
    }
    return true;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at, whatever the other holds.
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths must count by themselves: the shorter text is padded with zeros below, so
    // "a" and "a" plus a zero byte would otherwise match.
    unsigned char nDiff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        nDiff |= static_cast<unsigned char>(ca ^ cb);
    }
    // Through a volatile, so that the compiler cannot end the loop at the first difference.
    volatile unsigned char nResult = nDiff;
    return nResult == 0;
}

std::string RandomHex(std::size_t nBytes) {
    static const char s_szHex[] = "0123456789abcdef";
    std::random_device device;  // the system's source (getrandom on Linux), not a seeded engine
    std::string str;
    str.reserve(nBytes * 2);
    for (std::size_t i = 0; i < nBytes; ++i) {
        const unsigned n = device() & 0xffu;
        // High half first: 0xa7 gives "a7", so the text is always twice nBytes long.
        str += s_szHex[n >> 4];
        str += s_szHex[n & 15];
    }
    return str;
}

}  // namespace tvview
