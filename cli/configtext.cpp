/*
 * Turns a device configuration into text and JSON, and changes one from a JSON object or from
 * KEY=VALUE items. All of it runs over one table of fields, whose rows join a key to the functions
 * that show, export, set and import one member, so the loops do not know the members themselves.
 * Both ways of changing work on a copy and gather the errors of the whole input, and the caller's
 * configuration is replaced only when there are none. Passphrases are recognised by key and masked
 * on output unless the caller asks for them.
 */
#include "configtext.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>

#include "nearest.h"
#include "platform/tcp.h"
#include "showntext.h"

namespace tvcli {

using json = nlohmann::ordered_json;

namespace {

// Text and JSON output both decide by this what to mask. A new secret field has to be named here,
// or its value is shown in full.
bool IsSecretKey(const std::string& strKey) {
    return strKey == "ap_passphrase" || strKey == "sta_passphrase";
}

// Decimal digits only, within [0, nMax].
bool ParseNumber(const std::string& str, long nMax, long& n) {
    // Leading zeros count towards the length: "0000005555" has ten characters and passes, with one
    // more zero it is refused.
    if (str.empty() || str.size() > 10) {
        return false;
    }
    // n is written to even when the number is refused in the end, so callers may use it only after
    // true.
    n = 0;
    for (char c : str) {
        // Signs, spaces and trailing letters are refused, so "+80", " 80" and "80x" all fail.
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    return n <= nMax;
}

// Null for a value that has no word; a caller must test for it, as ProtocolText does by showing
// the number instead, "7" for 7.
const char* ProtocolWord(unsigned char n) {
    return n == 0 ? "none" : n == 1 ? "custom1" : nullptr;
}

std::string ProtocolText(unsigned char n) {
    const char* psz = ProtocolWord(n);
    return psz ? psz : std::to_string(n);
}

// ConfigBaudToRate gives 0 for a setting without a known rate, and that is shown as "other".
std::string BaudText(int nBaud) {
    unsigned long nRate = ConfigBaudToRate(nBaud);
    return nRate ? std::to_string(nRate) : "other";
}

// One field: how to show it, how to put it into JSON, how to set it from a word (strError tells
// why not), and how to take it from a JSON value.
struct FIELD {
    // Only the pointer is kept, so the key must be a string literal or live as long as the table.
    const char* pszKey;
    // The plain value as text, secrets included. Masking and ShownText are left to ConfigToText.
    std::function<std::string(const DEVICE_CONFIG&)> show;
    std::function<json(const DEVICE_CONFIG&)> toJson;
    // Null: the key cannot be set by `config set`.
    std::function<bool(const std::string&, DEVICE_CONFIG&, std::string&)> set;
    // Required in every row, since ConfigFromJson calls it without a test. On false it must have
    // put the reason into the text, without the key, which the caller adds.
    std::function<bool(const json&, DEVICE_CONFIG&, std::string&)> fromJson;
    // The words `config set` takes, where the values are words.
    std::vector<std::string> astrWords;
};

// The match is exact and case counts. For interface, "ethernet" stores 1 and "wifi" 0; any other
// word leaves b as it was.
bool SetWord(const std::string& str, const char* pszOne, const char* pszZero, unsigned char& b,
             std::string& strError) {
    if (str == pszOne) {
        b = 1;
    } else if (str == pszZero) {
        b = 0;
    } else {
        strError = std::string("must be ") + pszOne + " or " + pszZero;
        return false;
    }
    return true;
}

bool JsonWord(const json& j, const char* pszOne, const char* pszZero, unsigned char& b,
              std::string& strError) {
    // Asked first, because get<std::string>() throws on a value of another type. The word itself
    // is then checked by SetWord, so both inputs accept the same words.
    if (!j.is_string()) {
        strError = std::string("must be the text \"") + pszOne + "\" or \"" + pszZero + "\"";
        return false;
    }
    return SetWord(j.get<std::string>(), pszOne, pszZero, b, strError);
}

// The reference to an array of four lets the compiler refuse a buffer of another size, which a
// plain pointer would not.
bool SetAddress(const std::string& str, unsigned char (&ab)[4], std::string& strError) {
    if (!ParseAddress(str, ab)) {
        strError = "must be a dotted IPv4 address such as 192.168.0.230";
        return false;
    }
    return true;
}

bool JsonAddress(const json& j, unsigned char (&ab)[4], std::string& strError) {
    if (!j.is_string()) {
        strError = "must be a dotted IPv4 address in quotes";
        return false;
    }
    return SetAddress(j.get<std::string>(), ab, strError);
}

bool SetPort(const std::string& str, unsigned short& w, std::string& strError) {
    long n = 0;
    // The limit 65535 is what makes the cast to unsigned short below lossless.
    if (!ParseNumber(str, 65535, n)) {
        strError = "must be a port number from 0 to 65535";
        return false;
    }
    w = static_cast<unsigned short>(n);
    return true;
}

bool JsonWord16(const json& j, unsigned short& w, std::string& strError) {
    // The type test stands first, so get runs only on an unsigned number. -1, 80.5 and "80" in
    // quotes are all refused.
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 65535) {
        strError = "must be a number from 0 to 65535";
        return false;
    }
    w = static_cast<unsigned short>(j.get<std::uint64_t>());
    return true;
}

bool SetText(const std::string& str, char (&sz)[CONFIG_TEXT_SIZE], std::string& strError) {
    // sz is passed as an array of CONFIG_TEXT_SIZE, not as a pointer, so its size is part of the
    // type. Text that is too long or cannot be stored is refused here rather than cut.
    if (!StoreDeviceTextUtf8(sz, str)) {
        strError = "must be at most 32 characters, each one the device can store (Windows-1252)";
        return false;
    }
    return true;
}

bool JsonText(const json& j, char (&sz)[CONFIG_TEXT_SIZE], std::string& strError) {
    if (!j.is_string()) {
        strError = "must be a text in quotes";
        return false;
    }
    return SetText(j.get<std::string>(), sz, strError);
}

// The configuration holds one of the CONFIG_BAUD constants, not the rate itself, so the text is
// mapped and not parsed.
bool SetBaud(const std::string& str, DEVICE_CONFIG& cfg, std::string& strError) {
    if (str == "57600") {
        cfg.nBaud = CONFIG_BAUD_57600;
    } else if (str == "115200") {
        cfg.nBaud = CONFIG_BAUD_115200;
    } else {
        strError = "must be 57600 or 115200 (the only rates the device offers)";
        return false;
    }
    return true;
}

// Takes the word or its number, but no other number: protocol=2 is refused here while the JSON
// value 2 is accepted, because JSON must be able to carry whatever byte was read.
bool SetProtocol(const std::string& str, DEVICE_CONFIG& cfg, std::string& strError) {
    if (str == "none" || str == "0") {
        cfg.nProtocol = 0;
    } else if (str == "custom1" || str == "1") {
        cfg.nProtocol = 1;
    } else {
        strError = "must be none or custom1";
        return false;
    }
    return true;
}

std::string ShowText(const char (&sz)[CONFIG_TEXT_SIZE]) {
    return DeviceTextToUtf8(sz);
}

// The kinds of field that differ only in the member they hold.
FIELD WordField(const char* pszKey, unsigned char DEVICE_CONFIG::*pb, const char* pszOne,
                const char* pszZero) {
    // The lambdas copy the member pointer and the two word pointers, so they work after this
    // function has returned, provided the words are literals. Any byte other than 0 is shown as
    // pszOne, so a stored 2 goes out as "ethernet" and comes back from JSON as 1.
    return {pszKey,
            [=](const DEVICE_CONFIG& c) { return std::string(c.*pb ? pszOne : pszZero); },
            [=](const DEVICE_CONFIG& c) { return json(c.*pb ? pszOne : pszZero); },
            [=](const std::string& s, DEVICE_CONFIG& c, std::string& e) {
                return SetWord(s, pszOne, pszZero, c.*pb, e);
            },
            [=](const json& j, DEVICE_CONFIG& c, std::string& e) {
                return JsonWord(j, pszOne, pszZero, c.*pb, e);
            },
            {pszZero, pszOne}};
}

FIELD AddressField(const char* pszKey, unsigned char (DEVICE_CONFIG::*pab)[4]) {
    // The member pointer names the field and the configuration arrives with each call, so one row
    // serves any DEVICE_CONFIG. astrWords is left empty, as an address is free text.
    return {
        pszKey, [=](const DEVICE_CONFIG& c) { return AddressText(c.*pab); },
        [=](const DEVICE_CONFIG& c) { return json(AddressText(c.*pab)); },
        [=](const std::string& s, DEVICE_CONFIG& c, std::string& e) {
            return SetAddress(s, c.*pab, e);
        },
        [=](const json& j, DEVICE_CONFIG& c, std::string& e) { return JsonAddress(j, c.*pab, e); }};
}

FIELD PortField(const char* pszKey, unsigned short DEVICE_CONFIG::*pw) {
    return {
        pszKey, [=](const DEVICE_CONFIG& c) { return std::to_string(c.*pw); },
        [=](const DEVICE_CONFIG& c) { return json(c.*pw); },
        [=](const std::string& s, DEVICE_CONFIG& c, std::string& e) {
            return SetPort(s, c.*pw, e);
        },
        [=](const json& j, DEVICE_CONFIG& c, std::string& e) { return JsonWord16(j, c.*pw, e); }};
}

// A number the device keeps: shown and carried by JSON, never set by `config set`.
FIELD DeviceValueField(const char* pszKey, unsigned short DEVICE_CONFIG::*pw) {
    // Built as a port, since both are 16-bit numbers, and then the setter is emptied. An empty
    // std::function tests as false, which makes ApplySettings refuse the key and SettableKeys
    // leave it out, while ConfigFromJson still requires it.
    FIELD f = PortField(pszKey, pw);
    f.set = nullptr;
    return f;
}

FIELD TextField(const char* pszKey, char (DEVICE_CONFIG::*psz)[CONFIG_TEXT_SIZE]) {
    return {
        pszKey, [=](const DEVICE_CONFIG& c) { return ShowText(c.*psz); },
        [=](const DEVICE_CONFIG& c) { return json(ShowText(c.*psz)); },
        [=](const std::string& s, DEVICE_CONFIG& c, std::string& e) {
            return SetText(s, c.*psz, e);
        },
        [=](const json& j, DEVICE_CONFIG& c, std::string& e) { return JsonText(j, c.*psz, e); }};
}

// The fields in the order they are shown; JSON uses the same keys.
const std::vector<FIELD>& Fields() {
    // Built once, at the first call. A row gives its members in the order key, show, toJson, set,
    // fromJson, words. A new row is at once part of the output, the import and the comparison, and
    // an older JSON file without its key is then refused as incomplete.
    static const std::vector<FIELD> aFields = {
        WordField("interface", &DEVICE_CONFIG::bEthernet, "ethernet", "wifi"),
        WordField("mode", &DEVICE_CONFIG::bClient, "client", "server"),
        WordField("addressing", &DEVICE_CONFIG::bStaticIP, "static", "dhcp"),
        WordField("wifi_mode", &DEVICE_CONFIG::bStation, "station", "access-point"),
        {"baud",
         [](const DEVICE_CONFIG& c) { return BaudText(c.nBaud); },
         // 0 stands for a rate the program has no index for; it round-trips as 0.
         [](const DEVICE_CONFIG& c) { return json(ConfigBaudToRate(c.nBaud)); },
         SetBaud,
         [](const json& j, DEVICE_CONFIG& c, std::string& e) {
             // Mirrors the export: 0 comes back as CONFIG_BAUD_OTHER, so a configuration with an
             // unknown rate can be exported and imported. `config set` cannot choose it.
             if (j.is_number_unsigned() && j.get<std::uint64_t>() == 0) {
                 c.nBaud = CONFIG_BAUD_OTHER;
                 return true;
             }
             // The number is checked before SetBaud sees it, so that a wrong one gets the message
             // below, which also mentions 0.
             if (j.is_number_unsigned() &&
                 (j.get<std::uint64_t>() == 57600 || j.get<std::uint64_t>() == 115200)) {
                 return SetBaud(std::to_string(j.get<std::uint64_t>()), c, e);
             }
             e = "must be 57600, 115200 or 0 (another rate)";
             return false;
         },
         {"57600", "115200"}},
        AddressField("ip", &DEVICE_CONFIG::abIP),
        AddressField("gateway", &DEVICE_CONFIG::abGateway),
        AddressField("mask", &DEVICE_CONFIG::abMask),
        PortField("port", &DEVICE_CONFIG::wPort),
        AddressField("server_ip", &DEVICE_CONFIG::abServerIP),
        PortField("server_port", &DEVICE_CONFIG::wServerPort),
        TextField("ap_ssid", &DEVICE_CONFIG::szApSSID),
        TextField("ap_passphrase", &DEVICE_CONFIG::szApPassword),
        TextField("sta_ssid", &DEVICE_CONFIG::szStaSSID),
        TextField("sta_passphrase", &DEVICE_CONFIG::szStaPassword),
        {"protocol",
         [](const DEVICE_CONFIG& c) { return ProtocolText(c.nProtocol); },
         // The raw byte, so that a value the program has no word for still round-trips.
         [](const DEVICE_CONFIG& c) { return json(c.nProtocol); },
         SetProtocol,
         [](const json& j, DEVICE_CONFIG& c, std::string& e) {
             // Up to 255 the cast to unsigned char loses nothing; 256 would become 0 and silently
             // mean none.
             if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 255) {
                 e = "must be a number from 0 to 255 (0 none, 1 custom protocol 1)";
                 return false;
             }
             c.nProtocol = static_cast<unsigned char>(j.get<std::uint64_t>());
             return true;
         },
         {"none", "custom1"}},
        DeviceValueField("extra1", &DEVICE_CONFIG::wExtra1),
        DeviceValueField("extra2", &DEVICE_CONFIG::wExtra2),
    };
    return aFields;
}

// The pointer leads into the static table and stays valid. Keys match exactly, case included.
const FIELD* FindField(const std::string& strKey) {
    for (const FIELD& f : Fields()) {
        if (strKey == f.pszKey) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

bool ParseAddress(const std::string& str, unsigned char ab[4]) {
    std::uint32_t n = 0;
    if (!plat::ParseIPv4(str.c_str(), &n) || str.find('\0') != std::string::npos) {
        return false;
    }
    ab[0] = static_cast<unsigned char>(n >> 24);
    ab[1] = static_cast<unsigned char>(n >> 16);
    ab[2] = static_cast<unsigned char>(n >> 8);
    ab[3] = static_cast<unsigned char>(n);
    return true;
}

std::string AddressText(const unsigned char ab[4]) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%d.%d.%d.%d", ab[0], ab[1], ab[2], ab[3]);
    return sz;
}

std::string MaskSecret(const std::string& strUtf8) {
    std::string str;
    for (unsigned char c : strUtf8) {
        // "é" is the bytes C3 A9: C3 & C0 is C0 and gives a star, A9 & C0 is 80 and gives none. An
        // empty text stays empty, so a passphrase that is not set can be told from one that is.
        if ((c & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
            str += '*';
        }
    }
    return str;
}

std::string ConfigToText(const DEVICE_CONFIG& cfg, bool bSecrets) {
    std::ostringstream os;
    for (const FIELD& f : Fields()) {
        std::string strValue = f.show(cfg);
        if (!bSecrets && IsSecretKey(f.pszKey)) {
            strValue = MaskSecret(strValue);
        }
        char szKey[24];
        // Keys are padded to 16 columns; the longest, sta_passphrase, has 14 characters and leaves
        // two spaces. A key of 16 or more would run into its value, and one above 23 would be cut
        // by the buffer.
        std::snprintf(szKey, sizeof szKey, "%-16s", f.pszKey);
        os << szKey << ShownText(strValue) << "\n";
    }
    return os.str();
}

json ConfigToJson(const DEVICE_CONFIG& cfg, bool bSecrets) {
    json j = json::object();
    for (const FIELD& f : Fields()) {
        json v = f.toJson(cfg);
        if (!bSecrets && IsSecretKey(f.pszKey)) {
            // get<std::string>() relies on the secret fields being text fields; on a number it
            // would throw. The stars are an ordinary text to ConfigFromJson, so a masked object
            // read back would store them as the passphrase.
            v = MaskSecret(v.get<std::string>());
        }
        j[f.pszKey] = v;
    }
    return j;
}

bool ConfigFromJson(const json& j, DEVICE_CONFIG& cfg, std::vector<std::string>& astrErrors) {
    astrErrors.clear();
    if (!j.is_object()) {
        astrErrors.push_back("the file must hold one JSON object with the configuration's keys");
        return false;
    }
    // Values go into a copy as they are read, so a file with one bad value cannot leave the
    // caller's configuration half changed.
    DEVICE_CONFIG work = cfg;
    for (const FIELD& f : Fields()) {
        auto it = j.find(f.pszKey);
        // Every key of the table is required, extra1 and extra2 included. A missing one is
        // reported rather than filled from the present configuration.
        if (it == j.end()) {
            astrErrors.push_back(std::string(f.pszKey) + ": missing");
            continue;
        }
        std::string strError;
        if (!f.fromJson(*it, work, strError)) {
            astrErrors.push_back(std::string(f.pszKey) + ": " + strError);
        }
    }
    // Unknown keys are errors too. A file with "gatway" for "gateway" gives two messages, one for
    // the missing key and one for the unknown one.
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!FindField(it.key())) {
            astrErrors.push_back(it.key() + ": not a configuration key");
        }
    }
    if (!astrErrors.empty()) {
        return false;
    }
    cfg = work;
    return true;
}

// Items are applied in order, so with port=1 port=2 the last one holds. An empty list succeeds and
// changes nothing.
bool ApplySettings(const std::vector<std::string>& astrItems, DEVICE_CONFIG& cfg,
                   std::vector<std::string>& astrErrors) {
    astrErrors.clear();
    DEVICE_CONFIG work = cfg;
    for (const std::string& strItem : astrItems) {
        std::size_t nEq = strItem.find('=');
        // The split is at the first '=', so a value may contain more of them: "ap_ssid=a=b" sets
        // "a=b". "=x" has no key and is refused, while "ap_ssid=" passes on an empty value.
        if (nEq == std::string::npos || nEq == 0) {
            // The item may hold a passphrase: never repeat it.
            astrErrors.push_back("an item must be KEY=VALUE (see tvane config set --help)");
            continue;
        }
        std::string strKey = strItem.substr(0, nEq);
        std::string strValue = strItem.substr(nEq + 1);
        const FIELD* pField = FindField(strKey);
        if (!pField) {
            // Only keys that can be set are offered as a suggestion, so a mistyped key does not
            // lead the user to extra1 or extra2.
            std::vector<std::string> astrKeys;
            for (const FIELD& f : Fields()) {
                if (f.set) {
                    astrKeys.push_back(f.pszKey);
                }
            }
            astrErrors.push_back(strKey + ": not a configuration key" +
                                 DidYouMean(strKey, astrKeys));
            continue;
        }
        // Must come before the call below, since calling an empty std::function throws.
        if (!pField->set) {
            astrErrors.push_back(strKey + ": the device keeps this value; it is not set by hand");
            continue;
        }
        std::string strError;
        if (!pField->set(strValue, work, strError)) {
            // The setters' messages state the rule and not the rejected value, which keeps a
            // passphrase out of the output. A new setter should do the same.
            astrErrors.push_back(strKey + ": " + strError);
        }
    }
    if (!astrErrors.empty()) {
        return false;
    }
    cfg = work;
    return true;
}

// Keys in table order with the words they take; a key with free values comes with an empty word
// list.
std::vector<SETTING_KEY> SettableKeys() {
    std::vector<SETTING_KEY> aKeys;
    for (const FIELD& f : Fields()) {
        if (f.set) {
            aKeys.push_back({f.pszKey, f.astrWords});
        }
    }
    return aKeys;
}

std::string SettingsHelp() {
    // Written by hand and not made from Fields(), so a new key, word or limit has to be added here
    // as well.
    return "Keys and values of config set:\n"
           "  interface=ethernet|wifi        addressing=dhcp|static\n"
           "  mode=server|client             wifi_mode=station|access-point\n"
           "  baud=57600|115200              protocol=none|custom1\n"
           "  ip= gateway= mask= server_ip=  dotted IPv4 addresses\n"
           "  port= server_port=             0 to 65535\n"
           "  ap_ssid= ap_passphrase= sta_ssid= sta_passphrase=\n"
           "                                 texts of at most 32 characters (Windows-1252)\n";
}

std::vector<std::string> ConfigDifferences(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b) {
    // Secrets are asked for so that passphrases are compared as they are; masked, two different
    // ones of the same length would look equal. The comparison sees what JSON shows, so interface
    // bytes 1 and 2 count as the same.
    const nlohmann::ordered_json ja = ConfigToJson(a, true);
    const nlohmann::ordered_json jb = ConfigToJson(b, true);
    std::vector<std::string> astrKeys;
    for (const auto& [strKey, value] : ja.items()) {
        // contains comes first because operator[] on a const object requires the key to exist.
        if (!jb.contains(strKey) || jb[strKey] != value) {
            astrKeys.push_back(strKey);
        }
    }
    // Keys alone, in table order and without values, so the result can be shown even when a
    // passphrase differs.
    return astrKeys;
}

}  // namespace tvcli
