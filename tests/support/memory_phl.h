// Test doubles for the physical-layer interface: an in-memory duplex pipe for two parties in
// one process, and a scripted layer that replays input and records what was written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "ydstack/layers.h"

using BYTE_VEC = std::vector<unsigned char>;

// Two ends, A and B: what one end writes, the other reads. Thread-safe; GetByte with a time-out
// above 0 waits on a condition variable, 0 only polls.
class CMemoryDuplex {
public:
    class End : public CVPhysicalLayer, public CVInputWait {
    public:
        PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
        PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
        // Discards the input waiting at this end, as a serial purge does (see SetFlushDiscards).
        PHL_RESULT FlushBuffer() override;
        PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
        int WaitInput(int nTimeOut) override;

        // Closing an end makes every operation on it fail; the other end still reads what was
        // already sent to it, then gets PHL_ERROR, and its writes fail at once.
        void Close();
        // Opens a closed end again, with both directions empty.
        void Reopen();
        bool IsClosed() const;

        // Writes bytes as if the peer had sent them to this end (noise, hand-made frames).
        void Inject(const BYTE_VEC& bytes);
        // Bytes waiting to be read at this end.
        std::size_t Pending() const;
        void SetFlushDiscards(bool bDiscard);

        // Counters of this end's traffic since construction or ResetCounters.
        std::size_t BytesWritten() const;  // bytes accepted by PutByte/PutBuffer
        std::size_t BytesRead() const;     // bytes delivered by GetByte
        std::size_t PutByteCalls() const;
        std::size_t PutBufferCalls() const;
        std::size_t FlushCalls() const;
        void ResetCounters();
        // Everything this end wrote, after the fault hooks, in order.
        BYTE_VEC Written() const;

        // Fault hooks on what this end writes. Byte indexes count every byte written by this
        // end (0-based) since construction or ResetCounters, before any fault acts on it.
        void DropBytes(std::size_t nFirst, std::size_t nCount = 1);
        void CorruptByte(std::size_t nIndex, unsigned char nXor);
        // While held, written bytes are kept back instead of delivered.
        void Hold(bool bHold);
        std::size_t ReleaseHeld();  // delivers the held bytes; returns how many
        std::size_t DiscardHeld();  // loses them (an answer that never arrives)
        // A general filter: called for each written byte with its index; false drops it.
        void SetWriteFilter(std::function<bool(std::size_t nIndex, unsigned char& c)> fn);
        // Makes the next nCount write calls fail with PHL_ERROR without writing.
        void FailWrites(std::size_t nCount);

    private:
        friend class CMemoryDuplex;
        PHL_RESULT Write(const unsigned char* p, std::size_t n);

        CMemoryDuplex* m_pOwner = nullptr;
        int m_nSide = 0;
    };

    CMemoryDuplex();
    CMemoryDuplex(const CMemoryDuplex&) = delete;
    CMemoryDuplex& operator=(const CMemoryDuplex&) = delete;
    ~CMemoryDuplex();

    End& A() { return m_ends[0]; }
    End& B() { return m_ends[1]; }

private:
    struct SIDE {
        std::deque<unsigned char> input;  // bytes waiting to be read by this side
        BYTE_VEC held;
        BYTE_VEC written;
        bool bClosed = false;
        bool bHold = false;
        bool bFlushDiscards = true;
        std::size_t nWriteIndex = 0;
        std::size_t nBytesWritten = 0;
        std::size_t nBytesRead = 0;
        std::size_t nPutByteCalls = 0;
        std::size_t nPutBufferCalls = 0;
        std::size_t nFlushCalls = 0;
        std::size_t nFailWrites = 0;
        std::vector<std::pair<std::size_t, std::size_t>> drops;  // first, count
        std::vector<std::pair<std::size_t, unsigned char>> corrupts;
        std::function<bool(std::size_t, unsigned char&)> filter;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    SIDE m_sides[2];
    End m_ends[2];
};

// Replays scripted input and records every write. Input bytes may carry a delay (real time after
// the previous byte was taken, or after the byte was queued when none was pending); the medium
// can fail at a chosen input position. Answers queued with AddReply are released one per
// PutBuffer call, so that an answer only exists once its request was written.
class CScriptedPhl : public CVPhysicalLayer {
public:
    enum EVENT_KIND { EV_PUT_BYTE, EV_PUT_BUFFER, EV_FLUSH, EV_GET };
    struct EVENT {
        EVENT_KIND kind;
        int nResult;  // the PHL_RESULT given
    };

    explicit CScriptedPhl(const BYTE_VEC& input = {});

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;

    // Input available now; nDelayMs applies to the first appended byte only.
    void AppendInput(const BYTE_VEC& bytes, int nDelayMs = 0);
    // Input with one delay per byte (delays.size() must equal bytes.size()).
    void AppendInput(const BYTE_VEC& bytes, const std::vector<int>& delays);
    // Queues an answer released by the next PutBuffer call that has none released yet.
    void AddReply(const BYTE_VEC& bytes);
    // From the moment nPos input bytes have been taken, GetByte fails with PHL_ERROR.
    void SetErrorAt(std::size_t nPos);
    // Discard pending input on FlushBuffer (default: keep it).
    void SetFlushDiscards(bool bDiscard);
    // Results of the next calls, in order; afterwards PHL_OK.
    void ScriptFlushResults(const std::vector<PHL_RESULT>& results);
    void ScriptPutBufferResults(const std::vector<PHL_RESULT>& results);
    void ScriptPutByteResults(const std::vector<PHL_RESULT>& results);
    // Called after each successful PutBuffer with what was written (may append input).
    void SetOnPutBuffer(std::function<void(CScriptedPhl&, const BYTE_VEC&)> fn);

    BYTE_VEC Written() const;               // every byte of PutByte and PutBuffer, in order
    std::vector<BYTE_VEC> Buffers() const;  // each PutBuffer call's bytes (failed ones too)
    std::vector<int> PutBufferTimeOuts() const;
    std::vector<EVENT> Events() const;  // every call except GetByte polls that got nothing
    std::size_t FlushCount() const;
    std::size_t InputTaken() const;  // input bytes delivered so far
    std::size_t InputPending() const;

private:
    struct ITEM {
        unsigned char c;
        int nDelayMs;
    };
    using CLOCK = std::chrono::steady_clock;

    void QueueLocked(const BYTE_VEC& bytes, const std::vector<int>* pDelays, int nFirstDelay);

    mutable std::mutex m_mutex;
    std::deque<ITEM> m_input;
    std::deque<BYTE_VEC> m_replies;
    CLOCK::time_point m_tFront;  // when the front input byte started its delay
    std::size_t m_nTaken = 0;
    std::size_t m_nErrorAt = static_cast<std::size_t>(-1);
    bool m_bFlushDiscards = false;
    std::deque<PHL_RESULT> m_flushResults;
    std::deque<PHL_RESULT> m_putBufferResults;
    std::deque<PHL_RESULT> m_putByteResults;
    std::function<void(CScriptedPhl&, const BYTE_VEC&)> m_onPutBuffer;
    BYTE_VEC m_written;
    std::vector<BYTE_VEC> m_buffers;
    std::vector<int> m_bufferTimeOuts;
    std::vector<EVENT> m_events;
    std::size_t m_nFlushes = 0;
};
