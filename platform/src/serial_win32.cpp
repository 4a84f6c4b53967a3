// The serial device over the Win32 comm API. Windows opens a COM port exclusively itself (share
// mode 0), so a second open, from any process, fails with ERROR_ACCESS_DENIED: SERIAL_ERR_BUSY.
#include "platform/serial.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "platform/testhooks.h"

#include "win32_api.h"

namespace plat {

// Each open port is a heap SERIAL_DEVICE whose address is the caller's handle. SerialOpen
// configures the port and then registers the address in g_live; the other calls taking a handle
// look it up there before touching the device, and SerialClose takes it out again. Failures pass
// through Fail, which stores the reason in a per-thread record read by SerialLastError. A test
// hook can make chosen operations fail before the system is asked. One mutex guards both the
// handle set and the hook, and it is not held during port I/O.
struct SERIAL_DEVICE {
    HANDLE hCom = INVALID_HANDLE_VALUE;
    // The port's settings as SerialOpen found them, put back by SerialClose.
    DCB dcbSaved{};
    bool bSaved = false;
    // Kept with the device because ApplyTimeouts builds the whole COMMTIMEOUTS from it.
    SERIAL_TIMEOUTS timeouts;
};

namespace {

// Written on failure only: a later success leaves the old error in place, so it means something
// only right after a call has failed on the same thread.
thread_local SERIAL_ERROR t_lastError;
std::mutex g_mx;
std::unordered_set<HSERIAL> g_live;
SERIAL_FAULT_HOOK g_hook;
std::atomic<bool> g_bHook{false};  // lets a call skip the lock while no hook is installed

// Compares the address without dereferencing it, so a null or already closed handle can be asked
// about. The lock is released on return, before the caller uses the device.
bool Live(HSERIAL h) {
    std::lock_guard<std::mutex> lk(g_mx);
    return h && g_live.count(h);
}

// True when the installed hook wants this operation to fail. Callers ask after their handle check
// and before the system call, so an injected failure leaves the port untouched.
bool Fault(SERIAL_OP op) {
    if (!g_bHook.load(std::memory_order_acquire))
        return false;
    // The hook is copied under the lock and run outside it. The mutex is not recursive, so a hook
    // that called SerialSetFaultHook while it was held would deadlock.
    SERIAL_FAULT_HOOK hook;
    {
        std::lock_guard<std::mutex> lk(g_mx);
        hook = g_hook;
    }
    return hook && hook(op);
}

// Turns "Access is denied.\r\n" into "Access is denied", so that Fail can append to it. When the
// system has no text, n is 0 and the result is, for example, "error 1234".
std::string SystemText(W32_DWORD nError) {
    char sz[512] = {};
    // No arguments are passed for placeholders in the message, so inserts must be ignored.
    const W32_DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, nError, 0, sz, sizeof sz, nullptr);
    std::string s(sz, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(nError) : s;
}

// Always returns false, which lets a bool function record the error and leave in one statement.
// The text reads "read: reason", with a hint added for a busy port.
bool Fail(const std::string& strWhat, SERIAL_ERR eErr, int nErrno, const std::string& strWhy) {
    t_lastError = SERIAL_ERROR{};
    t_lastError.eErr = eErr;
    t_lastError.nErrno = nErrno;
    t_lastError.strText = strWhat + ": " + strWhy;
    if (eErr == SERIAL_ERR_BUSY)
        t_lastError.strText += " (another program holds the port)";
    return false;
}

// From the calling thread's GetLastError.
bool FailSystem(const std::string& strWhat) {
    // Read before anything else here, since a later system call, such as the one in SystemText,
    // may replace the thread's error code.
    const W32_DWORD nError = ::GetLastError();
    switch (nError) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Fail(strWhat, SERIAL_ERR_NO_DEVICE, ENOENT, SystemText(nError));
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return Fail(strWhat, SERIAL_ERR_BUSY, EBUSY, SystemText(nError));
        case ERROR_INVALID_HANDLE:
            return Fail(strWhat, SERIAL_ERR_INVALID, EBADF, SystemText(nError));
        case ERROR_INVALID_PARAMETER:
            return Fail(strWhat, SERIAL_ERR_SETTING, EINVAL, SystemText(nError));
        default:
            return Fail(strWhat, SERIAL_ERR_IO, EIO, SystemText(nError));
    }
}

bool BadHandle() {
    return Fail("serial port", SERIAL_ERR_INVALID, EBADF, "invalid handle");
}

bool Injected(const char* pszWhat) {
    return Fail(pszWhat, SERIAL_ERR_IO, EIO, "injected fault");
}

// "COM3" and "\\.\COM3" name the same port; the device namespace also reaches COM10 and up.
std::string DevicePath(const std::string& strName) {
    // rfind with position 0 is a prefix test: a name already in the device namespace passes
    // unchanged.
    if (strName.rfind("\\\\.\\", 0) == 0)
        return strName;
    // Needs at least one character after "COM", in either case: "com10" becomes "\\.\com10", while
    // a bare "COM" or any other name is handed to CreateFile as given.
    if (strName.size() > 3 && (strName[0] == 'C' || strName[0] == 'c') &&
        (strName[1] == 'O' || strName[1] == 'o') && (strName[2] == 'M' || strName[2] == 'm'))
        return "\\\\.\\" + strName;
    return strName;
}

bool ApplyTimeouts(HSERIAL h) {
    // Reads return at once with what has arrived; writes wait as the caller asked.
    COMMTIMEOUTS ct{};
    // MAXDWORD here together with two zero read totals is the Win32 combination for a read that
    // never waits. Changing one of the three makes ReadFile block; waiting is SerialWaitInput's
    // job.
    ct.ReadIntervalTimeout = MAXDWORD;
    ct.ReadTotalTimeoutMultiplier = 0;
    ct.ReadTotalTimeoutConstant = 0;
    // The driver allows multiplier * bytes + constant milliseconds: with 2 and 100, a write of 50
    // bytes may take 200 ms. Both zero means no limit.
    ct.WriteTotalTimeoutMultiplier = h->timeouts.nWriteTotalTimeoutMultiplier;
    ct.WriteTotalTimeoutConstant = h->timeouts.nWriteTotalTimeoutConstant;
    return ::SetCommTimeouts(h->hCom, &ct) != 0;
}

}  // namespace

SERIAL_ERROR SerialLastError() {
    return t_lastError;
}

void SerialSetFaultHook(SERIAL_FAULT_HOOK hook) {
    std::lock_guard<std::mutex> lk(g_mx);
    g_hook = std::move(hook);
    // Stored after g_hook and with release order, to pair with the acquire load in Fault. An empty
    // hook stores false and so turns injection off.
    g_bHook.store(static_cast<bool>(g_hook), std::memory_order_release);
}

// Returns null on failure with the reason in SerialLastError. Each failure after CreateFile closes
// the handle and frees the device, so nothing half set up reaches g_live.
HSERIAL SerialOpen(const char* pszName) {
    if (!pszName || !*pszName) {
        Fail("serial port", SERIAL_ERR_INVALID, EINVAL, "no name");
        return nullptr;
    }
    const std::string strPath = DevicePath(pszName);
    HANDLE hCom = ::CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hCom == INVALID_HANDLE_VALUE) {
        FailSystem("open " + strPath);
        return nullptr;
    }
    auto* h = new SERIAL_DEVICE;
    h->hCom = hCom;
    // GetCommState requires the structure's length to be filled in beforehand.
    h->dcbSaved.DCBlength = sizeof(DCB);
    if (!::GetCommState(hCom, &h->dcbSaved)) {
        // The error code is fetched while the arguments are built, before CloseHandle can change
        // it.
        Fail(strPath + " is not a serial device", SERIAL_ERR_NOT_SERIAL, ENOTTY,
             SystemText(::GetLastError()));
        ::CloseHandle(hCom);
        delete h;
        return nullptr;
    }
    h->bSaved = true;
    // Raw, no flow control, DTR and RTS low, as on every system.
    DCB dcb = h->dcbSaved;
    // Win32 supports binary mode only. The flags below stop the driver from altering the stream:
    // XON/XOFF would swallow control bytes, fNull would drop zero bytes and fErrorChar would
    // replace bytes with parity errors. Rate, byte size, parity and stop bits stay as found until
    // SerialSetState.
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // If set, a line error would halt reads and writes until ClearCommError is called.
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(hCom, &dcb) || !ApplyTimeouts(h)) {
        FailSystem("set up " + strPath);
        ::CloseHandle(hCom);
        delete h;
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_mx);
    // Last step, so a handle counts as live only once its port is fully configured.
    g_live.insert(h);
    return h;
}

bool SerialSetup(HSERIAL h, unsigned int nInQueue, unsigned int nOutQueue) {
    if (!Live(h))
        return BadHandle();
    // A driver without queues of its own (many USB adapters) refuses; not an error.
    ::SetupComm(h->hCom, nInQueue, nOutQueue);
    return true;
}

// Input and output are purged by one system call, and the hook is asked only about the directions
// present in nFlags. If either fault fires, neither queue is purged.
bool SerialPurge(HSERIAL h, unsigned int nFlags) {
    if (!Live(h))
        return BadHandle();
    if ((nFlags & (SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)) && Fault(SERIAL_OP_PURGE_IN))
        return Injected("purge input");
    if ((nFlags & (SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR)) && Fault(SERIAL_OP_PURGE_OUT))
        return Injected("purge output");
    // The flag values are the system's own.
    if (!::PurgeComm(h->hCom, nFlags))
        return FailSystem("purge");
    return true;
}

// Purges input first and output second in separate calls, so that a caller can tell how far it
// got: false with *pbInDone true means that only the output purge failed. *pbInDone is written on
// every path, including a bad handle.
bool SerialPurgeInOut(HSERIAL h, bool* pbInDone) {
    bool bInDone = false;
    bool b = false;
    if (!Live(h)) {
        b = BadHandle();
    } else if (Fault(SERIAL_OP_PURGE_IN)) {
        b = Injected("purge input");
    } else if (!::PurgeComm(h->hCom, PURGE_RXABORT | PURGE_RXCLEAR)) {
        b = FailSystem("purge input");
    } else {
        bInDone = true;
        if (Fault(SERIAL_OP_PURGE_OUT))
            b = Injected("purge output");
        else if (!::PurgeComm(h->hCom, PURGE_TXABORT | PURGE_TXCLEAR))
            b = FailSystem("purge output");
        else
            b = true;
    }
    if (pbInDone)
        *pbInDone = bInDone;
    return b;
}

// *pState is written only after the system call has succeeded, so a failure leaves it unchanged.
bool SerialGetState(HSERIAL h, SERIAL_STATE* pState) {
    if (!Live(h))
        return BadHandle();
    if (!pState)
        return Fail("get state", SERIAL_ERR_INVALID, EINVAL, "no state");
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(h->hCom, &dcb))
        return FailSystem("get state");
    pState->nBaudRate = dcb.BaudRate;
    pState->nByteSize = dcb.ByteSize;
    pState->nParity = dcb.Parity;
    pState->nStopBits = dcb.StopBits;
    pState->bParityCheck = dcb.fParity != 0;
    pState->bOutxCtsFlow = dcb.fOutxCtsFlow != 0;
    pState->bOutxDsrFlow = dcb.fOutxDsrFlow != 0;
    pState->bDsrSensitivity = dcb.fDsrSensitivity != 0;
    pState->bOutX = dcb.fOutX != 0;
    pState->bInX = dcb.fInX != 0;
    pState->nDtrControl = dcb.fDtrControl;
    pState->nRtsControl = dcb.fRtsControl;
    return true;
}

bool SerialSetState(HSERIAL h, const SERIAL_STATE* pState) {
    if (!Live(h))
        return BadHandle();
    if (!pState)
        return Fail("set state", SERIAL_ERR_INVALID, EINVAL, "no state");
    if (Fault(SERIAL_OP_SET_STATE))
        return Injected("set state");
    // Starts from the port's current settings, because SERIAL_STATE does not cover the whole DCB.
    // Fields it lacks, such as fBinary, fNull and fAbortOnError, keep the values SerialOpen gave
    // them.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(h->hCom, &dcb))
        return FailSystem("get state");
    dcb.BaudRate = pState->nBaudRate;
    dcb.ByteSize = static_cast<BYTE>(pState->nByteSize);
    dcb.Parity = static_cast<BYTE>(pState->nParity);
    dcb.StopBits = static_cast<BYTE>(pState->nStopBits);
    dcb.fParity = pState->bParityCheck;
    dcb.fOutxCtsFlow = pState->bOutxCtsFlow;
    dcb.fOutxDsrFlow = pState->bOutxDsrFlow;
    dcb.fDsrSensitivity = pState->bDsrSensitivity;
    dcb.fOutX = pState->bOutX;
    dcb.fInX = pState->bInX;
    dcb.fDtrControl = static_cast<W32_DWORD>(pState->nDtrControl);
    dcb.fRtsControl = static_cast<W32_DWORD>(pState->nRtsControl);
    if (!::SetCommState(h->hCom, &dcb))
        return FailSystem("set state");
    return true;
}

bool SerialSetTimeouts(HSERIAL h, const SERIAL_TIMEOUTS* pTimeouts) {
    if (!Live(h))
        return BadHandle();
    if (!pTimeouts)
        return Fail("set time-outs", SERIAL_ERR_INVALID, EINVAL, "no time-outs");
    // Stored before it is applied, as ApplyTimeouts reads the device's copy; the new values stay
    // there even if the driver refuses them.
    h->timeouts = *pTimeouts;
    if (!ApplyTimeouts(h))
        return FailSystem("set time-outs");
    return true;
}

// Returns what has already arrived, up to nCount. An empty queue is a success with *pnRead 0, not
// an error.
bool SerialRead(HSERIAL h, void* pBuf, int nCount, int* pnRead) {
    if (pnRead)
        *pnRead = 0;
    if (!Live(h))
        return BadHandle();
    if (!pBuf || nCount < 0)
        return Fail("read", SERIAL_ERR_INVALID, EINVAL, "bad buffer");
    if (Fault(SERIAL_OP_READ))
        return Injected("read");
    W32_DWORD n = 0;
    // A count of 0 never reaches the system and succeeds with 0 bytes, though the buffer must
    // still be non-null.
    if (nCount > 0 && !::ReadFile(h->hCom, pBuf, static_cast<W32_DWORD>(nCount), &n, nullptr))
        return FailSystem("read");
    if (pnRead)
        *pnRead = static_cast<int>(n);
    return true;
}

// *pnWritten is cleared first, so a failing path reports 0. On success the caller should look at
// the count, not only at the result.
bool SerialWrite(HSERIAL h, const void* pBuf, int nCount, int* pnWritten) {
    if (pnWritten)
        *pnWritten = 0;
    if (!Live(h))
        return BadHandle();
    if (!pBuf || nCount < 0)
        return Fail("write", SERIAL_ERR_INVALID, EINVAL, "bad buffer");
    if (Fault(SERIAL_OP_WRITE))
        return Injected("write");
    W32_DWORD n = 0;
    if (nCount > 0 && !::WriteFile(h->hCom, pBuf, static_cast<W32_DWORD>(nCount), &n, nullptr))
        return FailSystem("write");
    if (pnWritten)
        *pnWritten = static_cast<int>(n);
    return true;
}

// Returns 1 when input is waiting, 0 when the time is up and -1 on failure. A zero or negative
// nTimeOut polls exactly once.
int SerialWaitInput(HSERIAL h, int nTimeOut) {
    if (!Live(h)) {
        BadHandle();
        return -1;
    }
    // The input queue's fill, polled: a non-overlapped handle has no wait of its own for it.
    const ULONGLONG tEnd = ::GetTickCount64() + static_cast<ULONGLONG>(nTimeOut > 0 ? nTimeOut : 0);
    for (;;) {
        W32_DWORD nErrors = 0;
        COMSTAT st{};
        // Used for the queue count in st. The call also clears the port's pending error flags, and
        // nErrors is dropped here.
        if (!::ClearCommError(h->hCom, &nErrors, &st)) {
            FailSystem("wait for input");
            return -1;
        }
        if (st.cbInQue > 0)
            return 1;
        // Checked after the queue, so input that is present at the deadline still counts.
        if (::GetTickCount64() >= tEnd)
            return 0;
        ::Sleep(1);
    }
}

// If the hook fires or CloseHandle fails, the handle stays registered and allocated. Only a true
// result ends its life.
bool SerialClose(HSERIAL h) {
    if (!Live(h))
        return BadHandle();
    if (Fault(SERIAL_OP_CLOSE))
        return Injected("close");
    if (h->bSaved)
        ::SetCommState(h->hCom, &h->dcbSaved);  // best effort: the port may be gone already
    if (!::CloseHandle(h->hCom))
        return FailSystem("close");
    {
        std::lock_guard<std::mutex> lk(g_mx);
        // Erased before the delete: once the memory is free, another SerialOpen may receive the
        // same address and register it, and a late erase would remove that new port.
        g_live.erase(h);
    }
    delete h;
    return true;
}

// Unlike the other handle calls, it records no error for a handle that is not live.
bool SerialRateExact(HSERIAL h) {
    // SetCommState refuses a rate the driver cannot make, so a rate it took is the rate set.
    return Live(h);
}

}  // namespace plat
