// Per-port settings: CYDStackRegInt over the in-memory registry, and the aCOM table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/testhooks.h"
#include "ydstack/rs232.h"

namespace {

// m_reg belongs to the fixture, and gtest builds a new fixture for each test, so keys and values
// planted by one test do not reach the next.
class RegInt : public ::testing::Test {
protected:
    void SetUp() override { m_reg.Install(); }
    plat::CMemoryRegistry m_reg;
};

TEST_F(RegInt, WithoutKeyPathNothingIsTouched) {
    CYDStackRegInt v;
    EXPECT_EQ(v.m_pszKey, nullptr);
    EXPECT_EQ(v.Get(42), 42);
    // Sub key and value alone name nothing: neither read nor written.
    v.Init(nullptr, "RS232\\COM1", "nOpenDelay");
    // Planted where a lookup would land if the null key path were simply left out: a Get that did
    // so would return 5 here instead of 42.
    m_reg.SetDword(HKEY_CURRENT_USER, "Software\\RS232\\COM1", "nOpenDelay", 5);
    EXPECT_EQ(v.Get(42), 42);
    v.Set(7);
    DWORD d = 0;
    EXPECT_TRUE(m_reg.GetDword(HKEY_CURRENT_USER, "Software\\RS232\\COM1", "nOpenDelay", &d));
    EXPECT_EQ(d, 5u);
    EXPECT_FALSE(m_reg.KeyExists(HKEY_CURRENT_USER, "Software\\RS232\\COM1\\RS232"));
}

TEST_F(RegInt, GetCreatesTheKeysButNoValue) {
    CYDStackRegInt v;
    v.Init("Brenvault\\YDStack", "RS232\\COM5", "nOpenDelay");
    EXPECT_EQ(v.Get(-3), -3);
    // Spelled in lower case on purpose: the lookup must match the mixed-case path given to Init.
    EXPECT_TRUE(m_reg.KeyExists(HKEY_CURRENT_USER, "software\\brenvault\\ydstack\\rs232\\com5"));
    DWORD d = 0;
    // The default handed to Get must not be written back as a value.
    EXPECT_FALSE(m_reg.GetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM5",
                                "nOpenDelay", &d));

    v.Set(250);
    EXPECT_TRUE(m_reg.GetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM5",
                               "nOpenDelay", &d));
    EXPECT_EQ(d, 250u);
    // A default of 0 differs from the stored 250, so the result can only come from the registry.
    EXPECT_EQ(v.Get(0), 250);
}

TEST_F(RegInt, OnlyAFourByteIntegerCounts) {
    CYDStackRegInt v;
    v.Init("Brenvault\\YDStack", "RS232\\COM1", "nOpenDelay");
    // Text is not converted: with the string "500" stored, Get still returns its default of 9.
    m_reg.SetString(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM1", "nOpenDelay",
                    "500");
    EXPECT_EQ(v.Get(9), 9);
    m_reg.SetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM1", "nOpenDelay",
                   0xFFFFFFFFu);
    // All 32 bits are kept and read as signed, so 0xFFFFFFFF becomes -1 and is not mistaken for a
    // missing value.
    EXPECT_EQ(v.Get(9), -1);
}

TEST_F(RegInt, UnreachableStoreGivesTheDefault) {
    CYDStackRegInt v;
    v.Init("Brenvault\\YDStack", "RS232\\COM1", "nOpenDelay");
    m_reg.SetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM1", "nOpenDelay", 5);
    // The failure is set on a parent key after the 5 was stored, so the value exists but cannot be
    // reached through the setting. The direct GetDword below still sees it, which shows that Set
    // changed nothing.
    m_reg.FailOpen(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack");
    EXPECT_EQ(v.Get(11), 11);
    v.Set(6);  // ignored
    DWORD d = 0;
    EXPECT_TRUE(m_reg.GetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM1",
                               "nOpenDelay", &d));
    EXPECT_EQ(d, 5u);
}

TEST(ComPortTable, EveryEntryNamesItsPort) {
    for (int n = 0; n < 99; ++n) {
        const auto& e = YDStackCnf::RS232::aCOM[n];
        // Entries count from 0 and ports from 1: index 0 is COM1, index 98 is COM99.
        EXPECT_EQ(std::string(e.szSubKey), "RS232\\COM" + std::to_string(n + 1));
        EXPECT_STREQ(e.nOpenDelay.m_pszKey, "Brenvault\\YDStack");
        // Compares addresses, not text: the setting must point at the sub key inside its own
        // entry.
        EXPECT_EQ(e.nOpenDelay.m_pszSubKey, e.szSubKey);
        EXPECT_STREQ(e.nOpenDelay.m_pszValue, "nOpenDelay");
    }
}

TEST(ComPortTable, CopiesReferToTheirOwnSubKey) {
    auto* pSource = new YDStackCnf::RS232::COM_PORT(RS232_COM7);
    YDStackCnf::RS232::COM_PORT copy(*pSource);
    YDStackCnf::RS232::COM_PORT assigned(RS232_COM1);
    assigned = *pSource;
    // Deleted before the checks, so a pointer still aimed at the source's sub key would differ
    // from the copy's own.
    delete pSource;
    for (auto* p : {&copy, &assigned}) {
        EXPECT_EQ(p->nOpenDelay.m_pszSubKey, p->szSubKey);
        EXPECT_STREQ(p->szSubKey, "RS232\\COM7");
    }
}

}  // namespace
