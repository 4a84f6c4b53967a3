// A physical layer that sits between the simulator's server and its real medium and makes the
// line misbehave: lost, corrupted and late bytes, stray text before answers, silence, answer
// latency, and pacing at a UART's speed (8N1, ten bit times per byte) in both directions.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ydstack/layers.h"

namespace sim {

// Faults of one direction. Positions count the bytes of that direction from 0, from the moment
// the faults were set or the connection began.
struct SIM_DIR_FAULTS {
    double dLoseRate = 0.0;
    double dCorruptRate = 0.0;
    double dLateRate = 0.0;
    std::vector<std::int64_t> aLoseAt;
    std::vector<std::int64_t> aCorruptAt;
    std::vector<std::int64_t> aLateAt;

    bool Any() const;
};

struct SIM_FAULTS {
    SIM_DIR_FAULTS inbound;   // program to device
    SIM_DIR_FAULTS outbound;  // device to program
    int nLateMs = 50;         // delay of a late byte
    std::uint64_t nSeed = 1;
    std::string strStray;  // sent before every answer frame, e.g. "AT\r"
    bool bSilent = false;  // answers are swallowed
    int nLatencyMs = 0;    // before the first byte of each answer (an FTDI adapter: 16)
    int nBaud = 0;         // line pacing; 0 sends as fast as the medium takes it
};

// Shared between the test (which changes the faults at run time) and the serving thread.
class CFaultControl {
public:
    explicit CFaultControl(const SIM_FAULTS& faults = SIM_FAULTS()) : m_faults(faults) {}
    void Set(const SIM_FAULTS& faults);
    SIM_FAULTS Get() const;
    // Changes with every Set, so that a layer restarts its positions and random streams.
    std::uint64_t Generation() const;

private:
    mutable std::mutex m_mutex;
    SIM_FAULTS m_faults;
    std::uint64_t m_nGeneration = 0;
};

class CFaultPhL : public CVPhysicalLayer, public CVInputWait {
public:
    // pInner and pControl are lent and must outlive the layer.
    CFaultPhL(CVPhysicalLayer* pInner, CFaultControl* pControl);
    ~CFaultPhL() override;

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
    int WaitInput(int nTimeOut) override;

private:
    using CLOCK = std::chrono::steady_clock;
    enum ACTION { ACT_PASS, ACT_LOSE, ACT_CORRUPT, ACT_LATE };

    struct DIR_STATE {
        std::int64_t nPos = 0;
        std::mt19937_64 rng;
        CLOCK::time_point tNext{};      // pacing: when the line is free again
        CLOCK::time_point tReturned{};  // pacing: when the last paced byte was handed on
    };

    void Refresh();
    PHL_RESULT SendOne(unsigned char c, int nTimeOut);
    PHL_RESULT Flush(int nTimeOut);
    ACTION Decide(const SIM_DIR_FAULTS& f, DIR_STATE& s);
    unsigned char CorruptMask(DIR_STATE& s);
    CLOCK::duration ByteTime() const;
    // Waits until the byte has crossed the line; returns when it has.
    CLOCK::time_point Pace(DIR_STATE& s);

    CVPhysicalLayer* m_pInner;
    CVInputWait* m_pInnerWait;
    CFaultControl* m_pControl;
    SIM_FAULTS m_faults;
    std::uint64_t m_nGeneration = ~0ull;
    DIR_STATE m_in;
    DIR_STATE m_out;
    bool m_bInFrame = false;                // an answer frame has started and not yet ended
    bool m_bEscape = false;                 // the last answer byte was a DLE that opens a pair
    std::vector<unsigned char> m_aPending;  // unpaced answer bytes not yet written
};

}  // namespace sim
