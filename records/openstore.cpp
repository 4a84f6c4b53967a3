// The opener: which kinds of store there are, and opening the one a location names.
#include <cstring>
#include <memory>
#include <string>

#include "records/backends.h"
#include "records/pgstore.h"
#include "records/setting.h"
#include "records/sqlitestore.h"

namespace tvrec {

namespace {

// Every kind of store, one row each.
const RECORDS_BACKEND BACKENDS[] = {
    {RECORDS_SQLITE, {nullptr}, OpenSqliteRecords, OpenSqliteRecordsReadOnly, nullptr},
    {RECORDS_POSTGRESQL,
     {"postgresql", "postgres", nullptr},
     OpenPgRecords,
     OpenPgRecordsReadOnly,
     PgShownLocation},
};

}  // namespace

// The pointer goes into the static table, so it stays valid and is not the caller's to free. The
// kind must match exactly, case included.
const RECORDS_BACKEND* FindRecordsBackend(const std::string& strKind) {
    for (const RECORDS_BACKEND& b : BACKENDS) {
        if (strKind == b.pszKind) {
            return &b;
        }
    }
    return nullptr;
}

const RECORDS_BACKEND* RecordsBackendOfScheme(const std::string& strScheme) {
    for (const RECORDS_BACKEND& b : BACKENDS) {
        // Each list ends with nullptr. The SQLite row's list is empty, so "sqlite" is not found
        // here; ParseRecordsLocation handles that scheme before it asks.
        for (const char* const* p = b.apszSchemes; *p; ++p) {
            if (strScheme == *p) {
                return &b;
            }
        }
    }
    return nullptr;
}

std::unique_ptr<CRecordStore> OpenRecordLocation(const RECORDS_LOCATION& loc, bool bCreate,
                                                 std::string& strError) {
    strError.clear();
    const RECORDS_BACKEND* pBackend = FindRecordsBackend(loc.strKind);
    // RECORDS_LOCATION is a plain struct that a caller can fill with any kind, so the lookup can
    // fail even though the parser gives known ones.
    if (!pBackend) {
        strError = "records: no store of the kind \"" + loc.strKind + "\"";
        return nullptr;
    }
    return pBackend->pfnOpen(loc, bCreate, strError);
}

namespace {

// The location strWhere names, or the records setting's, or the default file.
bool WhereOf(const std::string& strWhere, RECORDS_LOCATION& loc, std::string& strError) {
    std::string strText = strWhere;
    std::string strSource;
    if (strText.empty()) {
        const RECORDS_SETTING setting = ReadRecordsSetting();
        strText = setting.strText;
        strSource = setting.strSource;
    }
    // The default file is put in first and stays when neither the caller nor the setting gives a
    // text. A given text is parsed with an empty base folder, so a relative path counts from the
    // current folder.
    loc = RECORDS_LOCATION{RECORDS_SQLITE, DefaultRecordsFile()};
    if (!strText.empty() && !ParseRecordsLocation(strText, "", loc, strError)) {
        strError = "records: " + strError;
        // The source is filled only when the text came from the setting; a text from the caller
        // gets no "(from ...)".
        if (!strSource.empty()) {
            strError += " (from " + strSource + ")";
        }
        return false;
    }
    return true;
}

}  // namespace

// An empty strWhere means the setting, then the default file. bCreate is handed on to the back
// end, which decides what it means.
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& strWhere, std::string& strError,
                                              bool bCreate) {
    strError.clear();
    RECORDS_LOCATION loc;
    if (!WhereOf(strWhere, loc, strError)) {
        return nullptr;
    }
    return OpenRecordLocation(loc, bCreate, strError);
}

std::unique_ptr<CRecordStore> OpenRecordStoreReadOnly(const std::string& strWhere,
                                                      std::string& strError) {
    strError.clear();
    RECORDS_LOCATION loc;
    if (!WhereOf(strWhere, loc, strError)) {
        return nullptr;
    }
    // Same lookup as in OpenRecordLocation, but through the row's read-only opener, which takes no
    // bCreate.
    const RECORDS_BACKEND* pBackend = FindRecordsBackend(loc.strKind);
    if (!pBackend) {
        strError = "records: no store of the kind \"" + loc.strKind + "\"";
        return nullptr;
    }
    return pBackend->pfnOpenReadOnly(loc, strError);
}

}  // namespace tvrec
