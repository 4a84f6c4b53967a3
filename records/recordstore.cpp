// What every store has in common: the whole-list reads made of a query, and the summary's ratios.
#include "records/recordstore.h"

namespace tvrec {

bool IsRecordResult(const std::string& str) {
    return str == RESULT_RUNNING || str == RESULT_PASSED || str == RESULT_FAILED ||
           str == RESULT_INTERRUPTED;
}

double RECORDS_SUMMARY::Yield() const {
    const int64_t nEnded = nPassed + nFailed + nInterrupted;
    return nEnded > 0 ? static_cast<double>(nPassed) / static_cast<double>(nEnded) : 0.0;
}

double RECORDS_SUMMARY::UnitsPerHour() const {
    if (nUnits == 0 || nLastMs <= nFirstMs) {
        return 0.0;
    }
    return static_cast<double>(nUnits) * 3600000.0 / static_cast<double>(nLastMs - nFirstMs);
}

std::vector<UNIT_RECORD> CRecordStore::ReadAll(const RECORD_FILTER& filter, std::string& strError) {
    std::vector<UNIT_RECORD> aRecords;
    std::unique_ptr<CRecordCursor> pCursor = Query(filter, strError);
    if (!pCursor) {
        return aRecords;
    }
    UNIT_RECORD rec;
    while (pCursor->Next(rec, strError)) {
        aRecords.push_back(std::move(rec));
        rec = UNIT_RECORD{};
    }
    if (!strError.empty()) {
        aRecords.clear();
    }
    return aRecords;
}

std::vector<UNIT_RECORD> CRecordStore::List(std::string& strError) {
    return ReadAll(RECORD_FILTER{}, strError);
}

std::vector<UNIT_RECORD> CRecordStore::FindSerial(const std::string& strSerial,
                                                  std::string& strError) {
    strError.clear();
    if (strSerial.empty()) {
        return {};  // no unit's number; the filter would take it for none at all
    }
    RECORD_FILTER filter;
    filter.strSerial = strSerial;
    return ReadAll(filter, strError);
}

}  // namespace tvrec
