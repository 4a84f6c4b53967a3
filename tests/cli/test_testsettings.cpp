// The production test station's settings: the environment before the settings store before
// the defaults, and refusals that never quote the passphrase.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "device/testsettings.h"
#include "platform/registry.h"

namespace {

class TestSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::filesystem::temp_directory_path() /
                 ("tvane-testsettings-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  ".settings");
        setenv("YDSTACK_SETTINGS", m_path.c_str(), 1);
        for (const char* psz : {"TVANE_TEST_HOST", "TVANE_TEST_PORT", "TVANE_TEST_PASSPHRASE"}) {
            unsetenv(psz);
        }
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        std::filesystem::remove(m_path.string() + ".lock", ec);
    }
    void Store(const char* pszName, const std::string& str) {
        HKEY h = nullptr;
        ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, TEST_SETTINGS_KEY, 0, nullptr, 0,
                                        KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        plat::RegSetValueExA(h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(str.c_str()),
                             static_cast<DWORD>(str.size() + 1));
        plat::RegCloseKey(h);
    }
    void StoreDword(const char* pszName, DWORD dw) {
        HKEY h = nullptr;
        ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, TEST_SETTINGS_KEY, 0, nullptr, 0,
                                        KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        plat::RegSetValueExA(h, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw),
                             sizeof dw);
        plat::RegCloseKey(h);
    }

    std::filesystem::path m_path;
};

TEST_F(TestSettingsTest, DefaultsWithoutPassphrase) {
    TEST_SETTINGS s;
    ASSERT_EQ(ReadTestSettings(s), TEST_SETTINGS_OK);
    EXPECT_EQ(s.strHost, "192.168.0.230");
    EXPECT_EQ(s.nPort, 5555);
    EXPECT_FALSE(s.bPassphrase);
    EXPECT_EQ(s.nHostSource, TEST_SOURCE_DEFAULT);
    EXPECT_NE(TestPassphraseMissingText().find("TVANE_TEST_PASSPHRASE"), std::string::npos);
}

TEST_F(TestSettingsTest, StoreValuesAndEnvironmentBeforeThem) {
    Store("Host", "127.0.0.1");
    StoreDword("Port", 15555);
    Store("Passphrase", "abcdefghijklmnop");
    TEST_SETTINGS s;
    ASSERT_EQ(ReadTestSettings(s), TEST_SETTINGS_OK);
    EXPECT_EQ(s.strHost, "127.0.0.1");
    EXPECT_EQ(s.nPort, 15555);
    EXPECT_TRUE(s.bPassphrase);
    EXPECT_EQ(s.strPassphrase, "abcdefghijklmnop");
    EXPECT_EQ(s.nPassphraseSource, TEST_SOURCE_STORE);

    Store("Port", "16000");  // a text value works as well
    setenv("TVANE_TEST_HOST", "127.0.0.2", 1);
    setenv("TVANE_TEST_PASSPHRASE", "ponmlkjihgfedcba", 1);
    setenv("TVANE_TEST_PORT", "", 1);  // empty: not set
    ASSERT_EQ(ReadTestSettings(s), TEST_SETTINGS_OK);
    EXPECT_EQ(s.strHost, "127.0.0.2");
    EXPECT_EQ(s.nHostSource, TEST_SOURCE_ENVIRONMENT);
    EXPECT_EQ(s.nPort, 16000);
    EXPECT_EQ(s.nPortSource, TEST_SOURCE_STORE);
    EXPECT_EQ(s.strPassphrase, "ponmlkjihgfedcba");
}

struct BAD_SETTING {
    const char* pszName;
    const char* pszEnv;
    std::string strValue;
    TEST_SETTINGS_RESULT nResult;
};

class TestSettingsRefusal : public TestSettingsTest,
                            public ::testing::WithParamInterface<BAD_SETTING> {};

TEST_P(TestSettingsRefusal, NamesTheValueAndWhereItCameFrom) {
    setenv(GetParam().pszEnv, GetParam().strValue.c_str(), 1);
    TEST_SETTINGS s;
    std::string strError;
    EXPECT_EQ(ReadTestSettings(s, &strError), GetParam().nResult);
    EXPECT_NE(strError.find(GetParam().pszEnv), std::string::npos) << strError;
    EXPECT_EQ(strError.find("SeCrEt"), std::string::npos) << strError;
    EXPECT_FALSE(s.bPassphrase);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestSettingsRefusal,
    ::testing::Values(
        BAD_SETTING{"HostName", "TVANE_TEST_HOST", "device.local", TEST_SETTINGS_BAD_HOST},
        BAD_SETTING{"HostShort", "TVANE_TEST_HOST", "192.168.0", TEST_SETTINGS_BAD_HOST},
        BAD_SETTING{"PortZero", "TVANE_TEST_PORT", "0", TEST_SETTINGS_BAD_PORT},
        BAD_SETTING{"PortLarge", "TVANE_TEST_PORT", "65536", TEST_SETTINGS_BAD_PORT},
        BAD_SETTING{"PortWord", "TVANE_TEST_PORT", "55x", TEST_SETTINGS_BAD_PORT},
        BAD_SETTING{"PassphraseLong", "TVANE_TEST_PASSPHRASE", "SeCrEt" + std::string(30, 'x'),
                    TEST_SETTINGS_BAD_PASSPHRASE},
        BAD_SETTING{"PassphraseCodePage", "TVANE_TEST_PASSPHRASE", "SeCrEt\xe2\x9c\x93",
                    TEST_SETTINGS_BAD_PASSPHRASE}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
