// How an operation fills in its result and tells its observer, in one place: the first failure
// decides the result's code, a failed request is put in words once, and a device found is both
// kept and told.
#pragma once

#include <string>

#include "ops/opresult.h"
#include "session.h"

namespace tvcli {

class COpReport {
public:
    COpReport(OP_RESULT& r, CVOpObserver* pObserver)
        : m_r(r), m_obs(pObserver ? *pObserver : m_none) {}
    COpReport(const COpReport&) = delete;
    COpReport& operator=(const COpReport&) = delete;

    CVOpObserver& Observer() { return m_obs; }

    // A problem: kept and told; the first one decides the result's code and what failed.
    void Fail(int nExit, const std::string& strText, const std::string& strFailed = "");
    // Finds the device of target with s (step OS_FIND): its identity goes to the result's device,
    // or after a restart (bAgain) to deviceAfter. False after saying why.
    bool Connect(CDeviceSession& s, const OP_TARGET& target, bool bAgain = false);
    // A request's result as step eStep: true for CR_OK, else a failure in strWhat's words
    // ("writing the configuration").
    bool Request(const CTVaneCmd& cmd, int nResult, OP_STEP eStep, const std::string& strWhat);
    void Found(const DEVICE_IDENTITY& dev, bool bAgain);

private:
    OP_RESULT& m_r;
    CVOpObserver m_none;
    CVOpObserver& m_obs;
};

}  // namespace tvcli
