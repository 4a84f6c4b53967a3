// Device-side encoding and decoding of the T-Vane command payloads. This is the device's own
// code: it never shares a line with the program's command object, so that a fault on one side
// cannot hide behind the same fault on the other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Command codes the device answers.
enum SIM_CMD : unsigned char {
    SIM_CMD_NOP = 0x00,
    SIM_CMD_IDENTIFY = 0x01,
    SIM_CMD_APPLY = 0x02,
    SIM_CMD_SET_SN = 0x03,
    SIM_CMD_GET_SN = 0x04,
    SIM_CMD_LINK_STATUS = 0x05,
    SIM_CMD_WRITE_CONFIG = 0x10,
    SIM_CMD_READ_CONFIG = 0x11,
    SIM_CMD_DEFAULT_CONFIG = 0x12,
    SIM_CMD_WIFI_SCAN = 0x20,
    SIM_CMD_WIFI_SCAN_COUNT = 0x21,
    SIM_CMD_WIFI_SCAN_ENTRY = 0x22,
    SIM_CMD_PROG_ENTER = 0xA0,
    SIM_CMD_PROG_BLOCK = 0xA1,
    SIM_CMD_PROG_RESET = 0xA2,
};

constexpr int SIM_SN_LEN = 7;
constexpr int SIM_IDENTITY_LEN = 177;
constexpr int SIM_TEXT_MAX = 32;  // longest configuration text or network name
constexpr int SIM_PROG_BLOCK_MAX = 1024;

using SIM_IP = std::array<std::uint8_t, 4>;  // first (most significant) octet first
using SIM_SN = std::array<std::uint8_t, SIM_SN_LEN>;

// The configuration as the device keeps it.
struct SIM_CONFIG {
    bool bEthernet = false;
    bool bClient = false;
    bool bStaticIP = false;
    bool bStation = false;
    std::uint32_t nBaudRate = 115200;  // bit/s, as the device holds it
    std::uint16_t wPort = 5555;
    std::uint16_t wExtra1 = 4444;
    std::uint16_t wExtra2 = 3333;
    SIM_IP abServerIP{};
    std::uint16_t wServerPort = 0;
    SIM_IP abIP{};
    SIM_IP abGateway{};
    SIM_IP abMask{};
    std::string strApSSID;
    std::string strApPassword;
    std::string strStaSSID;
    std::string strStaPassword;
    std::uint8_t nProtocol = 0;

    bool operator==(const SIM_CONFIG&) const = default;
};

// What the identity answer carries.
struct SIM_IDENTITY {
    std::array<std::string, 7> aInfo{"T-VANE", "SIMULATOR", "RS232-NET", "", "", "", ""};
    std::string strInfoLong = "T-Vane device simulator";
    std::uint32_t dwInfo1 = 1;
    std::uint32_t dwInfo2 = 2;
    std::uint32_t dwInfo3 = 3;
    std::array<std::uint8_t, 16> abInfo{};
    std::uint8_t nVerMajor = 1;
    std::uint8_t nVerMinor = 0;
    std::uint8_t nDate1 = 1;  // first number of the firmware date, as sent
    std::uint8_t nDate2 = 1;  // second number
    std::uint8_t nYear = 26;  // years after 2000
};

// One access point of a Wi-Fi scan.
struct SIM_AP {
    std::string strSsid;
    std::uint8_t nChannel = 1;
    std::int8_t nRssi = -50;
    std::uint8_t nAuth = 0;

    bool operator==(const SIM_AP&) const = default;
};

using BYTES = std::vector<std::uint8_t>;

// Answer of the configuration read. A text of 32 characters goes without its zero byte, as the
// device has always sent it; longer texts are cut to 32.
BYTES EncodeConfig(const SIM_CONFIG& cfg);

// Request data of the configuration write. False for a payload that is short, has a text
// without its zero byte within 33 bytes, or has bytes left over; cfg is untouched then.
bool DecodeConfig(const std::uint8_t* p, int nLen, SIM_CONFIG& cfg);

// The identity record cut or padded (with zero bytes) to nLen bytes; 177 is the real length.
BYTES EncodeIdentity(const SIM_IDENTITY& id, int nLen = SIM_IDENTITY_LEN);

// Link flag, then the address least significant octet first.
BYTES EncodeLinkStatus(bool bLink, const SIM_IP& ip);

// Network name ended by a zero byte (none after 32 characters), channel, signal, mode.
BYTES EncodeAccessPoint(const SIM_AP& ap);

// Serial number from a text of at most 6 characters (more are cut), zero-filled.
SIM_SN SerialFromText(const std::string& str);
std::string SerialToText(const SIM_SN& sn);

// Dotted IPv4 text; false for anything but four numbers 0..255.
bool ParseIp(const std::string& str, SIM_IP& ip);
std::string IpToText(const SIM_IP& ip);

}  // namespace sim
