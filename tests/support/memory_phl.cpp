#include "memory_phl.h"

#include <algorithm>
#include <thread>

namespace {

// Negative time-outs become 0, which turns a wait into a single poll.
std::chrono::milliseconds Ms(int n) {
    return std::chrono::milliseconds(n < 0 ? 0 : n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CMemoryDuplex

CMemoryDuplex::CMemoryDuplex() {
    // Each end finds the shared state through a pointer back to this object, which a copy would
    // leave aimed at the original; hence the deleted copy operations.
    for (int i = 0; i < 2; ++i) {
        m_ends[i].m_pOwner = this;
        m_ends[i].m_nSide = i;
    }
}

CMemoryDuplex::~CMemoryDuplex() = default;

PHL_RESULT CMemoryDuplex::End::Write(const unsigned char* p, std::size_t n) {
    CMemoryDuplex& o = *m_pOwner;
    std::lock_guard<std::mutex> lock(o.m_mutex);
    SIDE& me = o.m_sides[m_nSide];
    SIDE& peer = o.m_sides[1 - m_nSide];
    // Tested before the scripted failures, so a write on a closed line does not use one up.
    if (me.bClosed || peer.bClosed) {
        return PHL_ERROR;
    }
    // Counts calls, not bytes: a failing call of 100 bytes uses one failure and leaves the byte
    // index where it was.
    if (me.nFailWrites > 0) {
        --me.nFailWrites;
        return PHL_ERROR;
    }
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        // Advances for lost bytes too, so the positions of later faults do not shift.
        const std::size_t nIndex = me.nWriteIndex++;
        bool bKeep = true;
        for (const auto& d : me.drops) {
            // DropBytes(2, 3) loses indexes 2, 3 and 4. Subtracting instead of adding first and
            // count keeps a huge count from overflowing.
            if (nIndex >= d.first && nIndex - d.first < d.second) {
                bKeep = false;
            }
        }
        for (const auto& x : me.corrupts) {
            if (x.first == nIndex) {
                // Several rules on one index combine: 0x10 with masks 0x01 and 0x02 becomes 0x13.
                c ^= x.second;
            }
        }
        // The filter sees the byte after corruption, may change it through the reference, and is
        // not asked about bytes already dropped. It runs with the mutex held, so it must not call
        // either end of this duplex.
        if (bKeep && me.filter) {
            bKeep = me.filter(nIndex, c);
        }
        if (!bKeep) {
            continue;
        }
        // Recorded before the hold decision: a held byte shows up in Written even if DiscardHeld
        // later loses it.
        me.written.push_back(c);
        if (me.bHold) {
            me.held.push_back(c);
        } else {
            peer.input.push_back(c);
        }
    }
    // Counts the whole call, including bytes the fault rules dropped.
    me.nBytesWritten += n;
    o.m_cv.notify_all();
    return PHL_OK;
}

PHL_RESULT CMemoryDuplex::End::PutByte(unsigned char c, int) {
    {
        // The inner block releases the lock before Write takes it again; std::mutex is not
        // recursive, so holding it across the call would be undefined behaviour.
        std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
        ++m_pOwner->m_sides[m_nSide].nPutByteCalls;
    }
    return Write(&c, 1);
}

PHL_RESULT CMemoryDuplex::End::PutBuffer(unsigned char* pBuf, int nCount, int) {
    {
        std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
        ++m_pOwner->m_sides[m_nSide].nPutBufferCalls;
    }
    // A null buffer is accepted with a count of 0. The call has been counted by now, even if it is
    // refused here.
    if (nCount < 0 || (nCount > 0 && pBuf == nullptr)) {
        return PHL_ERROR;
    }
    return Write(pBuf, static_cast<std::size_t>(nCount));
}

PHL_RESULT CMemoryDuplex::End::GetByte(unsigned char* pc, int nTimeOut) {
    CMemoryDuplex& o = *m_pOwner;
    std::unique_lock<std::mutex> lock(o.m_mutex);
    SIDE& me = o.m_sides[m_nSide];
    const SIDE& peer = o.m_sides[1 - m_nSide];
    auto ready = [&] { return me.bClosed || !me.input.empty() || peer.bClosed; };
    // With 0 or less there is no wait, and the checks below act as a poll.
    if (nTimeOut > 0) {
        o.m_cv.wait_for(lock, Ms(nTimeOut), ready);
    }
    // The order matters: closing this end fails the read even with input pending, while a closed
    // peer only matters once its last bytes have been read.
    if (me.bClosed) {
        return PHL_ERROR;
    }
    if (!me.input.empty()) {
        // A null pc still consumes the byte and counts it as read.
        if (pc != nullptr) {
            *pc = me.input.front();
        }
        me.input.pop_front();
        ++me.nBytesRead;
        return PHL_OK;
    }
    return peer.bClosed ? PHL_ERROR : PHL_TIMEOUT;
}

int CMemoryDuplex::End::WaitInput(int nTimeOut) {
    CMemoryDuplex& o = *m_pOwner;
    std::unique_lock<std::mutex> lock(o.m_mutex);
    const SIDE& me = o.m_sides[m_nSide];
    const SIDE& peer = o.m_sides[1 - m_nSide];
    // A closed medium counts as readable: the next read reports the failure at once.
    auto ready = [&] { return me.bClosed || !me.input.empty() || peer.bClosed; };
    // wait_for returns the predicate's final value, so input arriving right at the deadline still
    // gives 1.
    return o.m_cv.wait_for(lock, Ms(nTimeOut), ready) ? 1 : 0;
}

PHL_RESULT CMemoryDuplex::End::FlushBuffer() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    SIDE& me = m_pOwner->m_sides[m_nSide];
    // Counts failed flushes as well.
    ++me.nFlushCalls;
    if (me.bClosed) {
        return PHL_ERROR;
    }
    if (me.bFlushDiscards) {
        // Only bytes already delivered here are lost; those the peer holds back can still arrive
        // later.
        me.input.clear();
    }
    return PHL_OK;
}

void CMemoryDuplex::End::Close() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    m_pOwner->m_sides[m_nSide].bClosed = true;
    m_pOwner->m_cv.notify_all();
}

void CMemoryDuplex::End::Reopen() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    // Clears both directions but opens only this end: a closed peer stays closed. Counters, fault
    // rules and the hold flag also stay.
    for (SIDE& s : m_pOwner->m_sides) {
        s.input.clear();
        s.held.clear();
    }
    m_pOwner->m_sides[m_nSide].bClosed = false;
    m_pOwner->m_cv.notify_all();
}

bool CMemoryDuplex::End::IsClosed() const {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    return m_pOwner->m_sides[m_nSide].bClosed;
}

void CMemoryDuplex::End::Inject(const BYTE_VEC& bytes) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    SIDE& me = m_pOwner->m_sides[m_nSide];
    // Goes straight into the input queue, past the peer's fault rules and counters, and works on a
    // closed end too.
    me.input.insert(me.input.end(), bytes.begin(), bytes.end());
    m_pOwner->m_cv.notify_all();
}

std::size_t CMemoryDuplex::End::Pending() const {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    return m_pOwner->m_sides[m_nSide].input.size();
}

void CMemoryDuplex::End::SetFlushDiscards(bool bDiscard) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    m_pOwner->m_sides[m_nSide].bFlushDiscards = bDiscard;
}

// Generates one getter per counter, each reading under the lock because the other party may be
// writing from its own thread.
#define TVANE_SIDE_COUNTER(name, field)                      \
    std::size_t CMemoryDuplex::End::name() const {           \
        std::lock_guard<std::mutex> lock(m_pOwner->m_mutex); \
        return m_pOwner->m_sides[m_nSide].field;             \
    }
TVANE_SIDE_COUNTER(BytesWritten, nBytesWritten)
TVANE_SIDE_COUNTER(BytesRead, nBytesRead)
TVANE_SIDE_COUNTER(PutByteCalls, nPutByteCalls)
TVANE_SIDE_COUNTER(PutBufferCalls, nPutBufferCalls)
TVANE_SIDE_COUNTER(FlushCalls, nFlushCalls)
#undef TVANE_SIDE_COUNTER

void CMemoryDuplex::End::ResetCounters() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    SIDE& me = m_pOwner->m_sides[m_nSide];
    // Drop and corrupt rules refer to this index, so they are cleared along with it below. The
    // filter, the hold flag and pending write failures remain.
    me.nWriteIndex = 0;
    me.nBytesWritten = me.nBytesRead = 0;
    me.nPutByteCalls = me.nPutBufferCalls = me.nFlushCalls = 0;
    me.written.clear();
    me.drops.clear();
    me.corrupts.clear();
}

BYTE_VEC CMemoryDuplex::End::Written() const {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    return m_pOwner->m_sides[m_nSide].written;
}

void CMemoryDuplex::End::DropBytes(std::size_t nFirst, std::size_t nCount) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    m_pOwner->m_sides[m_nSide].drops.emplace_back(nFirst, nCount);
}

void CMemoryDuplex::End::CorruptByte(std::size_t nIndex, unsigned char nXor) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    m_pOwner->m_sides[m_nSide].corrupts.emplace_back(nIndex, nXor);
}

void CMemoryDuplex::End::Hold(bool bHold) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    // Switching the hold off delivers nothing by itself: held bytes wait for ReleaseHeld, and
    // later writes reach the peer ahead of them.
    m_pOwner->m_sides[m_nSide].bHold = bHold;
}

std::size_t CMemoryDuplex::End::ReleaseHeld() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    SIDE& me = m_pOwner->m_sides[m_nSide];
    SIDE& peer = m_pOwner->m_sides[1 - m_nSide];
    const std::size_t n = me.held.size();
    peer.input.insert(peer.input.end(), me.held.begin(), me.held.end());
    me.held.clear();
    m_pOwner->m_cv.notify_all();
    return n;
}

std::size_t CMemoryDuplex::End::DiscardHeld() {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    SIDE& me = m_pOwner->m_sides[m_nSide];
    const std::size_t n = me.held.size();
    me.held.clear();
    return n;
}

void CMemoryDuplex::End::SetWriteFilter(std::function<bool(std::size_t, unsigned char&)> fn) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    m_pOwner->m_sides[m_nSide].filter = std::move(fn);
}

void CMemoryDuplex::End::FailWrites(std::size_t nCount) {
    std::lock_guard<std::mutex> lock(m_pOwner->m_mutex);
    // Replaces the number of failures still pending rather than adding to it.
    m_pOwner->m_sides[m_nSide].nFailWrites = nCount;
}

// ---------------------------------------------------------------------------------------------
// CScriptedPhl

CScriptedPhl::CScriptedPhl(const BYTE_VEC& input) : m_tFront(CLOCK::now()) {
    // No lock is needed yet: no other thread can know the object during construction.
    QueueLocked(input, nullptr, 0);
}

// The caller holds m_mutex. A delay list, when given, needs an entry for each byte; otherwise only
// the first byte is delayed.
void CScriptedPhl::QueueLocked(const BYTE_VEC& bytes, const std::vector<int>* pDelays,
                               int nFirstDelay) {
    // With nothing pending, the first new byte's delay starts now; otherwise the time since the
    // last read would count towards it.
    if (m_input.empty()) {
        m_tFront = CLOCK::now();
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int nDelay = pDelays != nullptr ? (*pDelays)[i] : (i == 0 ? nFirstDelay : 0);
        m_input.push_back(ITEM{bytes[i], nDelay});
    }
}

void CScriptedPhl::AppendInput(const BYTE_VEC& bytes, int nDelayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueLocked(bytes, nullptr, nDelayMs);
}

void CScriptedPhl::AppendInput(const BYTE_VEC& bytes, const std::vector<int>& delays) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> d = delays;
    // Pads a short list with zeros, so that QueueLocked cannot index past its end.
    d.resize(bytes.size(), 0);
    QueueLocked(bytes, &d, 0);
}

void CScriptedPhl::AddReply(const BYTE_VEC& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(bytes);
}

void CScriptedPhl::SetErrorAt(std::size_t nPos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nErrorAt = nPos;
}

void CScriptedPhl::SetFlushDiscards(bool bDiscard) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushDiscards = bDiscard;
}

void CScriptedPhl::ScriptFlushResults(const std::vector<PHL_RESULT>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces results not yet used. The same holds for the two setters below.
    m_flushResults.assign(results.begin(), results.end());
}

void CScriptedPhl::ScriptPutBufferResults(const std::vector<PHL_RESULT>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_putBufferResults.assign(results.begin(), results.end());
}

void CScriptedPhl::ScriptPutByteResults(const std::vector<PHL_RESULT>& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_putByteResults.assign(results.begin(), results.end());
}

void CScriptedPhl::SetOnPutBuffer(std::function<void(CScriptedPhl&, const BYTE_VEC&)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onPutBuffer = std::move(fn);
}

PHL_RESULT CScriptedPhl::PutByte(unsigned char c, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    PHL_RESULT r = PHL_OK;
    if (!m_putByteResults.empty()) {
        r = m_putByteResults.front();
        m_putByteResults.pop_front();
    }
    // A scripted failure leaves the byte out of m_written but still appears in the events.
    if (r == PHL_OK) {
        m_written.push_back(c);
    }
    m_events.push_back(EVENT{EV_PUT_BYTE, r});
    return r;
}

PHL_RESULT CScriptedPhl::PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) {
    BYTE_VEC bytes;
    if (nCount > 0 && pBuf != nullptr) {
        bytes.assign(pBuf, pBuf + nCount);
    }
    std::function<void(CScriptedPhl&, const BYTE_VEC&)> fn;
    PHL_RESULT r = PHL_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_putBufferResults.empty()) {
            // Taken before the arguments are checked, so a call with bad arguments also uses up a
            // scripted result.
            r = m_putBufferResults.front();
            m_putBufferResults.pop_front();
        }
        if (nCount < 0 || (nCount > 0 && pBuf == nullptr)) {
            r = PHL_ERROR;
        }
        m_buffers.push_back(bytes);
        m_bufferTimeOuts.push_back(nTimeOut);
        m_events.push_back(EVENT{EV_PUT_BUFFER, r});
        if (r == PHL_OK) {
            m_written.insert(m_written.end(), bytes.begin(), bytes.end());
            // Only a successful write releases a reply, one per call; after a failure the reply
            // stays queued for the retry.
            if (!m_replies.empty()) {
                QueueLocked(m_replies.front(), nullptr, 0);
                m_replies.pop_front();
            }
            // Copied under the lock but called after its release, because the hook may call
            // AppendInput, which locks the same mutex.
            fn = m_onPutBuffer;
        }
    }
    if (fn) {
        fn(*this, bytes);
    }
    return r;
}

PHL_RESULT CScriptedPhl::FlushBuffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    PHL_RESULT r = PHL_OK;
    if (!m_flushResults.empty()) {
        r = m_flushResults.front();
        m_flushResults.pop_front();
    }
    // A scripted failure sets only the result: the flush is still counted and, if so configured,
    // still discards input.
    ++m_nFlushes;
    if (m_bFlushDiscards) {
        m_input.clear();
    }
    m_events.push_back(EVENT{EV_FLUSH, r});
    return r;
}

PHL_RESULT CScriptedPhl::GetByte(unsigned char* pc, int nTimeOut) {
    // Waits in 1 ms steps rather than on a condition variable: input comes from the test's own
    // thread or the write hook, and stepping also serves the per-byte delays.
    const CLOCK::time_point deadline = CLOCK::now() + Ms(nTimeOut);
    for (;;) {
        CLOCK::time_point wake;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checked ahead of the queue: SetErrorAt(3) lets three bytes through and then fails
            // each call, even with more input pending.
            if (m_nTaken >= m_nErrorAt) {
                m_events.push_back(EVENT{EV_GET, PHL_ERROR});
                return PHL_ERROR;
            }
            const CLOCK::time_point now = CLOCK::now();
            if (!m_input.empty()) {
                const CLOCK::time_point ready = m_tFront + Ms(m_input.front().nDelayMs);
                // Readiness is tested before the deadline, so a time-out of 0 still gets a byte
                // that is due.
                if (now >= ready) {
                    if (pc != nullptr) {
                        *pc = m_input.front().c;
                    }
                    m_input.pop_front();
                    ++m_nTaken;
                    // The next byte's delay runs from the actual read, so a slow reader does not
                    // shorten the gaps.
                    m_tFront = now;
                    m_events.push_back(EVENT{EV_GET, PHL_OK});
                    return PHL_OK;
                }
                // With a delay of 30 ms and a time-out of 20, this call times out. m_tFront is
                // unchanged, so a second call made at once waits only the remaining 10 ms.
                if (ready > deadline) {
                    // The byte comes too late for this call: let the time-out pass, as a line
                    // would, and leave the byte for a later call.
                    wake = deadline;
                } else {
                    wake = ready;
                }
            } else {
                wake = deadline;
            }
            if (now >= deadline) {
                return PHL_TIMEOUT;
            }
        }
        // The lock is released here, so other threads can append input, and a sleep of at most
        // about 1 ms lets it be noticed soon.
        const CLOCK::time_point step = CLOCK::now() + Ms(1);
        std::this_thread::sleep_until(std::min(wake, step));
    }
}

// This and the getters below return snapshots taken under the lock, which later traffic does not
// alter.
BYTE_VEC CScriptedPhl::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

std::vector<BYTE_VEC> CScriptedPhl::Buffers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffers;
}

std::vector<int> CScriptedPhl::PutBufferTimeOuts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bufferTimeOuts;
}

std::vector<CScriptedPhl::EVENT> CScriptedPhl::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::size_t CScriptedPhl::FlushCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFlushes;
}

std::size_t CScriptedPhl::InputTaken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTaken;
}

std::size_t CScriptedPhl::InputPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_input.size();
}
