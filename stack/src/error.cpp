/*
 * Counts failures for the protocol layers and decides whether an operation is repeated, and
 * measures time-outs on a 32-bit millisecond clock. A caller reports each failed attempt to Notify
 * and repeats the operation when the answer is ERROR_RETRY; a report of type 0 means success and
 * clears the count. Once the count reaches the automatic limit, the decision passes to Handler,
 * which asks the user. CTimeOut is separate from this: Start sets the reference time, and
 * CountDown and Out compare the clock with it.
 */
#include "ydstack/error.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/msgbox.h"

CError::CError(int nAutoRetry)
    : m_bHandler(1), m_bDisplay(1), m_nAutoRetry(nAutoRetry), m_nRetryCount(0) {}

CError::~CError() = default;

// With a limit of 3, the first and second failures answer ERROR_RETRY at once, and the third
// resets the count and goes to Handler. If the user then chooses to retry, another full round of
// automatic attempts begins.
long CError::Notify(int type, int code, const char* position) {
    ++m_nRetryCount;
    if (m_bDisplay != 0 && (type == 0 || m_nRetryCount != m_nAutoRetry)) {
        Display(type, code, position);
    }
    if (type == 0) {
        m_nRetryCount = 0;
        return ERROR_CONTINUE;
    }
    if (m_nRetryCount != m_nAutoRetry) {
        return ERROR_RETRY;
    }
    m_nRetryCount = 0;
    // With the handler switched off, reaching the limit ends the attempts without asking.
    if (m_bHandler == 0) {
        return ERROR_CONTINUE;
    }
    return Handler(type, code, position);
}

long CError::Handler(int type, int code, const char* position) {
    char szText[100];
    std::snprintf(szText, sizeof(szText), "Error: type=%d, code=%d", type, code);
    const int nAnswer = plat::MessageBoxA(nullptr, szText, position != nullptr ? position : "ERROR",
                                          MB_ICONWARNING | MB_RETRYCANCEL);
    return nAnswer == IDRETRY ? ERROR_RETRY : ERROR_CONTINUE;
}

void CError::Display(int type, int code, const char* position) {
    if (type == 0) {
        return;
    }
    char szText[100];
    std::snprintf(szText, sizeof(szText), "Error: type=%d, code=%d", type, code);
    plat::MessageBoxA(nullptr, szText, position != nullptr ? position : "ERROR", MB_ICONWARNING);
}

int CError::SetAutoRetry(int nAutoRetry) {
    const int nOld = m_nAutoRetry;
    m_nAutoRetry = nAutoRetry;
    return nOld;
}

// The members are int, as the interface fixes them. The clock is kept to its low 32 bits and
// differences are taken modulo 2^32, so they stay right however long the process runs, as long
// as one time-out spans less than about 49 days.
namespace {

int Now32() {
    return static_cast<int>(static_cast<std::uint32_t>(plat::ClockMs()));
}

// The unsigned subtraction survives a wrap of the clock: from a start of 0xFFFFFFF0 to a clock of
// 0x10 it gives 32.
long long Elapsed(int nStart) {
    return static_cast<std::uint32_t>(static_cast<std::uint32_t>(Now32()) -
                                      static_cast<std::uint32_t>(nStart));
}

}  // namespace

CTimeOut::CTimeOut() : m_nTimeOut(0), m_nStart(0), m_bStarted(0) {}

CTimeOut::~CTimeOut() = default;

void CTimeOut::Start(int nTimeOut) {
    m_nStart = Now32();
    m_nTimeOut = nTimeOut;
    m_bStarted = 1;
}

// The result goes negative once the time is over: 130 ms into a time-out of 100 it is -30. A timer
// that was not started gives 0.
int CTimeOut::CountDown() {
    if (m_bStarted == 0) {
        return 0;
    }
    const long long nLeft = static_cast<long long>(m_nTimeOut) - Elapsed(m_nStart);
    // The elapsed time can reach nearly 2^32, so the difference may lie below the int range and is
    // clamped.
    return nLeft < INT_MIN ? INT_MIN : static_cast<int>(nLeft);
}

int CTimeOut::Out() {
    if (m_bStarted == 0) {
        return 0;
    }
    return Elapsed(m_nStart) > static_cast<long long>(m_nTimeOut) ? 1 : 0;
}

// With a limit of -1 even an elapsed time of 0 is greater, so Out reports 1 straight away.
void CTimeOut::SetOut() {
    Start(-1);
}
