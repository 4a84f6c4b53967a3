// CRS232: one serial device, every operation answering an RS232_ERROR.
#include "ydstack/rs232.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial.h"

namespace {

// Indexed by RS232_BAUD, not sorted by speed: index 5 is 115200 and index 6 is 600. It must keep
// the same order as aszBaudRate, and the upper limit of 13 in Open must follow its size.
const unsigned int kBaud[14] = {4800, 9600, 19200, 38400, 57600,  115200, 600,
                                1200, 2400, 10400, 7812,  230400, 460800, 921600};

}  // namespace

const char* const CRS232::aszBaudRate[14] = {"4800",   "9600",   "19200",  "38400", "57600",
                                             "115200", "600",    "1200",   "2400",  "10400",
                                             "7812",   "230400", "460800", "921600"};

CRS232::CRS232() : m_hCom(nullptr), m_bOpen(0), m_nLastErr(0), m_nLastErrno(0), m_szLastErr{} {}

CRS232::~CRS232() {}

// Keeps the details of the last failed serial call for LastError and gives the one result that
// stands for them. It has to run before another serial call can replace those details.
RS232_ERROR CRS232::SysFail() {
    plat::SERIAL_ERROR e = plat::SerialLastError();
    m_nLastErr = e.eErr;
    m_nLastErrno = e.nErrno;
    std::snprintf(m_szLastErr, sizeof m_szLastErr, "%s", e.strText.c_str());
    return RS232_SYSTEM;
}

// Returns a copy, so a later failure does not change what the caller holds.
RS232_LAST_ERROR CRS232::LastError() const {
    RS232_LAST_ERROR r{};
    r.eErr = static_cast<plat::SERIAL_ERR>(m_nLastErr);
    r.nErrno = m_nLastErrno;
    std::memcpy(r.szText, m_szLastErr, sizeof r.szText);
    r.szText[sizeof r.szText - 1] = '\0';
    return r;
}

// Opens the port, sets line and time-outs, and marks the object open only when every step has
// succeeded. A failure after the device was opened closes it again, so the object stays closed.
RS232_ERROR CRS232::Open(RS232_PORT port, RS232_BAUD baud, RS232_PARITY parity, RS232_DATA_LEN len,
                         RS232_STOPBITS stop) {
    if (m_bOpen)
        return RS232_ALREADY_OPEN;
    if (port < 0 || port > 98)
        return RS232_BAD_PORT;
    // Old details are cleared only once a real attempt starts; the two refusals above leave them
    // in place.
    m_nLastErr = plat::SERIAL_ERR_NONE;
    m_nLastErrno = 0;
    m_szLastErr[0] = '\0';
    // An index outside the tables is a setting the device cannot take.
    if (baud < 0 || baud > 13 || parity < 0 || parity > 2 || len < 0 || len > 1 || stop < 0 ||
        stop > 1) {
        // No serial call has failed here, so the details are filled in by hand instead of through
        // SysFail.
        m_nLastErr = plat::SERIAL_ERR_SETTING;
        std::snprintf(m_szLastErr, sizeof m_szLastErr, "line setting out of range");
        return RS232_SYSTEM;
    }
    char szName[16];
    std::snprintf(szName, sizeof szName, "\\\\.\\COM%d", port + 1);
    plat::HSERIAL h = plat::SerialOpen(szName);
    if (!h)
        return SysFail();

    plat::SERIAL_STATE dcb;
    plat::SERIAL_TIMEOUTS to;
    // By the Win32 rules, this interval with both read totals at 0 makes a read return at once
    // with whatever has arrived, possibly nothing. Rdch does its own waiting and relies on that.
    to.nReadIntervalTimeout = 0xFFFFFFFFu;
    to.nReadTotalTimeoutMultiplier = 0;
    to.nReadTotalTimeoutConstant = 0;
    // A write may take 3 ms per byte plus 100 ms, so 10 bytes get 130 ms.
    to.nWriteTotalTimeoutMultiplier = 3;
    to.nWriteTotalTimeoutConstant = 100;
    const unsigned int all = plat::SERIAL_PURGE_TXABORT | plat::SERIAL_PURGE_RXABORT |
                             plat::SERIAL_PURGE_TXCLEAR | plat::SERIAL_PURGE_RXCLEAR;
    // The current state is read first, so fields not set below keep the device's values. The chain
    // stops at the first failure, which is the one SysFail then records.
    bool ok = plat::SerialSetup(h, 4096, 4096) && plat::SerialPurge(h, all) &&
              plat::SerialGetState(h, &dcb);
    if (ok) {
        static const int parities[3] = {plat::SERIAL_NOPARITY, plat::SERIAL_EVENPARITY,
                                        plat::SERIAL_ODDPARITY};
        dcb.nBaudRate = kBaud[baud];
        dcb.nByteSize = len == RS232_DATA_7 ? 7 : 8;
        dcb.nParity = parities[parity];
        dcb.nStopBits = stop == RS232_STOP_2 ? plat::SERIAL_TWOSTOPBITS : plat::SERIAL_ONESTOPBIT;
        dcb.bOutxCtsFlow = false;
        dcb.bDsrSensitivity = false;
        dcb.bOutX = false;
        dcb.bInX = false;
        dcb.nDtrControl = plat::SERIAL_DTR_CONTROL_DISABLE;
        dcb.nRtsControl = plat::SERIAL_RTS_CONTROL_DISABLE;
        // The second purge drops bytes that came in before the new line settings were active.
        ok = plat::SerialSetState(h, &dcb) && plat::SerialSetTimeouts(h, &to) &&
             plat::SerialPurge(h, all);
    }
    if (!ok) {
        // Taken before SerialClose, which could otherwise overwrite the error.
        RS232_ERROR e = SysFail();
        plat::SerialClose(h);  // leave the port free for the next attempt
        return e;
    }
    m_hCom = h;
    // A per-port pause from the settings table, 0 when none is stored; port has been checked
    // against the table's range above.
    int nDelay = YDStackCnf::RS232::aCOM[port].nOpenDelay.Get(0);
    if (nDelay > 0)
        plat::SleepMs(nDelay);
    m_bOpen = 1;
    return RS232_OK;
}

RS232_ERROR CRS232::Close() {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    // When closing fails, the handle and the open mark stay, so Close can be called again.
    if (!plat::SerialClose(m_hCom))
        return SysFail();
    m_hCom = nullptr;
    m_bOpen = 0;
    return RS232_OK;
}

// Reads one byte. With a time-out of 0 it looks once and answers RS232_NO_CHAR when nothing is
// there; with a positive one it waits and answers RS232_TIMEOUT. A negative one also reads once,
// then times out.
RS232_ERROR CRS232::Rdch(unsigned char* pc, int nTimeOut) {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    std::int64_t start = plat::ClockMs();
    // A byte still on its way is waited for before the first read, which saves an empty read;
    // the wait returns at once when one is there.
    if (nTimeOut > 0)
        plat::SerialWaitInput(m_hCom, nTimeOut);
    for (;;) {
        int n = 0;
        if (!plat::SerialRead(m_hCom, pc, 1, &n))
            return SysFail();
        if (n == 1)
            return RS232_OK;
        if (nTimeOut == 0)
            return RS232_NO_CHAR;
        // Measured from the start of the call, so early wake-ups do not lengthen the wait: 150 ms
        // into a time-out of 200, 50 remain.
        std::int64_t left = start + nTimeOut - plat::ClockMs();
        if (left <= 0)
            return RS232_TIMEOUT;
        // Instead of 1 ms pauses between empty reads, one wait that ends the moment a byte (or
        // a hang-up) arrives: the same outcome, without a thousand wake-ups a second.
        plat::SerialWaitInput(m_hCom, static_cast<int>(left));
    }
}

RS232_ERROR CRS232::Wrtch(unsigned char c) {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    int n = 0;
    if (!plat::SerialWrite(m_hCom, &c, 1, &n))
        return SysFail();
    return n < 1 ? RS232_WRITE_NONE : RS232_OK;
}

// Writes the whole buffer, carrying on after partial writes. At least one write is tried whatever
// the time-out, and on RS232_TIMEOUT part of the data may already have been sent.
RS232_ERROR CRS232::Wrtst(int nCount, unsigned char* pBuf, int nTimeOut) {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    std::int64_t start = plat::ClockMs();
    for (;;) {
        int n = 0;
        if (!plat::SerialWrite(m_hCom, pBuf, nCount, &n))
            return SysFail();
        if (n >= nCount)
            return RS232_OK;
        pBuf += n;
        nCount -= n;
        // Tested only between writes. With a time-out of 250 and writes that take no time, the
        // attempts fall at 0, 100, 200 and 300 ms, and the last one ends the call.
        if (plat::ClockMs() - start > nTimeOut)
            return RS232_TIMEOUT;
        plat::SleepMs(100);
    }
}

RS232_ERROR CRS232::Iflsh() {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    return plat::SerialPurge(m_hCom, plat::SERIAL_PURGE_RXCLEAR) ? RS232_OK : SysFail();
}

RS232_ERROR CRS232::Oflsh() {
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    return plat::SerialPurge(m_hCom, plat::SERIAL_PURGE_TXCLEAR) ? RS232_OK : SysFail();
}

// Discards both directions and gives two results: the return value is for the input, *peOut for
// the output. peOut must not be null, since it is written before any check.
RS232_ERROR CRS232::IOflsh(RS232_ERROR* peOut) {
    *peOut = RS232_NOT_OPEN;
    if (!m_bOpen)
        return RS232_NOT_OPEN;
    bool bInDone = false;
    if (plat::SerialPurgeInOut(m_hCom, &bInDone)) {
        *peOut = RS232_OK;
        return RS232_OK;
    }
    RS232_ERROR e = SysFail();
    if (!bInDone)
        return e;  // output untouched: the caller discards it after input
    *peOut = e;
    // The input was discarded before the failure, so the call itself counts as done and only
    // *peOut carries the error.
    return RS232_OK;
}

int CRS232::IsOpen() {
    return m_bOpen;
}

// Turns the wait's result into 0 or 1; a closed port gives 0 without waiting.
int CRS232::WaitInput(int nTimeOut) {
    if (!m_bOpen)
        return 0;
    return plat::SerialWaitInput(m_hCom, nTimeOut) != 0 ? 1 : 0;
}
