#include "records/recordsql.h"

namespace tvrec {

namespace {

const UNIT_FIELD UNIT_FIELDS[] = {
    {"serial", &UNIT_RECORD::strSerial, nullptr, 1, true},
    {"station", &UNIT_RECORD::strStation, nullptr, 1, true},
    {"port", &UNIT_RECORD::strPort, nullptr, 1, true},
    {"identity_before", &UNIT_RECORD::strIdentityBefore, nullptr, 1, true},
    {"identity_after", &UNIT_RECORD::strIdentityAfter, nullptr, 1, true},
    {"firmware_before", &UNIT_RECORD::strFirmwareBefore, nullptr, 1, true},
    {"firmware_after", &UNIT_RECORD::strFirmwareAfter, nullptr, 1, true},
    {"config", &UNIT_RECORD::strConfig, nullptr, 1, true},
    {"result", &UNIT_RECORD::strResult, nullptr, 1, true},
    {"error", &UNIT_RECORD::strError, nullptr, 1, true},
    {"start_ms", nullptr, &UNIT_RECORD::nStartMs, 1, true},
    {"end_ms", nullptr, &UNIT_RECORD::nEndMs, 1, true},
    {"serial_before", &UNIT_RECORD::strSerialBefore, nullptr, 2, true},
    {"host", &UNIT_RECORD::strHost, nullptr, 2, true},
    {"operator", &UNIT_RECORD::strOperator, nullptr, 2, true},
    {"batch", &UNIT_RECORD::strBatch, nullptr, 2, true},
    {"tvane_version", &UNIT_RECORD::strTvaneVersion, nullptr, 2, true},
    {"port_back", &UNIT_RECORD::strPortBack, nullptr, 2, true},
    {"info", &UNIT_RECORD::strInfo, nullptr, 2, true},
    {"info_long", &UNIT_RECORD::strInfoLong, nullptr, 2, true},
    {"image_size", nullptr, &UNIT_RECORD::nImageSize, 2, true},
    {"image_sha256", &UNIT_RECORD::strImageSha256, nullptr, 2, true},
    {"profile_sha256", &UNIT_RECORD::strProfileSha256, nullptr, 2, true},
    {"rework_of", nullptr, &UNIT_RECORD::nReworkOf, 2, true},
    {"redone_by", nullptr, &UNIT_RECORD::nRedoneBy, 2, false},
    {"step", &UNIT_RECORD::strStep, nullptr, 2, true},
};

}  // namespace

std::span<const UNIT_FIELD> UnitFields() {
    return UNIT_FIELDS;
}

std::string UnitColumns(const std::string& strPrefix) {
    std::string str = strPrefix + "id";
    for (const UNIT_FIELD& f : UnitFields()) {
        str += ", " + strPrefix + f.pszName;
    }
    return str;
}

std::string FilterConditions(const RECORD_FILTER& filter, bool bSerial,
                             std::vector<SQL_VALUE>& aValues, const SQL_MARK& mark) {
    std::string str;
    auto Text = [&](const char* pszColumn, const std::string& strValue) {
        aValues.push_back(SQL_VALUE{false, strValue, 0});
        str += std::string(" AND ") + pszColumn + " = " +
               mark(static_cast<int>(aValues.size()), false);
    };
    if (!filter.strBatch.empty()) {
        Text("batch", filter.strBatch);
    }
    if (!filter.strStation.empty()) {
        Text("station", filter.strStation);
    }
    if (!filter.strResult.empty()) {
        Text("result", filter.strResult);
    }
    if (bSerial && !filter.strSerial.empty()) {
        aValues.push_back(SQL_VALUE{false, filter.strSerial, 0});
        const std::string strMark = mark(static_cast<int>(aValues.size()), false);
        str += " AND (serial = " + strMark + " OR serial_before = " + strMark + ")";
    }
    if (filter.nSinceMs != 0) {
        aValues.push_back(SQL_VALUE{true, {}, filter.nSinceMs});
        str += " AND start_ms >= " + mark(static_cast<int>(aValues.size()), true);
    }
    if (filter.nUntilMs != 0) {
        aValues.push_back(SQL_VALUE{true, {}, filter.nUntilMs});
        str += " AND start_ms < " + mark(static_cast<int>(aValues.size()), true);
    }
    return str;
}

std::string FilterOrder(const RECORD_FILTER& filter) {
    std::string str =
        filter.bNewestFirst ? " ORDER BY start_ms DESC, id DESC" : " ORDER BY start_ms, id";
    if (filter.nLimit > 0) {
        str += " LIMIT " + std::to_string(filter.nLimit);
    }
    return str;
}

std::string InterruptedText(const std::string& strStep) {
    return strStep.empty() ? "interrupted: the station stopped"
                           : "interrupted: the station stopped during " + strStep;
}

}  // namespace tvrec
