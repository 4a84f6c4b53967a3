#include "unitjson.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "configtext.h"
#include "platform/text.h"

namespace tvcli {

using json = nlohmann::ordered_json;

json RecordConfigJson(const DEVICE_CONFIG& cfg) {
    // Built from the masked form, so that the passphrase is never in memory here at all.
    json j = ConfigToJson(cfg, false);
    j["ap_passphrase"] = json{{"set", cfg.szApPassword[0] != 0}};
    j["sta_passphrase"] = json{{"set", cfg.szStaPassword[0] != 0}};
    return j;
}

std::string RecordFirmwareText(const IDENTITY& id) {
    return std::to_string(id.nVerMajor) + "." + std::to_string(id.nVerMinor);
}

json RecordIdentityJson(const std::string& strWhere, const std::string& strSerial,
                        const IDENTITY& id) {
    json aInfo = json::array();
    for (const auto& sz : id.aszInfo) {
        aInfo.push_back(plat::Cp1252ToUtf8(std::string(sz, strnlen(sz, sizeof sz))));
    }
    return json{
        {"port", strWhere},
        {"serial_number", strSerial},
        {"firmware", RecordFirmwareText(id)},
        {"date", {id.nDate1, id.nDate2, id.nYear}},
        {"info", aInfo},
        {"info_long", plat::Cp1252ToUtf8(std::string(
                          id.szInfoLong, strnlen(id.szInfoLong, sizeof id.szInfoLong)))},
    };
}

std::string RecordTimeText(int64_t nMs) {
    if (nMs <= 0) {
        return {};
    }
    const std::time_t t = static_cast<std::time_t>(nMs / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char sz[40];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(nMs % 1000));
    return sz;
}

namespace {

// A stored JSON text as JSON again; anything else stays a text (null when empty).
json Parsed(const std::string& str) {
    if (str.empty()) {
        return nullptr;
    }
    json j = json::parse(str, nullptr, false);
    return j.is_discarded() ? json(str) : j;
}

}  // namespace

json RecordToJson(const UNIT_RECORD& rec) {
    json aSteps = json::array();
    for (const UNIT_STEP& s : rec.aSteps) {
        aSteps.push_back(json{{"name", s.strName},
                              {"result", s.strResult},
                              {"detail", s.strDetail},
                              {"start", RecordTimeText(s.nStartMs)},
                              {"end", RecordTimeText(s.nEndMs)}});
    }
    return json{{"id", rec.nId},
                {"serial_number", rec.strSerial},
                {"station", rec.strStation},
                {"port", rec.strPort},
                {"result", rec.strResult},
                {"error", rec.strError},
                {"start", RecordTimeText(rec.nStartMs)},
                {"end", RecordTimeText(rec.nEndMs)},
                {"firmware_before", rec.strFirmwareBefore},
                {"firmware_after", rec.strFirmwareAfter},
                {"identity_before", Parsed(rec.strIdentityBefore)},
                {"identity_after", Parsed(rec.strIdentityAfter)},
                {"config", Parsed(rec.strConfig)},
                {"steps", aSteps}};
}

}  // namespace tvcli
