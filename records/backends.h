// The kinds of store the opener knows, one row each (openstore.cpp): a back end is its store's
// two files and its row. The location reader finds a URL's kind here by its scheme.
#pragma once

#include <memory>
#include <string>

#include "records/location.h"
#include "records/recordstore.h"

namespace tvrec {

struct RECORDS_BACKEND {
    const char* pszKind;         // RECORDS_SQLITE, ...
    const char* apszSchemes[3];  // the URL schemes that name it ("postgres"), then nullptr
    // Opens a location of this kind; null with strError when it cannot be.
    std::unique_ptr<CRecordStore> (*pfnOpen)(const RECORDS_LOCATION& loc, bool bCreate,
                                             std::string& strError);
    // Opens one to read it only (OpenRecordStoreReadOnly).
    std::unique_ptr<CRecordStore> (*pfnOpenReadOnly)(const RECORDS_LOCATION& loc,
                                                     std::string& strError);
    // How a location of this kind is shown, and whether it holds a password; null for
    // "KIND:TARGET" with none.
    std::string (*pfnShown)(const std::string& strTarget, bool& bPassword);
};

// The row of a kind, or of a URL scheme; null when there is none.
const RECORDS_BACKEND* FindRecordsBackend(const std::string& strKind);
const RECORDS_BACKEND* RecordsBackendOfScheme(const std::string& strScheme);

}  // namespace tvrec
