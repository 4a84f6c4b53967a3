/*
 * Carries a byte stream over one TCP client connection in the form the data links expect of a
 * physical layer. Open makes the connection and stores the position text that later reports reuse;
 * sending and receiving then work on the same client. Connecting, sending and reading share one
 * pattern: make an attempt, report its outcome to the error handler if one is set, and repeat for
 * as long as the handler answers ERROR_RETRY. Without a handler there is a single attempt.
 */
#include "device/ydtcpclientphl.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/clock.h"

namespace {
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr int RECV_BUFFER_BYTES = 4096;

// Successes and empty reads are reported too, as type 0, so the handler sees every attempt and not
// just the failures.
long Report(CError* pError, int nStatus, const char* pszPosition) {
    return pError->Notify(nStatus == TCP_STATUS_FAILED ? 1 : 0, nStatus, pszPosition);
}
}  // namespace

CYDTCPClientPhL::CYDTCPClientPhL() : m_pClient(new (std::nothrow) CTCPClient), m_szPosition{} {}

CYDTCPClientPhL::~CYDTCPClientPhL() {
    delete m_pClient;
}

// The longest dotted address and a five-digit port need 12 + 15 + 7 + 5 = 39 characters and the
// terminator, so they fit in 50; longer text is cut.
void CYDTCPClientPhL::FormatPosition(char (&szOut)[50], const char* pszServer, int nPort) {
    std::snprintf(szOut, sizeof szOut, "TCP Server: %s, Port %d", pszServer ? pszServer : "",
                  nPort);
}

int CYDTCPClientPhL::Open(const char* pszServer, int nPort) {
    FormatPosition(m_szPosition, pszServer, nPort);

    // Dotted IPv4 only; the broadcast address is refused like any text the classic address
    // conversion cannot tell from an invalid one. Host names are never resolved.
    std::uint32_t nAddr = 0;
    if (!plat::ParseIPv4(pszServer, &nAddr) || nAddr == 0xFFFFFFFFu)
        return PHL_ERROR;
    if (!m_pClient)
        return PHL_ERROR;

    bool bOk;
    do {
        bOk = m_pClient->Connect(static_cast<unsigned>(nPort), pszServer, CONNECT_TIMEOUT_S,
                                 plat::TCP_AF_INET, plat::TCP_SOCK_STREAM) == 0;
        if (bOk && m_pClient->GetSocket()->SetRecvBuffer(RECV_BUFFER_BYTES) != 0) {
            // Drop the half-made connection, or a retry would find the client already connected.
            m_pClient->CloseConnection();
            bOk = false;
        }
        if (!m_pError)
            break;
    } while (Report(m_pError, bOk ? TCP_STATUS_OK : TCP_STATUS_FAILED, m_szPosition) ==
             ERROR_RETRY);
    return bOk ? PHL_OK : PHL_ERROR;
}

PHL_RESULT CYDTCPClientPhL::PutByte(unsigned char c, int /*nTimeOut*/) {
    return PutBuffer(&c, 1, 0);
}

PHL_RESULT CYDTCPClientPhL::PutBuffer(unsigned char* pBuf, int nCount, int /*nTimeOut*/) {
    bool bOk;
    do {
        int nSent = m_pClient ? m_pClient->Send(reinterpret_cast<const char*>(pBuf), nCount) : 0;
        // A short send counts as a failure, and so does a connection that is no longer up after
        // the send.
        bOk = m_pClient && m_pClient->IsConnected() && nSent == nCount;
        if (!m_pError)
            break;
    } while (Report(m_pError, bOk ? TCP_STATUS_OK : TCP_STATUS_FAILED, m_szPosition) ==
             ERROR_RETRY);
    return bOk ? PHL_OK : PHL_ERROR;
}

void CYDTCPClientPhL::WaitOrSleep(int nMs) {
    if (nMs <= 0)
        return;
    // A missing client is treated like a wait error, so the time still passes.
    plat::TCP_WAIT nWait = m_pClient ? m_pClient->WaitReadable(nMs) : plat::TCP_WAIT_ERROR;
    if (nWait == plat::TCP_WAIT_CLOSED || nWait == plat::TCP_WAIT_ERROR)
        plat::SleepMs(nMs);
}

PHL_RESULT CYDTCPClientPhL::GetByte(unsigned char* pc, int nTimeOut) {
    if (!pc)
        return PHL_ERROR;
    PHL_RESULT nResult;
    int nStatus;
    do {
        // Created inside the retry loop, so each retry gets the full time-out again.
        CTimeOut timeOut;
        if (nTimeOut != 0)
            timeOut.Start(nTimeOut);
        for (;;) {
            if (m_pClient && m_pClient->IsDataWaiting()) {
                char c = 0;
                if (m_pClient->Receive(&c, 1) == 1) {
                    *pc = static_cast<unsigned char>(c);
                    nStatus = TCP_STATUS_OK;
                    nResult = PHL_OK;
                } else {
                    nStatus = TCP_STATUS_FAILED;
                    nResult = PHL_ERROR;
                }
                break;
            }
            // Set before the time check, so that leaving the loop there reports an empty read.
            // With nTimeOut 0 this happens after a single look at the connection.
            nStatus = TCP_STATUS_NOTHING;
            nResult = PHL_TIMEOUT;
            if (nTimeOut == 0 || timeOut.Out())
                break;
            // Sleep until input or the end of the time-out rather than polling in a tight loop;
            // one millisecond more so that Out() holds when the wait ends empty.
            WaitOrSleep(timeOut.CountDown() + 1);
        }
        if (!m_pError)
            break;
    } while (Report(m_pError, nStatus, m_szPosition) == ERROR_RETRY);
    return nResult;
}

// Writes go straight to the client, so this layer holds nothing back to flush.
PHL_RESULT CYDTCPClientPhL::FlushBuffer() {
    return PHL_OK;
}

int CYDTCPClientPhL::WaitInput(int nTimeOut) {
    if (m_pClient && m_pClient->IsDataWaiting())
        return 1;
    if (nTimeOut <= 0)
        return 0;
    WaitOrSleep(nTimeOut);
    // Asks again because the wait may also have ended by time-out or a closed connection.
    return m_pClient && m_pClient->IsDataWaiting() ? 1 : 0;
}
