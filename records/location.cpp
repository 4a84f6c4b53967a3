/*
 * Turns the text of a records location into a kind of store plus a target, and a location back
 * into text for messages. ParseRecordsLocation tries the spellings in a fixed order: blank text is
 * refused, then come a URL scheme, libpq's keyword form and, for what is left, a file's path.
 * SQLite paths end in FilePath, which makes them absolute; a PostgreSQL text is kept as given but
 * for the case of its scheme. Nothing here opens a store. Showing a location and asking for its
 * password are both left to the back end's pfnShown, where its row has one.
 */
#include "records/location.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "records/backends.h"

namespace tvrec {

namespace {

namespace fs = std::filesystem;

const char* const FORMS = "postgresql://..., host=... dbname=..., sqlite:PATH or a file's path";

std::string Lower(std::string str) {
    for (char& c : str) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return str;
}

// The scheme of "SCHEME://..." (RFC 3986: a letter, then letters, digits, '+', '-', '.'), lower
// case; empty when the text is not a URL.
std::string UrlScheme(const std::string& str) {
    std::size_t n = 0;
    if (str.empty() || !std::isalpha(static_cast<unsigned char>(str[0]))) {
        return {};
    }
    while (n < str.size() && (std::isalnum(static_cast<unsigned char>(str[n])) || str[n] == '+' ||
                              str[n] == '-' || str[n] == '.')) {
        ++n;
    }
    // compare() stops at the end of the text, so a short rest is merely unequal. "sqlite:a.db"
    // stops at n = 6, where ":a." is not "://", and so counts as no URL; the path branch of
    // ParseRecordsLocation takes its prefix off.
    return str.compare(n, 3, "://") == 0 ? Lower(str.substr(0, n)) : std::string();
}

// libpq's keyword form ("host=/run/pg dbname=line password=..."): a first word followed by "=".
// Taken for a file's path it would make folders named after the password.
bool IsKeywordForm(const std::string& str) {
    std::size_t i = str.find_first_not_of(" \t\r\n");
    const std::size_t nStart = i;
    while (i < str.size() && (std::isalnum(static_cast<unsigned char>(str[i])) || str[i] == '_')) {
        ++i;
    }
    // For a blank text both positions are npos. "host = x" passes: the word ends at 4 and the '='
    // is found after the blank. A file named "a=b.db" is read as the keyword form too; "./a=b.db"
    // and "sqlite:a=b.db" are paths, since '.' or ':' ends the first word.
    if (nStart == std::string::npos || i == nStart) {
        return false;
    }
    i = str.find_first_not_of(" \t\r\n", i);
    return i != std::string::npos && str[i] == '=';
}

// The value of a hex digit in either case ('F' gives 15), or -1 for any other character, which
// PercentDecode takes as a broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes of a URL's path; false on a broken one or an escaped zero byte.
bool PercentDecode(const std::string& str, std::string& strOut) {
    strOut.clear();
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '%') {
            strOut += str[i];
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" passes
        // and becomes 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 >= str.size()) {
            return false;
        }
        const int nHi = HexValue(str[i + 1]);
        const int nLo = HexValue(str[i + 2]);
        if (nHi < 0 || nLo < 0 || (nHi == 0 && nLo == 0)) {
            return false;
        }
        strOut += static_cast<char>(nHi * 16 + nLo);
        i += 2;
    }
    return true;
}

// A file's path made absolute: "~/" from the home folder, a relative one from strBaseDir (the
// current folder when empty). A rooted one ("/srv/records.db", also on Windows) stays as it is.
bool FilePath(const std::string& strPath, const std::string& strBaseDir, std::string& strOut,
              std::string& strError) {
    // A std::string carries a zero byte, but a C string ends at it, so another file than the one
    // named would be opened.
    if (strPath.find('\0') != std::string::npos) {
        strError = "a file's path cannot hold a zero byte";
        return false;
    }
    fs::path path(strPath);
    const bool bHome = strPath == "~" || strPath.rfind("~/", 0) == 0;
    if (!bHome && path.has_root_directory()) {
        // An empty path is the sign, read below, that the text is kept as it was given, without
        // normalizing.
        path.clear();
    } else if (bHome) {
        const char* pszHome = std::getenv("HOME");
        if (!pszHome || *pszHome != '/') {
            strError = "\"" + strPath + "\" starts with ~, but HOME is not set";
            return false;
        }
        // "~" and "~/" both leave nothing after the prefix and give the home folder itself;
        // "~/a.db" adds "a.db".
        path = fs::path(pszHome) / (strPath.size() > 2 ? strPath.substr(2) : std::string());
    } else {
        std::error_code ec;
        fs::path base = strBaseDir.empty() ? fs::current_path(ec) : fs::path(strBaseDir);
        if (ec) {
            strError = "the current folder cannot be read for \"" + strPath + "\": " + ec.message();
            return false;
        }
        if (!base.has_root_directory()) {
            base = fs::absolute(base, ec);
        }
        path = base / path;
    }
    strOut = path.empty() ? strPath : path.lexically_normal().string();
    // "//x" is the same file as "/x" here; kept, it would read as a URL's empty host in Text().
    const std::size_t nSlashes = strOut.find_first_not_of('/');
    // "//x" has two slashes and loses one; "///" holds nothing else, so all but one of its three
    // go. "/x" is left alone.
    if (nSlashes != std::string::npos ? nSlashes > 1 : strOut.size() > 1) {
        strOut.erase(0, (nSlashes == std::string::npos ? strOut.size() : nSlashes) - 1);
    }
    return true;
}

}  // namespace

std::string RECORDS_LOCATION::Text() const {
    return strKind == RECORDS_SQLITE ? "sqlite:" + strTarget : strTarget;
}

// An XDG_DATA_HOME that is not absolute is passed over. Without a HOME the file lies under the
// current folder, as "./.local/share/tvane/records.db".
std::string DefaultRecordsFile() {
    const char* pszData = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (pszData && *pszData == '/') {
        base = pszData;
    } else {
        const char* pszHome = std::getenv("HOME");
        base = fs::path(pszHome && *pszHome ? pszHome : ".") / ".local" / "share";
    }
    return (base / "tvane" / "records.db").string();
}

// The result is built in a local and moved to loc as the last step, so a refused text leaves the
// caller's loc as it was.
bool ParseRecordsLocation(const std::string& strText, const std::string& strBaseDir,
                          RECORDS_LOCATION& loc, std::string& strError) {
    strError.clear();
    if (strText.find_first_not_of(" \t\r\n") == std::string::npos) {
        strError = std::string("no store named (") + FORMS + ")";
        return false;
    }
    RECORDS_LOCATION found;
    const std::string strScheme = UrlScheme(strText);
    if (strScheme == RECORDS_SQLITE) {
        // sqlite:///ABSOLUTE/PATH (an empty host) or sqlite://localhost/ABSOLUTE/PATH.
        std::string strRest = strText.substr(strScheme.size() + 3);
        // Nine characters go, not ten, so that the path keeps its leading slash:
        // "localhost/srv/a.db" becomes "/srv/a.db".
        if (Lower(strRest.substr(0, 10)) == "localhost/") {
            strRest = strRest.substr(9);
        }
        std::string strPath;
        if (strRest.empty() || strRest[0] != '/') {
            strError = "\"" + strText +
                       "\" names a host, but an SQLite file is on this machine: sqlite:PATH or "
                       "sqlite:///ABSOLUTE/PATH";
            return false;
        }
        // Escapes are decoded in the URL form alone; in "sqlite:a%20b.db" the "%20" is part of the
        // file's name.
        if (!PercentDecode(strRest, strPath)) {
            strError = "\"" + strText + "\" holds a broken %-escape";
            return false;
        }
        found.strKind = RECORDS_SQLITE;
        if (!FilePath(strPath, strBaseDir, found.strTarget, strError)) {
            return false;
        }
    } else if (!strScheme.empty()) {
        const RECORDS_BACKEND* pBackend = RecordsBackendOfScheme(strScheme);
        if (!pBackend) {
            strError = "unknown kind of store in \"" + strText.substr(0, strScheme.size()) +
                       "://\" (" + FORMS + ")";
            return false;
        }
        found.strKind = pBackend->pszKind;
        // libpq takes its schemes in lower case only.
        found.strTarget = strScheme + strText.substr(strScheme.size());
    } else if (IsKeywordForm(strText)) {
        found.strKind = RECORDS_POSTGRESQL;
        found.strTarget = strText;
    } else {
        std::string strPath = strText;
        if (Lower(strText.substr(0, 7)) == "sqlite:") {
            strPath = strText.substr(7);
            if (strPath.empty()) {
                strError = "\"sqlite:\" names no file";
                return false;
            }
        }
        found.strKind = RECORDS_SQLITE;
        if (!FilePath(strPath, strBaseDir, found.strTarget, strError)) {
            return false;
        }
    }
    loc = std::move(found);
    return true;
}

std::string ShownLocation(const RECORDS_LOCATION& loc) {
    const RECORDS_BACKEND* pBackend = FindRecordsBackend(loc.strKind);
    bool bPassword = false;
    if (pBackend && pBackend->pfnShown) {
        return pBackend->pfnShown(loc.strTarget, bPassword);
    }
    return loc.strKind + ":" + loc.strTarget;
}

// The shown text is dropped here; the call is made for bPassword. A back end without pfnShown, or
// an unknown kind, has no password.
bool LocationHasPassword(const RECORDS_LOCATION& loc) {
    const RECORDS_BACKEND* pBackend = FindRecordsBackend(loc.strKind);
    bool bPassword = false;
    if (pBackend && pBackend->pfnShown) {
        pBackend->pfnShown(loc.strTarget, bPassword);
    }
    return bPassword;
}

}  // namespace tvrec
