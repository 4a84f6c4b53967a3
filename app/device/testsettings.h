// The production test station's settings: where the device under test answers on its network
// side, and the passphrase of the test access point. Shared by the test dialog and `tvane test`.
//
// Each value comes from the environment if set there, else from the settings store under
// HKEY_CURRENT_USER "software\Brenvault\T-VaneConfig\Test", else its default:
//
//   value        environment              store (name, type)        default
//   host         TVANE_TEST_HOST          Host (text)               192.168.0.230
//   port         TVANE_TEST_PORT          Port (dword or text)      5555
//   passphrase   TVANE_TEST_PASSPHRASE    Passphrase (text)         none
//
// The passphrase is never built in: without one the Wi-Fi step must refuse to run. No text made
// here (error messages included) ever holds the passphrase.
#pragma once

#include <string>

struct DEVICE_CONFIG;

constexpr const char* TEST_HOST_DEFAULT = "192.168.0.230";
constexpr int TEST_PORT_DEFAULT = 5555;
constexpr const char* TEST_SETTINGS_KEY = "software\\Brenvault\\T-VaneConfig\\Test";

// The production test's fixed values, for the dialog and the tool alike.
constexpr const char* TEST_NETWORK_SSID = "YUND 2019";
constexpr const char* TEST_TEXT = "TVANE TEST";
constexpr int TEST_RESPONSE_MAX = 20;        // bytes taken of the answer
constexpr int TEST_RESPONSE_WAIT_MS = 1000;  // after sending, before reading
constexpr int TEST_BYTE_TIMEOUT_MS = 10;

enum TEST_SETTINGS_RESULT {
    TEST_SETTINGS_OK = 0,
    TEST_SETTINGS_BAD_HOST = 1,  // not a dotted IPv4 address
    TEST_SETTINGS_BAD_PORT = 2,  // not a number from 1 to 65535
    TEST_SETTINGS_BAD_PASSPHRASE =
        3,  // longer than 32 characters or outside the device's code page
};

// Where a value was found.
enum TEST_SETTINGS_SOURCE {
    TEST_SOURCE_DEFAULT = 0,
    TEST_SOURCE_ENVIRONMENT = 1,
    TEST_SOURCE_STORE = 2,
};

struct TEST_SETTINGS {
    std::string strHost = TEST_HOST_DEFAULT;  // dotted IPv4
    int nPort = TEST_PORT_DEFAULT;
    std::string strPassphrase;  // UTF-8; empty when none is set
    bool bPassphrase = false;   // a passphrase was found
    TEST_SETTINGS_SOURCE nHostSource = TEST_SOURCE_DEFAULT;
    TEST_SETTINGS_SOURCE nPortSource = TEST_SOURCE_DEFAULT;
    TEST_SETTINGS_SOURCE nPassphraseSource = TEST_SOURCE_DEFAULT;
};

// Reads all three values. On an invalid value the result names it, pstrError (if given) says
// which value and where it came from, and s holds what was read up to then (the defaults for the
// rest). An empty environment variable counts as not set.
TEST_SETTINGS_RESULT ReadTestSettings(TEST_SETTINGS& s, std::string* pstrError = nullptr);

// The message for a missing passphrase: what to set, and where.
std::string TestPassphraseMissingText();

// Text of a source, for messages ("environment TVANE_TEST_HOST", "settings store ... Host").
std::string TestSettingsSourceText(TEST_SETTINGS_SOURCE nSource, const char* pszEnv,
                                   const char* pszValue);

// The network the Wi-Fi and LAN test steps give the device, on cfg (the test dialog's "Set WIFI"
// and "Set LAN", tvane test wifi|lan): server mode, station mode, and as its static address the
// test host, where the station then reaches it; for Wi-Fi also the test network's name and
// passphrase, else Ethernet. Every other field keeps its value. s is as ReadTestSettings gave it
// without error; for Wi-Fi it holds a passphrase.
void SetTestNetwork(DEVICE_CONFIG& cfg, const TEST_SETTINGS& s, bool bWifi);
