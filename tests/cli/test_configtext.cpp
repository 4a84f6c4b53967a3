// The configuration record as text, JSON and KEY=VALUE changes; access-point entries and serial
// numbers as the device sends and takes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configtext.h"
#include "ops/serialnumber.h"
#include "ops/wifiscan.h"

using namespace tvcli;
using json = nlohmann::ordered_json;

namespace {

// A record unlike the initial one, with values at the edges: ports 65535 and 0, and a station name
// of the full 32 characters. Other tests count on these values, so check them when changing one.
DEVICE_CONFIG Sample() {
    DEVICE_CONFIG c = InitialDeviceConfig();
    c.bEthernet = 1;
    c.bClient = 1;
    c.bStaticIP = 1;
    c.bStation = 0;
    c.nBaud = CONFIG_BAUD_57600;
    const unsigned char ip[4] = {10, 1, 2, 3};
    std::memcpy(c.abIP, ip, 4);
    const unsigned char srv[4] = {192, 168, 0, 230};
    std::memcpy(c.abServerIP, srv, 4);
    c.wServerPort = 65535;
    c.wPort = 0;
    c.wExtra1 = 1;
    c.wExtra2 = 65000;
    c.nProtocol = 7;  // a value the program has no word for
    // UTF-8 needs nine bytes for this name but Windows-1252 only six, as é and € are one byte each
    // there. It thus shows whether the text is converted in both directions.
    StoreDeviceTextUtf8(c.szApSSID, "Caf\xc3\xa9 \xe2\x82\xac");  // "Café €"
    // The masking test depends on both passphrases: they contain "secret", which it searches for,
    // and their lengths of 9 and 10 give the number of asterisks.
    StoreDeviceTextUtf8(c.szApPassword, "ap-secret");
    StoreDeviceTextUtf8(c.szStaSSID, std::string(32, 'S'));
    StoreDeviceTextUtf8(c.szStaPassword, "sta-secret");
    return c;
}

// Compares by way of the JSON form with the passphrases in clear, since masked ones of equal
// length would look the same. Only what ConfigToJson writes is compared.
bool SameConfig(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b) {
    return ConfigToJson(a, true) == ConfigToJson(b, true);
}

TEST(ConfigJson, RoundTripsEveryFieldExactly) {
    const DEVICE_CONFIG c = Sample();
    // Goes through text and back, as a configuration kept in a file would, instead of handing the
    // JSON object straight over.
    json j = json::parse(ConfigToJson(c, true).dump());
    DEVICE_CONFIG back = InitialDeviceConfig();
    std::vector<std::string> errs;
    ASSERT_TRUE(ConfigFromJson(j, back, errs)) << (errs.empty() ? "" : errs[0]);
    // Fields are also checked directly, because SameConfig uses ConfigToJson on both sides and
    // would not notice a value that it writes wrongly in the same way twice.
    EXPECT_EQ(0, std::memcmp(&c.abIP, &back.abIP, 4));
    EXPECT_EQ(back.wExtra1, 1);
    EXPECT_EQ(back.wExtra2, 65000);
    EXPECT_EQ(back.nProtocol, 7);
    EXPECT_EQ(back.nBaud, CONFIG_BAUD_57600);
    EXPECT_STREQ(back.szApSSID, c.szApSSID);
    EXPECT_STREQ(back.szStaSSID, c.szStaSSID);
    EXPECT_STREQ(back.szStaPassword, "sta-secret");
    EXPECT_TRUE(SameConfig(c, back));
    EXPECT_EQ(j["ap_ssid"], "Caf\xc3\xa9 \xe2\x82\xac");
}

// CONFIG_BAUD_OTHER has no rate to write, so 0 stands for it in the JSON and must be read back as
// the same value. A real but unsupported number such as 9600 is refused instead, as the refusal
// cases show.
TEST(ConfigJson, AnOtherRateRoundTripsAsZero) {
    DEVICE_CONFIG c = Sample();
    c.nBaud = CONFIG_BAUD_OTHER;
    json j = ConfigToJson(c, true);
    EXPECT_EQ(j["baud"], 0);
    DEVICE_CONFIG back = InitialDeviceConfig();
    std::vector<std::string> errs;
    ASSERT_TRUE(ConfigFromJson(j, back, errs));
    EXPECT_EQ(back.nBaud, CONFIG_BAUD_OTHER);
}

TEST(ConfigJson, PassphrasesAreMaskedUnlessAsked) {
    const DEVICE_CONFIG c = Sample();
    json j = ConfigToJson(c, false);
    EXPECT_EQ(j["ap_passphrase"], "*********");
    EXPECT_EQ(j["sta_passphrase"], "**********");
    std::string strText = ConfigToText(c, false);
    // One search covers both passphrases, since each of them contains this word.
    EXPECT_EQ(strText.find("secret"), std::string::npos);
    EXPECT_NE(ConfigToText(c, true).find("sta-secret"), std::string::npos);
    EXPECT_EQ(MaskSecret("\xc3\xa9t\xc3\xa9"), "***");  // characters, not bytes
}

// One damaged configuration. The key and value together choose the damage: no key adds an unknown
// one, a discarded value removes the key, and any other value replaces what the key had.
struct BAD_JSON {
    const char* pszName;
    const char* pszKey;  // null: remove nothing, add an unknown key
    json value;
    const char* pszError;
};

// GoogleTest finds this by the argument's type and uses it to show the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const BAD_JSON& c, std::ostream* os) {
    *os << c.pszName;
}

class ConfigJsonRefusal : public ::testing::TestWithParam<BAD_JSON> {};

// The JSON carries the values of Sample while the record starts with the initial ones. If any
// field were stored before the error was found, the final comparison would show it.
TEST_P(ConfigJsonRefusal, LeavesTheRecordAlone) {
    json j = ConfigToJson(Sample(), true);
    const BAD_JSON& p = GetParam();
    if (!p.pszKey) {
        j["colour"] = "blue";
    } else if (p.value.is_discarded()) {
        // The discarded value only marks the case and is never put into the JSON.
        j.erase(p.pszKey);
    } else {
        j[p.pszKey] = p.value;
    }
    DEVICE_CONFIG c = InitialDeviceConfig();
    const DEVICE_CONFIG before = c;
    std::vector<std::string> errs;
    EXPECT_FALSE(ConfigFromJson(j, c, errs));
    // Exactly one error: the rest of the configuration is valid and must not be complained about.
    // It is an ASSERT because errs[0] is read next.
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_NE(errs[0].find(p.pszError), std::string::npos) << errs[0];
    EXPECT_TRUE(SameConfig(c, before));
}

// Several values lie just past a limit: 65536 for a port, 33 characters for a name, 256 for the
// protocol. The last argument names each test after its case, so pszName must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigJsonRefusal,
    ::testing::Values(BAD_JSON{"MissingKey", "extra1", json(json::value_t::discarded),
                               "extra1: missing"},
                      BAD_JSON{"UnknownKey", nullptr, json(), "colour: not a configuration key"},
                      BAD_JSON{"Rate9600", "baud", json(9600), "baud:"},
                      BAD_JSON{"RateAsText", "baud", json("115200"), "baud:"},
                      BAD_JSON{"PortTooLarge", "port", json(65536), "port:"},
                      BAD_JSON{"NegativeExtra", "extra2", json(-1), "extra2:"},
                      BAD_JSON{"ShortAddress", "ip", json("10.0.0"), "ip:"},
                      BAD_JSON{"AddressAsNumber", "mask", json(255), "mask:"},
                      BAD_JSON{"LongText", "sta_ssid", json(std::string(33, 'x')), "sta_ssid:"},
                      BAD_JSON{"TextOutsideCodePage", "ap_ssid", json("\xe2\x9c\x93"), "ap_ssid:"},
                      BAD_JSON{"ModeWord", "mode", json("master"), "mode:"},
                      BAD_JSON{"ProtocolTooLarge", "protocol", json(256), "protocol:"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(ConfigJson, RefusesWhatIsNotAnObject) {
    DEVICE_CONFIG c = InitialDeviceConfig();
    std::vector<std::string> errs;
    EXPECT_FALSE(ConfigFromJson(json::array({1, 2}), c, errs));
    EXPECT_FALSE(errs.empty());
}

// Uses the ends of the ranges as good values: ports 0 and 65535 and a name of exactly 32
// characters.
TEST(ConfigSet, ChangesOnlyTheNamedKeys) {
    DEVICE_CONFIG c = InitialDeviceConfig();
    std::vector<std::string> errs;
    ASSERT_TRUE(
        ApplySettings({"interface=ethernet", "mode=client", "addressing=static",
                       "wifi_mode=station", "baud=57600", "ip=192.168.0.230", "gateway=192.168.0.1",
                       "mask=255.255.255.0", "port=0", "server_ip=10.0.0.1", "server_port=65535",
                       "ap_ssid=" + std::string(32, 'a'), "sta_passphrase=x=y", "protocol=custom1"},
                      c, errs));
    EXPECT_EQ(c.bEthernet, 1);
    EXPECT_EQ(c.bClient, 1);
    EXPECT_EQ(c.bStaticIP, 1);
    EXPECT_EQ(c.bStation, 1);
    EXPECT_EQ(c.nBaud, CONFIG_BAUD_57600);
    EXPECT_EQ(AddressText(c.abIP), "192.168.0.230");
    EXPECT_EQ(AddressText(c.abMask), "255.255.255.0");
    EXPECT_EQ(c.wPort, 0);
    EXPECT_EQ(c.wServerPort, 65535);
    EXPECT_EQ(std::string(c.szApSSID), std::string(32, 'a'));
    EXPECT_STREQ(c.szStaPassword, "x=y");  // only the first '=' separates
    EXPECT_EQ(c.nProtocol, 1);
    // extra1 and sta_ssid were not among the items, so these two must still have their initial
    // values.
    EXPECT_EQ(c.wExtra1, 4444);
    EXPECT_STREQ(c.szStaSSID, "");
}

// strItem is a std::string, unlike the other members, because some cases put their text together
// at run time.
struct BAD_ITEM {
    const char* pszName;
    std::string strItem;
    const char* pszError;
};

void PrintTo(const BAD_ITEM& c, std::ostream* os) {
    *os << c.pszName;
}

class ConfigSetRefusal : public ::testing::TestWithParam<BAD_ITEM> {};

// The good item comes first, so a version that stored items one by one would leave port 1234
// behind and fail the comparison. The search for "SeCrEt" has effect in the passphrase cases,
// which carry that word in their value.
TEST_P(ConfigSetRefusal, ChangesNothingAndNeverEchoesTheValue) {
    DEVICE_CONFIG c = InitialDeviceConfig();
    const DEVICE_CONFIG before = c;
    std::vector<std::string> errs;
    // A good item beside the bad one must not be taken either.
    EXPECT_FALSE(ApplySettings({"port=1234", GetParam().strItem}, c, errs));
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_NE(errs[0].find(GetParam().pszError), std::string::npos) << errs[0];
    EXPECT_EQ(errs[0].find("SeCrEt"), std::string::npos) << errs[0];
    EXPECT_TRUE(SameConfig(c, before));
}

// "SeCrEt" and 27 more characters make 33, one above the limit. The item without an equals sign
// matters too: the whole of it may hold a passphrase, so the error must not quote it. extra1 is
// accepted in the JSON form but refused here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSetRefusal,
    ::testing::Values(
        BAD_ITEM{"Baud9600", "baud=9600", "57600 or 115200"},
        BAD_ITEM{"BaudIndex", "baud=2", "57600 or 115200"},
        BAD_ITEM{"Port65536", "port=65536", "0 to 65535"},
        BAD_ITEM{"PortNegative", "server_port=-1", "0 to 65535"},
        BAD_ITEM{"PortHex", "port=0x10", "0 to 65535"},
        BAD_ITEM{"AddressOctet", "ip=256.1.1.1", "dotted IPv4"},
        BAD_ITEM{"AddressLeadingZero", "gateway=10.01.0.1", "dotted IPv4"},
        BAD_ITEM{"AddressName", "server_ip=localhost", "dotted IPv4"},
        BAD_ITEM{"ModeWord", "interface=lan", "ethernet or wifi"},
        BAD_ITEM{"WifiModeWord", "wifi_mode=ap", "station or access-point"},
        BAD_ITEM{"Protocol", "protocol=2", "none or custom1"},
        BAD_ITEM{"PassphraseTooLong", "sta_passphrase=SeCrEt" + std::string(27, 'x'), "at most 32"},
        BAD_ITEM{"PassphraseNotSingleByte", "ap_passphrase=SeCrEt\xe2\x9c\x93", "Windows-1252"},
        BAD_ITEM{"NoEquals", "sta_passphraseSeCrEt", "KEY=VALUE"},
        BAD_ITEM{"UnknownKey", "colour=blue", "not a configuration key"},
        BAD_ITEM{"DeviceValue", "extra1=5", "not set by hand"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(AccessPoint, DecodesNameChannelSignalAndMode) {
    // The layout is the name, a zero byte, the channel, the signal and the mode. The signal is a
    // signed byte: 0xBA is 186, and 186 - 256 = -70.
    const unsigned char ab[] = {'L', 'a', 'b', 0, 6, 0xBA, 3};
    WIFI_AP entry{};
    ASSERT_TRUE(ParseScanEntry(ab, sizeof ab, entry));
    ACCESS_POINT ap = AccessPointOf(entry);
    EXPECT_EQ(ap.strName, "Lab");
    EXPECT_EQ(ap.nChannel, 6);
    EXPECT_EQ(ap.nRssi, -70);
    EXPECT_EQ(AuthText(ap.nAuth), "WPA2 PSK");

    // A name of 32 bytes has no zero byte; the channel follows at once.
    std::vector<unsigned char> v(32, 'N');
    // Here 0xD0 is 208, and 208 - 256 = -48. The entry from the first part is used again, so
    // parsing must replace all that "Lab" left in it.
    v.insert(v.end(), {11, 0xD0, 4});
    ASSERT_TRUE(ParseScanEntry(v.data(), static_cast<int>(v.size()), entry));
    ap = AccessPointOf(entry);
    EXPECT_EQ(ap.strName, std::string(32, 'N'));
    EXPECT_EQ(ap.nChannel, 11);
    EXPECT_EQ(ap.nRssi, -48);
    EXPECT_EQ(AuthText(ap.nAuth), "WPA WPA2 PSK");

    // The name is the device's code page; the tool shows it in UTF-8.
    const unsigned char abCafe[] = {'C', 'a', 'f', 0xE9, 0, 1, 0xC0, 0};
    ASSERT_TRUE(ParseScanEntry(abCafe, sizeof abCafe, entry));
    EXPECT_EQ(AccessPointOf(entry).strName, "Caf\xc3\xa9");

    // The names are the dialog's, without their padding; a mode without one shows its number.
    EXPECT_EQ(AuthText(0), "OPEN");
    EXPECT_EQ(AuthText(5), "MAX");
    EXPECT_EQ(AuthText(9), "mode 9");
    EXPECT_EQ(AuthText(-1), "mode -1");
}

TEST(SerialNumber, AtMostSixSingleByteCharacters) {
    unsigned char sn[7];
    // Filling with 0xFF first proves that the zero bytes after "AB12" are written by
    // SerialFromText and were not there already.
    std::memset(sn, 0xFF, sizeof sn);
    std::string strError;
    ASSERT_TRUE(SerialFromText("AB12", sn, strError));
    const unsigned char expect[7] = {'A', 'B', '1', '2', 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(sn, expect, 7));
    EXPECT_TRUE(SerialFromText("123456", sn, strError));
    // Six characters fill the number, and the seventh byte stays as the terminating zero.
    EXPECT_EQ(sn[6], 0);
    // One character too many, none at all, and a character that Windows-1252 does not have. Each
    // must be refused with a reason.
    for (const char* psz : {"1234567", "", "\xe2\x9c\x93"}) {
        EXPECT_FALSE(SerialFromText(psz, sn, strError)) << psz;
        EXPECT_FALSE(strError.empty());
    }
}

// The read-back check names every field that differs, passphrases among them, and none else.
TEST(ConfigDifferences, NamesEachDifferingField) {
    const DEVICE_CONFIG c = Sample();
    EXPECT_TRUE(ConfigDifferences(c, c).empty());
    // Each change below differs from Sample: the server port was 65535, the last byte of the
    // address 3, and extra1 was 1.
    DEVICE_CONFIG d = c;
    d.wServerPort = 1;
    d.abIP[3] = 4;
    d.wExtra1 = 2;
    const std::vector<std::string> astr = ConfigDifferences(c, d);
    ASSERT_EQ(astr.size(), 3u);
    const json j = ConfigToJson(c, true);
    for (const std::string& str : astr) {
        // The names returned are the keys of the JSON form, so a difference can be looked up
        // there.
        EXPECT_TRUE(j.contains(str)) << str;
    }
    DEVICE_CONFIG e = c;
    // Picks a letter that differs from the present one whatever that is, so the test holds even if
    // the sample passphrase changes. Here "s" becomes "x".
    e.szStaPassword[0] = static_cast<char>(e.szStaPassword[0] == 'x' ? 'y' : 'x');
    EXPECT_EQ(ConfigDifferences(c, e).size(), 1u);
}

}  // namespace
