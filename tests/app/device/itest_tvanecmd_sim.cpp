// CTVaneCmd against the simulated device, over a pseudo-terminal and over loopback TCP: every
// request, refusals, identity answers of the wrong length, a link that is not open, reopening,
// and recovery on a line that loses and corrupts bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "device/tvanecmd.h"
#include "sim_fixture.h"
#include "simulator.h"
#include "ydstack/cliser.h"
#include "ydstack/rs232.h"

using namespace sim;

namespace {

SIM_IDENTITY TestIdentity() {
    SIM_IDENTITY id;
    id.aInfo[0] = "T-VANE";
    id.aInfo[3] = "0123456789ABCDEF";  // a full 16-character text
    id.strInfoLong = "simulated gateway";
    id.dwInfo1 = 0x01020304;
    id.dwInfo2 = 0xA0B0C0D0;
    id.dwInfo3 = 7;
    id.nVerMajor = 2;
    id.nVerMinor = 7;
    id.nDate1 = 18;
    id.nDate2 = 12;
    id.nYear = 26;
    return id;
}

DEVICE_CONFIG FullConfig() {
    DEVICE_CONFIG c = InitialDeviceConfig();
    c.bEthernet = 5;  // any nonzero value sets the bit
    c.bClient = 1;
    c.bStaticIP = 1;
    c.bStation = 1;
    c.nBaud = CONFIG_BAUD_57600;
    const unsigned char ip[4] = {192, 168, 0, 230}, gw[4] = {192, 168, 0, 1},
                        mask[4] = {255, 255, 255, 0}, srv[4] = {10, 0, 0, 16};
    std::memcpy(c.abIP, ip, 4);
    std::memcpy(c.abGateway, gw, 4);
    std::memcpy(c.abMask, mask, 4);
    std::memcpy(c.abServerIP, srv, 4);
    c.wServerPort = 0x1010;  // DLE bytes in the payload
    c.wPort = 6000;
    c.wExtra1 = 1;
    c.wExtra2 = 2;
    std::strcpy(c.szApSSID, "ap-net");
    std::strcpy(c.szApPassword, "");
    std::memset(c.szStaSSID, 'S', 32);  // exactly 32 characters
    c.szStaSSID[32] = 0;
    std::strcpy(c.szStaPassword, "passphrase");
    c.nProtocol = 1;
    return c;
}

bool SameConfig(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b) {
    return a.bEthernet == b.bEthernet && a.bClient == b.bClient && a.bStaticIP == b.bStaticIP &&
           a.bStation == b.bStation && a.nBaud == b.nBaud &&
           !std::memcmp(a.abServerIP, b.abServerIP, 4) && a.wServerPort == b.wServerPort &&
           !std::memcmp(a.abIP, b.abIP, 4) && !std::memcmp(a.abGateway, b.abGateway, 4) &&
           !std::memcmp(a.abMask, b.abMask, 4) && !std::strcmp(a.szApSSID, b.szApSSID) &&
           !std::strcmp(a.szApPassword, b.szApPassword) && !std::strcmp(a.szStaSSID, b.szStaSSID) &&
           !std::strcmp(a.szStaPassword, b.szStaPassword) && a.wPort == b.wPort &&
           a.wExtra1 == b.wExtra1 && a.wExtra2 == b.wExtra2 && a.nProtocol == b.nProtocol;
}

class TVaneCmdSimTest : public CSimSettingsTest,
                        public ::testing::WithParamInterface<SIM_TRANSPORT> {
protected:
    void SetUp() override {
        CSimSettingsTest::SetUp();
        SIM_OPTIONS opt;
        opt.nTransport = GetParam();
        opt.nTestPort = -1;
        opt.nResetDownMs = 200;
        opt.device.identity = TestIdentity();
        opt.device.nScanTimeMs = 0;
        opt.device.aAccessPoints = {{"abc", 6, -70, 3}, {std::string(32, 'W'), 11, -40, 4}};
        m_pSim = std::make_unique<CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
    }
    void TearDown() override {
        m_cmd.Close();
        m_pSim.reset();
        CSimSettingsTest::TearDown();
    }

    LINK Link() const {
        if (GetParam() == SIM_TRANSPORT_TCP) {
            return LINK::Tcp(127, 0, 0, 1, m_pSim->GetTcpPort());
        }
        return LINK::Serial(m_pSim->GetComNumber() - 1);
    }
    int Ask(unsigned char nCmd, std::vector<unsigned char> data = {},
            std::vector<unsigned char>* pAnswer = nullptr) {
        unsigned char buf[2048];
        int n = 0;
        int r = m_cmd.Request(nCmd, data.empty() ? nullptr : data.data(),
                              static_cast<int>(data.size()), buf, sizeof(buf), &n);
        if (pAnswer) {
            pAnswer->assign(buf, buf + (r == CR_OK ? n : 0));
        }
        return r;
    }

    std::unique_ptr<CSimulator> m_pSim;
    CTVaneCmd m_cmd;
};

}  // namespace

TEST_P(TVaneCmdSimTest, EveryRequest) {
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    CDeviceModel& m = m_pSim->Model();

    IDENTITY id{};
    ASSERT_EQ(m_cmd.ReadIdentity(id), CR_OK);
    EXPECT_STREQ(id.aszInfo[0], "T-VANE");
    EXPECT_STREQ(id.aszInfo[3], "0123456789ABCDEF");
    EXPECT_STREQ(id.szInfoLong, "simulated gateway");
    EXPECT_EQ(id.dwInfo1, 0x01020304u);
    EXPECT_EQ(id.dwInfo2, 0xA0B0C0D0u);
    EXPECT_EQ(id.dwInfo3, 7u);
    EXPECT_EQ(id.nVerMajor, 2);
    EXPECT_EQ(id.nVerMinor, 7);
    EXPECT_EQ(id.nDate1, 18);
    EXPECT_EQ(id.nDate2, 12);
    EXPECT_EQ(id.nYear, 2026);

    unsigned char sn[7];
    ASSERT_EQ(m_cmd.ReadSerialNumber(sn), CR_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(sn), "SIM001");
    const unsigned char newSn[7] = {'T', 'V', 0x10, '0', '0', '9', 0};
    ASSERT_EQ(m_cmd.WriteSerialNumber(newSn), CR_OK);
    EXPECT_EQ(m.GetSerialNumber(), (SIM_SN{'T', 'V', 0x10, '0', '0', '9', 0}));
    ASSERT_EQ(m_cmd.ReadSerialNumber(sn), CR_OK);
    EXPECT_EQ(std::memcmp(sn, newSn, 7), 0);

    DEVICE_CONFIG cfg = FullConfig();
    ASSERT_EQ(m_cmd.WriteConfig(cfg), CR_OK);
    SIM_CONFIG stored = m.GetStoredConfig();
    EXPECT_TRUE(stored.bEthernet && stored.bClient && stored.bStaticIP && stored.bStation);
    EXPECT_EQ(stored.nBaudRate, 57600u);
    EXPECT_EQ(stored.strStaSSID, std::string(32, 'S'));
    EXPECT_EQ(stored.wServerPort, 0x1010);
    EXPECT_EQ(stored.abIP, (SIM_IP{192, 168, 0, 230}));
    DEVICE_CONFIG back = InitialDeviceConfig();
    ASSERT_EQ(m_cmd.ReadConfig(back), CR_OK);
    cfg.bEthernet = 1;  // read back as a flag
    EXPECT_TRUE(SameConfig(back, cfg));

    ASSERT_EQ(m_cmd.Apply(), CR_OK);
    EXPECT_EQ(m.GetAppliedConfig(), stored);
    std::vector<unsigned char> ans;
    ASSERT_EQ(Ask(CMD_LINK_STATUS, {}, &ans), CR_OK);
    EXPECT_EQ(ans, (std::vector<unsigned char>{1, 230, 0, 168, 192}));

    ASSERT_EQ(m_cmd.DefaultConfig(), CR_OK);
    EXPECT_EQ(m.GetStoredConfig(), m.GetDefaultConfig());

    ASSERT_EQ(m_cmd.ScanWifi(), CR_OK);
    ASSERT_EQ(Ask(CMD_WIFI_SCAN_COUNT, {}, &ans), CR_OK);
    EXPECT_EQ(ans, std::vector<unsigned char>{2});
    ASSERT_EQ(Ask(CMD_WIFI_SCAN_ENTRY, {0}, &ans), CR_OK);
    EXPECT_EQ(ans, (std::vector<unsigned char>{'a', 'b', 'c', 0, 6, 0xBA, 3}));
    ASSERT_EQ(Ask(CMD_WIFI_SCAN_ENTRY, {1}, &ans), CR_OK);
    EXPECT_EQ(ans.size(), 35u);
    EXPECT_EQ(Ask(CMD_WIFI_SCAN_ENTRY, {2}), CR_NAK);
    EXPECT_EQ(m_cmd.m_nLastNak, PCS_NAK_PARAMETERS);
    // The same through the readers the Wi-Fi dialog and the tool use.
    int nCount = 0;
    ASSERT_EQ(m_cmd.ReadScanCount(nCount), CR_OK);
    EXPECT_EQ(nCount, 2);
    WIFI_AP ap{};
    ASSERT_EQ(m_cmd.ReadScanEntry(0, ap), CR_OK);
    EXPECT_STREQ(ap.szSsid, "abc");
    EXPECT_EQ(ap.nChannel, 6);
    EXPECT_EQ(ap.nRssi, -70);
    EXPECT_EQ(ap.nAuth, 3);
    ASSERT_EQ(m_cmd.ReadScanEntry(1, ap), CR_OK);
    EXPECT_EQ(std::string(ap.szSsid), std::string(32, 'W'));
    EXPECT_EQ(ap.nChannel, 11);
    EXPECT_EQ(ap.nRssi, -40);
    EXPECT_EQ(ap.nAuth, 4);

    // Programming: blocks arrive in order; the reset takes the port away for a moment.
    std::vector<unsigned char> block = {0x04, 0x00};
    for (int i = 0; i < 1024; ++i) {
        block.push_back(static_cast<unsigned char>(i * 7));
    }
    ASSERT_EQ(Ask(CMD_PROG_ENTER), CR_OK);
    ASSERT_EQ(Ask(CMD_PROG_BLOCK, block), CR_OK);
    ASSERT_EQ(Ask(CMD_PROG_BLOCK, {0x00, 0x02, 0x10, 0x03}), CR_OK);
    ASSERT_EQ(Ask(CMD_PROG_RESET), CR_OK);
    BYTES image(block.begin() + 2, block.end());
    image.insert(image.end(), {0x10, 0x03});
    EXPECT_EQ(m.GetFirmwareImage(), image);
    ASSERT_TRUE(m_pSim->WaitPresent(true, 20000));
    ASSERT_TRUE(m_pSim->GetAppearCount() >= 2 || m_pSim->WaitPresent(false, 0) ||
                m_pSim->GetAppearCount() >= 1);
    for (int i = 0; i < 400 && m_pSim->GetAppearCount() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(m_pSim->GetAppearCount(), 2);
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    EXPECT_EQ(Ask(CMD_NOP), CR_OK);

    EXPECT_EQ(m.GetRequestLog(),
              (std::vector<unsigned char>{
                  CMD_IDENTIFY, CMD_GET_SN, CMD_SET_SN, CMD_GET_SN, CMD_WRITE_CONFIG,
                  CMD_READ_CONFIG, CMD_APPLY, CMD_LINK_STATUS, CMD_DEFAULT_CONFIG, CMD_WIFI_SCAN,
                  CMD_WIFI_SCAN_COUNT, CMD_WIFI_SCAN_ENTRY, CMD_WIFI_SCAN_ENTRY,
                  // a refusal is tried three times
                  CMD_WIFI_SCAN_ENTRY, CMD_WIFI_SCAN_ENTRY, CMD_WIFI_SCAN_ENTRY,
                  CMD_WIFI_SCAN_COUNT, CMD_WIFI_SCAN_ENTRY, CMD_WIFI_SCAN_ENTRY, CMD_PROG_ENTER,
                  CMD_PROG_BLOCK, CMD_PROG_BLOCK, CMD_PROG_RESET, CMD_NOP}));
}

TEST_P(TVaneCmdSimTest, RefusalCodesAreStoredAndOutputsKept) {
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    IDENTITY id{};
    id.nVerMajor = 99;
    unsigned char sn[7] = {'k', 'e', 'p', 't', 0, 0, 0};
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    cfg.wPort = 4242;
    const unsigned char newSn[7] = {'X', 0, 0, 0, 0, 0, 0};
    struct {
        unsigned char nCmd;
        unsigned char nCode;
        std::function<int()> call;
    } cases[] = {
        {CMD_IDENTIFY, 4, [&] { return m_cmd.ReadIdentity(id); }},
        {CMD_APPLY, 5, [&] { return m_cmd.Apply(); }},
        {CMD_SET_SN, 6, [&] { return m_cmd.WriteSerialNumber(newSn); }},
        {CMD_GET_SN, 7, [&] { return m_cmd.ReadSerialNumber(sn); }},
        {CMD_WRITE_CONFIG, 8, [&] { return m_cmd.WriteConfig(cfg); }},
        {CMD_READ_CONFIG, 9, [&] { return m_cmd.ReadConfig(cfg); }},
        {CMD_DEFAULT_CONFIG, 5, [&] { return m_cmd.DefaultConfig(); }},
        {CMD_WIFI_SCAN, 0xFF, [&] { return m_cmd.ScanWifi(); }},
    };
    for (const auto& tc : cases) {
        m_pSim->Model().SetNak(tc.nCmd, tc.nCode);
        EXPECT_EQ(tc.call(), CR_NAK) << int(tc.nCmd);
        EXPECT_EQ(m_cmd.m_nLastNak, tc.nCode) << int(tc.nCmd);
    }
    EXPECT_EQ(id.nVerMajor, 99);
    EXPECT_STREQ(reinterpret_cast<char*>(sn), "kept");
    EXPECT_EQ(cfg.wPort, 4242);
    // The refusal is kept until the next one.
    m_pSim->Model().ClearNaks();
    EXPECT_EQ(m_cmd.Apply(), CR_OK);
    EXPECT_EQ(m_cmd.m_nLastNak, 0xFF);
}

TEST_P(TVaneCmdSimTest, IdentityOfTheWrongLengthFails) {
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    for (int n : {176, 178}) {
        m_pSim->Model().SetIdentityLength(n);
        IDENTITY id{};
        id.nYear = 1999;
        EXPECT_EQ(m_cmd.ReadIdentity(id), CR_FAILED) << n;
        EXPECT_EQ(id.nYear, 1999) << n;
    }
    m_pSim->Model().SetIdentityLength(177);
    IDENTITY id{};
    EXPECT_EQ(m_cmd.ReadIdentity(id), CR_OK);
    EXPECT_EQ(id.nYear, 2026);
}

TEST_P(TVaneCmdSimTest, NothingIsSentWhileTheLinkIsNotOpen) {
    IDENTITY id{};
    unsigned char sn[7] = {};
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    auto all = [&] {
        return std::vector<int>{
            m_cmd.ReadIdentity(id),     m_cmd.Apply(),          m_cmd.WriteSerialNumber(sn),
            m_cmd.ReadSerialNumber(sn), m_cmd.WriteConfig(cfg), m_cmd.ReadConfig(cfg),
            m_cmd.DefaultConfig(),      m_cmd.ScanWifi(),       Ask(CMD_NOP)};
    };
    for (int r : all()) {
        EXPECT_EQ(r, CR_FAILED);
    }
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    EXPECT_EQ(m_cmd.Close(), 0);
    for (int r : all()) {
        EXPECT_EQ(r, CR_FAILED);
    }
    EXPECT_TRUE(m_pSim->Model().GetRequestLog().empty());
}

TEST_P(TVaneCmdSimTest, ReopeningAnOpenLink) {
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    EXPECT_EQ(Ask(CMD_NOP), CR_OK);
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);  // closes the first link, opens again
    EXPECT_EQ(Ask(CMD_NOP), CR_OK);
    EXPECT_EQ(Ask(CMD_NOP), CR_OK);
    EXPECT_EQ(m_pSim->Model().GetRequestLog().size(), 3u);

    // A device that has gone away cannot be opened, and the old link is closed all the same.
    LINK old = Link();
    m_pSim->Stop();
    EXPECT_EQ(m_cmd.Open(old), CR_OPEN_FAILED);
    EXPECT_EQ(m_cmd.m_bOpen, 0);
    EXPECT_EQ(Ask(CMD_NOP), CR_FAILED);
}

TEST_P(TVaneCmdSimTest, RecoversOnALineThatLosesAndCorruptsBytes) {
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    const SIM_IDENTITY want = TestIdentity();
    SIM_FAULTS f;
    // 5% of the bytes in each direction lost or corrupted, the same ones on every run.
    for (auto* d : {&f.inbound, &f.outbound}) {
        d->dLoseRate = 0.025;
        d->dCorruptRate = 0.025;
    }
    f.nSeed = 2026;
    m_pSim->SetFaults(f);

    int nOk = 0;
    for (int i = 0; i < 16; ++i) {
        int r;
        // Half of the requests are short ones, which get through most often.
        switch (i % 4 == 3 ? 3 + (i / 4) % 2 : i % 4) {
            case 1: {
                IDENTITY id{};
                id.nYear = -1;
                r = m_cmd.ReadIdentity(id);
                if (r == CR_OK) {
                    EXPECT_EQ(id.nYear, 2000 + want.nYear);
                    EXPECT_EQ(id.nVerMajor, want.nVerMajor);
                    EXPECT_STREQ(id.szInfoLong, want.strInfoLong.c_str());
                } else {
                    EXPECT_EQ(id.nYear, -1);
                }
                break;
            }
            case 0:
            case 2: {
                unsigned char sn[7] = {1, 1, 1, 1, 1, 1, 1};
                r = m_cmd.ReadSerialNumber(sn);
                if (r == CR_OK) {
                    EXPECT_STREQ(reinterpret_cast<char*>(sn), "SIM001");
                } else {
                    EXPECT_EQ(sn[0], 1);
                }
                break;
            }
            case 3: {
                DEVICE_CONFIG cfg = FullConfig();
                r = m_cmd.WriteConfig(cfg);
                if (r == CR_OK) {
                    EXPECT_EQ(m_pSim->Model().GetStoredConfig().wPort, cfg.wPort);
                }
                break;
            }
            default: {
                DEVICE_CONFIG cfg = InitialDeviceConfig();
                cfg.wPort = 1;
                r = m_cmd.ReadConfig(cfg);
                if (r == CR_OK) {
                    SIM_CONFIG s = m_pSim->Model().GetStoredConfig();
                    EXPECT_EQ(cfg.wPort, s.wPort);
                    EXPECT_EQ(std::string(cfg.szStaSSID), s.strStaSSID);
                    EXPECT_EQ(cfg.nProtocol, s.nProtocol);
                } else {
                    EXPECT_EQ(cfg.wPort, 1);
                }
                break;
            }
        }
        // A clean failure: no answer, or a refusal of a frame the device could not read.
        if (r == CR_NAK) {
            EXPECT_TRUE(m_cmd.m_nLastNak == PCS_NAK_LENGTH ||
                        m_cmd.m_nLastNak == PCS_NAK_CHECKSUM ||
                        m_cmd.m_nLastNak == PCS_NAK_UNKNOWN_COMMAND ||
                        m_cmd.m_nLastNak == PCS_NAK_PARAMETERS)
                << int(m_cmd.m_nLastNak);
        } else {
            EXPECT_TRUE(r == CR_OK || r == CR_FAILED) << r;
        }
        nOk += r == CR_OK;
    }
    EXPECT_GT(nOk, 0);
    // Once the line is clean again, the very next request succeeds.
    m_pSim->SetFaults(SIM_FAULTS());
    unsigned char sn[7];
    EXPECT_EQ(m_cmd.ReadSerialNumber(sn), CR_OK);
}

INSTANTIATE_TEST_SUITE_P(Transports, TVaneCmdSimTest,
                         ::testing::Values(SIM_TRANSPORT_PTY, SIM_TRANSPORT_TCP),
                         [](const auto& info) {
                             return info.param == SIM_TRANSPORT_PTY ? "Pty" : "Tcp";
                         });

// A link on a serial port numbers its requests on from where the last link on that port
// stopped, so that no answer the earlier one left behind carries a number the new one expects;
// while it runs, the port's record already lies ahead of every number it will likely use, and
// the next link of the same process takes its numbers from the same block without a write.
TEST_P(TVaneCmdSimTest, SerialSequenceGoesOnFromTheLastLinkOnThePort) {
    if (GetParam() == SIM_TRANSPORT_TCP) {
        GTEST_SKIP() << "a new connection has no backlog; the numbers are the library's own";
    }
    const std::string strSubKey = "RS232\\COM" + std::to_string(m_pSim->GetComNumber());
    CYDStackRegInt record;
    record.Init("Brenvault\\YDStack", strSubKey.c_str(), "nNextSeq");

    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    const unsigned char nFirst = static_cast<unsigned char>(m_cmd.m_pCliSer->m_nSeq + 1);
    const int nReserved = (nFirst + 128) & 0xFF;
    EXPECT_EQ(nReserved, record.Get(-1));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_cmd.Apply(), CR_OK);
    }
    const unsigned char nLast = m_cmd.m_pCliSer->m_nSeq;
    EXPECT_EQ(static_cast<unsigned char>(nFirst + 2), nLast);
    const std::string strBefore = m_pSandbox->Text();
    m_cmd.Close();

    CTVaneCmd next;
    ASSERT_EQ(next.Open(Link()), CR_OK);
    EXPECT_EQ(nLast, next.m_pCliSer->m_nSeq);
    // Closing and opening again wrote nothing: the record still lies ahead of both links.
    EXPECT_EQ(strBefore, m_pSandbox->Text());
    EXPECT_EQ(nReserved, record.Get(-1));
    // Its first request is a new one to the device, not taken for a repetition of the last.
    m_pSim->Model().ClearRequestLog();
    ASSERT_EQ(next.Apply(), CR_OK);
    EXPECT_EQ(std::vector<unsigned char>{CMD_APPLY}, m_pSim->Model().GetRequestLog());
    next.Close();

    // A record that is not a sequence number is not used as one.
    record.Set(4711);
    CTVaneCmd third;
    ASSERT_EQ(third.Open(Link()), CR_OK);
    EXPECT_EQ((third.m_pCliSer->m_nSeq + 1 + 128) & 0xFF, record.Get(-1));
    ASSERT_EQ(third.Apply(), CR_OK);
    third.Close();
}

// The numbers of a link that ran out its block: a new block is reserved before a request could
// run past the record, so that a process that ends without a word leaves it ahead of them all.
TEST_P(TVaneCmdSimTest, SerialSequenceReservesTheNextBlockBeforeTheRecordIsPassed) {
    if (GetParam() == SIM_TRANSPORT_TCP) {
        GTEST_SKIP() << "serial ports only";
    }
    const std::string strSubKey = "RS232\\COM" + std::to_string(m_pSim->GetComNumber());
    CYDStackRegInt record;
    record.Init("Brenvault\\YDStack", strSubKey.c_str(), "nNextSeq");
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(m_cmd.Apply(), CR_OK);
        const int nNext = (m_cmd.m_pCliSer->m_nSeq + 1) & 0xFF;
        // Numbers from the next one up to the record are free; the next one is never past it.
        const int nLeft = (record.Get(-1) - nNext) & 0xFF;
        ASSERT_GT(nLeft, 0) << "after " << i + 1 << " requests";
        ASSERT_LE(nLeft, 128) << "after " << i + 1 << " requests";
    }
    m_cmd.Close();
}

// Another process used the port between two links of this one: the next link here starts past
// what that process reserved, not where this one stopped, even when the other process's
// reservations brought the number back to the one this process wrote. And a process killed in
// the middle of its link leaves the next one a start past every number it used.
TEST_P(TVaneCmdSimTest, SerialSequenceStartsPastAnotherProcesssBlock) {
    if (GetParam() == SIM_TRANSPORT_TCP) {
        GTEST_SKIP() << "serial ports only";
    }
    const std::string strSubKey = "RS232\\COM" + std::to_string(m_pSim->GetComNumber());
    CYDStackRegInt record;
    record.Init("Brenvault\\YDStack", strSubKey.c_str(), "nNextSeq");
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    ASSERT_EQ(m_cmd.Apply(), CR_OK);
    const int nOurs = record.Get(-1);
    m_cmd.Close();

    // Two links of other processes, the second killed before it closed: their blocks went round
    // to this process's number again.
    for (int nKid = 0; nKid < 2; ++nKid) {
        const pid_t kid = ::fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            CTVaneCmd other;
            if (other.Open(Link()) != CR_OK) {
                ::_exit(1);
            }
            for (int i = 0; i < 5; ++i) {
                if (other.Apply() != CR_OK) {
                    ::_exit(2);
                }
            }
            if (nKid == 0) {
                other.Close();
            }
            ::_exit(0);  // the second one ends without closing, as if it were killed
        }
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(nOurs, record.Get(-1));

    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    // The killed link's block ended at this process's old number: the new link starts there,
    // past every number that link used.
    EXPECT_EQ(nOurs, (m_cmd.m_pCliSer->m_nSeq + 1) & 0xFF);
    m_pSim->Model().ClearRequestLog();
    ASSERT_EQ(m_cmd.Apply(), CR_OK);
    EXPECT_EQ(std::vector<unsigned char>{CMD_APPLY}, m_pSim->Model().GetRequestLog());
    m_cmd.Close();
}
