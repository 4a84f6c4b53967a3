/*
 * Turns three text settings into a checked TEST_SETTINGS and writes them into a device
 * configuration. Each value goes through Lookup, which also notes where it was found, and is then
 * validated by ReadTestSettings in the order host, port, passphrase. The first invalid value ends
 * the reading, so later ones are not looked at. SetTestNetwork relies on those checks and should
 * get a result that was read without error.
 */
#include "device/testsettings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "device/deviceconfig.h"
#include "platform/registry.h"
#include "platform/tcp.h"
#include "platform/text.h"

namespace {

// These names serve both the lookup and the messages, so an error names the variable that was
// really read.
constexpr const char* ENV_HOST = "TVANE_TEST_HOST";
constexpr const char* ENV_PORT = "TVANE_TEST_PORT";
constexpr const char* ENV_PASSPHRASE = "TVANE_TEST_PASSPHRASE";

std::optional<std::string> FromEnvironment(const char* pszName) {
    const char* psz = std::getenv(pszName);
    if (!psz || !*psz) {
        return std::nullopt;
    }
    // Copied at once, since the memory getenv returns may change when the environment does.
    return std::string(psz);
}

// A value of the store key: text as it is, a dword as its decimal text. Nothing when the key or
// value is missing or of another type. Values are small; anything over 4 KiB is not ours.
std::optional<std::string> FromStore(const char* pszValue, const char* pszKey = TEST_SETTINGS_KEY) {
    HKEY hKey = nullptr;
    if (plat::RegOpenKeyExA(HKEY_CURRENT_USER, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    // The first query only asks for type and size, so that the limit is applied before anything is
    // allocated.
    if (plat::RegQueryValueExA(hKey, pszValue, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS &&
        cb <= 4096) {
        // The extra byte keeps the buffer non-empty even for a value of size 0.
        std::vector<BYTE> buf(cb + 1, 0);
        DWORD cbData = cb;
        if (plat::RegQueryValueExA(hKey, pszValue, nullptr, &dwType, buf.data(), &cbData) ==
            ERROR_SUCCESS) {
            if (dwType == REG_SZ) {
                std::string str(reinterpret_cast<const char*>(buf.data()), cbData);
                // The stored size of a text may count its terminating zero. Left in, it would make
                // "5555" five characters long and ParsePort would refuse the last one.
                std::size_t nZero = str.find('\0');
                if (nZero != std::string::npos) {
                    str.resize(nZero);
                }
                // An empty text counts as not set, as an empty environment variable does, so the
                // default applies.
                if (!str.empty()) {
                    result = str;
                }
            } else if (dwType == REG_DWORD && cbData == sizeof(DWORD)) {
                DWORD dw = 0;
                std::memcpy(&dw, buf.data(), sizeof dw);
                // Made text so that a dword port takes the same path as a text one: 5555 becomes
                // "5555", and 70000 is later refused by ParsePort.
                result = std::to_string(dw);
            }
        }
    }
    plat::RegCloseKey(hKey);
    return result;
}

// Environment first, then the store.
std::optional<std::string> Lookup(const char* pszEnv, const char* pszValue,
                                  TEST_SETTINGS_SOURCE& nSource) {
    // An environment value wins even if it proves invalid: the caller then reports it and does not
    // try the store.
    if (auto env = FromEnvironment(pszEnv)) {
        nSource = TEST_SOURCE_ENVIRONMENT;
        return env;
    }
    if (auto store = FromStore(pszValue)) {
        nSource = TEST_SOURCE_STORE;
        return store;
    }
    nSource = TEST_SOURCE_DEFAULT;
    return std::nullopt;
}

// Decimal 1..65535, digits only.
bool ParsePort(const std::string& str, int& nPort) {
    // Five digits keep n at 99999 or less, so the sum cannot overflow. Leading zeros count as
    // digits: "00080" gives 80, "005555" is too long.
    if (str.empty() || str.size() > 5) {
        return false;
    }
    long n = 0;
    for (char c : str) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) {
        return false;
    }
    // Written only on success; a refused text leaves the caller's number as it was.
    nPort = static_cast<int>(n);
    return true;
}

}  // namespace

std::string TestSettingsSourceText(TEST_SETTINGS_SOURCE nSource, const char* pszEnv,
                                   const char* pszValue) {
    switch (nSource) {
        case TEST_SOURCE_ENVIRONMENT:
            return std::string("environment variable ") + pszEnv;
        case TEST_SOURCE_STORE:
            return std::string("settings store HKEY_CURRENT_USER\\") + TEST_SETTINGS_KEY +
                   " value " + pszValue;
        default:
            return "default";
    }
}

std::string TestPassphraseMissingText() {
    return std::string("no test network passphrase is set: set the environment variable ") +
           ENV_PASSPHRASE + " or the value Passphrase under HKEY_CURRENT_USER\\" +
           TEST_SETTINGS_KEY + " in the settings store";
}

TEST_SETTINGS_RESULT ReadTestSettings(TEST_SETTINGS& s, std::string* pstrError) {
    // Starts from the defaults, so nothing from an earlier reading survives in s.
    s = TEST_SETTINGS();

    if (auto host = Lookup(ENV_HOST, "Host", s.nHostSource)) {
        std::uint32_t nAddress = 0;
        if (!plat::ParseIPv4(host->c_str(), &nAddress)) {
            if (pstrError) {
                *pstrError = "test host \"" + *host + "\" from the " +
                             TestSettingsSourceText(s.nHostSource, ENV_HOST, "Host") +
                             " is not a dotted IPv4 address";
            }
            // Reset only after the message is built, which needs the real source. strHost still
            // holds the default here, so value and source agree again.
            s.nHostSource = TEST_SOURCE_DEFAULT;
            return TEST_SETTINGS_BAD_HOST;
        }
        s.strHost = *host;
    }

    if (auto port = Lookup(ENV_PORT, "Port", s.nPortSource)) {
        if (!ParsePort(*port, s.nPort)) {
            if (pstrError) {
                *pstrError = "test port \"" + *port + "\" from the " +
                             TestSettingsSourceText(s.nPortSource, ENV_PORT, "Port") +
                             " is not a number from 1 to 65535";
            }
            s.nPort = TEST_PORT_DEFAULT;
            s.nPortSource = TEST_SOURCE_DEFAULT;
            return TEST_SETTINGS_BAD_PORT;
        }
    }

    if (auto pass = Lookup(ENV_PASSPHRASE, "Passphrase", s.nPassphraseSource)) {
        // It goes into a device text field: it must fit and convert. The message never quotes it.
        char szField[CONFIG_TEXT_SIZE] = {};
        // A trial conversion into a scratch field; only the verdict counts, and s keeps the UTF-8
        // text.
        if (!StoreDeviceTextUtf8(szField, *pass)) {
            if (pstrError) {
                *pstrError =
                    "test network passphrase from the " +
                    TestSettingsSourceText(s.nPassphraseSource, ENV_PASSPHRASE, "Passphrase") +
                    " is longer than 32 characters or has characters the device cannot store";
            }
            s.nPassphraseSource = TEST_SOURCE_DEFAULT;
            return TEST_SETTINGS_BAD_PASSPHRASE;
        }
        s.strPassphrase = *pass;
        s.bPassphrase = true;
    }
    return TEST_SETTINGS_OK;
}

void SetTestNetwork(DEVICE_CONFIG& cfg, const TEST_SETTINGS& s, bool bWifi) {
    if (bWifi) {
        // ReadTestSettings checked that the passphrase fits the field and converts.
        StoreDeviceTextUtf8(cfg.szStaPassword, s.strPassphrase);
        StoreDeviceTextUtf8(cfg.szStaSSID, TEST_NETWORK_SSID);
    }
    cfg.bEthernet = bWifi ? 0 : 1;
    cfg.bClient = 0;
    cfg.bStaticIP = 1;
    cfg.bStation = 1;
    std::uint32_t nAddress = 0;
    // Falls back to the default address when strHost does not parse, as it might in settings
    // filled in by hand.
    if (!plat::ParseIPv4(s.strHost.c_str(), &nAddress)) {
        plat::ParseIPv4(TEST_HOST_DEFAULT, &nAddress);
    }
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: 0xC0A800E6 gives 192, 168, 0, 230 through shifts of 24, 16, 8 and 0.
        cfg.abIP[i] = static_cast<unsigned char>(nAddress >> (24 - 8 * i));
    }
}
