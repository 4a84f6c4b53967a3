// The device side for command-object tests: an in-memory line with a small CliSer responder
// on the far end that decodes request frames with the parser of cliser_frames.h and answers from
// a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cliser_frames.h"
#include "device/tvanecmd.h"
#include "memory_phl.h"
#include "ydstack/error.h"
#include "ydstack/layers.h"

namespace tvtest {

struct REPLY {
    enum KIND { ACK_DATA, NAK_CODE, SILENT } kind = ACK_DATA;
    BYTE_VEC data;  // ACK: answer data; NAK: one byte, the code
    int nDelayMs = 0;

    static REPLY Ack(BYTE_VEC d = {}) { return {ACK_DATA, std::move(d), 0}; }
    static REPLY Nak(unsigned char nCode) { return {NAK_CODE, {nCode}, 0}; }
    static REPLY Silent() { return {SILENT, {}, 0}; }
};

// Serves the far end of a line in a thread of its own.
class CResponder {
public:
    using SCRIPT = std::function<REPLY(const REQUEST&)>;
    // Reads one byte within nTimeOut ms: 1 got one, 0 nothing, -1 the line is gone.
    using READ = std::function<int(unsigned char*, int)>;
    using WRITE = std::function<void(const BYTE_VEC&)>;

    CResponder(READ read, WRITE write, SCRIPT script = nullptr)
        : m_read(std::move(read)), m_write(std::move(write)), m_script(std::move(script)) {
        m_thread = std::thread([this] { Run(); });
    }
    // Over the B end of an in-memory line.
    explicit CResponder(CMemoryDuplex::End& end, SCRIPT script = nullptr)
        : CResponder(
              [&end](unsigned char* pc, int nTimeOut) {
                  PHL_RESULT r = end.GetByte(pc, nTimeOut);
                  return r == PHL_OK ? 1 : (r == PHL_TIMEOUT ? 0 : -1);
              },
              [&end](const BYTE_VEC& b) {
                  BYTE_VEC copy = b;
                  end.PutBuffer(copy.data(), static_cast<int>(copy.size()), 1000);
              },
              std::move(script)) {}
    ~CResponder() { Stop(); }

    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void SetScript(SCRIPT script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(script);
    }
    std::vector<REQUEST> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }

private:
    void Run() {
        CFrameParser parser;
        while (!m_bStop) {
            unsigned char c = 0;
            int r = m_read(&c, 10);
            if (r < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            REQUEST req;
            if (r == 0 || !parser.Feed(c, &req)) {
                continue;
            }
            REPLY reply = REPLY::Ack();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(req);
                if (m_script) {
                    reply = m_script(req);
                }
            }
            if (reply.kind == REPLY::SILENT) {
                continue;
            }
            // A late answer; Stop cuts the wait short.
            auto tEnd =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.nDelayMs);
            while (!m_bStop && std::chrono::steady_clock::now() < tEnd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (m_bStop) {
                break;
            }
            m_write(Frame(req.nSeq, reply.kind == REPLY::NAK_CODE ? NAK : ACK, reply.data));
        }
    }

    READ m_read;
    WRITE m_write;
    SCRIPT m_script;
    mutable std::mutex m_mutex;
    std::vector<REQUEST> m_requests;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// A physical layer the command object can own, passing everything to one end of a line. It
// reports each attempt to its handler as the library's layers do, and counts its writes.
class CForwardPhl : public CVPhysicalLayer, public CVInputWait {
public:
    explicit CForwardPhl(CMemoryDuplex::End& end, std::atomic<int>* pDestroyed = nullptr)
        : m_end(end), m_pDestroyed(pDestroyed) {}
    ~CForwardPhl() override {
        if (m_pDestroyed) {
            ++*m_pDestroyed;
        }
    }

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override {
        return Attempt([&] { return m_end.PutByte(c, nTimeOut); });
    }
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override {
        return m_end.GetByte(pc, nTimeOut);
    }
    PHL_RESULT FlushBuffer() override { return m_end.FlushBuffer(); }
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override {
        ++m_nPutBuffer;
        return Attempt([&] { return m_end.PutBuffer(pBuf, nCount, nTimeOut); });
    }
    int WaitInput(int nTimeOut) override { return m_end.WaitInput(nTimeOut); }

    std::atomic<int> m_nPutBuffer{0};  // calls from the data link
    std::atomic<int> m_nAttempts{0};   // writes tried, repeats included

private:
    template <class F>
    PHL_RESULT Attempt(F f) {
        for (;;) {
            ++m_nAttempts;
            PHL_RESULT r = f();
            if (!m_pError) {
                return r;
            }
            long answer = m_pError->Notify(r == PHL_OK ? 0 : 1, r, "Forward");
            if (answer != ERROR_RETRY) {
                return r;
            }
        }
    }

    CMemoryDuplex::End& m_end;
    std::atomic<int>* m_pDestroyed;
};

}  // namespace tvtest
