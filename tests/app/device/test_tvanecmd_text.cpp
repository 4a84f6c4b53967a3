// Texts of the configuration record: storing window and console texts into the single-byte
// fields and reading them back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/deviceconfig.h"

namespace {

std::string Field(const char (&sz)[CONFIG_TEXT_SIZE]) {
    return std::string(sz);
}

TEST(DeviceText, WideTextsStoreOnlyWhenTheyFit) {
    struct CASE {
        std::wstring text;
        bool bStored;
        std::string bytes;
    } cases[] = {
        {L"", true, ""},
        {L"Office-WLAN", true, "Office-WLAN"},
        {std::wstring(32, L'x'), true, std::string(32, 'x')},
        {L"caf\u00e9 \u20ac", true, "caf\xe9 \x80"},  // é and the euro sign have single bytes
        {std::wstring(33, L'x'), false, ""},
        {L"\u65e5\u672c", false, ""},           // outside the code page
        {L"ok\u0100", false, ""},               // one bad character spoils the whole text
        {std::wstring(L"a\0b", 3), false, ""},  // a zero would cut the field short
    };
    for (const CASE& c : cases) {
        char sz[CONFIG_TEXT_SIZE];
        std::memset(sz, '#', sizeof(sz));
        sz[CONFIG_TEXT_MAX] = '\0';
        const std::string before = Field(sz);
        EXPECT_EQ(c.bStored, StoreDeviceText(sz, c.text)) << c.bytes;
        EXPECT_EQ(c.bStored ? c.bytes : before, Field(sz)) << c.bytes;
    }
}

TEST(DeviceText, Utf8TextsStoreOnlyWhenTheyFit) {
    struct CASE {
        std::string text;
        bool bStored;
        std::string bytes;
    } cases[] = {
        {"Station", true, "Station"},
        {"Gr\xc3\xbc\xc3\x9f!", true, "Gr\xfc\xdf!"},
        // 32 characters that take 64 bytes in UTF-8 still fit.
        {[] {
             std::string s;
             for (int i = 0; i < 32; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         true, std::string(32, '\xe9')},
        {std::string(33, 'y'), false, ""},
        {"\xe2\x82\xac\xe2\x84\xa2", true, "\x80\x99"},  // euro and trade mark
        {"\xe2\x88\x9e", false, ""},                     // infinity: not in the code page
        {"bad\xff", false, ""},                          // not UTF-8
    };
    for (const CASE& c : cases) {
        char sz[CONFIG_TEXT_SIZE] = "previous";
        EXPECT_EQ(c.bStored, StoreDeviceTextUtf8(sz, c.text)) << c.text;
        EXPECT_EQ(c.bStored ? c.bytes : std::string("previous"), Field(sz)) << c.text;
    }
}

TEST(DeviceText, ReadingStopsAtTheFieldEnd) {
    char sz[CONFIG_TEXT_SIZE];
    std::memset(sz, 'z', sizeof(sz));  // no zero byte at all
    EXPECT_EQ(std::wstring(32, L'z'), DeviceTextToWide(sz));
    EXPECT_EQ(std::string(32, 'z'), DeviceTextToUtf8(sz));

    char szMixed[CONFIG_TEXT_SIZE] = "Caf\xe9\x80";
    EXPECT_EQ(L"Caf\u00e9\u20ac", DeviceTextToWide(szMixed));
    EXPECT_EQ("Caf\xc3\xa9\xe2\x82\xac", DeviceTextToUtf8(szMixed));

    // The serial number: six characters and a zero byte.
    unsigned char sn[7] = {'T', 'V', '1', '2', '3', '4', '5'};
    char szSn[7];
    std::memcpy(szSn, sn, 7);
    EXPECT_EQ("TV1234", DeviceTextToUtf8(szSn));
    EXPECT_TRUE(StoreDeviceTextUtf8(szSn, "AB12"));
    EXPECT_EQ(0, std::memcmp(szSn, "AB12\0", 5));
    EXPECT_FALSE(StoreDeviceTextUtf8(szSn, "ABCDEFG"));
}

TEST(DeviceConfig, InitialValues) {
    const DEVICE_CONFIG cfg = InitialDeviceConfig();
    EXPECT_EQ(0, cfg.bEthernet | cfg.bClient | cfg.bStaticIP | cfg.bStation | cfg.nProtocol);
    EXPECT_EQ(CONFIG_BAUD_115200, cfg.nBaud);
    EXPECT_EQ(5555, cfg.wPort);
    EXPECT_EQ(4444, cfg.wExtra1);
    EXPECT_EQ(3333, cfg.wExtra2);
    EXPECT_EQ(0, cfg.wServerPort);
    // The program's copy starts out the same.
    EXPECT_EQ(cfg.nBaud, g_config.nBaud);
    EXPECT_EQ(cfg.wPort, g_config.wPort);
    EXPECT_EQ(cfg.wExtra1, g_config.wExtra1);
    EXPECT_EQ(cfg.wExtra2, g_config.wExtra2);
    EXPECT_EQ(0, g_config.szApSSID[0] | g_config.szApPassword[0] | g_config.szStaSSID[0] |
                     g_config.szStaPassword[0]);
}

}  // namespace
