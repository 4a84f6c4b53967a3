#include "socketphl.h"

#include <algorithm>

namespace sim {

CSocketPhL::CSocketPhL(plat::CTcpStream* pStream) : m_pStream(pStream) {}

CSocketPhL::~CSocketPhL() = default;

PHL_RESULT CSocketPhL::GetByte(unsigned char* pc, int nTimeOut) {
    if (m_nHead == m_nTail) {
        if (m_bClosed) {
            return PHL_ERROR;
        }
        m_nHead = m_nTail = 0;
        int n = m_pStream->Receive(m_aBuf, sizeof(m_aBuf), std::max(nTimeOut, 0));
        if (n == plat::TCP_RECV_TIMEOUT) {
            return PHL_TIMEOUT;
        }
        if (n <= 0) {
            m_bClosed = true;
            return PHL_ERROR;
        }
        m_nTail = n;
    }
    *pc = m_aBuf[m_nHead++];
    return PHL_OK;
}

PHL_RESULT CSocketPhL::PutByte(unsigned char c, int nTimeOut) {
    return PutBuffer(&c, 1, nTimeOut);
}

PHL_RESULT CSocketPhL::PutBuffer(unsigned char* pBuf, int nCount, int /*nTimeOut*/) {
    if (m_bClosed) {
        return PHL_ERROR;
    }
    if (nCount <= 0) {
        return PHL_OK;
    }
    if (m_pStream->Send(pBuf, nCount) != nCount) {
        m_bClosed = true;
        return PHL_ERROR;
    }
    return PHL_OK;
}

// A TCP stream holds no stale line noise worth discarding: the peer's bytes are its requests.
PHL_RESULT CSocketPhL::FlushBuffer() {
    return PHL_OK;
}

int CSocketPhL::WaitInput(int nTimeOut) {
    if (m_nHead < m_nTail) {
        return 1;
    }
    // A closed or failed stream wakes the caller too: the next read reports it.
    return m_pStream->WaitReadable(nTimeOut) == plat::TCP_WAIT_TIMEOUT ? 0 : 1;
}

}  // namespace sim
