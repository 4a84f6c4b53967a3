/*
 * Wraps one plat::CTcpStream and keeps the last recorded failure in m_nError: the socket's error
 * number, or -1 with a fixed text for a request refused before the socket is asked to connect. A
 * successful Connect clears it; the other calls leave an earlier error in place when they succeed.
 */
#include "device/tcpclient.h"

#include <climits>

namespace {
// A peer that stops reading must not hold a sender for ever.
constexpr int SEND_TIMEOUT_MS = 10000;
}  // namespace

CTCPClient::CTCPClient() : m_nError(0), m_pszRefusal("") {}

CTCPClient::~CTCPClient() {
    m_socket.Close();
}

int CTCPClient::Connect(unsigned int nPort, const char* pszAddress, long nTimeOut, int nFamily,
                        int nSockType) {
    if (nFamily != plat::TCP_AF_INET || nSockType != plat::TCP_SOCK_STREAM) {
        m_nError = -1;
        m_pszRefusal = "connect: only IPv4 stream sockets are supported";
        return m_nError;
    }
    // An open connection is not replaced: the caller must call CloseConnection before it connects
    // again.
    if (m_socket.IsOpen()) {
        m_nError = -1;
        m_pszRefusal = "connect: already connected";
        return m_nError;
    }
    if (nPort > 65535) {
        m_nError = -1;
        m_pszRefusal = "connect: port out of range";
        return m_nError;
    }
    // Widened before multiplying because long can be 32 bits: 3000000 s gives 3000000000 ms, which
    // is then cut to INT_MAX. A negative time becomes 0.
    long long nMs = static_cast<long long>(nTimeOut) * 1000;
    if (nMs < 0)
        nMs = 0;
    if (nMs > INT_MAX)
        nMs = INT_MAX;
    int nResult = m_socket.Connect(pszAddress, static_cast<int>(nPort), static_cast<int>(nMs));
    if (nResult != 0) {
        m_nError = nResult;
        return nResult;
    }
    // Only bounds a send; a failure here leaves an unbounded but working connection.
    m_socket.SetSendTimeOut(SEND_TIMEOUT_MS);
    m_nError = 0;
    return 0;
}

int CTCPClient::IsConnected() const {
    return m_socket.IsOpen() ? 1 : 0;
}

plat::CTcpStream* CTCPClient::GetSocket() {
    return &m_socket;
}

int CTCPClient::IsDataWaiting() {
    return m_socket.BytesWaiting() > 0 ? 1 : 0;
}

int CTCPClient::Receive(char* pBuf, int nLen) {
    int n = m_socket.ReceiveNoWait(pBuf, nLen);
    if (n < 0)
        m_nError = m_socket.LastError();
    return n;
}

int CTCPClient::Send(const char* pBuf, int nLen) {
    int n = m_socket.Send(pBuf, nLen);
    if (n < 0) {
        m_nError = m_socket.LastError();
        return 0;
    }
    // A partial send, say 60 of 100 bytes, returns 60 and records the socket's error, so callers
    // must compare the count with nLen.
    if (n < nLen)
        m_nError = m_socket.LastError();
    return n;
}

plat::TCP_WAIT CTCPClient::WaitReadable(int nTimeOutMs) {
    return m_socket.WaitReadable(nTimeOutMs);
}

int CTCPClient::CloseConnection() {
    int n = m_socket.Close();
    if (n != 0)
        m_nError = n;
    return n;
}

int CTCPClient::GetLastError() const {
    return m_nError;
}

const char* CTCPClient::GetLastErrorText() const {
    // The socket has no text for a refusal made here, so -1 selects the one Connect stored.
    if (m_nError == -1)
        return m_pszRefusal;
    if (m_nError == 0)
        return "";
    return m_socket.LastErrorText();
}
