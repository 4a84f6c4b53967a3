// Which store a --records text names, and opening it.
#include <memory>
#include <string>

#include "recordstore.h"

#ifdef _WIN32

namespace tvcli {

std::unique_ptr<CRecordStore> OpenRecordStore(const std::string&, std::string& strError) {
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

bool StartsWith(const std::string& str, const char* pszPrefix) {
    return str.rfind(pszPrefix, 0) == 0;
}

}  // namespace

std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& strWhere, std::string& strError) {
    strError.clear();
    std::string strUse = strWhere.empty() ? ReadProductionRecordsSetting() : strWhere;
    if (StartsWith(strUse, "postgresql://") || StartsWith(strUse, "postgres://")) {
        auto p = std::make_unique<CPgRecordStore>();
        if (!p->Open(strUse, strError)) {
            return nullptr;
        }
        return p;
    }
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
    if (strPath.empty()) {
        strPath = CSqliteRecordStore::DefaultPath();
    }
    auto p = std::make_unique<CSqliteRecordStore>();
    if (!p->Open(strPath, strError)) {
        return nullptr;
    }
    return p;
}

}  // namespace tvcli

#endif
