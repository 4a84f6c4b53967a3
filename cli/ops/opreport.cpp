// The operations' shared reporting: failures, requests and the device found.
#include "ops/opreport.h"

namespace tvcli {

void COpReport::Fail(int nExit, const std::string& strText, const std::string& strFailed) {
    if (m_r.nExit == EXIT_DONE && nExit != EXIT_DONE) {
        m_r.nExit = nExit;
        m_r.strFailed = strFailed;
    }
    if (!strText.empty()) {
        m_r.astrProblems.push_back(strText);
        m_obs.Problem(strText);
    }
}

void COpReport::Found(const DEVICE_IDENTITY& dev, bool bAgain) {
    (bAgain ? m_r.deviceAfter : m_r.device) = dev;
    m_obs.Found(dev, bAgain);
}

bool COpReport::Connect(CDeviceSession& s, const OP_TARGET& target, bool bAgain) {
    m_obs.StepStart(OS_FIND);
    std::string strProblem;
    const int rc = s.Connect(target.strPort, target.nWaitMs, strProblem);
    if (rc != EXIT_DONE) {
        m_obs.StepEnd(OS_FIND, rc);
        Fail(rc, strProblem, "finding the device");
        return false;
    }
    Found(s.Identity(), bAgain);
    m_obs.StepEnd(OS_FIND, EXIT_DONE);
    return true;
}

bool COpReport::Request(const CTVaneCmd& cmd, int nResult, OP_STEP eStep,
                        const std::string& strWhat) {
    std::string strProblem;
    const int rc = RequestResult(cmd, nResult, strWhat, strProblem);
    m_obs.StepEnd(eStep, rc);
    if (rc == EXIT_DONE) {
        return true;
    }
    if (nResult == CR_NAK && m_r.nExit == EXIT_DONE) {
        m_r.nRefusal = cmd.m_nLastNak;
    }
    Fail(rc, strProblem, strWhat);
    return false;
}

}  // namespace tvcli
