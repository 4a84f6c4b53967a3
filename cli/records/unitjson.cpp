/*
 * Turns a device's configuration, version and identity answers into the JSON and text that a
 * record keeps. The functions hold no state, and the identity JSON takes its firmware text from
 * the same helper that callers use alone.
 */
#include "unitjson.h"

#include <cstring>

#include "configtext.h"
#include "platform/text.h"

namespace tvcli {

using json = nlohmann::ordered_json;

json RecordConfigJson(const DEVICE_CONFIG& cfg) {
    // Built from the masked form, so that the passphrase is never in memory here at all.
    json j = ConfigToJson(cfg, false);
    // Replaces whatever the masked form holds under this key; a first byte of 0 means no
    // passphrase.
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
        // strnlen stops at the array's end, so a text that fills its field without a terminator is
        // still read within bounds.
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

}  // namespace tvcli
