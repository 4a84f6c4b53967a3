// The back ends of a build without SQLite and libpq (the Windows one): every location still
// reads as it does elsewhere, and opening one says that this build keeps no records.
#include "records/location.h"
#include "records/pgstore.h"
#include "records/sqlitestore.h"

namespace tvrec {

namespace {

std::unique_ptr<CRecordStore> NotHere(std::string& strError) {
    strError = "production records are not available in this build";
    return nullptr;
}

}  // namespace

std::unique_ptr<CRecordStore> OpenSqliteRecords(const RECORDS_LOCATION&, bool,
                                                std::string& strError) {
    return NotHere(strError);
}

std::unique_ptr<CRecordStore> OpenPgRecords(const RECORDS_LOCATION&, bool, std::string& strError) {
    return NotHere(strError);
}

std::unique_ptr<CRecordStore> OpenSqliteRecordsReadOnly(const RECORDS_LOCATION&,
                                                        std::string& strError) {
    return NotHere(strError);
}

std::unique_ptr<CRecordStore> OpenPgRecordsReadOnly(const RECORDS_LOCATION&,
                                                    std::string& strError) {
    return NotHere(strError);
}

std::string PgShownLocation(const std::string&, bool& bPassword) {
    bPassword = false;
    return "postgresql: (this build has no PostgreSQL)";
}

}  // namespace tvrec
