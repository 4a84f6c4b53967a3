// A serial device, in the shape of the Win32 communications calls the stack was designed on
// (CreateFile, SetupComm, PurgeComm, Get/SetCommState, SetCommTimeouts, ReadFile, WriteFile,
// CloseHandle), over POSIX termios.
//
// Open is exclusive: TIOCEXCL and an flock on the device, so that a second open from this or
// another process fails with SERIAL_ERR_BUSY (root ignores TIOCEXCL; the flock still holds).
// A pseudo-terminal gets the flock only: its master keeps the tty open, so a TIOCEXCL left by
// a client that crashed would keep it busy.
// A process that has the device open without a lock (a modem prober) makes the open fail with
// SERIAL_ERR_BUSY as well; the holder is named where /proc shows it (portholder.h). A port
// locked by someone else fails at once; SerialHolderText names who, when asked.
// The line settings found at open are restored at close. A pseudo-terminal ignores parity and
// refuses modem-line ioctls; neither is an error.
//
// Every failing call keeps the reason for the calling thread: SerialLastError().
#pragma once

#include <string>

#include "ydstack/platform/export.h"
#include "ydstack/platform/types.h"

namespace plat {

struct SERIAL_ERROR {
    SERIAL_ERR eErr = SERIAL_ERR_NONE;
    int nErrno = 0;
    std::string
        strText;  // the call and the system's reason, e.g. "open /dev/ttyUSB0: Permission denied"
    std::string strGroup;   // SERIAL_ERR_ACCESS_DENIED: the group owning the device node, if known
    std::string strHolder;  // SERIAL_ERR_BUSY: "held by ModemManager (pid 812)" where known
    // SERIAL_ERR_ACCESS_DENIED: the node's owner (a name, or the number where the system has
    // none) and its type and permission bits as stat gives them; 0 when it was not looked at.
    std::string strOwner;
    unsigned int nMode = 0;
};

// Who may open a device node by its mode bits: what to advise after SERIAL_ERR_ACCESS_DENIED.
enum SERIAL_NODE_ACCESS {
    SERIAL_NODE_UNKNOWN,  // the node was not looked at
    SERIAL_NODE_GROUP,    // its group may read and write: joining that group is the way in
    SERIAL_NODE_OWNER,    // only its owner (root's group never counts: no one should join it)
    SERIAL_NODE_ANYONE,   // everyone, by the bits: something else refused (nodev mount, policy)
};

inline SERIAL_NODE_ACCESS SerialNodeAccess(const SERIAL_ERROR& e) {
    if (e.nMode == 0)
        return SERIAL_NODE_UNKNOWN;
    if ((e.nMode & 06) == 06)
        return SERIAL_NODE_ANYONE;
    if ((e.nMode & 060) == 060 && !e.strGroup.empty() && e.strGroup != "root")
        return SERIAL_NODE_GROUP;
    return SERIAL_NODE_OWNER;
}

// Device control block: the fields the stack uses. Values as the Win32 DCB.
constexpr int SERIAL_NOPARITY = 0;
constexpr int SERIAL_ODDPARITY = 1;
constexpr int SERIAL_EVENPARITY = 2;
constexpr int SERIAL_ONESTOPBIT = 0;
constexpr int SERIAL_TWOSTOPBITS = 2;
constexpr int SERIAL_DTR_CONTROL_DISABLE = 0;
constexpr int SERIAL_DTR_CONTROL_ENABLE = 1;
constexpr int SERIAL_RTS_CONTROL_DISABLE = 0;
constexpr int SERIAL_RTS_CONTROL_ENABLE = 1;

struct SERIAL_STATE {
    unsigned int nBaudRate = 9600;
    int nByteSize = 8;  // 5..8
    int nParity = SERIAL_NOPARITY;
    int nStopBits = SERIAL_ONESTOPBIT;
    bool bParityCheck = false;  // input parity checking (INPCK)
    bool bOutxCtsFlow = false;  // RTS/CTS hardware flow control (CRTSCTS)
    bool bOutxDsrFlow = false;  // not available on POSIX; kept as given
    bool bDsrSensitivity = false;
    bool bOutX = false;  // XON/XOFF on output (IXON)
    bool bInX = false;   // XON/XOFF on input (IXOFF)
    int nDtrControl = SERIAL_DTR_CONTROL_ENABLE;
    int nRtsControl = SERIAL_RTS_CONTROL_ENABLE;
};

// Values as the Win32 COMMTIMEOUTS. Read: interval 0xFFFFFFFF with totals 0 returns at once
// (the only read mode the stack uses; any other is treated the same). Write: a call waits at
// most multiplier * bytes + constant ms, 0 and 0 meaning no limit.
struct SERIAL_TIMEOUTS {
    unsigned int nReadIntervalTimeout = 0xFFFFFFFFu;
    unsigned int nReadTotalTimeoutMultiplier = 0;
    unsigned int nReadTotalTimeoutConstant = 0;
    unsigned int nWriteTotalTimeoutMultiplier = 0;
    unsigned int nWriteTotalTimeoutConstant = 0;
};

constexpr unsigned int SERIAL_PURGE_TXABORT = 0x0001;
constexpr unsigned int SERIAL_PURGE_RXABORT = 0x0002;
constexpr unsigned int SERIAL_PURGE_TXCLEAR = 0x0004;
constexpr unsigned int SERIAL_PURGE_RXCLEAR = 0x0008;

// pszName: "\\.\COMn" or "COMn" (resolved through portnames.h) or a device path.
// Null on failure (see SerialLastError). Raw mode, no flow control, DTR and RTS low, and low
// latency on USB adapters whose driver offers it.
PLATFORM_API HSERIAL SerialOpen(const char* pszName);
PLATFORM_API bool SerialSetup(HSERIAL h, unsigned int nInQueue, unsigned int nOutQueue);
PLATFORM_API bool SerialPurge(HSERIAL h, unsigned int nFlags);
// Both directions, input first, in one system call; on failure *pbInDone tells whether input
// was discarded (when it was not, output was not touched either).
PLATFORM_API bool SerialPurgeInOut(HSERIAL h, bool* pbInDone);
PLATFORM_API bool SerialGetState(HSERIAL h, SERIAL_STATE* pState);
PLATFORM_API bool SerialSetState(HSERIAL h, const SERIAL_STATE* pState);
PLATFORM_API bool SerialSetTimeouts(HSERIAL h, const SERIAL_TIMEOUTS* pTimeouts);
// Reads what has arrived, up to nCount bytes, without waiting; *pnRead 0 when nothing had.
// One read() takes all the kernel holds into the handle's buffer and later calls are served
// from it; discarding input empties it as well.
PLATFORM_API bool SerialRead(HSERIAL h, void* pBuf, int nCount, int* pnRead);
// Writes within the write time-out; *pnWritten may be less than nCount (the time-out passed).
PLATFORM_API bool SerialWrite(HSERIAL h, const void* pBuf, int nCount, int* pnWritten);
// Waits up to nTimeOut ms for input; 1 readable, 0 not (time-out), -1 failure.
PLATFORM_API int SerialWaitInput(HSERIAL h, int nTimeOut);
// Restores the line settings found at open and closes; false (handle still valid) on failure.
PLATFORM_API bool SerialClose(HSERIAL h);

// The reason of the calling thread's last failing call (like GetLastError).
PLATFORM_API SERIAL_ERROR SerialLastError();

// Who holds the port of a SERIAL_ERR_BUSY error e from opening pszName: strHolder where the
// open named the holder already (a prober without a lock, or this process itself), else whoever
// holds the device now, as FindPortHolders finds them; empty when nobody can be named. The
// search walks every process's open files: ask for it where the text is shown, not on every
// failed open.
PLATFORM_API std::string SerialHolderText(const SERIAL_ERROR& e, const char* pszName);

// Whether the driver took the rate exactly (7812 and 10400 need arbitrary-rate support).
PLATFORM_API bool SerialRateExact(HSERIAL h);

}  // namespace plat
