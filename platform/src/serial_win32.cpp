// The serial device over the Win32 comm API. Windows opens a COM port exclusively itself (share
// mode 0), so a second open, from any process, fails with ERROR_ACCESS_DENIED: SERIAL_ERR_BUSY.
// The handle is overlapped, so that a wait for input is the system's own (WaitCommEvent for
// EV_RXCHAR, ended by its time-out) rather than a poll; reads and writes wait for their own
// completion and so behave as on a plain handle.
#include "platform/serial.h"

#include <atomic>
#include <cerrno>

#include "platform/portnames.h"
#include "platform/testhooks.h"
#include "serial_internal.h"

#include "win32_api.h"

namespace plat {

struct SERIAL_DEVICE {
    HANDLE hCom = INVALID_HANDLE_VALUE;
    DCB dcbSaved{};
    bool bSaved = false;
    SERIAL_TIMEOUTS timeouts;
    // One manual-reset event per kind of operation, so that a wait and a write on two threads
    // never share one.
    HANDLE hReadEvent = nullptr;
    HANDLE hWriteEvent = nullptr;
    HANDLE hWaitEvent = nullptr;
    // The driver refused WaitCommEvent: input is waited for by polling the queue.
    std::atomic<bool> bNoCommEvents{false};
};

namespace {

using serial::Fault;
using serial::Live;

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

bool Fail(const std::string& strWhat, SERIAL_ERR eErr, int nErrno, const std::string& strWhy) {
    SERIAL_ERROR& t_lastError = serial::ThreadError();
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

// "COM3", "com03" and "\\.\COM3" name the same port; the device namespace also reaches COM10 and
// up.
std::string DevicePath(const std::string& strName) {
    if (const int n = ComNumber(strName))
        return "\\\\.\\COM" + std::to_string(n);
    return strName;  // another name of the device namespace, or a path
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

// ReadFile or WriteFile on the overlapped handle, waited for to its end: a write as long as the
// write time-outs allow, a read (only ever of bytes already queued) a second at most before it
// is cancelled. false with GetLastError on failure.
bool Transfer(HSERIAL h, bool bWrite, void* pBuf, W32_DWORD nCount, W32_DWORD* pnDone) {
    HANDLE hEvent = bWrite ? h->hWriteEvent : h->hReadEvent;
    OVERLAPPED ov{};
    ov.hEvent = hEvent;
    ::ResetEvent(hEvent);
    const BOOL bOk = bWrite ? ::WriteFile(h->hCom, pBuf, nCount, nullptr, &ov)
                            : ::ReadFile(h->hCom, pBuf, nCount, nullptr, &ov);
    if (!bOk && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    if (!bOk && !bWrite && ::WaitForSingleObject(hEvent, 1000) != WAIT_OBJECT_0)
        ::CancelIoEx(h->hCom, &ov);
    // The OVERLAPPED must outlive the operation: its end is always taken.
    if (::GetOverlappedResult(h->hCom, &ov, pnDone, TRUE))
        return true;
    return !bWrite && ::GetLastError() == ERROR_OPERATION_ABORTED;  // cancelled: what came, came
}

void CloseEvents(SERIAL_DEVICE* h) {
    for (HANDLE* p : {&h->hReadEvent, &h->hWriteEvent, &h->hWaitEvent}) {
        if (*p != nullptr)
            ::CloseHandle(*p);
        *p = nullptr;
    }
}

// Bytes in the input queue, or -1 (GetLastError) when the driver cannot say.
int InputQueued(HSERIAL h) {
    W32_DWORD nErrors = 0;
    COMSTAT st{};
    if (!::ClearCommError(h->hCom, &nErrors, &st))
        return -1;
    return static_cast<int>(st.cbInQue);
}

}  // namespace

std::string SerialHolderText(const SERIAL_ERROR& e, const char*) {
    return e.strHolder;  // Windows does not tell who holds a port
}

HSERIAL SerialOpen(const char* pszName) {
    if (!pszName || !*pszName) {
        Fail("serial port", SERIAL_ERR_INVALID, EINVAL, "no name");
        return nullptr;
    }
    const std::string strPath = DevicePath(pszName);
    HANDLE hCom =
        ::CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (hCom == INVALID_HANDLE_VALUE) {
        FailSystem("open " + strPath);
        return nullptr;
    }
    auto* h = new SERIAL_DEVICE;
    h->hCom = hCom;
    h->hReadEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    h->hWriteEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    h->hWaitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!h->hReadEvent || !h->hWriteEvent || !h->hWaitEvent) {
        FailSystem("open " + strPath);
        CloseEvents(h);
        ::CloseHandle(hCom);
        delete h;
        return nullptr;
    }
    h->dcbSaved.DCBlength = sizeof(DCB);
    if (!::GetCommState(hCom, &h->dcbSaved)) {
        Fail(strPath + " is not a serial device", SERIAL_ERR_NOT_SERIAL, ENOTTY,
             SystemText(::GetLastError()));
        CloseEvents(h);
        ::CloseHandle(hCom);
        delete h;
        return nullptr;
    }
    h->bSaved = true;
    // Raw, no flow control, DTR and RTS low, as on every system.
    DCB dcb = h->dcbSaved;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(hCom, &dcb) || !ApplyTimeouts(h)) {
        FailSystem("set up " + strPath);
        CloseEvents(h);
        ::CloseHandle(hCom);
        delete h;
        return nullptr;
    }
    // Only the arrival of a byte ends a wait for input.
    if (!::SetCommMask(hCom, EV_RXCHAR))
        h->bNoCommEvents = true;
    serial::AddLive(h);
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

bool SerialRead(HSERIAL h, void* pBuf, int nCount, int* pnRead) {
    if (pnRead)
        *pnRead = 0;
    if (!Live(h))
        return BadHandle();
    if (!pBuf || nCount < 0)
        return Fail("read", SERIAL_ERR_INVALID, EINVAL, "bad buffer");
    if (Fault(SERIAL_OP_READ))
        return Injected("read");
    // Only what has arrived is read, so that the read never waits (an overlapped read of an
    // empty queue may wait for the next byte whatever the time-outs say, as Wine's does).
    const int nQueued = nCount > 0 ? InputQueued(h) : 0;
    if (nQueued < 0)
        return FailSystem("read");
    W32_DWORD n = 0;
    if (nQueued > 0 &&
        !Transfer(h, false, pBuf, static_cast<W32_DWORD>(nQueued < nCount ? nQueued : nCount), &n))
        return FailSystem("read");
    if (pnRead)
        *pnRead = static_cast<int>(n);
    return true;
}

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
    if (nCount > 0 &&
        !Transfer(h, true, const_cast<void*>(pBuf), static_cast<W32_DWORD>(nCount), &n))
        return FailSystem("write");
    if (pnWritten)
        *pnWritten = static_cast<int>(n);
    return true;
}

int SerialWaitInput(HSERIAL h, int nTimeOut) {
    if (!Live(h)) {
        BadHandle();
        return -1;
    }
    const W32_DWORD nWait = static_cast<W32_DWORD>(nTimeOut > 0 ? nTimeOut : 0);
    const ULONGLONG tEnd = ::GetTickCount64() + nWait;
    int nQueued = InputQueued(h);
    if (nQueued != 0 || nWait == 0) {
        if (nQueued < 0)
            FailSystem("wait for input");
        return nQueued < 0 ? -1 : (nQueued > 0 ? 1 : 0);
    }
    if (!h->bNoCommEvents) {
        OVERLAPPED ov{};
        ov.hEvent = h->hWaitEvent;
        ::ResetEvent(h->hWaitEvent);
        W32_DWORD nMask = 0;
        const BOOL bAtOnce = ::WaitCommEvent(h->hCom, &nMask, &ov);
        if (bAtOnce || ::GetLastError() == ERROR_IO_PENDING) {
            bool bTimedOut = false;
            // A byte that came between the look at the queue and the start of the wait raised
            // no event: look again before waiting.
            if (!bAtOnce && InputQueued(h) == 0)
                bTimedOut = ::WaitForSingleObject(h->hWaitEvent, nWait) == WAIT_TIMEOUT;
            if (!bAtOnce) {
                // A change of the mask ends a wait still pending (Wine's serial layer only
                // notices a different mask); one that does not end is cancelled. The
                // OVERLAPPED must outlive the wait, so its end is always taken.
                ::SetCommMask(h->hCom, 0);
                if (::WaitForSingleObject(h->hWaitEvent, 1000) != WAIT_OBJECT_0)
                    ::CancelIoEx(h->hCom, &ov);
            }
            W32_DWORD nDone = 0;
            const bool bDone = ::GetOverlappedResult(h->hCom, &ov, &nDone, TRUE) != 0;
            ::SetCommMask(h->hCom, EV_RXCHAR);
            nQueued = InputQueued(h);
            if (nQueued != 0) {
                if (nQueued < 0)
                    FailSystem("wait for input");
                return nQueued < 0 ? -1 : 1;
            }
            if (bTimedOut)
                return 0;
            // Ended early without a byte (a pseudo-terminal under Wine has no modem lines, and
            // its event wait fails at once): this driver's events are not to be relied on.
            if (!bDone || (nMask & EV_RXCHAR) == 0)
                h->bNoCommEvents = true;
        } else {
            h->bNoCommEvents = true;  // the driver has no events
        }
    }
    // The input queue's fill, polled for the time that is left.
    for (;;) {
        nQueued = InputQueued(h);
        if (nQueued < 0) {
            FailSystem("wait for input");
            return -1;
        }
        if (nQueued > 0)
            return 1;
        if (::GetTickCount64() >= tEnd)
            return 0;
        ::Sleep(1);
    }
}

bool SerialClose(HSERIAL h) {
    if (!Live(h))
        return BadHandle();
    if (Fault(SERIAL_OP_CLOSE))
        return Injected("close");
    if (h->bSaved)
        ::SetCommState(h->hCom, &h->dcbSaved);  // best effort: the port may be gone already
    if (!::CloseHandle(h->hCom))
        return FailSystem("close");
    CloseEvents(h);
    serial::RemoveLive(h);
    delete h;
    return true;
}

// Unlike the other handle calls, it records no error for a handle that is not live.
bool SerialRateExact(HSERIAL h) {
    // SetCommState refuses a rate the driver cannot make, so a rate it took is the rate set.
    return Live(h);
}

}  // namespace plat
