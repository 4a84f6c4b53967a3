// Which store a --records text names, and opening it.
#include <cctype>
#include <memory>
#include <string>

#include "recordstore.h"

#ifdef _WIN32

namespace tvcli {

// Always refuses, in the way a failed open does: null, with the reason in strError.
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string&, std::string& strError, bool) {
    strError = "production records are not available in this build";
    return nullptr;
}

}  // namespace tvcli

#else

#include "device/testsettings.h"
#include "pgstore.h"
#include "sqlitestore.h"

namespace tvcli {

namespace {

// Searching backwards from place 0 can match only at the start, so the rest of the text is not
// searched.
bool StartsWith(const std::string& str, const char* pszPrefix) {
    return str.rfind(pszPrefix, 0) == 0;
}

// libpq's keyword form ("host=/run/pg dbname=line password=..."): a first word followed by "=".
// Taken for a file's path it would make folders named after the password.
bool IsKeywordConnection(const std::string& str) {
    // "dbname = line" passes: the word ends at 6 and the next non-blank is "=". "/var/a=b.db" does
    // not, since "/" starts no word, and neither does a blank text. A bare file name like a=b.db
    // does pass and needs "sqlite:" in front.
    std::size_t i = str.find_first_not_of(" \t");
    const std::size_t nStart = i;
    while (i < str.size() && (std::isalnum(static_cast<unsigned char>(str[i])) || str[i] == '_')) {
        ++i;
    }
    if (i == nStart || i == std::string::npos) {
        return false;
    }
    i = str.find_first_not_of(" \t", i);
    return i != std::string::npos && str[i] == '=';
}

}  // namespace

// An empty strWhere falls back to the setting. bCreate matters only to the SQLite store; the
// PostgreSQL one makes its tables on any open.
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& strWhere, std::string& strError,
                                              bool bCreate) {
    strError.clear();
    std::string strUse = strWhere.empty() ? ReadProductionRecordsSetting() : strWhere;
    if (StartsWith(strUse, "postgresql://") || StartsWith(strUse, "postgres://") ||
        IsKeywordConnection(strUse)) {
        auto p = std::make_unique<CPgRecordStore>();
        if (!p->Open(strUse, strError)) {
            return nullptr;
        }
        return p;
    }
    // Must come after the PostgreSQL test. Only the part before "://" is quoted, because the rest
    // may hold a password.
    if (strUse.find("://") != std::string::npos) {
        strError = "records: unknown kind of store in \"" + strUse.substr(0, strUse.find("://")) +
                   "://\" (postgresql://..., sqlite:PATH or a file's path)";
        return nullptr;
    }
    std::string strPath = strUse;
    if (StartsWith(strUse, "sqlite:")) {
        strPath = strUse.substr(7);
        if (strPath.empty()) {
            strError = "records: \"sqlite:\" names no file";
            return nullptr;
        }
    }
    // Reached when neither the caller nor the setting names a store; a bare "sqlite:" has been
    // refused above.
    if (strPath.empty()) {
        strPath = CSqliteRecordStore::DefaultPath();
    }
    auto p = std::make_unique<CSqliteRecordStore>();
    if (!p->Open(strPath, strError, bCreate)) {
        return nullptr;
    }
    return p;
}

}  // namespace tvcli

#endif
