// What the connection manager shows: the device text of a found device, and the link-status
// poll against a scripted device (the request on the wire, the reply bytes in their order,
// refusals and failures) with the link text built from its reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connect/connect.h"
#include "device/commands.h"
#include "tvanecmd_fixture.h"

using namespace tvtest;

namespace {

class LinkStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pPhl = new CForwardPhl(m_line.A());
        ASSERT_EQ(CR_OK, m_cmd.OpenOn(m_pPhl));
    }
    void TearDown() override { m_cmd.Close(); }

    void Answer(REPLY reply) {
        m_device.SetScript([reply](const REQUEST&) { return reply; });
    }

    CMemoryDuplex m_line;
    CResponder m_device{m_line.B()};
    CTVaneCmd m_cmd;
    CForwardPhl* m_pPhl = nullptr;
};

// Only a reply of the five bytes is a link status: a shorter or longer one is a failed read and
// hands back nothing, so that no address is made up from what the caller's record held.
TEST_F(LinkStatusTest, OnlyFiveByteRepliesAreTakenInWireOrder) {
    struct CASE {
        const char* pszName;
        BYTE_VEC reply;
        int nResult;
        BYTE_VEC expected;  // the five bytes handed back
    };
    const CASE aCases[] = {
        {"Exact", {1, 0x01, 0x02, 0xA8, 0xC0}, CR_OK, {1, 0x01, 0x02, 0xA8, 0xC0}},
        {"Longer", {0, 4, 3, 2, 1, 0xEE, 0xEE}, CR_FAILED, {7, 7, 7, 7, 7}},
        {"Short", {1, 42}, CR_FAILED, {7, 7, 7, 7, 7}},
        {"Empty", {}, CR_FAILED, {7, 7, 7, 7, 7}},
    };
    for (const CASE& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_device.ClearRequests();
        Answer(REPLY::Ack(c.reply));
        unsigned char ab[CMD_LINK_STATUS_ANSWER_LEN] = {7, 7, 7, 7, 7};
        ASSERT_EQ(c.nResult, ReadLinkStatus(m_cmd, ab));
        EXPECT_EQ(c.expected, BYTE_VEC(ab, ab + CMD_LINK_STATUS_ANSWER_LEN));
        const std::vector<REQUEST> reqs = m_device.Requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(CMD_LINK_STATUS, reqs[0].nCmd);
        EXPECT_TRUE(reqs[0].data.empty());
        EXPECT_TRUE(reqs[0].bValid);
    }
}

TEST_F(LinkStatusTest, RefusalKeepsItsCodeAndFailuresSendNothingMore) {
    Answer(REPLY::Nak(0x2B));
    unsigned char ab[CMD_LINK_STATUS_ANSWER_LEN] = {7, 7, 7, 7, 7};
    EXPECT_EQ(CR_NAK, ReadLinkStatus(m_cmd, ab));
    EXPECT_EQ(0x2B, m_cmd.m_nLastNak);
    EXPECT_EQ(BYTE_VEC(5, 7), BYTE_VEC(ab, ab + 5));

    Answer(REPLY::Silent());
    m_device.ClearRequests();
    EXPECT_EQ(CR_FAILED, ReadLinkStatus(m_cmd, ab));
    EXPECT_EQ(3u, m_device.Requests().size());  // the command object's three attempts

    m_cmd.Close();
    m_device.ClearRequests();
    EXPECT_EQ(CR_FAILED, ReadLinkStatus(m_cmd, ab));
    EXPECT_TRUE(m_device.Requests().empty());
    EXPECT_EQ(BYTE_VEC(5, 7), BYTE_VEC(ab, ab + 5));
}

TEST(LinkText, FlagAndAddressMostSignificantOctetFirst) {
    struct CASE {
        unsigned char ab[CMD_LINK_STATUS_ANSWER_LEN];
        const wchar_t* pszText;
    };
    const CASE aCases[] = {
        {{1, 0x01, 0x02, 0xA8, 0xC0}, L"Link active - IP:192.168.2.1"},
        {{0, 0x01, 0x02, 0xA8, 0xC0}, L"No Link - IP:192.168.2.1"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"Link active - IP:255.255.255.255"},
        {{0, 0, 0, 0, 0}, L"No Link - IP:0.0.0.0"},
    };
    for (const CASE& c : aCases) {
        EXPECT_EQ(std::wstring(c.pszText), FormatLinkText(c.ab));
    }
}

TEST(DeviceText, SerialNumberUpToItsZeroByteVersionAndDate) {
    struct CASE {
        const char* pszName;
        unsigned char sn[CMD_SN_LEN];
        int nVerMajor, nVerMinor, nDate1, nDate2, nYear;
        const wchar_t* pszText;
    };
    const CASE aCases[] = {
        {.pszName = "SixCharacters",
         .sn = {'T', 'V', '1', '2', '3', '4', 0},
         .nVerMajor = 2,
         .nVerMinor = 7,
         .nDate1 = 5,
         .nDate2 = 11,
         .nYear = 2024,
         .pszText = L"CONNECTED (SN:TV1234 Ver. 2.7 05/11/2024)"},
        {.pszName = "Short",
         .sn = {'A', 'B', 0, 'X', 'Y', 'Z', 0},
         .nVerMajor = 1,
         .nVerMinor = 0,
         .nDate1 = 31,
         .nDate2 = 12,
         .nYear = 2000,
         .pszText = L"CONNECTED (SN:AB Ver. 1.0 31/12/2000)"},
        // Seven bytes without a zero byte: the text is at most six characters.
        {.pszName = "NoZeroByte",
         .sn = {'A', 'B', 'C', 'D', 'E', 'F', 'G'},
         .nVerMajor = 10,
         .nVerMinor = 255,
         .nDate1 = 0,
         .nDate2 = 0,
         .nYear = 2255,
         .pszText = L"CONNECTED (SN:ABCDEF Ver. 10.255 00/00/2255)"},
        {.pszName = "Empty",
         .sn = {0, 'A', 'B', 'C', 'D', 'E', 'F'},
         .nVerMajor = 0,
         .nVerMinor = 0,
         .nDate1 = 1,
         .nDate2 = 2,
         .nYear = 2003,
         .pszText = L"CONNECTED (SN: Ver. 0.0 01/02/2003)"},
        // Device texts are Windows-1252.
        {.pszName = "CodePage",
         .sn = {'N', 0xE9, 0x80, 0, 0, 0, 0},
         .nVerMajor = 3,
         .nVerMinor = 1,
         .nDate1 = 9,
         .nDate2 = 9,
         .nYear = 2009,
         .pszText = L"CONNECTED (SN:N\u00E9\u20AC Ver. 3.1 09/09/2009)"},
    };
    for (const CASE& c : aCases) {
        SCOPED_TRACE(c.pszName);
        IDENTITY id;
        std::memset(&id, 0x5A, sizeof(id));
        id.nVerMajor = c.nVerMajor;
        id.nVerMinor = c.nVerMinor;
        id.nDate1 = c.nDate1;
        id.nDate2 = c.nDate2;
        id.nYear = c.nYear;
        EXPECT_EQ(std::wstring(c.pszText), FormatDeviceText(c.sn, id));
    }
}

}  // namespace
