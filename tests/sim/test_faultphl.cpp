// The line between the simulator's server and the program: faults by position and by rate,
// stray text before answers, silence, and pacing that keeps the bytes intact.
#include <gtest/gtest.h>

#include "cliser_frames.h"
#include "faultphl.h"
#include "memory_phl.h"

using namespace sim;

namespace {

const BYTE_VEC FRAME_NOP = {0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x07, 0x10, 0x03};
// An answer whose data holds a doubled DLE followed by 03: not the end of the frame.
const BYTE_VEC FRAME_DLE = {0x10, 0x02, 0x02, 0x06, 0x00, 0x02, 0x10, 0x10, 0x03, 0x1D, 0x10, 0x03};

// The bytes a layer has ready now.
BYTE_VEC Drain(CVPhysicalLayer& phl) {
    BYTE_VEC out;
    unsigned char c;
    while (phl.GetByte(&c, 0) == PHL_OK) {
        out.push_back(c);
    }
    return out;
}

// Writes through the fault layer byte by byte, as the server does, and collects what arrives.
BYTE_VEC Through(const SIM_FAULTS& f, const BYTE_VEC& bytes) {
    CMemoryDuplex line;
    CFaultControl ctl(f);
    CFaultPhL fault(&line.A(), &ctl);
    for (unsigned char c : bytes) {
        EXPECT_EQ(fault.PutByte(c, 100), PHL_OK);
    }
    return Drain(line.B());
}

}  // namespace

TEST(FaultPhL, OutboundFaultsByPosition) {
    SIM_FAULTS f;
    f.outbound.aLoseAt = {1};
    f.outbound.aCorruptAt = {3};
    f.outbound.aLateAt = {5};
    f.nLateMs = 1;
    BYTE_VEC out = Through(f, FRAME_NOP);
    ASSERT_EQ(out.size(), FRAME_NOP.size() - 1);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[1], 0x01);  // STX lost
    EXPECT_NE(out[2], 0x06);  // the type byte corrupted
    EXPECT_EQ(BYTE_VEC(out.begin() + 3, out.end()),
              BYTE_VEC(FRAME_NOP.begin() + 4, FRAME_NOP.end()));
}

TEST(FaultPhL, CleanLineAndPacedLineDeliverEveryByte) {
    BYTE_VEC bytes = Cat({FRAME_NOP, FRAME_DLE, FRAME_NOP});
    EXPECT_EQ(Through(SIM_FAULTS(), bytes), bytes);
    SIM_FAULTS paced;
    paced.nBaud = 2000000;
    paced.nLatencyMs = 1;
    EXPECT_EQ(Through(paced, bytes), bytes);
}

TEST(FaultPhL, StrayTextGoesBeforeEveryAnswerFrameOnly) {
    SIM_FAULTS f;
    f.strStray = "AT\r";
    BYTE_VEC at = {'A', 'T', '\r'};
    EXPECT_EQ(Through(f, Cat({FRAME_DLE, FRAME_NOP})), Cat({at, FRAME_DLE, at, FRAME_NOP}));
}

TEST(FaultPhL, SilenceSwallowsEverything) {
    SIM_FAULTS f;
    f.bSilent = true;
    EXPECT_TRUE(Through(f, Cat({FRAME_NOP, FRAME_DLE})).empty());
}

TEST(FaultPhL, RatesAreSeededAndNearTheirValue) {
    BYTE_VEC bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(0x20 + i % 64);  // no DLE: no frames to track
    }
    SIM_FAULTS f;
    f.outbound.dLoseRate = 0.05;
    f.nSeed = 7;
    BYTE_VEC a = Through(f, bytes);
    EXPECT_EQ(Through(f, bytes), a);  // same seed, same faults
    std::size_t nLost = bytes.size() - a.size();
    EXPECT_GT(nLost, 600u);
    EXPECT_LT(nLost, 1400u);
    f.nSeed = 8;
    EXPECT_NE(Through(f, bytes), a);

    SIM_FAULTS c;
    c.outbound.dCorruptRate = 0.05;
    BYTE_VEC b = Through(c, bytes);
    ASSERT_EQ(b.size(), bytes.size());  // corruption never drops a byte
    std::size_t nChanged = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        nChanged += b[i] != bytes[i];
    }
    EXPECT_GT(nChanged, 600u);
    EXPECT_LT(nChanged, 1400u);
}

TEST(FaultPhL, InboundFaultsAndRestartOnNewSettings) {
    CMemoryDuplex line;
    SIM_FAULTS f;
    f.inbound.aLoseAt = {0};
    f.inbound.aCorruptAt = {2};
    CFaultControl ctl(f);
    CFaultPhL fault(&line.A(), &ctl);

    BYTE_VEC in = {1, 2, 3, 4};
    line.B().PutBuffer(in.data(), 4, 100);
    BYTE_VEC got = Drain(fault);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 2);
    EXPECT_NE(got[1], 3);
    EXPECT_EQ(got[2], 4);
    unsigned char c;
    EXPECT_EQ(fault.GetByte(&c, 10), PHL_TIMEOUT);

    // New settings count positions from 0 again.
    ctl.Set(f);
    line.B().PutBuffer(in.data(), 4, 100);
    got = Drain(fault);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 2);

    // A lost last byte ends in a time-out, not in a wait without end.
    SIM_FAULTS g;
    g.inbound.aLoseAt = {0};
    ctl.Set(g);
    line.B().PutByte(9, 100);
    EXPECT_EQ(fault.GetByte(&c, 20), PHL_TIMEOUT);
}

TEST(FaultPhL, MediumFailureIsPassedOn) {
    CMemoryDuplex line;
    CFaultControl ctl;
    CFaultPhL fault(&line.A(), &ctl);
    line.A().Close();
    unsigned char c;
    EXPECT_EQ(fault.GetByte(&c, 10), PHL_ERROR);
    // Unpaced answers go out at the end of the frame, and that write reports the failure.
    PHL_RESULT r = PHL_OK;
    for (unsigned char b : FRAME_NOP) {
        r = fault.PutByte(b, 10);
    }
    EXPECT_EQ(r, PHL_ERROR);
}
