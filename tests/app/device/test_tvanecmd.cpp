// The command object over an in-memory line, with the device side decoding what arrives.

#include "device/tvanecmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/ydtcpclientphl.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/tcp.h"
#include "tvanecmd_fixture.h"
#include "ydstack/cliser.h"

using namespace tvtest;

namespace {

// Stands in for the real message box: counts the call and returns IDCANCEL at once, so a box
// cannot block the test run. pUser must point to the std::atomic<int> that was handed over
// together with the hook.
int CountingBox(void* pUser, const std::string&, const std::string&, UINT) {
    ++*static_cast<std::atomic<int>*>(pUser);
    return IDCANCEL;
}

// Lays out one text as payload bytes. Text("") yields a single zero byte, Text("ap") yields 3
// bytes. Pass bZero = false for a full 32-character text in a device answer, which has no
// terminator there.
BYTE_VEC Text(const std::string& s, bool bZero = true) {
    BYTE_VEC v(s.begin(), s.end());
    if (bZero) {
        v.push_back(0);
    }
    return v;
}

void Append(BYTE_VEC& v, const BYTE_VEC& more) {
    v.insert(v.end(), more.begin(), more.end());
}

// A configuration answer laid out by hand, as the device sends it.
struct WIRE_CONFIG {
    // With these defaults Bytes() gives the shortest configuration of 34 bytes: 1 flags, 4 rate, 6
    // for three ports, 4 + 2 server address and port, 12 for three addresses, 4 empty texts, 1
    // protocol. Decoded, they equal InitialDeviceConfig(), which the short-answer test relies on.
    unsigned char nFlags = 0;
    std::uint32_t nRate = 115200;
    unsigned short wPort = 5555, wExtra1 = 4444, wExtra2 = 3333;
    BYTE_VEC serverIP{0, 0, 0, 0};
    unsigned short wServerPort = 0;
    BYTE_VEC ip{0, 0, 0, 0}, gateway{0, 0, 0, 0}, mask{0, 0, 0, 0};
    BYTE_VEC texts{0, 0, 0, 0};  // the four texts, already laid out
    unsigned char nProtocol = 0;

    // Numbers go out with the high byte first, whatever the host's byte order: rate 115200 is
    // 0x0001C200 and becomes 00 01 C2 00, port 5555 becomes 15 B3. The texts are appended as they
    // stand, so a test decides itself whether a 32-character text has its zero byte.
    BYTE_VEC Bytes() const {
        BYTE_VEC v{nFlags,
                   static_cast<unsigned char>(nRate >> 24),
                   static_cast<unsigned char>(nRate >> 16),
                   static_cast<unsigned char>(nRate >> 8),
                   static_cast<unsigned char>(nRate),
                   static_cast<unsigned char>(wPort >> 8),
                   static_cast<unsigned char>(wPort),
                   static_cast<unsigned char>(wExtra1 >> 8),
                   static_cast<unsigned char>(wExtra1),
                   static_cast<unsigned char>(wExtra2 >> 8),
                   static_cast<unsigned char>(wExtra2)};
        Append(v, serverIP);
        v.push_back(static_cast<unsigned char>(wServerPort >> 8));
        v.push_back(static_cast<unsigned char>(wServerPort));
        Append(v, ip);
        Append(v, gateway);
        Append(v, mask);
        Append(v, texts);
        v.push_back(nProtocol);
        return v;
    }
};

// Gives a record with a known non-zero pattern in every byte, so that a field a decoder skipped,
// or one a failed read touched, can be told from a decoded zero.
DEVICE_CONFIG Filled(unsigned char nFill) {
    DEVICE_CONFIG cfg;
    std::memset(&cfg, nFill, sizeof(cfg));
    return cfg;
}

// Compares field by field, because a memcmp of the whole record would also compare any padding.
// The texts are compared over all CONFIG_TEXT_SIZE bytes, so leftovers behind a terminator count
// as a difference and a decoder has to clear the rest of each field.
bool SameConfig(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b) {
    return a.bEthernet == b.bEthernet && a.bClient == b.bClient && a.bStaticIP == b.bStaticIP &&
           a.bStation == b.bStation && a.nBaud == b.nBaud &&
           !std::memcmp(a.abServerIP, b.abServerIP, 4) && a.wServerPort == b.wServerPort &&
           !std::memcmp(a.abIP, b.abIP, 4) && !std::memcmp(a.abGateway, b.abGateway, 4) &&
           !std::memcmp(a.abMask, b.abMask, 4) &&
           !std::memcmp(a.szApSSID, b.szApSSID, CONFIG_TEXT_SIZE) &&
           !std::memcmp(a.szApPassword, b.szApPassword, CONFIG_TEXT_SIZE) &&
           !std::memcmp(a.szStaSSID, b.szStaSSID, CONFIG_TEXT_SIZE) &&
           !std::memcmp(a.szStaPassword, b.szStaPassword, CONFIG_TEXT_SIZE) && a.wPort == b.wPort &&
           a.wExtra1 == b.wExtra1 && a.wExtra2 == b.wExtra2 && a.nProtocol == b.nProtocol;
}

class TVaneCmdTest : public ::testing::Test {
protected:
    // OpenOn takes over the new layer: m_cmd destroys it on Close or on the next open, and
    // m_nDestroyed counts that. The test must not delete m_pPhl. The hook is set before the open
    // so that a box shown while opening is counted too.
    void SetUp() override {
        m_pOldBox = plat::SetMessageBoxHook(CountingBox, &m_nBoxes);
        m_pPhl = new CForwardPhl(m_line.A(), &m_nDestroyed);
        ASSERT_EQ(CR_OK, m_cmd.OpenOn(m_pPhl));
    }
    // The command object is closed while the counting hook is still installed, so a box shown by
    // Close is caught by the check at the end. Tests that have closed m_cmd themselves are fine,
    // since a second Close returns 0.
    void TearDown() override {
        m_cmd.Close();
        plat::SetMessageBoxHook(m_pOldBox, nullptr);
        // The command object never asks or shows anything itself.
        EXPECT_EQ(0, m_nBoxes.load());
    }

    // Answers every request with the given reply.
    void Answer(REPLY reply) {
        // The reply is captured by value: the script runs later, for each request that arrives,
        // when the argument of Answer is long gone. It stays in force until the next script, so a
        // test that goes on to another command has to set a fitting reply first.
        m_device.SetScript([reply](const REQUEST&) { return reply; });
    }
    // Uses EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    // With no request it returns an empty REQUEST, with several the latest one; either way the
    // test is marked failed. Loops therefore call ClearRequests before each round.
    REQUEST OnlyRequest() {
        auto reqs = m_device.Requests();
        EXPECT_EQ(1u, reqs.size());
        return reqs.empty() ? REQUEST{} : reqs.back();
    }

    // The order of these members matters, as they are destroyed from the last to the first. m_cmd
    // goes before m_device and m_line, on which its layer works, and the counters outlive whatever
    // still adds to them.
    std::atomic<int> m_nBoxes{0};
    plat::MessageBoxHook m_pOldBox = nullptr;
    CMemoryDuplex m_line;
    std::atomic<int> m_nDestroyed{0};
    // Tests that call no Answer rely on the responder acknowledging each request without data,
    // which is what the writing commands and Apply expect.
    CResponder m_device{m_line.B()};
    CTVaneCmd m_cmd;
    // Borrowed from m_cmd, which owns the layer after OpenOn. The pointer is stale once m_cmd has
    // been closed or opened on another layer.
    CForwardPhl* m_pPhl = nullptr;
};

// --- configuration payload ---------------------------------------------------------------

TEST_F(TVaneCmdTest, InitialConfigGoesOnTheWireByteForByte) {
    ASSERT_EQ(CR_OK, m_cmd.WriteConfig(g_config));
    REQUEST req = OnlyRequest();
    EXPECT_TRUE(req.bValid);
    EXPECT_EQ(CMD_WRITE_CONFIG, req.nCmd);
    // Flags 00, rate 00 01 C2 00 (115200), ports 15 B3, 11 5C and 0D 05 (5555, 4444, 3333), then
    // 23 zero bytes: server address and port (6), three addresses (12), four empty texts (4) and
    // the protocol (1). That makes 34. The bytes are written out instead of built with
    // WIRE_CONFIG, so the two layouts check each other.
    const BYTE_VEC expected{0x00, 0x00, 0x01, 0xC2, 0x00, 0x15, 0xB3, 0x11, 0x5C, 0x0D, 0x05, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(expected, req.data);
}

TEST_F(TVaneCmdTest, FlagsAndRateAreEncodedFromFieldValues) {
    // A row names the fields it sets; the others are 0 and the rate all zero.
    struct CASE {
        // Any non-zero field sets its flag: 5, 0xFF, 2 and 0x80 become bits 0 to 3. Copying just
        // the lowest bit of a field would lose the 2 and the 0x80. nBaud is an index: 2 gives
        // 0x0001C200 (115200), 1 gives 0x0000E100 (57600), and values without a known rate, here
        // 0, 7 and -1, give rate 0.
        unsigned char bEthernet = 0, bClient = 0, bStaticIP = 0, bStation = 0;
        int nBaud = 0;
        unsigned char nFlags = 0;
        BYTE_VEC rate = {0, 0, 0, 0};
    } cases[] = {
        {.bEthernet = 5, .nBaud = 2, .nFlags = 0x01, .rate = {0x00, 0x01, 0xC2, 0x00}},
        {.bClient = 0xFF, .nBaud = 1, .nFlags = 0x02, .rate = {0x00, 0x00, 0xE1, 0x00}},
        {.bStaticIP = 2, .nBaud = 0, .nFlags = 0x04},
        {.bStation = 0x80, .nBaud = 7, .nFlags = 0x08},
        {.bEthernet = 1, .bClient = 1, .bStaticIP = 1, .bStation = 1, .nBaud = -1, .nFlags = 0x0F},
    };
    for (const CASE& c : cases) {
        DEVICE_CONFIG cfg = InitialDeviceConfig();
        cfg.bEthernet = c.bEthernet;
        cfg.bClient = c.bClient;
        cfg.bStaticIP = c.bStaticIP;
        cfg.bStation = c.bStation;
        cfg.nBaud = c.nBaud;
        m_device.ClearRequests();
        ASSERT_EQ(CR_OK, m_cmd.WriteConfig(cfg));
        REQUEST req = OnlyRequest();
        // Has to be fatal: the next lines read byte 0 and build a range up to byte 5, which would
        // run past the end of a shorter payload.
        ASSERT_GE(req.data.size(), 5u);
        EXPECT_EQ(c.nFlags, req.data[0]) << "baud " << c.nBaud;
        EXPECT_EQ(c.rate, BYTE_VEC(req.data.begin() + 1, req.data.begin() + 5))
            << "baud " << c.nBaud;
    }
}

TEST_F(TVaneCmdTest, AddressesPortsAndTextsFollowInPayloadOrder) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    const unsigned char server[4] = {192, 168, 0, 230}, ip[4] = {10, 0, 0, 16},
                        gw[4] = {10, 0, 0, 1}, mask[4] = {255, 255, 255, 0};
    std::memcpy(cfg.abServerIP, server, 4);
    std::memcpy(cfg.abIP, ip, 4);
    std::memcpy(cfg.abGateway, gw, 4);
    std::memcpy(cfg.abMask, mask, 4);
    cfg.wServerPort = 0x1234;
    cfg.wPort = 0x1010;  // DLE values in the data are doubled on the line, not in the payload
    std::strcpy(cfg.szApSSID, "ap");
    // strcpy writes 33 bytes here, the 32 characters and the terminator, which just fills the
    // field.
    std::strcpy(cfg.szStaSSID, std::string(32, 'S').c_str());  // all 32 characters
    std::strcpy(cfg.szStaPassword, "pw");
    cfg.nProtocol = 1;
    ASSERT_EQ(CR_OK, m_cmd.WriteConfig(cfg));

    WIRE_CONFIG w;
    w.wPort = 0x1010;
    w.serverIP = {192, 168, 0, 230};
    w.wServerPort = 0x1234;
    w.ip = {10, 0, 0, 16};
    w.gateway = {10, 0, 0, 1};
    w.mask = {255, 255, 255, 0};
    w.texts = Text("ap");
    Append(w.texts, Text(""));
    // A written configuration keeps the zero byte even after a full-length text. An answer from
    // the device leaves it out there, as the decoding test below shows, so the two directions are
    // not symmetrical for 32-character texts.
    Append(w.texts, Text(std::string(32, 'S')));  // 33 bytes
    Append(w.texts, Text("pw"));
    w.nProtocol = 1;
    REQUEST req = OnlyRequest();
    EXPECT_TRUE(req.bValid);
    EXPECT_EQ(w.Bytes(), req.data);
    // The base of 34 already contains one zero byte for each text, so just the characters are
    // added: 2 for "ap", 0 for the empty password, 32 for the station name, 2 for "pw", 70 in all.
    EXPECT_EQ(34u + 2 + 32 + 2, req.data.size());
}

TEST_F(TVaneCmdTest, LongestPayloadAndUnterminatedFieldStayWithin162Bytes) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    // A corrupt record without its zero byte still sends only the field's 32 characters.
    std::memset(cfg.szApSSID, 'A', CONFIG_TEXT_SIZE);
    // These three fill CONFIG_TEXT_MAX characters and leave the last byte of the field at the zero
    // that InitialDeviceConfig put there. They are the longest proper texts, next to the
    // unterminated one above.
    std::memset(cfg.szApPassword, 'B', CONFIG_TEXT_MAX);
    std::memset(cfg.szStaSSID, 'C', CONFIG_TEXT_MAX);
    std::memset(cfg.szStaPassword, 'D', CONFIG_TEXT_MAX);
    ASSERT_EQ(CR_OK, m_cmd.WriteConfig(cfg));
    REQUEST req = OnlyRequest();
    // 34 bytes with empty texts plus 4 x 32 characters is 162, the upper bound for a configuration
    // in either direction.
    ASSERT_EQ(162u, req.data.size());
    BYTE_VEC texts;
    for (char c : {'A', 'B', 'C', 'D'}) {
        Append(texts, Text(std::string(32, c)));
    }
    // The texts start at offset 29: 1 flags + 4 rate + 6 ports + 6 server + 12 addresses. The last
    // byte is the protocol and is left out. In between lie 4 x 33 = 132 bytes, and 29 + 132 + 1 =
    // 162.
    EXPECT_EQ(texts, BYTE_VEC(req.data.begin() + 29, req.data.end() - 1));
}

TEST_F(TVaneCmdTest, ReadConfigDecodesEveryFieldAnd32CharacterTexts) {
    WIRE_CONFIG w;
    w.nFlags = 0xF5;  // bits 0 and 2, plus high bits that mean nothing
    w.nRate = 57600;
    w.wPort = 1000;
    w.wExtra1 = 0xBEEF;
    w.wExtra2 = 0x0102;
    w.serverIP = {1, 2, 3, 4};
    w.wServerPort = 8080;
    w.ip = {5, 6, 7, 8};
    w.gateway = {9, 10, 11, 12};
    w.mask = {255, 0, 0, 0};
    // 32-character texts carry no zero byte: the next text follows at once.
    w.texts = Text(std::string(32, 'a'), false);
    Append(w.texts, Text("pass"));
    Append(w.texts, Text(std::string(32, 'c'), false));
    Append(w.texts, Text(""));
    w.nProtocol = 1;
    Answer(REPLY::Ack(w.Bytes()));

    // Starting from 0xAA rather than zero proves that the decoder writes each compared field and
    // clears the unused end of each text. Any byte it left alone would differ from the zeroed
    // expected record.
    DEVICE_CONFIG cfg = Filled(0xAA);
    ASSERT_EQ(CR_OK, m_cmd.ReadConfig(cfg));
    EXPECT_EQ(CMD_READ_CONFIG, OnlyRequest().nCmd);
    EXPECT_TRUE(OnlyRequest().data.empty());

    DEVICE_CONFIG expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.bEthernet = 1;
    expected.bStaticIP = 1;
    expected.nBaud = CONFIG_BAUD_57600;
    expected.wPort = 1000;
    expected.wExtra1 = 0xBEEF;
    expected.wExtra2 = 0x0102;
    const unsigned char sip[4] = {1, 2, 3, 4}, ip[4] = {5, 6, 7, 8}, gw[4] = {9, 10, 11, 12},
                        mask[4] = {255, 0, 0, 0};
    std::memcpy(expected.abServerIP, sip, 4);
    expected.wServerPort = 8080;
    std::memcpy(expected.abIP, ip, 4);
    std::memcpy(expected.abGateway, gw, 4);
    std::memcpy(expected.abMask, mask, 4);
    std::memset(expected.szApSSID, 'a', 32);
    std::strcpy(expected.szApPassword, "pass");
    std::memset(expected.szStaSSID, 'c', 32);
    expected.nProtocol = 1;
    EXPECT_TRUE(SameConfig(expected, cfg));
    // Comparing with std::string reads up to the terminator, so this also checks that a
    // 32-character text, which came without a zero byte, is terminated in the record.
    EXPECT_EQ(std::string(32, 'a'), cfg.szApSSID);
    EXPECT_EQ(std::string(32, 'c'), cfg.szStaSSID);
}

TEST_F(TVaneCmdTest, ConfigReadBackIsWrittenBackUnchangedExceptUnknownRates) {
    struct CASE {
        // Rates other than 57600 and 115200 are not kept: 9600 reads as CONFIG_BAUD_OTHER and is
        // written back as 0. Flag bits 4 to 7 are dropped on the way, so 0xFF comes back as 0x0F,
        // while 0x0A stays 0x0A.
        std::uint32_t nRateIn;
        int nBaud;
        std::uint32_t nRateOut;
        unsigned char nFlagsIn, nFlagsOut;
    } cases[] = {
        {9600, CONFIG_BAUD_OTHER, 0, 0x01, 0x01},
        {57600, CONFIG_BAUD_57600, 57600, 0x0A, 0x0A},
        {115200, CONFIG_BAUD_115200, 115200, 0xFF, 0x0F},
        {0, CONFIG_BAUD_OTHER, 0, 0x00, 0x00},
    };
    for (const CASE& c : cases) {
        WIRE_CONFIG in;
        in.nRate = c.nRateIn;
        in.nFlags = c.nFlagsIn;
        in.wExtra1 = 0x7777;
        in.wExtra2 = 0x0001;
        in.texts = Text("net");
        Append(in.texts, Text("secret"));
        Append(in.texts, Text(""));
        Append(in.texts, Text(""));
        Answer(REPLY::Ack(in.Bytes()));
        DEVICE_CONFIG cfg = InitialDeviceConfig();
        ASSERT_EQ(CR_OK, m_cmd.ReadConfig(cfg));
        EXPECT_EQ(c.nBaud, cfg.nBaud) << c.nRateIn;

        // The script still returns a configuration, which is no valid answer to a write: that has
        // to be an acknowledgement without data. The read request is then cleared, so that
        // OnlyRequest finds just the write.
        Answer(REPLY::Ack());
        m_device.ClearRequests();
        ASSERT_EQ(CR_OK, m_cmd.WriteConfig(cfg));
        // Starting from the answer and changing just rate and flags means that the ports, the two
        // extra values 0x7777 and 0x0001, the addresses and the texts must all survive the round
        // trip.
        WIRE_CONFIG out = in;
        out.nRate = c.nRateOut;
        out.nFlags = c.nFlagsOut;
        EXPECT_EQ(out.Bytes(), OnlyRequest().data) << c.nRateIn;
    }
}

// Declared ahead of its definition, which stands with the identity tests, because the next test
// needs an identity answer as one that is too long for a configuration.
BYTE_VEC IdentityAnswer();

TEST_F(TVaneCmdTest, ShortConfigAnswerFailsAndLeavesRecordAlone) {
    WIRE_CONFIG w;
    const BYTE_VEC full = w.Bytes();  // 34 bytes
    Answer(REPLY::Ack(full));
    DEVICE_CONFIG cfg = Filled(0x55);
    EXPECT_EQ(CR_OK, m_cmd.ReadConfig(cfg));
    // The 0x55 fill is fully replaced by the decoded defaults. This shows first that exactly 34
    // bytes are accepted, so the failures below come from the altered lengths and not from the
    // content.
    EXPECT_TRUE(SameConfig(InitialDeviceConfig(), cfg));

    // Too short, one byte left over, or longer than any configuration (a 177-byte identity
    // answer has the texts a decoder would read as a configuration): none is taken.
    BYTE_VEC longer = full;
    longer.push_back(0x99);
    const BYTE_VEC identity = IdentityAnswer();
    // The sizes are 0, 1, 20 (cut inside the device's own address), 33 (no protocol byte), 35, 163
    // (one above the 162 maximum) and 177. The 35-byte case lies between the shortest and longest
    // lengths, so it can be refused just by noticing that a byte remains after decoding.
    const BYTE_VEC aCases[] = {BYTE_VEC{},
                               BYTE_VEC(full.begin(), full.begin() + 1),
                               BYTE_VEC(full.begin(), full.begin() + 20),
                               BYTE_VEC(full.begin(), full.end() - 1),
                               longer,
                               BYTE_VEC(163, 0),
                               identity};
    for (const BYTE_VEC& c : aCases) {
        const std::size_t n = c.size();
        Answer(REPLY::Ack(c));
        DEVICE_CONFIG before = Filled(0x55);
        DEVICE_CONFIG cfg2 = before;
        EXPECT_EQ(CR_FAILED, m_cmd.ReadConfig(cfg2)) << n << " bytes";
        EXPECT_TRUE(SameConfig(before, cfg2)) << n << " bytes";
    }
}

// --- identity and serial number -----------------------------------------------------------

BYTE_VEC IdentityAnswer() {
    // Layout and offsets: seven fields of 16 at 0, one of 32 at 112, three 4-byte values at 144,
    // 16 raw bytes at 156, five single bytes at 172, 177 in all. Other tests use these offsets,
    // for instance byte 172 for the major version, so a change here has to be followed there.
    BYTE_VEC v;
    for (int i = 0; i < 7; ++i) {
        for (int k = 0; k < 16; ++k) {
            v.push_back(static_cast<unsigned char>('A' + i));  // no zero byte in the field
        }
    }
    for (int k = 0; k < 32; ++k) {
        v.push_back('L');
    }
    Append(v, {0x11, 0x22, 0x33, 0x44});  // the record's second value comes first
    Append(v, {0x55, 0x66, 0x77, 0x88});
    Append(v, {0x99, 0xAA, 0xBB, 0xCC});
    for (int k = 0; k < 16; ++k) {
        v.push_back(static_cast<unsigned char>(0xF0 + k));
    }
    // Major and minor version, two date bytes and the year without its century: 26 is expected as
    // 2026 in the record.
    Append(v, {3, 14, 27, 9, 26});
    return v;
}

TEST_F(TVaneCmdTest, IdentityIsReadInWireOrder) {
    BYTE_VEC answer = IdentityAnswer();
    ASSERT_EQ(177u, answer.size());
    Answer(REPLY::Ack(answer));
    IDENTITY id;
    // The non-zero fill makes a missing terminator visible. The text fields arrive without a zero
    // byte, so the string comparisons below hold just if the decoder adds one.
    std::memset(&id, 0x5A, sizeof(id));
    ASSERT_EQ(CR_OK, m_cmd.ReadIdentity(id));
    EXPECT_EQ(CMD_IDENTIFY, OnlyRequest().nCmd);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(std::string(16, static_cast<char>('A' + i)), id.aszInfo[i]);
    }
    EXPECT_EQ(std::string(32, 'L'), id.szInfoLong);
    EXPECT_EQ(0x55667788u, id.dwInfo1);
    EXPECT_EQ(0x11223344u, id.dwInfo2);
    EXPECT_EQ(0x99AABBCCu, id.dwInfo3);
    // Offset 156 is 7 x 16 + 32 + 3 x 4. These 16 bytes are copied as they come, with no byte
    // order applied.
    EXPECT_EQ(BYTE_VEC(answer.begin() + 156, answer.begin() + 172),
              BYTE_VEC(id.abInfo, id.abInfo + 16));
    EXPECT_EQ(3, id.nVerMajor);
    EXPECT_EQ(14, id.nVerMinor);
    EXPECT_EQ(27, id.nDate1);
    EXPECT_EQ(9, id.nDate2);
    EXPECT_EQ(2026, id.nYear);
}

TEST_F(TVaneCmdTest, IdentityOfWrongLengthFailsAndLeavesRecordAlone) {
    const BYTE_VEC answer = IdentityAnswer();
    BYTE_VEC longer = answer;
    longer.push_back(0);
    const BYTE_VEC cases[] = {BYTE_VEC(answer.begin(), answer.end() - 1), longer, BYTE_VEC{}};
    for (const BYTE_VEC& c : cases) {
        Answer(REPLY::Ack(c));
        // Both records get identical bytes, padding included, through memset and memcpy. That is
        // why a plain memcmp is enough here to show that a failed read left the record untouched.
        IDENTITY id, before;
        std::memset(&id, 0x5A, sizeof(id));
        std::memcpy(&before, &id, sizeof(id));
        EXPECT_EQ(CR_FAILED, m_cmd.ReadIdentity(id)) << c.size() << " bytes";
        EXPECT_EQ(0, std::memcmp(&before, &id, sizeof(id))) << c.size() << " bytes";
    }
}

TEST_F(TVaneCmdTest, SerialNumberTravelsAsSevenBytes) {
    // The seventh byte, the zero, is part of the serial number on the wire in both directions. The
    // length is fixed at 7 and is not worked out from the text.
    const unsigned char sn[7] = {'T', 'V', '0', '0', '4', '2', 0};
    ASSERT_EQ(CR_OK, m_cmd.WriteSerialNumber(sn));
    REQUEST req = OnlyRequest();
    EXPECT_EQ(CMD_SET_SN, req.nCmd);
    EXPECT_EQ(BYTE_VEC(sn, sn + 7), req.data);

    Answer(REPLY::Ack({'A', 'B', 'C', 'D', 'E', 'F', 0}));
    unsigned char got[7] = {};
    ASSERT_EQ(CR_OK, m_cmd.ReadSerialNumber(got));
    EXPECT_EQ(BYTE_VEC({'A', 'B', 'C', 'D', 'E', 'F', 0}), BYTE_VEC(got, got + 7));
    EXPECT_EQ(CMD_GET_SN, m_device.Requests().back().nCmd);

    // Any other length is a failed read: a short answer would be completed from what the
    // receive buffer held ("PEE" + "ANE" of an earlier identity), a longer one is another's.
    const BYTE_VEC aWrong[] = {{'P', 'E', 'E'}, {}, {'A', 'B', 'C', 'D', 'E', 'F', 0, 0}};
    for (const BYTE_VEC& c : aWrong) {
        Answer(REPLY::Ack(c));
        unsigned char wrongSn[7] = {'K', 'E', 'E', 'P', 'M', 'E', 0};
        EXPECT_EQ(CR_FAILED, m_cmd.ReadSerialNumber(wrongSn)) << c.size() << " bytes";
        EXPECT_EQ(BYTE_VEC({'K', 'E', 'E', 'P', 'M', 'E', 0}), BYTE_VEC(wrongSn, wrongSn + 7));
    }
}

// --- commands, refusals, failures ---------------------------------------------------------

struct SIMPLE_CASE {
    // The name is also a key: EveryCommandWaitsItsOwnAnswerTime looks up a command's method by it.
    // An entry has to be spelled as in kTiming, or that test goes through the generic Request
    // instead of the method.
    const char* pszName;
    unsigned char nCmd;
    // A plain function pointer, so the lambdas in the table must not capture anything; what a call
    // needs they create as locals.
    int (*pfn)(CTVaneCmd&);
};

// The first three entries have to stay commands that send no data and succeed on an empty
// acknowledgement, since EachRequestCarriesItsCommandCode picks them by index. The tests for
// refusals and for a closed link run through the whole table.
const SIMPLE_CASE kSimple[] = {
    {"Apply", CMD_APPLY, [](CTVaneCmd& c) { return c.Apply(); }},
    {"DefaultConfig", CMD_DEFAULT_CONFIG, [](CTVaneCmd& c) { return c.DefaultConfig(); }},
    {"ScanWifi", CMD_WIFI_SCAN, [](CTVaneCmd& c) { return c.ScanWifi(); }},
    {"ReadConfig", CMD_READ_CONFIG,
     [](CTVaneCmd& c) {
         DEVICE_CONFIG cfg = InitialDeviceConfig();
         return c.ReadConfig(cfg);
     }},
    {"ReadSerialNumber", CMD_GET_SN,
     [](CTVaneCmd& c) {
         unsigned char sn[7];
         return c.ReadSerialNumber(sn);
     }},
    {"ReadIdentity", CMD_IDENTIFY,
     [](CTVaneCmd& c) {
         IDENTITY id;
         return c.ReadIdentity(id);
     }},
    {"WriteConfig", CMD_WRITE_CONFIG, [](CTVaneCmd& c) { return c.WriteConfig(g_config); }},
    {"WriteSerialNumber", CMD_SET_SN,
     [](CTVaneCmd& c) {
         const unsigned char sn[7] = {'1', '2', '3', '4', '5', '6', 0};
         return c.WriteSerialNumber(sn);
     }},
    {"ScanCount", CMD_WIFI_SCAN_COUNT,
     [](CTVaneCmd& c) {
         int nCount = 0;
         return c.ReadScanCount(nCount);
     }},
    {"ScanEntry", CMD_WIFI_SCAN_ENTRY,
     [](CTVaneCmd& c) {
         WIFI_AP ap{};
         return c.ReadScanEntry(0, ap);
     }},
};

TEST_F(TVaneCmdTest, EachRequestCarriesItsCommandCode) {
    for (const SIMPLE_CASE& c : {kSimple[0], kSimple[1], kSimple[2]}) {
        m_device.ClearRequests();
        EXPECT_EQ(CR_OK, c.pfn(m_cmd)) << c.pszName;
        REQUEST req = OnlyRequest();
        EXPECT_EQ(c.nCmd, req.nCmd) << c.pszName;
        EXPECT_TRUE(req.data.empty()) << c.pszName;
        EXPECT_TRUE(req.bValid) << c.pszName;
    }
}

TEST_F(TVaneCmdTest, RefusalCodeIsKeptInLastNak) {
    EXPECT_EQ(0, m_cmd.m_nLastNak);
    Answer(REPLY::Nak(PCS_NAK_NOT_ALLOWED));
    EXPECT_EQ(CR_NAK, m_cmd.DefaultConfig());
    EXPECT_EQ(5, m_cmd.m_nLastNak);

    // Each command is refused with another code, so a code left over from the previous command
    // would be noticed. The steps are 0x03, 0x24, 0x45 and so on; 0xEA + 0x21 = 0x10B is cut to
    // 0x0B by the cast.
    unsigned char nCode = 3;
    for (const SIMPLE_CASE& c : kSimple) {
        Answer(REPLY::Nak(nCode));
        EXPECT_EQ(CR_NAK, c.pfn(m_cmd)) << c.pszName;
        EXPECT_EQ(nCode, m_cmd.m_nLastNak) << c.pszName;
        nCode = static_cast<unsigned char>(nCode == 0xFE ? 3 : nCode + 0x21);
    }
    // The code stays until the next refusal.
    Answer(REPLY::Ack());
    unsigned char nLast = m_cmd.m_nLastNak;
    EXPECT_EQ(CR_OK, m_cmd.Apply());
    EXPECT_EQ(nLast, m_cmd.m_nLastNak);
}

TEST_F(TVaneCmdTest, RefusalLeavesOutputsAlone) {
    Answer(REPLY::Nak(PCS_NAK_PARAMETERS));
    DEVICE_CONFIG cfg = Filled(0x33), cfgBefore = cfg;
    EXPECT_EQ(CR_NAK, m_cmd.ReadConfig(cfg));
    EXPECT_TRUE(SameConfig(cfgBefore, cfg));
    unsigned char sn[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(CR_NAK, m_cmd.ReadSerialNumber(sn));
    // With parentheses this is seven bytes of value 9; braces would make the two bytes 7 and 9.
    EXPECT_EQ(BYTE_VEC(7, 9), BYTE_VEC(sn, sn + 7));
}

TEST_F(TVaneCmdTest, SilentDeviceFailsAfterThreeAttemptsWithoutAsking) {
    Answer(REPLY::Silent());
    unsigned char sn[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(CR_FAILED, m_cmd.ReadSerialNumber(sn));
    EXPECT_EQ(BYTE_VEC({1, 2, 3, 4, 5, 6, 7}), BYTE_VEC(sn, sn + 7));
    auto reqs = m_device.Requests();
    ASSERT_EQ(3u, reqs.size());
    // The retries repeat the request under its first sequence number, so the three count as one
    // request sent again. Synchronise differs: it takes a new number for each attempt.
    EXPECT_EQ(reqs[0].nSeq, reqs[1].nSeq);
    EXPECT_EQ(reqs[0].nSeq, reqs[2].nSeq);
    // TearDown checks that no message box was shown.
}

// A deadline ends every request by it: against a silent device only the attempts that fit the
// time left are made, each cut to it; past the deadline nothing goes on the line; without one a
// request makes its three attempts again.
TEST_F(TVaneCmdTest, ADeadlineCutsTheAttemptsToTheTimeLeft) {
    Answer(REPLY::Silent());
    unsigned char sn[7] = {};
    const auto tStart = std::chrono::steady_clock::now();
    // The deadline is a point in time on the plat::ClockMs scale, not a duration. The first
    // attempt would wait 1500 ms and is cut to the 700 ms left, after which no time remains for a
    // second one. The lower bound of 650 below leaves 50 ms for timer inaccuracy.
    m_cmd.SetDeadline(plat::ClockMs() + 700);
    EXPECT_EQ(CR_FAILED, m_cmd.ReadSerialNumber(sn));  // 1500 ms per attempt
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - tStart)
                         .count();
    EXPECT_GE(nMs, 650);
    EXPECT_LT(nMs, 1400);  // well below one whole attempt
    EXPECT_EQ(1u, m_device.Requests().size());

    m_device.ClearRequests();
    // The deadline set above still holds and has passed, so this request fails before anything is
    // sent. The pause that follows gives a wrongly sent request time to reach the responder before
    // the list is checked.
    EXPECT_EQ(CR_FAILED, m_cmd.ReadSerialNumber(sn));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_device.Requests().empty());

    IDENTITY id;
    m_cmd.SetDeadline(plat::ClockMs() + 450);  // two of the 200 ms attempts fit
    EXPECT_EQ(CR_FAILED, m_cmd.ReadIdentity(id));
    EXPECT_EQ(2u, m_device.Requests().size());

    m_device.ClearRequests();
    // Zero means no deadline. The object keeps a deadline across requests until it is set again,
    // so it has to be removed explicitly.
    m_cmd.SetDeadline(0);
    EXPECT_EQ(CR_FAILED, m_cmd.ReadIdentity(id));
    EXPECT_EQ(3u, m_device.Requests().size());

    // The synchronising exchange after opening is bounded the same way (three 200 ms waits
    // without a deadline).
    m_cmd.SetDeadline(plat::ClockMs() + 250);
    const auto tSync = std::chrono::steady_clock::now();
    EXPECT_EQ(CR_FAILED, m_cmd.Synchronise());
    // 500 lies between the 250 ms deadline and the 3 x 200 = 600 ms of an unbounded exchange, so
    // it leaves room for a slow machine and still tells the two apart.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - tSync)
                  .count(),
              500);
    m_cmd.SetDeadline(0);
}

TEST_F(TVaneCmdTest, IdentifyWaitsOnlyItsShortAnswerTime) {
    // Answers that come seconds late are past every attempt's 200 ms start time-out.
    m_device.SetScript([](const REQUEST&) {
        REPLY r = REPLY::Ack(IdentityAnswer());
        // All three attempts together last about 600 ms. With 3000 ms of delay even the answer to
        // the first request cannot arrive during the last attempt.
        r.nDelayMs = 3000;
        return r;
    });
    IDENTITY id;
    EXPECT_EQ(CR_FAILED, m_cmd.ReadIdentity(id));
}

// Every command waits its own answer time: a first answer one second late is still taken by the
// commands with the long time (1500 ms) and missed by every attempt of the short ones (200 ms).
// Retries get no answer, so a short command cannot pick the late one up either.
// Each command's answer time: the short one or the long one.
struct TIMING_CASE {
    const char* pszName;
    unsigned char nCmd;
    bool bLong;
};

// One entry for each command in g_aCmdTable. The table test at the end of this section compares
// bLong with the time-out given there and fails for a command that has no entry here.
const TIMING_CASE kTiming[] = {
    {"Nop", CMD_NOP, false},
    {"ReadIdentity", CMD_IDENTIFY, false},
    {"Apply", CMD_APPLY, true},
    {"WriteSerialNumber", CMD_SET_SN, true},
    {"ReadSerialNumber", CMD_GET_SN, true},
    {"LinkStatus", CMD_LINK_STATUS, true},
    {"WriteConfig", CMD_WRITE_CONFIG, true},
    {"ReadConfig", CMD_READ_CONFIG, true},
    {"DefaultConfig", CMD_DEFAULT_CONFIG, true},
    {"ScanWifi", CMD_WIFI_SCAN, true},
    {"ScanCount", CMD_WIFI_SCAN_COUNT, true},
    {"ScanEntry", CMD_WIFI_SCAN_ENTRY, true},
    {"ProgEnter", CMD_PROG_ENTER, true},
    {"ProgBlock", CMD_PROG_BLOCK, true},
    {"ProgReset", CMD_PROG_RESET, true},
};

TEST_F(TVaneCmdTest, EveryCommandWaitsItsOwnAnswerTime) {
    // Chosen between the two limits: longer than the three short attempts together (3 x 200 = 600
    // ms) and shorter than one long attempt (1500 ms).
    constexpr int LATE_MS = 1000;
    auto method = [](const char* pszName) {
        for (const SIMPLE_CASE& c : kSimple) {
            if (std::strcmp(c.pszName, pszName) == 0) {
                return c.pfn;
            }
        }
        // The cast gives both return statements the same type; a bare nullptr would make the
        // deduction of the lambda's return type fail.
        return static_cast<int (*)(CTVaneCmd&)>(nullptr);
    };
    for (const TIMING_CASE& c : kTiming) {
        SCOPED_TRACE(c.pszName);
        // The answer has to be one the command accepts, otherwise a long command would fail for
        // its content and not for its timing. Commands not named below take an empty
        // acknowledgement.
        BYTE_VEC answer;
        if (c.nCmd == CMD_IDENTIFY) {
            answer = IdentityAnswer();
        } else if (c.nCmd == CMD_READ_CONFIG) {
            answer = BYTE_VEC(34, 0);  // every text empty
        } else if (c.nCmd == CMD_GET_SN) {
            answer = Text("TV0001");
        } else if (c.nCmd == CMD_LINK_STATUS) {
            answer = {1, 4, 3, 2, 1};
        } else if (c.nCmd == CMD_WIFI_SCAN_COUNT) {
            answer = {2};
        } else if (c.nCmd == CMD_WIFI_SCAN_ENTRY) {
            answer = {'A', 'P', 0, 6, 0xBA, 3};
        }
        m_device.ClearRequests();
        // Shared ownership, because the script keeps its own copy of the pointer and stays
        // installed in m_device after this round of the loop has ended.
        auto pnSeen = std::make_shared<std::atomic<int>>(0);
        m_device.SetScript([answer, pnSeen](const REQUEST&) {
            // fetch_add returns the count before adding: 0 for the first request, which gets the
            // late answer, and 1 or more for the retries, which get none.
            if (pnSeen->fetch_add(1) > 0) {
                return REPLY::Silent();
            }
            REPLY r = REPLY::Ack(answer);
            r.nDelayMs = LATE_MS;
            return r;
        });
        // The command's own method where it has one, else a request through Request.
        int (*pfnMethod)(CTVaneCmd&) = method(c.pszName);
        const int nResult =
            pfnMethod ? pfnMethod(m_cmd) : m_cmd.Request(c.nCmd, nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(c.bLong ? CR_OK : CR_FAILED, nResult);
        // Let a late answer that nobody took arrive before the next case starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.bLong ? 0 : LATE_MS));
        const std::vector<REQUEST> reqs = m_device.Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(c.nCmd, reqs.front().nCmd);
        // A long command needs no second attempt; a short one uses all three.
        EXPECT_EQ(c.bLong ? 1u : 3u, reqs.size());
    }
}

// What each command's answer may be, written out here apart from the command table: its
// shortest and longest answers are taken, the others are answers to another request.
struct ANSWER_CASE {
    const char* pszName;
    unsigned char nCmd;
    BYTE_VEC shortest;
    BYTE_VEC longest;
    std::vector<BYTE_VEC> wrong;
};

// The filler is enough where Request judges an answer by its length: 162 zero bytes pass as the
// longest configuration although they hold no sensible texts.
BYTE_VEC Bytes(std::size_t n, unsigned char b = 0) {
    return BYTE_VEC(n, b);
}

BYTE_VEC LongestEntry() {
    BYTE_VEC v(32, 'N');  // a name of 32 characters has no zero byte
    Append(v, {11, 0xD0, 4});
    return v;
}

// Bounds worth knowing: a configuration has 34 to 162 bytes, a scan entry 4 (empty name, then
// channel, signal, mode) to 35 (32 characters and the same three). Length alone does not settle a
// scan entry: 5 bytes are within bounds, but with a 2-character name they end too early and are
// refused.
const ANSWER_CASE kAnswers[] = {
    {"Nop", CMD_NOP, {}, {}, {Bytes(1)}},
    {"Identify", CMD_IDENTIFY, Bytes(177), Bytes(177), {Bytes(176), Bytes(178), {}}},
    {"Apply", CMD_APPLY, {}, {}, {Bytes(1)}},
    {"SetSn", CMD_SET_SN, {}, {}, {Bytes(7)}},
    {"GetSn", CMD_GET_SN, Bytes(7, 'S'), Bytes(7, 'S'), {Bytes(6, 'S'), Bytes(8, 'S'), {}}},
    {"LinkStatus", CMD_LINK_STATUS, Bytes(5, 1), Bytes(5, 1), {Bytes(4, 1), Bytes(6, 1)}},
    {"WriteConfig", CMD_WRITE_CONFIG, {}, {}, {Bytes(34)}},
    {"ReadConfig", CMD_READ_CONFIG, Bytes(34), Bytes(162), {Bytes(33), Bytes(163), {}}},
    {"DefaultConfig", CMD_DEFAULT_CONFIG, {}, {}, {Bytes(1)}},
    {"Scan", CMD_WIFI_SCAN, {}, {}, {Bytes(1)}},
    {"ScanCount", CMD_WIFI_SCAN_COUNT, {3}, {3}, {{}, {3, 0}}},
    {"ScanEntry",
     CMD_WIFI_SCAN_ENTRY,
     {0, 6, 0xBA, 3},
     LongestEntry(),
     {{},
      {0, 6, 0xBA},
      {'A', 'P', 0, 6, 0xBA},        // ends before its mode
      {'A', 'P', 0, 6, 0xBA, 3, 0},  // goes on after it
      Bytes(36, 'N')}},
    {"ProgEnter", CMD_PROG_ENTER, {}, {}, {Bytes(1)}},
    {"ProgBlock", CMD_PROG_BLOCK, {}, {}, {Bytes(2)}},
    {"ProgReset", CMD_PROG_RESET, {}, {}, {Bytes(1)}},
};

TEST_F(TVaneCmdTest, AnAnswerIsTakenOnlyWithinItsCommandsBounds) {
    for (const ANSWER_CASE& c : kAnswers) {
        SCOPED_TRACE(c.pszName);
        for (const BYTE_VEC& answer : {c.shortest, c.longest}) {
            Answer(REPLY::Ack(answer));
            // The buffer has to hold the longest answer in the table, the 177 bytes of an
            // identity, because the comparison below reads n bytes from it.
            BYTE_VEC got(CMD_IDENTIFY_ANSWER_LEN, 0x5A);
            int n = -1;
            ASSERT_EQ(CR_OK, m_cmd.Request(c.nCmd, nullptr, 0, got.data(),
                                           static_cast<int>(got.size()), &n))
                << answer.size() << " bytes";
            EXPECT_EQ(static_cast<int>(answer.size()), n);
            EXPECT_EQ(answer, BYTE_VEC(got.begin(), got.begin() + n));
        }
        for (const BYTE_VEC& answer : c.wrong) {
            Answer(REPLY::Ack(answer));
            // -1 is no possible length, so finding it again afterwards shows that a refused answer
            // does not touch the caller's count.
            int n = -1;
            EXPECT_EQ(CR_FAILED, m_cmd.Request(c.nCmd, nullptr, 0, nullptr, 0, &n))
                << answer.size() << " bytes";
            EXPECT_EQ(-1, n);
        }
    }
    // A code the device does not know may have any answer.
    Answer(REPLY::Ack(Bytes(300, 7)));
    // The length is reported although no buffer was given: a null buffer is allowed as long as its
    // size is 0.
    int n = -1;
    EXPECT_EQ(CR_OK, m_cmd.Request(0x30, nullptr, 0, nullptr, 0, &n));
    EXPECT_EQ(300, n);
}

// A command added to the table gets its cases here: its answer rules, its answer time.
TEST(TVaneCmdTable, EveryCommandHasItsCases) {
    // Each table command must occur exactly once in kAnswers and be found in kTiming. The size
    // checks after the loop cover the other direction: with equal counts there is no room for an
    // entry whose code the command table does not have.
    for (const CMD_INFO& info : g_aCmdTable) {
        SCOPED_TRACE(info.pszName);
        EXPECT_EQ(1, std::count_if(std::begin(kAnswers), std::end(kAnswers),
                                   [&](const ANSWER_CASE& c) { return c.nCmd == info.nCode; }));
        const auto it = std::find_if(std::begin(kTiming), std::end(kTiming),
                                     [&](const TIMING_CASE& c) { return c.nCmd == info.nCode; });
        // Fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, std::end(kTiming));
        EXPECT_EQ(info.nAnswerTimeOut, it->bLong ? CMD_TIMEOUT_LONG : CMD_TIMEOUT_SHORT);
    }
    EXPECT_EQ(std::size(kAnswers), std::size(g_aCmdTable));
    EXPECT_EQ(std::size(kTiming), std::size(g_aCmdTable));
}

TEST_F(TVaneCmdTest, ScanCountAndEntriesAreRead) {
    Answer(REPLY::Ack({7}));
    int nCount = -1;
    ASSERT_EQ(CR_OK, m_cmd.ReadScanCount(nCount));
    EXPECT_EQ(7, nCount);
    REQUEST req = OnlyRequest();
    EXPECT_EQ(CMD_WIFI_SCAN_COUNT, req.nCmd);
    EXPECT_TRUE(req.data.empty());

    m_device.ClearRequests();
    // A zero-terminated name, then channel, signal and mode. The signal byte is signed: 0xBA is
    // 186, and 186 - 256 = -70.
    Answer(REPLY::Ack({'L', 'a', 'b', 0, 6, 0xBA, 3}));
    WIFI_AP ap{};
    ASSERT_EQ(CR_OK, m_cmd.ReadScanEntry(19, ap));
    EXPECT_STREQ("Lab", ap.szSsid);
    EXPECT_EQ(6, ap.nChannel);
    EXPECT_EQ(-70, ap.nRssi);
    EXPECT_EQ(3, ap.nAuth);
    req = OnlyRequest();
    EXPECT_EQ(CMD_WIFI_SCAN_ENTRY, req.nCmd);
    EXPECT_EQ(BYTE_VEC({19}), req.data);

    m_device.ClearRequests();
    Answer(REPLY::Ack(LongestEntry()));
    // 255 is the largest index that fits the one data byte of the request. 256 and -1, tried
    // below, would turn into 0 and 255 if cut to a byte and would fetch the wrong entry.
    ASSERT_EQ(CR_OK, m_cmd.ReadScanEntry(255, ap));
    EXPECT_EQ(std::string(32, 'N'), ap.szSsid);
    EXPECT_EQ(11, ap.nChannel);
    EXPECT_EQ(BYTE_VEC({255}), OnlyRequest().data);

    // Failures leave what the outputs held; an index that is no byte is not sent.
    m_device.ClearRequests();
    const WIFI_AP before = ap;
    // The first byte alone would be a valid count of 3. The extra byte makes it an answer of the
    // wrong length, so the whole answer is refused and nCount keeps its 4.
    Answer(REPLY::Ack({3, 0}));
    nCount = 4;
    EXPECT_EQ(CR_FAILED, m_cmd.ReadScanCount(nCount));
    EXPECT_EQ(4, nCount);
    Answer(REPLY::Ack({'A', 'P', 0, 6, 0xBA}));
    EXPECT_EQ(CR_FAILED, m_cmd.ReadScanEntry(1, ap));
    Answer(REPLY::Nak(PCS_NAK_PARAMETERS));
    EXPECT_EQ(CR_NAK, m_cmd.ReadScanEntry(2, ap));
    EXPECT_EQ(PCS_NAK_PARAMETERS, m_cmd.m_nLastNak);
    EXPECT_EQ(0, std::memcmp(&before, &ap, sizeof ap));
    // The number sent so far is taken first and compared afterwards, since the earlier failures in
    // this test have left requests on the list.
    const std::size_t nSent = m_device.Requests().size();
    EXPECT_EQ(CR_FAILED, m_cmd.ReadScanEntry(256, ap));
    EXPECT_EQ(CR_FAILED, m_cmd.ReadScanEntry(-1, ap));
    EXPECT_EQ(nSent, m_device.Requests().size());
}

TEST_F(TVaneCmdTest, PhysicalFailureIsTriedOncePerRequestAttempt) {
    // Far more failures than there are writes, so that none gets through. The link makes 3
    // attempts and the physical handler allows 1 for each, hence 3 x 1 in both counters below. A
    // retry inside the physical layer as well would multiply them.
    m_line.A().FailWrites(100);
    EXPECT_EQ(CR_FAILED, m_cmd.Apply());
    EXPECT_EQ(3, m_pPhl->m_nPutBuffer.load());
    EXPECT_EQ(3, m_pPhl->m_nAttempts.load());
    EXPECT_TRUE(m_device.Requests().empty());
}

TEST_F(TVaneCmdTest, GenericRequestCopiesAnswerWithinBounds) {
    Answer(REPLY::Ack({'A', 0, 6, 0xB0, 3}));
    const unsigned char data[2] = {0x00, 0x07};
    unsigned char answer[3] = {};
    int n = -1;
    // The buffer holds 3 of the 5 answer bytes. Request still succeeds, copies the first 3 and
    // reports the full length 5 in n, so a caller has to compare n with its buffer size to notice
    // the cut.
    ASSERT_EQ(CR_OK, m_cmd.Request(CMD_WIFI_SCAN_ENTRY, data + 1, 1, answer, 3, &n));
    EXPECT_EQ(5, n);
    EXPECT_EQ(BYTE_VEC({'A', 0, 6}), BYTE_VEC(answer, answer + 3));
    REQUEST req = OnlyRequest();
    EXPECT_EQ(CMD_WIFI_SCAN_ENTRY, req.nCmd);
    EXPECT_EQ(BYTE_VEC({0x07}), req.data);

    // Requests that cannot fit or have nowhere to go are refused before anything is sent.
    std::vector<unsigned char> big(2048);
    // 2048 data bytes are one too many and 2047, sent at the end of this test, is the largest size
    // accepted; the link's buffers have 2048 bytes. The next two calls pass a length without a
    // pointer, once for the data and once for the answer.
    EXPECT_EQ(CR_FAILED, m_cmd.Request(CMD_PROG_BLOCK, big.data(), 2048, nullptr, 0, nullptr));
    EXPECT_EQ(CR_FAILED, m_cmd.Request(CMD_PROG_BLOCK, nullptr, 4, nullptr, 0, nullptr));
    EXPECT_EQ(CR_FAILED, m_cmd.Request(CMD_NOP, nullptr, 0, nullptr, 4, nullptr));
    EXPECT_EQ(1u, m_device.Requests().size());
    // An acknowledgement with data is not the answer to a programming block.
    EXPECT_EQ(CR_FAILED, m_cmd.Request(CMD_PROG_BLOCK, big.data(), 2047, nullptr, 0, nullptr));
    Answer(REPLY::Ack());
    EXPECT_EQ(CR_OK, m_cmd.Request(CMD_PROG_BLOCK, big.data(), 2047, nullptr, 0, nullptr));
    EXPECT_EQ(2047u, m_device.Requests().back().data.size());
}

// --- open and close -----------------------------------------------------------------------

TEST_F(TVaneCmdTest, OpenInstallsSilentHandlersAndBuffers) {
    EXPECT_EQ(1, m_cmd.m_bOpen);
    EXPECT_EQ(m_pPhl, m_cmd.m_pPhysical);
    // m_pLink and m_pCliSer are two pointers to one object, the first through its base class; the
    // cast brings both to the same type.
    EXPECT_EQ(static_cast<CVDataLinkLayer*>(m_cmd.m_pCliSer), m_cmd.m_pLink);
    EXPECT_EQ(m_cmd.m_pPhysError, m_pPhl->GetErrorHandler());
    EXPECT_EQ(0, m_cmd.m_pPhysError->m_bHandler);
    // One attempt on the physical level and three on the link level keep the total at three for
    // each request.
    EXPECT_EQ(1, m_cmd.m_pPhysError->m_nAutoRetry);
    EXPECT_EQ(static_cast<CError*>(m_cmd.m_pLinkError), m_cmd.m_pCliSer->GetErrorHandler());
    EXPECT_EQ(0, m_cmd.m_pLinkError->m_bHandler);
    EXPECT_EQ(3, m_cmd.m_pLinkError->m_nAutoRetry);
    EXPECT_EQ(2048u, m_cmd.m_pLink->m_nRxSize);
    EXPECT_EQ(2048u, m_cmd.m_pLink->m_nTxSize);
    // These are the values directly after opening. A request waits the answer time of its own
    // command instead, 200 or 1500 ms.
    EXPECT_EQ(100, m_cmd.m_pLink->m_nTxTimeOut);
    EXPECT_EQ(100, m_cmd.m_pLink->m_nRxTimeOut);
    EXPECT_EQ(100, m_cmd.m_pLink->m_nStartTimeOut);
}

TEST_F(TVaneCmdTest, RequestsWhileClosedFailWithoutTraffic) {
    EXPECT_EQ(0, m_cmd.Close());
    EXPECT_EQ(1, m_nDestroyed.load());
    EXPECT_EQ(0, m_cmd.m_bOpen);
    EXPECT_EQ(nullptr, m_cmd.m_pPhysical);
    for (const SIMPLE_CASE& c : kSimple) {
        EXPECT_EQ(CR_FAILED, c.pfn(m_cmd)) << c.pszName;
    }
    EXPECT_EQ(CR_FAILED, m_cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_TRUE(m_device.Requests().empty());
    // Counted in raw bytes since the line was created, so this also shows that neither OpenOn nor
    // Close writes anything by itself.
    EXPECT_EQ(0u, m_line.A().BytesWritten());
    // Closing again is harmless.
    EXPECT_EQ(0, m_cmd.Close());
}

TEST(TVaneCmdFresh, NothingWorksBeforeTheFirstOpen) {
    CTVaneCmd cmd;
    EXPECT_EQ(0, cmd.m_bOpen);
    EXPECT_EQ(0, cmd.m_nLastNak);
    EXPECT_EQ(nullptr, cmd.m_pLink);
    EXPECT_EQ(nullptr, cmd.m_pPhysical);
    for (const SIMPLE_CASE& c : kSimple) {
        // The two failures have different codes: a request without an open link gives CR_FAILED,
        // an open without a layer gives CR_OPEN_FAILED.
        EXPECT_EQ(CR_FAILED, c.pfn(cmd)) << c.pszName;
    }
    EXPECT_EQ(0, cmd.Close());
    EXPECT_EQ(CR_OPEN_FAILED, cmd.OpenOn(nullptr));
}

TEST_F(TVaneCmdTest, ReopenClosesTheOldLinkAndKeepsTheSequence) {
    ASSERT_EQ(CR_OK, m_cmd.Apply());
    const unsigned char nSeq = OnlyRequest().nSeq;

    CMemoryDuplex line2;
    CResponder device2(line2.B());
    ASSERT_EQ(CR_OK, m_cmd.OpenOn(new CForwardPhl(line2.A(), &m_nDestroyed)));
    EXPECT_EQ(1, m_nDestroyed.load());  // the first layer is gone
    ASSERT_EQ(CR_OK, m_cmd.Apply());
    auto reqs = device2.Requests();
    ASSERT_EQ(1u, reqs.size());
    // The sequence number belongs to the command object and not to the link, so it runs on after
    // the reopen. The cast keeps the expected value in one byte, so that 255 is followed by 0.
    EXPECT_EQ(static_cast<unsigned char>(nSeq + 1), reqs[0].nSeq);
    EXPECT_EQ(1u, m_device.Requests().size());  // nothing more on the old line
    // Needed here and not just in TearDown: line2 and device2 are locals and end with this test
    // body, while m_cmd lives on in the fixture with a layer that works on line2.
    m_cmd.Close();
    EXPECT_EQ(2, m_nDestroyed.load());
}

// A TCP layer without its client object cannot close its connection.
CVPhysicalLayer* TcpLayerThatCannotClose() {
    // Returns a layer whose close must fail. The pointer is set to null after the delete, so that
    // destroying the layer later does not meet a dangling client. Ownership passes to whoever
    // opens on it.
    auto* p = new CYDTCPClientPhL;
    delete p->m_pClient;
    p->m_pClient = nullptr;
    return p;
}

TEST(TVaneCmdClose, FailedCloseStillDropsTheLayer) {
    CTVaneCmd cmd;
    ASSERT_EQ(CR_OK, cmd.OpenOn(TcpLayerThatCannotClose(), LINK_TCP));
    EXPECT_EQ(LINK_TCP, cmd.m_link.nKind);
    // The failure is reported once, by this return value. The object still drops the layer and
    // counts as closed, so the second Close below has nothing left to do and returns 0.
    EXPECT_NE(0, cmd.Close());
    EXPECT_EQ(0, cmd.m_bOpen);
    EXPECT_EQ(nullptr, cmd.m_pPhysical);
    EXPECT_EQ(0, cmd.Close());
}

TEST(TVaneCmdClose, OpenOverALinkThatCannotCloseFailsOnceThenProceeds) {
    CMemoryDuplex line;
    CResponder device(line.B());
    std::atomic<int> nDestroyed{0};
    plat::CTcpListener listener;
    ASSERT_EQ(0, listener.Listen("127.0.0.1", 0));
    // Both ways of opening must refuse when the old link fails to close. The failed attempt has
    // dropped that link, so the OpenOn at the end of the round succeeds on the same object.
    for (bool bLinkKind : {false, true}) {
        CTVaneCmd cmd;
        ASSERT_EQ(CR_OK, cmd.OpenOn(TcpLayerThatCannotClose(), LINK_TCP));
        if (bLinkKind) {
            // This open would succeed if the old link had closed.
            EXPECT_EQ(CR_OPEN_FAILED, cmd.Open(LINK::Tcp(127, 0, 0, 1, listener.Port())));
        } else {
            EXPECT_EQ(CR_OPEN_FAILED, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
        }
        EXPECT_EQ(nullptr, cmd.m_pPhysical);
        EXPECT_EQ(0, cmd.m_bOpen);
        ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
        EXPECT_EQ(CR_OK, cmd.Apply());
    }
    // The layer offered to a failed open is not leaked: it was destroyed with the others.
    EXPECT_EQ(3, nDestroyed.load());
}

TEST(TVaneCmdOpen, UnknownKindFailsAfterClosingTheOldLink) {
    CMemoryDuplex line;
    CResponder device(line.B());
    std::atomic<int> nDestroyed{0};
    CTVaneCmd cmd;
    int nOpened = 0;
    // LINK_SUPPLIED is a defined kind, yet Open refuses it like the unknown ones, because a LINK
    // cannot carry a layer; such a layer is given to OpenOn.
    for (int nKind : {-1, int(LINK_SUPPLIED), 3, 255}) {
        ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A(), &nDestroyed)));
        ++nOpened;
        LINK link{};
        link.nKind = nKind;
        EXPECT_EQ(CR_OPEN_FAILED, cmd.Open(link)) << nKind;
        // The old link is closed before the kind is judged, so a refused open leaves the object
        // without any link and not with the former one.
        EXPECT_EQ(nOpened, nDestroyed.load()) << nKind;
        EXPECT_EQ(nullptr, cmd.m_pPhysical) << nKind;
        EXPECT_EQ(0, cmd.m_bOpen) << nKind;
        EXPECT_EQ(CR_FAILED, cmd.Apply()) << nKind;
    }
}

TEST(TVaneCmdOpen, SerialPortOutOfRangeFails) {
    CTVaneCmd cmd;
    // The cast turns 0xFFFFFFFF into -1, which covers a negative port number.
    for (std::uint32_t nPort : {99u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CR_OPEN_FAILED, cmd.Open(LINK::Serial(static_cast<int>(nPort)))) << nPort;
        EXPECT_EQ(nullptr, cmd.m_pPhysical);
        EXPECT_EQ(0, cmd.m_bOpen);
    }
}

TEST(TVaneCmdOpen, LinkAddressBytesAreInMemoryOrder) {
    LINK link = LINK::Tcp(0xC0, 0xA8, 0x00, 0xE6, 5555);
    unsigned char ab[4];
    // Copied out byte by byte because the value of nAddress as an integer depends on the host: on
    // a little-endian machine these bytes read as 0xE600A8C0. Code that builds an address by
    // shifting would get the order wrong there.
    std::memcpy(ab, &link.nAddress, 4);
    EXPECT_EQ(BYTE_VEC({0xC0, 0xA8, 0x00, 0xE6}), BYTE_VEC(ab, ab + 4));
    EXPECT_EQ(LINK_TCP, link.nKind);
    EXPECT_EQ(5555, link.nTcpPort);
    char sz[16];
    link.FormatAddress(sz);
    EXPECT_STREQ("192.168.0.230", sz);
    LINK::Tcp(255, 255, 255, 255, 1).FormatAddress(sz);
    EXPECT_STREQ("255.255.255.255", sz);
    EXPECT_EQ(7u, LINK::Serial(7).nAddress);
    EXPECT_EQ(LINK_SERIAL, LINK::Serial(7).nKind);
}

TEST(TVaneCmdOpen, TcpLinkReachesTheDottedAddressAndCloses) {
    plat::CTcpListener listener;
    ASSERT_EQ(0, listener.Listen("127.0.0.1", 0));
    CTVaneCmd cmd;
    // This succeeds before Accept is called, since the system completes a connection to a
    // listening socket by itself. Port 0 in Listen lets the system choose a free port, which
    // Port() then reports.
    ASSERT_EQ(CR_OK, cmd.Open(LINK::Tcp(127, 0, 0, 1, listener.Port())));
    EXPECT_EQ(LINK_TCP, cmd.m_link.nKind);
    EXPECT_NE(nullptr, dynamic_cast<CYDTCPClientPhL*>(cmd.m_pPhysical));

    plat::CTcpStream stream;
    ASSERT_EQ(0, listener.Accept(&stream, 10000));
    {
        CResponder device(
            [&stream](unsigned char* pc, int nTimeOut) {
                // The responder's reader returns 1 for a byte, 0 when the time ran out and -1 when
                // the line has ended. A time-out must not be reported as -1, because the
                // connection is still usable then.
                int n = stream.Receive(pc, 1, nTimeOut);
                return n == 1 ? 1 : (n == plat::TCP_RECV_TIMEOUT ? 0 : -1);
            },
            [&stream](const BYTE_VEC& b) { stream.Send(b.data(), static_cast<int>(b.size())); },
            [](const REQUEST& req) {
                return req.nCmd == CMD_DEFAULT_CONFIG ? REPLY::Nak(PCS_NAK_NOT_ALLOWED)
                                                      : REPLY::Ack();
            });
        EXPECT_EQ(CR_OK, cmd.Apply());
        EXPECT_EQ(CR_NAK, cmd.DefaultConfig());
        EXPECT_EQ(5, cmd.m_nLastNak);
        EXPECT_EQ(0, cmd.Close());
        device.Stop();
        ASSERT_GE(device.Requests().size(), 2u);
        EXPECT_EQ(CMD_APPLY, device.Requests()[0].nCmd);
    }
    // The client side is gone: the server sees the connection closed.
    EXPECT_EQ(plat::TCP_WAIT_CLOSED, stream.WaitReadable(10000));
    EXPECT_EQ(nullptr, cmd.m_pPhysical);
}

TEST(TVaneCmdOpen, TcpConnectionRefusedFails) {
    int nPort = 0;
    {
        // The listener exists just to obtain a port number that was free. It closes at the end of
        // this block, so nobody listens there when the connection is tried.
        plat::CTcpListener listener;
        ASSERT_EQ(0, listener.Listen("127.0.0.1", 0));
        nPort = listener.Port();
    }
    CTVaneCmd cmd;
    EXPECT_EQ(CR_OPEN_FAILED, cmd.Open(LINK::Tcp(127, 0, 0, 1, nPort)));
    EXPECT_EQ(nullptr, cmd.m_pPhysical);
    EXPECT_EQ(0, cmd.m_bOpen);
}

}  // namespace

// --- answers left on the line by an earlier user ------------------------------------------

// The device answers in order. When the link opens, the answers to an earlier process's requests
// are still on their way, numbered as this link's next requests will be: an identity, a serial
// number and an older configuration, each of a length its record can have. Synchronising first
// passes over all of them; each request then gets its own answer.
TEST(TVaneCmdBacklog, SynchronisingPassesOverAnEarlierProcesssAnswers) {
    WIRE_CONFIG oldConfig;
    oldConfig.wPort = 1111;
    oldConfig.texts = Cat({Text("OLD AP"), Text(""), Text(""), Text("")});
    WIRE_CONFIG newConfig;
    newConfig.wPort = 2222;
    CMemoryDuplex line;
    CMemoryDuplex::End& end = line.B();
    // Declared before the responder, whose callbacks hold references to it and to both
    // configurations and so need them to exist for as long as it runs.
    bool bFirst = true;
    CResponder device(
        [&end](unsigned char* pc, int nTimeOut) {
            PHL_RESULT r = end.GetByte(pc, nTimeOut);
            return r == PHL_OK ? 1 : (r == PHL_TIMEOUT ? 0 : -1);
        },
        [&](const BYTE_VEC& answer) {
            BYTE_VEC bytes = answer;
            if (bFirst) {
                bFirst = false;
                // The three old answers go out ahead of the answer to the first request. Numbers
                // 2, 3 and 4 are those of the reads that follow the synchronising exchange, and
                // kind and length fit as well, so nothing in the frames themselves would give them
                // away.
                bytes = Cat({Frame(2, ACK, IdentityAnswer()), Frame(3, ACK, Text("OLD001")),
                             Frame(4, ACK, oldConfig.Bytes()), answer});
            }
            end.PutBuffer(bytes.data(), static_cast<int>(bytes.size()), 1000);
        },
        [&](const REQUEST& req) {
            switch (req.nCmd) {
                case CMD_IDENTIFY: {
                    BYTE_VEC id = IdentityAnswer();
                    // Offset 172 is the major version in the identity layout.
                    id[172] = 7;  // version 7: not the earlier answer's 3
                    return REPLY::Ack(id);
                }
                case CMD_GET_SN:
                    return REPLY::Ack(Text("NEW001"));
                case CMD_READ_CONFIG:
                    return REPLY::Ack(newConfig.Bytes());
                default:
                    return REPLY::Ack();
            }
        });
    CTVaneCmd cmd;
    ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A())));
    ASSERT_EQ(CR_OK, cmd.Synchronise());
    IDENTITY id{};
    ASSERT_EQ(CR_OK, cmd.ReadIdentity(id));
    EXPECT_EQ(7, id.nVerMajor);
    unsigned char sn[7] = {};
    ASSERT_EQ(CR_OK, cmd.ReadSerialNumber(sn));
    EXPECT_EQ(Text("NEW001"), BYTE_VEC(sn, sn + 7));
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    ASSERT_EQ(CR_OK, cmd.ReadConfig(cfg));
    // The port 2222 and the empty name mark the new configuration; the old one had 1111 and "OLD
    // AP".
    EXPECT_EQ(2222, cfg.wPort);
    EXPECT_STREQ("", cfg.szApSSID);
    // One request each: nothing was tried twice.
    const std::vector<REQUEST> reqs = device.Requests();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ(CMD_NOP, reqs[0].nCmd);
    EXPECT_EQ(CMD_IDENTIFY, reqs[1].nCmd);
    cmd.Close();
}

TEST(TVaneCmdBacklog, SynchronisingFailsWithoutItsAnswer) {
    CMemoryDuplex line;
    CResponder device(line.B(), [](const REQUEST&) { return REPLY::Silent(); });
    CTVaneCmd cmd;
    // Without a link this fails before sending, so the three requests counted below all come from
    // the second call.
    EXPECT_EQ(CR_FAILED, cmd.Synchronise());  // not open
    ASSERT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A())));
    EXPECT_EQ(CR_FAILED, cmd.Synchronise());
    // Three attempts, each with a number of its own.
    const std::vector<REQUEST> reqs = device.Requests();
    ASSERT_EQ(3u, reqs.size());
    // With a new number for each attempt, a late answer to an earlier attempt cannot be taken for
    // the answer to the current one.
    EXPECT_NE(reqs[0].nSeq, reqs[1].nSeq);
    EXPECT_NE(reqs[1].nSeq, reqs[2].nSeq);
    cmd.Close();
}
