// The stack's CliSer client over the TCP physical layer, against the simulator's TCP side.
#include <gtest/gtest.h>

#include <memory>

#include "device/ydtcpclientphl.h"
#include "simulator.h"
#include "ydstack/cliser.h"

namespace {

class TcpCliSer : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SIM_OPTIONS opt;
        opt.nTransport = sim::SIM_TRANSPORT_TCP;
        opt.nTestPort = -1;
        opt.bQuiet = true;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        // The simulator has to be running first, because its port is asked for only after Start.
        ASSERT_EQ(m_phl.Open("127.0.0.1", m_pSim->GetTcpPort()), PHL_OK);
        ASSERT_EQ(m_link.Init(&m_phl, 1024, 1024, 100, 100, 100), DATALINK_OK);
    }

    // One request with the serial-number command; the answer length goes to *pnLen.
    DATALINK_RESULT Request(int* pnLen) {
        m_link.BfrStart();
        m_link.BfrPutByte(sim::SIM_CMD_GET_SN);
        return m_link.Send(pnLen, 1500, nullptr);
    }

    // The order matters: members are destroyed in reverse, so the link goes before the layer it
    // was given a pointer to, and the simulator goes last.
    std::unique_ptr<sim::CSimulator> m_pSim;
    CYDTCPClientPhL m_phl;
    CCliSerCDataLinkLayer m_link;
};

}  // namespace

TEST_F(TcpCliSer, RequestsAreAnsweredAndRefusalsCarryTheirCode) {
    for (int i = 0; i < 3; ++i) {
        int nLen = -1;
        ASSERT_EQ(Request(&nLen), DATALINK_OK) << "request " << i;
        EXPECT_EQ(nLen, sim::SIM_SN_LEN);
    }
    // Makes the next request for this command fail with code 5. The refusal holds once, and the
    // request after it succeeds on the same connection.
    m_pSim->Model().SetNak(sim::SIM_CMD_GET_SN, 5, 1);
    int nLen = -1;
    ASSERT_EQ(Request(&nLen), DATALINK_NAK);
    // After a refusal the link's buffer holds the code as its next byte.
    EXPECT_EQ(m_link.BfrGetByte(), 5);
    EXPECT_EQ(Request(&nLen), DATALINK_OK);
}

TEST_F(TcpCliSer, ADeviceThatGoesAwayMakesRequestsFail) {
    int nLen = -1;
    ASSERT_EQ(Request(&nLen), DATALINK_OK);
    m_pSim->Stop();
    EXPECT_EQ(Request(&nLen), DATALINK_ERROR);
}
