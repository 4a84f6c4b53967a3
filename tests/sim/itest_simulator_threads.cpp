// CSimulator in-process: its ports, the port going away and coming back, the production test
// port, and faults switched at run time, seen through the program's own command object.
#include <gtest/gtest.h>

#include <string>

#include "device/tvanecmd.h"
#include "platform/portnames.h"
#include "platform/tcp.h"
#include "sim_fixture.h"
#include "simulator.h"

using namespace sim;

namespace {

// Runs CSimulator inside the test process and talks to it as a client, with CTVaneCmd over a
// pseudo-terminal or TCP, or with a bare TCP stream on its test port. Options are set before the
// simulator is constructed, and Start must succeed before LinkTo is asked for a link. LinkTo goes
// by the simulator's state: a TCP port other than 0 means TCP, otherwise it uses the COM number
// less one. It is called anew after the port has been away, since the number may have changed. The
// parametrised tests run once for each transport.
LINK LinkTo(const CSimulator& s) {
    if (s.GetTcpPort() != 0) {
        return LINK::Tcp(127, 0, 0, 1, s.GetTcpPort());
    }
    return LINK::Serial(s.GetComNumber() - 1);
}

// Adds nothing to the fixture; it gives the tests without a parameter a suite name of their own,
// which gtest needs because TEST_F and TEST_P cannot share one.
class SimulatorTest : public CSimSettingsTest {};

class SimulatorTransportTest : public CSimSettingsTest,
                               public ::testing::WithParamInterface<SIM_TRANSPORT> {
protected:
    // The parameter's transport, without a test port.
    static SIM_OPTIONS Options() {
        SIM_OPTIONS opt;
        opt.nTransport = GetParam();
        // -1 turns the test port off, and GetTestPort then returns 0. With the default value a
        // started simulator has one.
        opt.nTestPort = -1;
        return opt;
    }
};

}  // namespace

TEST_F(SimulatorTest, PseudoTerminalIsDeclaredAsAUsbPortAndRemovedAtStop) {
    SIM_OPTIONS opt;
    opt.strFriendlyName = "Sim Port A";
    CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();
    EXPECT_EQ(s.Start(), 0);  // a second start changes nothing
    int nCom = s.GetComNumber();
    // COM numbers run from 1 to 99; 0 stands for no port, as the reset test shows.
    ASSERT_GE(nCom, 1);
    ASSERT_LE(nCom, 99);
    // LinkTo relies on this 0 to choose the serial link.
    EXPECT_EQ(s.GetTcpPort(), 0);
    EXPECT_GT(s.GetTestPort(), 0);

    auto a = plat::ListDeclaredPorts();
    const auto* p = FindDeclared(a, nCom);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->strPath, s.GetDevicePath());
    EXPECT_EQ(p->strBus, "USB");
    EXPECT_EQ(p->strFriendlyName, "Sim Port A");
    EXPECT_TRUE(p->bPresent);
    EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nCom)), s.GetDevicePath());

    // Stop may be called twice, just as Start may.
    s.Stop();
    s.Stop();
    EXPECT_EQ(FindDeclared(plat::ListDeclaredPorts(), nCom), nullptr);
    EXPECT_FALSE(s.IsRunning());
}

TEST_P(SimulatorTransportTest, ServesRequestsAndLogsThemInOrder) {
    SIM_OPTIONS opt = Options();
    CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();
    EXPECT_EQ(s.GetTestPort(), 0);

    CTVaneCmd cmd;
    ASSERT_EQ(cmd.Open(LinkTo(s)), CR_OK);
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_OK);
    // Six characters and a closing zero. The array starts zeroed, so the comparison below ends
    // inside it even if the read fails.
    unsigned char sn[7] = {};
    EXPECT_EQ(cmd.ReadSerialNumber(sn), CR_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(sn), "SIM001");
    // A code the device does not know is refused by the server itself.
    EXPECT_EQ(cmd.Request(0x77, nullptr, 0, nullptr, 0, nullptr), CR_NAK);
    // CR_NAK says only that the device refused; the reason is kept here.
    EXPECT_EQ(cmd.m_nLastNak, PCS_NAK_UNKNOWN_COMMAND);
    EXPECT_EQ(cmd.Apply(), CR_OK);
    cmd.Close();
    // Four requests were answered but three are logged: the server refuses 0x77 before it reaches
    // the model.
    EXPECT_EQ(s.Model().GetRequestLog(),
              (std::vector<unsigned char>{CMD_NOP, CMD_GET_SN, CMD_APPLY}));
}

TEST_P(SimulatorTransportTest, PortGoesAwayAfterAResetAndComesBack) {
    SIM_OPTIONS opt = Options();
    // Long enough that a loaded machine still sees the port absent before it returns.
    opt.nResetDownMs = 4000;
    CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();

    CTVaneCmd cmd;
    ASSERT_EQ(cmd.Open(LinkTo(s)), CR_OK);
    ASSERT_EQ(cmd.Request(CMD_PROG_ENTER, nullptr, 0, nullptr, 0, nullptr), CR_OK);
    ASSERT_EQ(cmd.Request(CMD_PROG_RESET, nullptr, 0, nullptr, 0, nullptr), CR_OK);
    // Absence is waited for first. Waiting for presence straight away could be met by the old port
    // before it has gone.
    ASSERT_TRUE(s.WaitPresent(false, 10000));
    if (GetParam() == SIM_TRANSPORT_PTY) {
        // While the port is away there is no COM number, so LinkTo must not be used until it is
        // back.
        EXPECT_EQ(s.GetComNumber(), 0);
        // The old device is gone: the open link fails.
        EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_FAILED);
    }
    ASSERT_TRUE(s.WaitPresent(true, 20000));
    // The first start counts as an appearance, so one reset makes two.
    EXPECT_EQ(s.GetAppearCount(), 2);
    EXPECT_EQ(s.Model().GetResetCount(), 1);
    if (GetParam() == SIM_TRANSPORT_PTY) {
        // The port needs a valid number again, but not the one it had before.
        ASSERT_GE(s.GetComNumber(), 1);
        auto a = plat::ListDeclaredPorts();
        const auto* p = FindDeclared(a, s.GetComNumber());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->strPath, s.GetDevicePath());
        EXPECT_TRUE(p->bPresent);
    }
    // The link is built again from the current COM number or TCP port instead of reusing the
    // earlier one.
    ASSERT_EQ(cmd.Open(LinkTo(s)), CR_OK);
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_OK);

    // On request, too.
    s.Disconnect(2000);
    ASSERT_TRUE(s.WaitPresent(false, 10000));
    ASSERT_TRUE(s.WaitPresent(true, 20000));
    // Start, reset and Disconnect make three appearances.
    EXPECT_EQ(s.GetAppearCount(), 3);
    ASSERT_EQ(cmd.Open(LinkTo(s)), CR_OK);
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_OK);
    cmd.Close();
}

// Faults are changed on a running simulator with the link open, so each change has to take effect
// without a restart or a new Open.
TEST_P(SimulatorTransportTest, FaultsSwitchedAtRunTime) {
    SIM_OPTIONS opt = Options();
    CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();
    CTVaneCmd cmd;
    ASSERT_EQ(cmd.Open(LinkTo(s)), CR_OK);

    SIM_FAULTS f;
    f.bSilent = true;
    s.SetFaults(f);
    // The device receives the request but sends no answer, so the command object gives up after
    // its repeats.
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_FAILED);
    // Three attempts reached the device; it acted once and recognised the repeats.
    EXPECT_EQ(s.Model().GetRequestLog(), std::vector<unsigned char>{CMD_NOP});

    // SetFaults is given the whole structure, so the silence must be cleared in f or it would be
    // set again with the new faults.
    f.bSilent = false;
    f.strStray = "AT\r";
    f.nLatencyMs = 16;
    s.SetFaults(f);
    // Stray text and a 16 ms delay are disturbances the command object must get over: the request
    // still succeeds.
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_OK);

    // A default structure switches the faults off, so the refusal below comes from SetNak alone.
    // That is set on the model and is not part of SIM_FAULTS.
    s.SetFaults(SIM_FAULTS());
    s.Model().SetNak(CMD_DEFAULT_CONFIG, PCS_NAK_NOT_ALLOWED);
    EXPECT_EQ(cmd.DefaultConfig(), CR_NAK);
    EXPECT_EQ(cmd.m_nLastNak, PCS_NAK_NOT_ALLOWED);
    cmd.Close();
}

INSTANTIATE_TEST_SUITE_P(Transports, SimulatorTransportTest,
                         ::testing::Values(SIM_TRANSPORT_PTY, SIM_TRANSPORT_TCP),
                         [](const auto& info) {
                             // The name becomes part of the test's name, where gtest accepts
                             // letters, digits and underscores.
                             return info.param == SIM_TRANSPORT_PTY ? "Pty" : "Tcp";
                         });

TEST_F(SimulatorTest, TestPortAnswersTheTestText) {
    SIM_OPTIONS opt;
    opt.nTransport = SIM_TRANSPORT_TCP;
    CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();
    ASSERT_GT(s.GetTestPort(), 0);

    // Waits up to nTries * 100 ms for nExpect bytes.
    auto exchange = [&](plat::CTcpStream& t, const std::vector<std::string>& parts,
                        std::size_t nExpect, int nTries = 100) {
        // Parts go out in separate sends, so a text can reach the simulator in pieces.
        for (const auto& p : parts) {
            EXPECT_EQ(t.Send(p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
        }
        std::string strGot;
        char buf[64];
        // Stops as soon as enough bytes are in, so a good answer does not cost the full wait; 100
        // tries allow about 10 s.
        for (int i = 0; i < nTries && strGot.size() < nExpect; ++i) {
            int n = t.Receive(buf, sizeof(buf), 100);
            // 0 and -1 end the exchange with what has come so far. Another negative value just
            // uses up one try.
            if (n == 0 || n == -1) {
                break;
            }
            if (n > 0) {
                strGot.append(buf, static_cast<std::size_t>(n));
            }
        }
        return strGot;
    };

    plat::CTcpStream t;
    ASSERT_EQ(t.Connect("127.0.0.1", s.GetTestPort(), 5000), 0);
    EXPECT_EQ(exchange(t, {"TVANE TEST"}, 13), "TVANE TEST OK");
    s.SetTestReply("PONG");
    // The text is found after leading noise and across two sends, and the new reply applies to a
    // connection that was already open.
    EXPECT_EQ(exchange(t, {"noise TVANE ", "TEST"}, 4), "PONG");
    // Anything else gets no answer.
    EXPECT_EQ(exchange(t, {"TVANE TES"}, 1, 3), "");
    t.Close();

    // A new connection is served too.
    plat::CTcpStream u;
    ASSERT_EQ(u.Connect("127.0.0.1", s.GetTestPort(), 5000), 0);
    EXPECT_EQ(exchange(u, {"TVANE TEST"}, 4), "PONG");
    // Two answers on the first connection and one on the second; the incomplete "TVANE TES" is not
    // counted.
    EXPECT_EQ(s.GetTestCount(), 3);
}

TEST_F(SimulatorTest, StartFailsCleanlyOnABusyPort) {
    plat::CTcpListener busy;
    // Port 0 lets the system pick a free port. The listener holds it until the test ends, so both
    // simulators below collide with it.
    ASSERT_EQ(busy.Listen("127.0.0.1", 0), 0);
    SIM_OPTIONS opt;
    opt.nTransport = SIM_TRANSPORT_TCP;
    opt.nTcpPort = busy.Port();
    CSimulator s(opt);
    EXPECT_NE(s.Start(), 0);
    EXPECT_NE(s.GetLastError().find("127.0.0.1"), std::string::npos);
    EXPECT_FALSE(s.IsRunning());

    // A busy test port releases the declared pseudo-terminal again.
    SIM_OPTIONS o2;
    // The transport is left at its default, the pseudo-terminal, so the test port is the one that
    // collides here.
    o2.nTestPort = busy.Port();
    CSimulator s2(o2);
    EXPECT_NE(s2.Start(), 0);
    // The list can be expected empty because the settings store belongs to this test alone.
    EXPECT_TRUE(plat::ListDeclaredPorts().empty());
}
