// The parts of the TCP classes that are the same on every system: address parsing, error texts,
// moves and the state kept between calls. The socket calls are in tcp_posix.cpp and tcp_win32.cpp.
#include <cstring>
#include <string>
#include <utility>

#include "platform/tcp.h"

namespace plat {

namespace {

// Turns dotted IPv4 text into a number and keeps the state around a socket handle: who owns it,
// and the code and text of the last failure. A handle below zero means closed. Moving a stream
// passes its handle on, so that one object closes it, and both destructors go through Close. The
// socket code records results with Fail and Succeed.
std::string ErrorText(int nError, const char* pszWhat) {
    std::string str = pszWhat;
    str += ": ";
    str += std::strerror(nError);
    return str;
}

}  // namespace

bool ParseIPv4(const char* pszText, std::uint32_t* pnAddress) {
    if (!pszText)
        return false;
    std::uint32_t nAddr = 0;
    const char* p = pszText;
    for (int nPart = 0; nPart < 4; ++nPart) {
        if (nPart > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        if (*p < '0' || *p > '9')
            return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9')
            return false;  // leading zero: octal to some parsers, decimal to others
        unsigned nValue = 0;
        int nDigits = 0;
        while (*p >= '0' && *p <= '9') {
            // Stopping at the fourth digit keeps nValue at 999 or less, so a long run of digits
            // cannot overflow.
            if (++nDigits > 3)
                return false;
            nValue = nValue * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        if (nValue > 255)
            return false;
        nAddr = (nAddr << 8) | nValue;
    }
    // Trailing text such as a port or a blank makes the whole address invalid.
    if (*p != '\0')
        return false;
    if (pnAddress)
        *pnAddress = nAddr;
    return true;
}

// ---- CTcpStream ------------------------------------------------------------------------------

CTcpStream::CTcpStream() : m_hSocket(-1), m_nError(0) {}

CTcpStream::CTcpStream(CTcpStream&& other) noexcept
    : m_hSocket(other.m_hSocket),
      m_nError(other.m_nError),
      m_strError(std::move(other.m_strError)) {
    // Without this, both destructors would close the same socket.
    other.m_hSocket = -1;
}

CTcpStream& CTcpStream::operator=(CTcpStream&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, or it would leak. Close also writes the error
        // fields, so they are taken over afterwards.
        Close();
        m_hSocket = other.m_hSocket;
        m_nError = other.m_nError;
        m_strError = std::move(other.m_strError);
        other.m_hSocket = -1;
    }
    return *this;
}

CTcpStream::~CTcpStream() {
    Close();
}

// Hands the code back, so a caller can record and return it in one statement.
int CTcpStream::Fail(int nError, const char* pszWhat) {
    m_nError = nError;
    m_strError = ErrorText(nError, pszWhat);
    return nError;
}

void CTcpStream::Succeed() {
    m_nError = 0;
    m_strError.clear();
}

bool CTcpStream::IsOpen() const {
    return m_hSocket >= 0;
}

// ---- CTcpListener ----------------------------------------------------------------------------

CTcpListener::CTcpListener() : m_hSocket(-1), m_nPort(0), m_nError(0) {}

CTcpListener::~CTcpListener() {
    Close();
}

int CTcpListener::Fail(int nError, const char* pszWhat) {
    m_nError = nError;
    m_strError = ErrorText(nError, pszWhat);
    return nError;
}

bool CTcpListener::IsOpen() const {
    return m_hSocket >= 0;
}

}  // namespace plat
