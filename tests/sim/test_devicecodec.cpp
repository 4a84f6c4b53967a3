// The device's own payload code: configuration, identity, link status and scan entries.
#include <gtest/gtest.h>

#include "devicecodec.h"

using namespace sim;

namespace {

// Pins down the bytes that the codec writes and reads, mostly by comparing with literal bytes,
// offsets and sizes. A configuration has two forms: EncodeConfig gives the device's answer, and
// RequestForm rebuilds what a writer sends, which is what DecodeConfig must accept. They differ
// when a text has 32 characters, since the answer then drops its closing zero. FullConfig supplies
// a sample whose texts stay below that length. Tests of refused input start from a target with
// known values and check that it is unchanged.
SIM_CONFIG FullConfig() {
    SIM_CONFIG c;
    c.bEthernet = true;
    c.bStation = true;
    c.nBaudRate = 57600;
    c.wPort = 0x1234;
    c.wExtra1 = 0xABCD;
    c.wExtra2 = 0x0010;  // a DLE value inside the payload changes nothing here
    c.abServerIP = {10, 0, 0, 1};
    c.wServerPort = 8080;
    c.abIP = {192, 168, 0, 230};
    c.abGateway = {192, 168, 0, 1};
    c.abMask = {255, 255, 255, 0};
    c.strApSSID = "ap";
    c.strApPassword = "secret12";
    // 31 characters is the longest text that keeps its zero byte in the answer form, so both forms
    // of this sample are equal.
    c.strStaSSID = std::string(31, 'S');
    c.strStaPassword = "";
    c.nProtocol = 1;
    return c;
}

// The request form a writer sends: every text followed by its zero byte.
BYTES RequestForm(const SIM_CONFIG& c) {
    BYTES b = EncodeConfig(c);
    // The first 29 bytes have a fixed layout: 11 for flags, baud rate and three 16-bit values,
    // then 18 for three addresses, the server port and the mask. The texts vary in length and are
    // written anew below.
    BYTES out(b.begin(), b.begin() + 29);
    // The order is part of the format, since the texts carry no tags: access point name and
    // passphrase, then station name and passphrase.
    for (const auto* s : {&c.strApSSID, &c.strApPassword, &c.strStaSSID, &c.strStaPassword}) {
        out.insert(out.end(), s->begin(), s->end());
        out.push_back(0);
    }
    out.push_back(c.nProtocol);
    return out;
}

}  // namespace

TEST(DeviceCodec, DefaultConfigHasTheKnownBytes) {
    BYTES b = EncodeConfig(SIM_CONFIG());
    BYTES expect = {0x00, 0x00, 0x01, 0xC2, 0x00, 0x15, 0xB3, 0x11, 0x5C, 0x0D, 0x05};
    // 11 bytes are listed; 18 for addresses and server port, 4 closing zeros and 1 protocol byte
    // bring it to 34, and resize fills these 23 with zeros.
    expect.resize(34, 0);  // addresses, server port, four empty texts, protocol
    EXPECT_EQ(b, expect);
}

TEST(DeviceCodec, ConfigRoundTripsThroughTheRequestForm) {
    SIM_CONFIG c = FullConfig();
    BYTES b = RequestForm(c);
    // Starts from the defaults, so a field that the decoder skipped would show in the comparison
    // wherever the sample differs from them.
    SIM_CONFIG d;
    ASSERT_TRUE(DecodeConfig(b.data(), static_cast<int>(b.size()), d));
    EXPECT_EQ(d, c);
    // With no text of 32 characters, the answer form is the request form.
    EXPECT_EQ(EncodeConfig(c), b);
}

TEST(DeviceCodec, TextOf32CharactersHasNoZeroInTheAnswerButOneInTheRequest) {
    SIM_CONFIG c;
    c.strStaSSID = std::string(32, 'x');
    BYTES answer = EncodeConfig(c);
    EXPECT_EQ(answer.size(), 34u + 31u);       // 32 characters replace the single zero byte
    // Index 63: 29 fixed bytes, one zero for each of the two empty access point texts, then the 32
    // characters. A closing zero after the name would sit here too, which is why the size is
    // checked first.
    EXPECT_EQ(answer[29 + 1 + 1 + 32], 0x00);  // the station passphrase follows at once
    BYTES request = RequestForm(c);
    // One byte more than the answer, 66 against 65: the request keeps the zero after the 32
    // characters.
    EXPECT_EQ(request.size(), 34u + 32u);
    SIM_CONFIG d;
    ASSERT_TRUE(DecodeConfig(request.data(), static_cast<int>(request.size()), d));
    EXPECT_EQ(d.strStaSSID, c.strStaSSID);
}

TEST(DeviceCodec, FlagBitsDecodeSeparatelyAndHighBitsAreIgnored) {
    struct {
        std::uint8_t nFlags;
        bool bEth, bCli, bStatic, bSta;
    } cases[] = {
        {0x01, true, false, false, false},  {0x02, false, true, false, false},
        {0x04, false, false, true, false},  {0x08, false, false, false, true},
        {0xF0, false, false, false, false}, {0x0F, true, true, true, true},
    };
    for (const auto& tc : cases) {
        BYTES b = EncodeConfig(SIM_CONFIG());
        // The flags are the first byte, so the rest of the payload stays valid. 0xF0 sets the
        // upper four bits alone and must decode to no flag at all.
        b[0] = tc.nFlags;
        SIM_CONFIG d;
        ASSERT_TRUE(DecodeConfig(b.data(), static_cast<int>(b.size()), d)) << int(tc.nFlags);
        EXPECT_EQ(d.bEthernet, tc.bEth) << int(tc.nFlags);
        EXPECT_EQ(d.bClient, tc.bCli) << int(tc.nFlags);
        EXPECT_EQ(d.bStaticIP, tc.bStatic) << int(tc.nFlags);
        EXPECT_EQ(d.bStation, tc.bSta) << int(tc.nFlags);
    }
}

TEST(DeviceCodec, MalformedConfigIsRefusedAndLeavesTheTargetAlone) {
    BYTES good = RequestForm(FullConfig());
    SIM_CONFIG untouched;
    // A value unlike the default, so that a decoder which resets its target before refusing is
    // caught as well.
    untouched.wPort = 42;

    // Every truncation of a valid payload.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A fresh copy for each length, so a partial write is blamed on the length that caused it.
        SIM_CONFIG d = untouched;
        EXPECT_FALSE(DecodeConfig(good.data(), static_cast<int>(n), d)) << n;
        EXPECT_EQ(d, untouched);
    }
    // A byte left over.
    BYTES longer = good;
    // The payload must be used up exactly; even a single trailing zero is refused.
    longer.push_back(0);
    SIM_CONFIG d = untouched;
    EXPECT_FALSE(DecodeConfig(longer.data(), static_cast<int>(longer.size()), d));
    // A text of 33 characters.
    SIM_CONFIG c;
    c.strApSSID = std::string(33, 'a');
    // Just the fixed bytes come from EncodeConfig, so the 33 characters are in the request
    // whatever the encoder does with them.
    BYTES tooLong = RequestForm(c);
    EXPECT_FALSE(DecodeConfig(tooLong.data(), static_cast<int>(tooLong.size()), d));
    // Null data and negative lengths.
    EXPECT_FALSE(DecodeConfig(nullptr, 34, d));
    EXPECT_FALSE(DecodeConfig(good.data(), -1, d));
    // d has been passed to each call since the leftover byte, so this one check covers those
    // refusals together.
    EXPECT_EQ(d, untouched);
}

TEST(DeviceCodec, IdentityFieldsSitAtTheirWireOffsets) {
    SIM_IDENTITY id;
    id.aInfo[0] = "ABCDEFGHIJKLMNOPQRS";  // cut to 16
    id.aInfo[6] = "last";
    id.strInfoLong = "long text";
    id.dwInfo1 = 0x11223344;
    id.dwInfo2 = 0xA1A2A3A4;
    id.dwInfo3 = 0x01020304;
    id.abInfo.fill(0x77);
    id.nVerMajor = 2;
    id.nVerMinor = 7;
    id.nDate1 = 18;
    id.nDate2 = 12;
    id.nYear = 26;

    BYTES b = EncodeIdentity(id);
    // Seven texts of 16 bytes, one of 32, three 32-bit values, 16 raw bytes and five single bytes:
    // 112 + 32 + 12 + 16 + 5 = 177.
    ASSERT_EQ(b.size(), 177u);
    // A text that fills its field has no closing zero, so it is compared by length; the shorter
    // ones below can be read up to their zero.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "ABCDEFGHIJKLMNOP");
    // Text 6 starts at 6 * 16 = 96.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[96])), "last");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[112])), "long text");
    // On the wire dwInfo2 comes before dwInfo1, then dwInfo3, with the high byte first in each.
    EXPECT_EQ(BYTES(b.begin() + 144, b.begin() + 156),
              (BYTES{0xA1, 0xA2, 0xA3, 0xA4, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4}));
    EXPECT_EQ(b[156], 0x77);
    EXPECT_EQ(b[171], 0x77);
    EXPECT_EQ(BYTES(b.begin() + 172, b.end()), (BYTES{2, 7, 18, 12, 26}));

    // The second argument forces another length: 176 loses the last byte, 178 gains one and 0
    // leaves nothing. What remains must match the normal form, compared over 176 bytes at most.
    for (int n : {176, 178, 0}) {
        BYTES w = EncodeIdentity(id, n);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(n));
        EXPECT_TRUE(std::equal(w.begin(), w.begin() + std::min(n, 176), b.begin()));
    }
}

TEST(DeviceCodec, LinkStatusSendsTheAddressLastOctetFirst) {
    EXPECT_EQ(EncodeLinkStatus(true, {192, 168, 0, 230}), (BYTES{1, 230, 0, 168, 192}));
    EXPECT_EQ(EncodeLinkStatus(false, {10, 1, 2, 3}), (BYTES{0, 3, 2, 1, 10}));
}

TEST(DeviceCodec, AccessPointEntry) {
    // The signal level is a signed byte: -70 goes out as 256 - 70 = 186, which is 0xBA.
    EXPECT_EQ(EncodeAccessPoint({"abc", 6, -70, 3}), (BYTES{'a', 'b', 'c', 0, 6, 0xBA, 3}));
    BYTES b = EncodeAccessPoint({std::string(32, 'n'), 11, 127, 4});
    ASSERT_EQ(b.size(), 35u);  // no zero byte after 32 characters
    EXPECT_EQ(BYTES(b.begin() + 32, b.end()), (BYTES{11, 127, 4}));
    // 40 characters are cut to 32, which with the three single bytes gives 35 again.
    EXPECT_EQ(EncodeAccessPoint({std::string(40, 'n'), 1, 0, 0}).size(), 35u);
}

TEST(DeviceCodec, SerialNumberText) {
    EXPECT_EQ(SerialFromText("AB12"), (SIM_SN{'A', 'B', '1', '2', 0, 0, 0}));
    // Six characters at most; the seventh byte stays zero.
    EXPECT_EQ(SerialFromText("ABCDEFGH"), (SIM_SN{'A', 'B', 'C', 'D', 'E', 'F', 0}));
    // Reading ends at the first zero, so the 'Z' behind it is ignored.
    EXPECT_EQ(SerialToText(SIM_SN{'X', 'Y', 0, 'Z', 0, 0, 0}), "XY");
    EXPECT_EQ(SerialToText(SIM_SN{}), "");
}

TEST(DeviceCodec, ParseIp) {
    struct {
        const char* psz;
        bool bOk;
        SIM_IP ip;
    } cases[] = {
        {"192.168.0.230", true, {192, 168, 0, 230}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.", false, {}},
        {"a.b.c.d", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"-1.2.3.4", false, {}},
        {"0001.2.3.4", false, {}},
        {"", false, {}},
    };
    for (const auto& tc : cases) {
        // A recognisable address, so that a refused text which still changed part of the result is
        // noticed.
        SIM_IP ip{9, 9, 9, 9};
        EXPECT_EQ(ParseIp(tc.psz, ip), tc.bOk) << tc.psz;
        EXPECT_EQ(ip, tc.bOk ? tc.ip : (SIM_IP{9, 9, 9, 9})) << tc.psz;
    }
    EXPECT_EQ(IpToText({192, 168, 0, 230}), "192.168.0.230");
}
