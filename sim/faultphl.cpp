#include "faultphl.h"

#include <algorithm>
#include <thread>

#include "ydstack/cliser.h"

namespace sim {

bool SIM_DIR_FAULTS::Any() const {
    return dLoseRate > 0 || dCorruptRate > 0 || dLateRate > 0 || !aLoseAt.empty() ||
           !aCorruptAt.empty() || !aLateAt.empty();
}

void CFaultControl::Set(const SIM_FAULTS& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    ++m_nGeneration;
}

SIM_FAULTS CFaultControl::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

std::uint64_t CFaultControl::Generation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nGeneration;
}

CFaultPhL::CFaultPhL(CVPhysicalLayer* pInner, CFaultControl* pControl)
    : m_pInner(pInner), m_pInnerWait(dynamic_cast<CVInputWait*>(pInner)), m_pControl(pControl) {
    Refresh();
}

CFaultPhL::~CFaultPhL() = default;

void CFaultPhL::Refresh() {
    std::uint64_t nGen = m_pControl->Generation();
    if (nGen == m_nGeneration) {
        return;
    }
    m_nGeneration = nGen;
    m_faults = m_pControl->Get();
    m_in = DIR_STATE();
    m_out = DIR_STATE();
    m_in.rng.seed(m_faults.nSeed * 2 + 1);
    m_out.rng.seed(m_faults.nSeed * 2 + 2);
}

CFaultPhL::ACTION CFaultPhL::Decide(const SIM_DIR_FAULTS& f, DIR_STATE& s) {
    std::int64_t nPos = s.nPos++;
    auto has = [nPos](const std::vector<std::int64_t>& a) {
        return std::find(a.begin(), a.end(), nPos) != a.end();
    };
    if (has(f.aLoseAt)) {
        return ACT_LOSE;
    }
    if (has(f.aCorruptAt)) {
        return ACT_CORRUPT;
    }
    if (has(f.aLateAt)) {
        return ACT_LATE;
    }
    if (f.dLoseRate <= 0 && f.dCorruptRate <= 0 && f.dLateRate <= 0) {
        return ACT_PASS;
    }
    double d = std::uniform_real_distribution<double>(0.0, 1.0)(s.rng);
    if (d < f.dLoseRate) {
        return ACT_LOSE;
    }
    d -= f.dLoseRate;
    if (d < f.dCorruptRate) {
        return ACT_CORRUPT;
    }
    d -= f.dCorruptRate;
    return d < f.dLateRate ? ACT_LATE : ACT_PASS;
}

unsigned char CFaultPhL::CorruptMask(DIR_STATE& s) {
    return static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 255)(s.rng));
}

CFaultPhL::CLOCK::duration CFaultPhL::ByteTime() const {
    // 8N1: start bit, eight data bits, stop bit.
    return std::chrono::duration_cast<CLOCK::duration>(std::chrono::nanoseconds(
        static_cast<std::int64_t>(10'000'000'000.0 / std::max(m_faults.nBaud, 1))));
}

CFaultPhL::CLOCK::time_point CFaultPhL::Pace(DIR_STATE& s) {
    // A byte offered soon after the previous one returned continues its stream: it is due one
    // byte time after the previous one was due, even when a sleep woke late, so the line
    // catches up and carries exactly its rate. Only a byte that was not there yet (the line
    // idle) starts the clock afresh from now.
    constexpr auto CONTINUE = std::chrono::microseconds(500);
    auto now = CLOCK::now();
    auto start = now - s.tReturned < CONTINUE ? s.tNext : std::max(now, s.tNext);
    auto t = start + ByteTime();
    if (t > now) {
        std::this_thread::sleep_until(t);
    }
    s.tNext = t;
    s.tReturned = CLOCK::now();
    return t;
}

PHL_RESULT CFaultPhL::PutByte(unsigned char c, int nTimeOut) {
    Refresh();
    bool bStart = !m_bInFrame;
    // Frame bounds follow the server's bytes as it meant them, before any fault.
    if (m_bEscape) {
        m_bEscape = false;
        if (c == PCS_ETX) {
            m_bInFrame = false;
        }
    } else if (c == PCS_DLE) {
        m_bEscape = true;
        m_bInFrame = true;
    }
    if (m_faults.bSilent) {
        return PHL_OK;
    }
    if (bStart && m_bInFrame) {
        if (m_faults.nLatencyMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.nLatencyMs));
        }
        for (char ch : m_faults.strStray) {
            PHL_RESULT r = SendOne(static_cast<unsigned char>(ch), nTimeOut);
            if (r != PHL_OK) {
                return r;
            }
        }
    }
    PHL_RESULT r = SendOne(c, nTimeOut);
    if (r == PHL_OK && !m_bInFrame) {
        r = Flush(nTimeOut);
    }
    return r;
}

PHL_RESULT CFaultPhL::Flush(int nTimeOut) {
    if (m_aPending.empty()) {
        return PHL_OK;
    }
    PHL_RESULT r = m_pInner->PutBuffer(m_aPending.data(), static_cast<int>(m_aPending.size()),
                                       nTimeOut * static_cast<int>(m_aPending.size()));
    m_aPending.clear();
    return r;
}

PHL_RESULT CFaultPhL::SendOne(unsigned char c, int nTimeOut) {
    ACTION a = Decide(m_faults.outbound, m_out);
    if (a == ACT_LOSE) {
        return PHL_OK;
    }
    if (a == ACT_CORRUPT) {
        c ^= CorruptMask(m_out);
    } else if (a == ACT_LATE) {
        PHL_RESULT r = Flush(nTimeOut);
        if (r != PHL_OK) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.nLateMs));
    }
    if (m_faults.nBaud > 0) {
        // The byte is on the far side one byte time after the line is free.
        Pace(m_out);
        return m_pInner->PutByte(c, nTimeOut);
    }
    // Unpaced, an answer goes out in one write, as a USB adapter delivers it.
    m_aPending.push_back(c);
    return m_aPending.size() >= 4096 ? Flush(nTimeOut) : PHL_OK;
}

PHL_RESULT CFaultPhL::PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) {
    for (int i = 0; i < nCount; ++i) {
        PHL_RESULT r = PutByte(pBuf[i], nTimeOut);
        if (r != PHL_OK) {
            return r;
        }
    }
    return PHL_OK;
}

PHL_RESULT CFaultPhL::GetByte(unsigned char* pc, int nTimeOut) {
    Refresh();
    auto tEnd = CLOCK::now() + std::chrono::milliseconds(std::max(nTimeOut, 0));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - CLOCK::now());
        PHL_RESULT r =
            m_pInner->GetByte(pc, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r != PHL_OK) {
            return r;
        }
        ACTION a = Decide(m_faults.inbound, m_in);
        if (a == ACT_LOSE) {
            continue;  // the next byte gets what is left of the time-out
        }
        if (a == ACT_CORRUPT) {
            *pc ^= CorruptMask(m_in);
        } else if (a == ACT_LATE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.nLateMs));
        }
        if (m_faults.nBaud > 0) {
            Pace(m_in);
        }
        return PHL_OK;
    }
}

PHL_RESULT CFaultPhL::FlushBuffer() {
    return m_pInner->FlushBuffer();
}

int CFaultPhL::WaitInput(int nTimeOut) {
    if (m_pInnerWait) {
        return m_pInnerWait->WaitInput(nTimeOut);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(nTimeOut, 1)));
    return 0;
}

}  // namespace sim
