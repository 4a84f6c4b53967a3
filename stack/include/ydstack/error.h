// Error handlers and millisecond time-outs.
#pragma once

#include "ydstack/export.h"
#include "ydstack/types.h"

// The error handler: a layer reports every attempt to it, and its answer (ERROR_RETRY or
// ERROR_CONTINUE) decides whether the attempt is repeated.
class YDSTACK_API CError {
public:
    CError(int nAutoRetry = 1);
    CError(const CError&) = default;
    CError& operator=(const CError&) = default;
    virtual ~CError();

    virtual long Notify(int type, int code, const char* position);

    int SetAutoRetry(int nAutoRetry);

protected:
    virtual long Handler(int type, int code, const char* position);
    virtual void Display(int type, int code, const char* position);

public:
    int m_bHandler;
    int m_bDisplay;
    int m_nAutoRetry;
    int m_nRetryCount;
};

// A millisecond time-out; an unarmed one never expires.
class YDSTACK_API CTimeOut {
public:
    CTimeOut();
    CTimeOut(const CTimeOut&) = default;
    CTimeOut& operator=(const CTimeOut&) = default;
    virtual ~CTimeOut();

    void Start(int nTimeOut);
    int CountDown();
    int Out();
    void SetOut();

    int m_nTimeOut;
    int m_nStart;
    int m_bStarted;
};
