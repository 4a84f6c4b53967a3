// The simulated device's answers, state changes and misbehaviour switches.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devicemodel.h"

using namespace sim;

namespace {

// One answer of the model: how it replied, and the reply bytes cut to the length the model
// reported.
struct ANSWER {
    PCS_RESP_TYPE type;
    BYTES data;
};

// Sends one request the way a server would and checks the buffer rules on the way. The buffer is 8
// bytes longer than the size passed to Handle and filled with 0xEE, so a write past nTxSize shows
// up as a changed guard byte. An empty rx goes in as a null pointer with length 0. nLen starts at
// -1, so a Handle that leaves it unset fails the check for a length of at least 0.
ANSWER Ask(CDeviceModel& m, unsigned char nCmd, const BYTES& rx = {}, int nTxSize = 2048) {
    BYTES tx(static_cast<std::size_t>(nTxSize) + 8, 0xEE);
    int nLen = -1;
    PCS_RESP_TYPE t = m.Handle(nCmd, rx.empty() ? nullptr : rx.data(), static_cast<int>(rx.size()),
                               tx.data(), nTxSize, &nLen);
    EXPECT_GE(nLen, 0);
    EXPECT_LE(nLen, nTxSize);
    // Nothing is written past the size the server gave.
    for (std::size_t i = static_cast<std::size_t>(nTxSize); i < tx.size(); ++i) {
        EXPECT_EQ(tx[i], 0xEE);
    }
    // EXPECT does not stop the test, so a negative length still gets here; taking it as 0 keeps
    // the end iterator from lying before the beginning.
    return {t, BYTES(tx.begin(), tx.begin() + std::max(nLen, 0))};
}

// A refusal carries exactly one byte, its code. The braces build a list holding that one value,
// unlike BYTES(7, 0), which is seven zeros.
void ExpectNak(const ANSWER& a, unsigned char nCode) {
    EXPECT_EQ(a.type, PCS_RESP_NAK);
    EXPECT_EQ(a.data, BYTES{nCode});
}

// A default device whose scan takes no time, so the access points can be counted right after the
// scan request.
SIM_DEVICE QuickScan() {
    SIM_DEVICE d;
    d.nScanTimeMs = 0;
    return d;
}

}  // namespace

TEST(DeviceModel, AnswerLengthsOfTheSimpleCommands) {
    CDeviceModel m(QuickScan());
    struct {
        unsigned char nCmd;
        BYTES rx;
        std::size_t nLen;
    } cases[] = {
        {SIM_CMD_NOP, {}, 0},
        {SIM_CMD_IDENTIFY, {}, 177},
        {SIM_CMD_APPLY, {}, 0},
        {SIM_CMD_GET_SN, {}, 7},
        {SIM_CMD_LINK_STATUS, {}, 5},
        {SIM_CMD_READ_CONFIG, {}, 34},
        {SIM_CMD_DEFAULT_CONFIG, {}, 0},
        {SIM_CMD_WIFI_SCAN, {}, 0},
        {SIM_CMD_WIFI_SCAN_COUNT, {}, 1},
        {SIM_CMD_SET_SN, {'A', 'B', 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& tc : cases) {
        // The commands run in table order against one model, which the log comparison further down
        // relies on.
        ANSWER a = Ask(m, tc.nCmd, tc.rx);
        EXPECT_EQ(a.type, PCS_RESP_ACK) << int(tc.nCmd);
        EXPECT_EQ(a.data.size(), tc.nLen) << int(tc.nCmd);
    }
    ExpectNak(Ask(m, 0x77), PCS_NAK_UNKNOWN_COMMAND);
    std::vector<unsigned char> log = m.GetRequestLog();
    // The ten table commands and the unknown one make eleven entries: a command the model does not
    // know is logged as well. This is an ASSERT because the loop below indexes the log.
    ASSERT_EQ(log.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(log[i], cases[i].nCmd);
    }
    m.ClearRequestLog();
    EXPECT_TRUE(m.GetRequestLog().empty());
}

TEST(DeviceModel, ConfigurationIsStoredAppliedAndRestored) {
    SIM_DEVICE dev;
    // The default port 1000 and the written port 2000 differ, so the port alone tells the stored
    // from the applied configuration.
    dev.defaults.wPort = 1000;
    CDeviceModel m(dev);

    SIM_CONFIG c;
    c.wPort = 2000;
    c.strStaSSID = "net";
    c.bStaticIP = true;
    c.abIP = {10, 0, 0, 7};
    BYTES req = EncodeConfig(c);
    ASSERT_EQ(Ask(m, SIM_CMD_WRITE_CONFIG, req).type, PCS_RESP_ACK);
    EXPECT_EQ(m.GetStoredConfig(), c);
    EXPECT_EQ(m.GetAppliedConfig().wPort, 1000);  // not yet applied
    // Reading gives back the very bytes that were written, and it shows the stored configuration,
    // since nothing has been applied yet.
    EXPECT_EQ(Ask(m, SIM_CMD_READ_CONFIG).data, req);
    // Link status reports the DHCP address until the static one is applied.
    EXPECT_EQ(Ask(m, SIM_CMD_LINK_STATUS).data, (BYTES{1, 100, 1, 168, 192}));

    ASSERT_EQ(Ask(m, SIM_CMD_APPLY).type, PCS_RESP_ACK);
    EXPECT_EQ(m.GetAppliedConfig(), c);
    // The first byte is the link flag; the address follows with its last part first, so {10, 0, 0,
    // 7} is answered as 7, 0, 0, 10.
    EXPECT_EQ(Ask(m, SIM_CMD_LINK_STATUS).data, (BYTES{1, 7, 0, 0, 10}));
    // With a static address applied, the address given here must not appear in the answer; just
    // the link flag changes from 1 to 0.
    m.SetLink(false, {1, 2, 3, 4});
    EXPECT_EQ(Ask(m, SIM_CMD_LINK_STATUS).data, (BYTES{0, 7, 0, 0, 10}));

    ASSERT_EQ(Ask(m, SIM_CMD_DEFAULT_CONFIG).type, PCS_RESP_ACK);
    EXPECT_EQ(m.GetStoredConfig(), dev.defaults);
    EXPECT_EQ(m.GetAppliedConfig(), c);  // restoring defaults does not apply them

    // A malformed write is refused and changes nothing.
    req.pop_back();
    ExpectNak(Ask(m, SIM_CMD_WRITE_CONFIG, req), PCS_NAK_PARAMETERS);
    // The refused request still held port 2000, so a write that was partly taken over would differ
    // from the defaults here.
    EXPECT_EQ(m.GetStoredConfig(), dev.defaults);
}

TEST(DeviceModel, SerialNumber) {
    CDeviceModel m;
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, (BYTES{'S', 'I', 'M', '0', '0', '1', 0}));
    // A serial number is 7 bytes on the wire: here six characters and a closing zero.
    BYTES sn = {'Q', 'A', '9', '9', '9', '9', 0};
    ASSERT_EQ(Ask(m, SIM_CMD_SET_SN, sn).type, PCS_RESP_ACK);
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, sn);
    // Lengths on both sides of 7, and none at all. The read after the loop shows that the refused
    // writes left the earlier number in place.
    for (std::size_t n : {0u, 6u, 8u}) {
        ExpectNak(Ask(m, SIM_CMD_SET_SN, BYTES(n, 'Z')), PCS_NAK_PARAMETERS);
    }
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, sn);

    SIM_DEVICE blank;
    // A device without a serial number still answers with 7 bytes, all zero, not with an empty
    // answer.
    blank.sn = SIM_SN{};
    CDeviceModel unit(blank);
    EXPECT_EQ(Ask(unit, SIM_CMD_GET_SN).data, BYTES(7, 0));
}

TEST(DeviceModel, IdentityLengthAndASmallAnswerBuffer) {
    CDeviceModel m;
    // 177 is the usual length, with one shorter and one longer tried first. It comes last so that
    // the small-buffer check below runs with the usual length, which 100 bytes cannot hold.
    for (int n : {176, 178, 177}) {
        m.SetIdentityLength(n);
        EXPECT_EQ(Ask(m, SIM_CMD_IDENTIFY).data.size(), static_cast<std::size_t>(n));
    }
    // An answer that does not fit is refused rather than written past the buffer.
    ExpectNak(Ask(m, SIM_CMD_IDENTIFY, {}, 100), PCS_NAK_NOT_ALLOWED);
}

// Answers of one command cut or padded with zeros; the other commands and refusals untouched.
TEST(DeviceModel, AnswerLengthRulesCutOrPadOneCommand) {
    SIM_DEVICE dev;
    dev.sn = SerialFromText("PEERLE");
    // A rule can come with the device, as here, or be set while the model runs; a later one for
    // the same command replaces it.
    dev.aLengths.push_back({SIM_CMD_GET_SN, 3});
    CDeviceModel m(dev);
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, (BYTES{'P', 'E', 'E'}));
    EXPECT_EQ(Ask(m, SIM_CMD_LINK_STATUS).data.size(), 5u);
    // The full answer is 7 bytes, six letters and a zero, so a length of 9 adds two more zeros.
    m.SetAnswerLength(SIM_CMD_GET_SN, 9);
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, (BYTES{'P', 'E', 'E', 'R', 'L', 'E', 0, 0, 0}));
    // This command normally answers with no data, so both bytes are padding.
    m.SetAnswerLength(SIM_CMD_APPLY, 2);
    EXPECT_EQ(Ask(m, SIM_CMD_APPLY).data, (BYTES{0, 0}));
    // Never past the answer buffer; a refusal keeps its code.
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN, {}, 8).data.size(), 8u);
    // The length rule of 9 is still in force here, yet the refusal stays one byte long and is not
    // padded.
    m.SetNak(SIM_CMD_GET_SN, 5);
    ExpectNak(Ask(m, SIM_CMD_GET_SN), 5);
    m.ClearNaks();
    // A length of -1 lifts the rule, and the 7-byte answer is back. The refusal rule had to be
    // cleared first, or the command would still answer with code 5.
    m.SetAnswerLength(SIM_CMD_GET_SN, -1);
    EXPECT_EQ(Ask(m, SIM_CMD_GET_SN).data, (BYTES{'P', 'E', 'E', 'R', 'L', 'E', 0}));
}

TEST(DeviceModel, NakRulesByCommandAndCount) {
    SIM_DEVICE dev;
    // The fields are command, code and count: two requests are refused with 9, and the third is
    // answered normally.
    dev.aNaks.push_back({SIM_CMD_APPLY, 9, 2});
    CDeviceModel m(dev);
    ExpectNak(Ask(m, SIM_CMD_APPLY), 9);
    ExpectNak(Ask(m, SIM_CMD_APPLY), 9);
    EXPECT_EQ(Ask(m, SIM_CMD_APPLY).type, PCS_RESP_ACK);

    // Without a count the rule does not wear out; it holds until it is replaced or cleared.
    m.SetNak(SIM_CMD_DEFAULT_CONFIG, PCS_NAK_NOT_ALLOWED);
    for (int i = 0; i < 3; ++i) {
        ExpectNak(Ask(m, SIM_CMD_DEFAULT_CONFIG), PCS_NAK_NOT_ALLOWED);
    }
    EXPECT_EQ(Ask(m, SIM_CMD_NOP).type, PCS_RESP_ACK);
    m.SetNak(SIM_CMD_DEFAULT_CONFIG, 4);  // replaces the earlier rule
    ExpectNak(Ask(m, SIM_CMD_DEFAULT_CONFIG), 4);
    m.ClearNaks();
    // This is the ninth request: three APPLY, five DEFAULT_CONFIG and one NOP. The log size below
    // counts on that, so adding a request to this test changes it.
    EXPECT_EQ(Ask(m, SIM_CMD_DEFAULT_CONFIG).type, PCS_RESP_ACK);
    // Refused requests are logged too.
    EXPECT_EQ(m.GetRequestLog().size(), 9u);
}

TEST(DeviceModel, WifiScanCountsNothingUntilTheScanIsDone) {
    SIM_DEVICE dev;
    dev.aAccessPoints = {{"abc", 6, -70, 3}, {std::string(32, 'w'), 1, -90, 0}};
    dev.nScanTimeMs = 600000;  // a scan that does not end during the test
    CDeviceModel m(dev);

    // Before a scan the device's access points stay hidden: the count is 0 and even entry 0 is
    // refused.
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{0});
    ExpectNak(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {0}), PCS_NAK_PARAMETERS);
    Ask(m, SIM_CMD_WIFI_SCAN);
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{0});

    // No second scan is requested. With the scan time now 0, the scan asked for above counts as
    // done and both entries appear.
    m.SetAccessPoints(dev.aAccessPoints, 0);
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{2});
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {0}).data, EncodeAccessPoint(dev.aAccessPoints[0]));
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {1}).data, EncodeAccessPoint(dev.aAccessPoints[1]));
    // An entry request is exactly one index byte below the count. With two access points, index 2
    // is out of range, and a missing or an extra byte is refused too.
    ExpectNak(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {2}), PCS_NAK_PARAMETERS);
    ExpectNak(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {}), PCS_NAK_PARAMETERS);
    ExpectNak(Ask(m, SIM_CMD_WIFI_SCAN_ENTRY, {0, 0}), PCS_NAK_PARAMETERS);

    // More than 255 access points: the one-byte count stops at 255.
    m.SetAccessPoints(std::vector<SIM_AP>(300, SIM_AP{"x", 1, 0, 0}), 0);
    // Merely cutting 300 down to one byte would give 44, which is why the count has to be limited
    // first.
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{255});
}

TEST(DeviceModel, FirmwareBlocksAreAppendedInOrderToTheFile) {
    // Unique per run, so that builds testing side by side do not share it.
    auto path =
        std::filesystem::temp_directory_path() /
        ("tvane-sim-model-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
    SIM_DEVICE dev;
    dev.strFirmwarePath = path.string();
    CDeviceModel m(dev);

    auto block = [](int n, std::uint8_t first) {
        BYTES b = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        for (int i = 0; i < n; ++i) {
            b.push_back(static_cast<std::uint8_t>(first + i));
        }
        return b;
    };
    ExpectNak(Ask(m, SIM_CMD_PROG_BLOCK, block(4, 0)), PCS_NAK_NOT_ALLOWED);
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_ENTER).type, PCS_RESP_ACK);
    EXPECT_TRUE(m.IsProgramming());
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_BLOCK, block(1024, 0)).type, PCS_RESP_ACK);
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_BLOCK, block(3, 0x10)).type, PCS_RESP_ACK);

    // Length field and block disagree, or the block is empty or too long.
    BYTES bad = block(3, 0);
    bad[1] = 4;
    ExpectNak(Ask(m, SIM_CMD_PROG_BLOCK, bad), PCS_NAK_PARAMETERS);
    ExpectNak(Ask(m, SIM_CMD_PROG_BLOCK, {0, 0}), PCS_NAK_PARAMETERS);
    ExpectNak(Ask(m, SIM_CMD_PROG_BLOCK, block(1025, 0)), PCS_NAK_PARAMETERS);
    ExpectNak(Ask(m, SIM_CMD_PROG_BLOCK, {0}), PCS_NAK_PARAMETERS);

    EXPECT_FALSE(m.TakeResetRequest());
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_RESET).type, PCS_RESP_ACK);
    EXPECT_FALSE(m.IsProgramming());
    EXPECT_TRUE(m.TakeResetRequest());
    EXPECT_FALSE(m.TakeResetRequest());
    EXPECT_EQ(m.GetResetCount(), 1);

    BYTES expect;
    for (int i = 0; i < 1024; ++i) {
        expect.push_back(static_cast<std::uint8_t>(i));
    }
    expect.insert(expect.end(), {0x10, 0x11, 0x12});
    EXPECT_EQ(m.GetFirmwareImage(), expect);
    std::ifstream f(path, std::ios::binary);
    BYTES onDisk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, expect);
    f.close();  // Windows removes no file that is still open

    // A new run starts a new image.
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_ENTER).type, PCS_RESP_ACK);
    EXPECT_TRUE(m.GetFirmwareImage().empty());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    Ask(m, SIM_CMD_PROG_RESET);
    std::filesystem::remove(path);
}

TEST(DeviceModel, FirmwareFileThatCannotBeOpenedRefusesEnter) {
    SIM_DEVICE dev;
    dev.strFirmwarePath = "/nonexistent-dir/for/tvane-sim/image.bin";
    CDeviceModel m(dev);
    // The directory does not exist, so the file cannot be created; the failure shows at ENTER and
    // the model stays out of programming mode.
    ExpectNak(Ask(m, SIM_CMD_PROG_ENTER), PCS_NAK_NOT_ALLOWED);
    EXPECT_FALSE(m.IsProgramming());
}

TEST(DeviceModel, FlashedVersionAfterAProgrammedImageOnly) {
    SIM_DEVICE dev;
    dev.nFlashedMajor = 2;
    dev.nFlashedMinor = 7;
    CDeviceModel m(dev);
    // A reset without a programming run, or after one that sent nothing, keeps the version.
    Ask(m, SIM_CMD_PROG_RESET);
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_ENTER).type, PCS_RESP_ACK);
    Ask(m, SIM_CMD_PROG_RESET);
    EXPECT_EQ(m.GetIdentity().nVerMajor, 1);
    EXPECT_EQ(m.GetIdentity().nVerMinor, 0);
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_ENTER).type, PCS_RESP_ACK);
    ASSERT_EQ(Ask(m, SIM_CMD_PROG_BLOCK, {0, 2, 0xAA, 0xBB}).type, PCS_RESP_ACK);
    EXPECT_EQ(m.GetIdentity().nVerMajor, 1);  // not before the reset
    Ask(m, SIM_CMD_PROG_RESET);
    EXPECT_EQ(m.GetIdentity().nVerMajor, 2);
    EXPECT_EQ(m.GetIdentity().nVerMinor, 7);
}

TEST(DeviceModel, ResetAppliesTheStoredConfigAndForgetsTheScan) {
    CDeviceModel m(QuickScan());
    SIM_CONFIG c;
    c.wPort = 7777;
    m.SetStoredConfig(c);
    Ask(m, SIM_CMD_WIFI_SCAN);
    ASSERT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{2});
    // The reset is sent without entering programming first and still takes effect.
    Ask(m, SIM_CMD_PROG_RESET);
    EXPECT_EQ(m.GetAppliedConfig(), c);
    // The scan time is 0, so an unfinished scan cannot explain the 0: the reset dropped the
    // result, and a new scan would be needed.
    EXPECT_EQ(Ask(m, SIM_CMD_WIFI_SCAN_COUNT).data, BYTES{0});
}
