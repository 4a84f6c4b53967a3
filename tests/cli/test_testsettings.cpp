// The production test station's settings: the environment before the settings store before
// the defaults, and refusals that never quote the passphrase.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "settings_sandbox.h"
#include "test_station_store.h"

namespace {

// Runs ReadTestSettings against values placed in the settings store and in the process
// environment, then checks both the values and the source reported for them. The plain fixture
// covers defaults and precedence; the parameterized one derived from it feeds one bad environment
// value per case and checks the result code and error text. Variables set with setenv outlive a
// test in the same process, so they are cleared before each one.
class TestSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearTestStationEnvironment(); }

    CSettingsSandbox m_sandbox;
};

TEST_F(TestSettingsTest, DefaultsWithoutPassphrase) {
    TEST_SETTINGS s;
    ASSERT_EQ(ReadTestSettings(s), TEST_SETTINGS_OK);
    EXPECT_EQ(s.strHost, "192.168.0.230");
    EXPECT_EQ(s.nPort, 5555);
    EXPECT_FALSE(s.bPassphrase);
    EXPECT_EQ(s.nHostSource, TEST_SOURCE_DEFAULT);
    // A missing passphrase is not a read error: the call above returns OK with bPassphrase false,
    // and this separate text tells the user which variable to set.
    EXPECT_NE(TestPassphraseMissingText().find("TVANE_TEST_PASSPHRASE"), std::string::npos);
}

TEST_F(TestSettingsTest, StoreValuesAndEnvironmentBeforeThem) {
    StoreTestStationText("Host", "127.0.0.1");
    StoreTestStationDword("Port", 15555);
    StoreTestStationText("Passphrase", "abcdefghijklmnop");
    TEST_SETTINGS s;
    ASSERT_EQ(ReadTestSettings(s), TEST_SETTINGS_OK);
    EXPECT_EQ(s.strHost, "127.0.0.1");
    EXPECT_EQ(s.nPort, 15555);
    EXPECT_TRUE(s.bPassphrase);
    EXPECT_EQ(s.strPassphrase, "abcdefghijklmnop");
    EXPECT_EQ(s.nPassphraseSource, TEST_SOURCE_STORE);

    // Replaces the DWORD 15555 stored above, so reading 16000 below proves the text was parsed.
    StoreTestStationText("Port", "16000");  // a text value works as well
    setenv("TVANE_TEST_HOST", "127.0.0.2", 1);
    setenv("TVANE_TEST_PASSPHRASE", "ponmlkjihgfedcba", 1);
    // Port therefore still comes from the store, while host and passphrase switch to the
    // environment. An empty value is not refused as a bad port.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BAD_SETTING. Printing only the name keeps the raw value out of the test output.
void PrintTo(const BAD_SETTING& c, std::ostream* os) {
    *os << c.pszName;
}

class TestSettingsRefusal : public TestSettingsTest,
                            public ::testing::WithParamInterface<BAD_SETTING> {};

TEST_P(TestSettingsRefusal, NamesTheValueAndWhereItCameFrom) {
    setenv(GetParam().pszEnv, GetParam().strValue.c_str(), 1);
    TEST_SETTINGS s;
    std::string strError;
    EXPECT_EQ(ReadTestSettings(s, &strError), GetParam().nResult);
    EXPECT_NE(strError.find(GetParam().pszEnv), std::string::npos) << strError;
    // Only the passphrase cases contain this marker; for host and port cases the check holds
    // trivially.
    EXPECT_EQ(strError.find("SeCrEt"), std::string::npos) << strError;
    EXPECT_FALSE(s.bPassphrase);
}

// 65536 is one above the largest 16-bit port, and the long passphrase has 6 + 30 = 36 characters.
// Case names become part of the test names, so they must be unique and alphanumeric.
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
