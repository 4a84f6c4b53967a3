// The device's identity record and configuration record, the program's one copy of the
// configuration, and the conversions between device texts and window or console texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest text of a configuration field (a zero byte follows it in the record).
constexpr int CONFIG_TEXT_MAX = 32;
constexpr int CONFIG_TEXT_SIZE = CONFIG_TEXT_MAX + 1;

// nBaud indexes and the rates they stand for.
enum CONFIG_BAUD {
    CONFIG_BAUD_OTHER = 0,
    CONFIG_BAUD_57600 = 1,
    CONFIG_BAUD_115200 = 2,
};

struct IDENTITY {
    char aszInfo[7][17];
    char szInfoLong[33];
    std::uint32_t dwInfo1;
    std::uint32_t dwInfo2;
    std::uint32_t dwInfo3;
    unsigned char abInfo[16];
    int nVerMajor;
    int nVerMinor;
    int nDate1;
    int nDate2;
    int nYear;
};

struct DEVICE_CONFIG {
    unsigned char bEthernet;  // 1 Ethernet, 0 Wi-Fi
    unsigned char bClient;    // 1 TCP client, 0 TCP server
    unsigned char bStaticIP;  // 1 static address, 0 DHCP
    unsigned char bStation;   // 1 station, 0 access point
    std::int32_t nBaud;       // CONFIG_BAUD
    unsigned char abServerIP[4];
    unsigned short wServerPort;
    unsigned char abIP[4];
    unsigned char abGateway[4];
    unsigned char abMask[4];
    char szApSSID[CONFIG_TEXT_SIZE];
    char szApPassword[CONFIG_TEXT_SIZE];
    char szStaSSID[CONFIG_TEXT_SIZE];
    char szStaPassword[CONFIG_TEXT_SIZE];
    unsigned short wPort;
    unsigned short wExtra1;   // not edited: read and written back unchanged
    unsigned short wExtra2;   // not edited: read and written back unchanged
    unsigned char nProtocol;  // 0 none, 1 "Custom protocol 1"
};

// The values a configuration record holds before anything was read from the device.
DEVICE_CONFIG InitialDeviceConfig();

// The program's copy of the device configuration; used by the window thread only.
extern DEVICE_CONFIG g_config;

// Serial-rate field of the payload: nBaud to bit/s and back (unknown rates map to 0).
unsigned long ConfigBaudToRate(int nBaud);
int ConfigRateToBaud(unsigned long nRate);

// Device texts are Windows-1252. Storing a text into a zero-terminated field of nSize bytes
// takes at most nSize - 1 characters; a text that is longer, holds a zero character or has a
// character outside the code page is refused (false) and the field is left as it was.
bool StoreDeviceText(char* pszField, std::size_t nSize, const std::wstring& str);
bool StoreDeviceTextUtf8(char* pszField, std::size_t nSize, const std::string& str);

// Reading a field stops at its zero byte or after nSize - 1 bytes, whichever comes first.
std::wstring DeviceTextToWide(const char* pszField, std::size_t nSize);
std::string DeviceTextToUtf8(const char* pszField, std::size_t nSize);

template <std::size_t N>
bool StoreDeviceText(char (&szField)[N], const std::wstring& str) {
    return StoreDeviceText(szField, N, str);
}
template <std::size_t N>
bool StoreDeviceTextUtf8(char (&szField)[N], const std::string& str) {
    return StoreDeviceTextUtf8(szField, N, str);
}
template <std::size_t N>
std::wstring DeviceTextToWide(const char (&szField)[N]) {
    return DeviceTextToWide(szField, N);
}
template <std::size_t N>
std::string DeviceTextToUtf8(const char (&szField)[N]) {
    return DeviceTextToUtf8(szField, N);
}
