/*
 * Feeds a protocol layer with bytes from the master end of a pseudo-terminal. Fill reads up to 512
 * bytes at a time and GetByte hands them out singly, so waiting and flushing must consider the
 * buffer as well as the terminal. Writes bypass the buffer and succeed only when complete.
 */
#include "ptyphl.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sim {

CPtyPhL::CPtyPhL(plat::CPty* pPty) : m_pPty(pPty) {}

CPtyPhL::~CPtyPhL() = default;

bool CPtyPhL::Fill(int nTimeOut) {
    if (m_nHead < m_nTail) {
        return true;
    }
    m_nHead = m_nTail = 0;
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeOut);
    // Reading comes before the deadline check, so a timeout of 0 still makes one attempt.
    for (;;) {
        int n = m_pPty->Read(m_aBuf, sizeof(m_aBuf));
        if (n > 0) {
            m_nTail = n;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        tEnd - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        if (n < 0) {
            // A master whose slave hung up reads errors until someone opens the slave again;
            // wait instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        } else {
            m_pPty->WaitReadable(static_cast<int>(left));
        }
    }
}

PHL_RESULT CPtyPhL::GetByte(unsigned char* pc, int nTimeOut) {
    if (!m_pPty->IsOpen()) {
        return PHL_ERROR;
    }
    if (!Fill(std::max(nTimeOut, 0))) {
        return PHL_TIMEOUT;
    }
    *pc = m_aBuf[m_nHead++];
    return PHL_OK;
}

PHL_RESULT CPtyPhL::PutByte(unsigned char c, int nTimeOut) {
    return PutBuffer(&c, 1, nTimeOut);
}

PHL_RESULT CPtyPhL::PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) {
    if (!m_pPty->IsOpen()) {
        return PHL_ERROR;
    }
    if (nCount <= 0) {
        return PHL_OK;
    }
    // A timeout below 1 is raised to 1, and a partial write counts as an error.
    return m_pPty->WriteAll(pBuf, nCount, std::max(nTimeOut, 1)) == nCount ? PHL_OK : PHL_ERROR;
}

PHL_RESULT CPtyPhL::FlushBuffer() {
    // Buffered bytes are as stale as those still in the terminal, so both go.
    m_nHead = m_nTail = 0;
    unsigned char aTrash[256];
    while (m_pPty->Read(aTrash, sizeof(aTrash)) > 0) {
    }
    return PHL_OK;
}

int CPtyPhL::WaitInput(int nTimeOut) {
    // Bytes already buffered are input too; the terminal alone could look idle while they wait
    // here.
    if (m_nHead < m_nTail) {
        return 1;
    }
    return m_pPty->WaitReadable(nTimeOut) ? 1 : 0;
}

}  // namespace sim
