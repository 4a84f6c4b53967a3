// The device configuration record as people and scripts read and write it: readable lines,
// JSON, and KEY=VALUE changes. Every parser here validates everything before it changes anything.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device/deviceconfig.h"

namespace tvcli {

// Readable lines "key  value"; passphrases as one '*' per character unless bSecrets.
std::string ConfigToText(const DEVICE_CONFIG& cfg, bool bSecrets);

// JSON object of every field, wExtra1 and wExtra2 included, texts in UTF-8. Passphrases are
// masked unless bSecrets (an export always passes true).
nlohmann::ordered_json ConfigToJson(const DEVICE_CONFIG& cfg, bool bSecrets);

// The whole record from a JSON object as ConfigToJson writes it: every key must be there, no
// other key, every value valid. On failure cfg is untouched and astrErrors says what is wrong.
bool ConfigFromJson(const nlohmann::ordered_json& j, DEVICE_CONFIG& cfg,
                    std::vector<std::string>& astrErrors);

// Applies "key=value" changes to cfg. All are checked first; on any error nothing is changed
// and astrErrors holds one message per bad item.
bool ApplySettings(const std::vector<std::string>& astrItems, DEVICE_CONFIG& cfg,
                   std::vector<std::string>& astrErrors);

// The keys (as ConfigToJson names them) whose values differ between the two records, in order.
std::vector<std::string> ConfigDifferences(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b);

// A key `config set` takes, with its values where they are words (none for a number, an
// address or a text), in the order they are shown.
struct SETTING_KEY {
    std::string strKey;
    std::vector<std::string> astrWords;
};
std::vector<SETTING_KEY> SettableKeys();

// Help text for the keys of `config set`.
std::string SettingsHelp();

// Dotted IPv4 text to four bytes (first octet first); strict, as the platform parser.
bool ParseAddress(const std::string& str, unsigned char ab[4]);
std::string AddressText(const unsigned char ab[4]);

// One '*' per character of a UTF-8 text.
std::string MaskSecret(const std::string& strUtf8);

}  // namespace tvcli
