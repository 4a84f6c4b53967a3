// CRS232PhysicalLayer: the CVPhysicalLayer over a CRS232, retries decided by the handler.
#include <cstdio>
#include <cstring>

#include "ydstack/rs232.h"

// Runs serial port operations in a loop: each attempt's result goes to Redo, which passes it to
// the error handler, and the attempt is repeated while the handler asks for it. The last result is
// then reduced to 0 or 1, or to a PHL_RESULT. Open must come first for the handler to be told a
// port name. WaitInput bypasses this loop.
CRS232PhysicalLayer::CRS232PhysicalLayer() : m_szPosition{} {}

CRS232PhysicalLayer::CRS232PhysicalLayer(const CRS232PhysicalLayer& o)
    : CVPhysicalLayer(o), CVInputWait(), m_RS232(o.m_RS232) {
    std::memcpy(m_szPosition, o.m_szPosition, sizeof m_szPosition);
}

CRS232PhysicalLayer& CRS232PhysicalLayer::operator=(const CRS232PhysicalLayer& o) {
    CVPhysicalLayer::operator=(o);
    m_RS232 = o.m_RS232;
    std::memcpy(m_szPosition, o.m_szPosition, sizeof m_szPosition);
    return *this;
}

CRS232PhysicalLayer::~CRS232PhysicalLayer() {}

// The handler hears of successes too, as type 0, so it can also repeat an operation that
// succeeded. With no handler there is a single attempt.
int CRS232PhysicalLayer::Redo(RS232_ERROR e) {
    if (!m_pError)
        return 0;
    int type = (e == RS232_OK || e == RS232_NO_CHAR) ? 0 : 1;
    return m_pError->Notify(type, e, m_szPosition) == ERROR_RETRY ? 1 : 0;
}

int CRS232PhysicalLayer::Open(RS232_PORT port, RS232_BAUD baud, RS232_PARITY parity,
                              RS232_DATA_LEN len, RS232_STOPBITS stop) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "RS232 COM%d", static_cast<int>(port) + 1);
    // Set before the first attempt, because Redo hands this text to the handler; port value 0
    // gives "RS232 COM1".
    std::snprintf(m_szPosition, sizeof m_szPosition, "%.19s", sz);
    RS232_ERROR e;
    do {
        e = m_RS232.Open(port, baud, parity, len, stop);
    } while (Redo(e));
    return e == RS232_OK ? 0 : 1;
}

int CRS232PhysicalLayer::Close() {
    RS232_ERROR e;
    do {
        e = m_RS232.Close();
    } while (Redo(e));
    return e == RS232_OK ? 0 : 1;
}

PHL_RESULT CRS232PhysicalLayer::PutByte(unsigned char c, int) {
    RS232_ERROR e;
    do {
        e = m_RS232.Wrtch(c);
    } while (Redo(e));
    return e == RS232_OK ? PHL_OK : PHL_ERROR;
}

PHL_RESULT CRS232PhysicalLayer::GetByte(unsigned char* pc, int nTimeOut) {
    RS232_ERROR e;
    do {
        e = m_RS232.Rdch(pc, nTimeOut);
    } while (Redo(e));
    if (e == RS232_OK)
        return PHL_OK;
    // Both codes end as PHL_TIMEOUT, though Redo reported RS232_NO_CHAR as type 0 and
    // RS232_TIMEOUT as type 1.
    return (e == RS232_NO_CHAR || e == RS232_TIMEOUT) ? PHL_TIMEOUT : PHL_ERROR;
}

PHL_RESULT CRS232PhysicalLayer::FlushBuffer() {
    // One system call for both queues; the handler still hears of input, then output, and a
    // repeated attempt repeats only the side that failed.
    RS232_ERROR eOut = RS232_NOT_OPEN;
    RS232_ERROR e = m_RS232.IOflsh(&eOut);
    // Taken before the loop changes e: if input failed at first, output is flushed on its own
    // below.
    const bool bOutDone = e == RS232_OK;
    while (Redo(e)) {
        e = m_RS232.Iflsh();
    }
    if (e != RS232_OK)
        return PHL_ERROR;
    if (!bOutDone) {
        eOut = m_RS232.Oflsh();
    }
    while (Redo(eOut)) {
        eOut = m_RS232.Oflsh();
    }
    return eOut == RS232_OK ? PHL_OK : PHL_ERROR;
}

PHL_RESULT CRS232PhysicalLayer::PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) {
    RS232_ERROR e;
    do {
        e = m_RS232.Wrtst(nCount, pBuf, nTimeOut);
    } while (Redo(e));
    return e == RS232_OK ? PHL_OK : PHL_ERROR;
}

int CRS232PhysicalLayer::WaitInput(int nTimeOut) {
    return m_RS232.WaitInput(nTimeOut);
}
