// What a record keeps of a device, as JSON texts: its identity answers and the configuration
// written, the latter with each passphrase only as whether it was set.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "device/deviceconfig.h"

namespace tvcli {

// The configuration as `config export` writes it, but "ap_passphrase" and "sta_passphrase" as
// {"set": true|false}: the secret itself never goes into a record.
nlohmann::ordered_json RecordConfigJson(const DEVICE_CONFIG& cfg);

// What the device said about itself: port, serial number, the connection text, its version and
// date, and its identity texts.
nlohmann::ordered_json RecordIdentityJson(const std::string& strWhere, const std::string& strSerial,
                                          const IDENTITY& id);

// "1.3" from the identity.
std::string RecordFirmwareText(const IDENTITY& id);

}  // namespace tvcli
