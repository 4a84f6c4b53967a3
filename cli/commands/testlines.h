// The production test steps' log lines as the test dialog writes them: each request's words
// before it is sent, "OK" or "ERROR" once it is answered.
#pragma once

#include "cmdoutput.h"
#include "ops/teststeps.h"

namespace tvcli {

class CTestLines : public CCmdObserver {
public:
    CTestLines(CCmdOutput& out, bool bWifi, bool bQuiet = false)
        : CCmdObserver(out), m_bWifi(bWifi), m_bQuiet(bQuiet) {}
    void StepStart(OP_STEP eStep) override;
    void StepEnd(OP_STEP eStep, int nExit) override;

private:
    bool m_bWifi;
    bool m_bQuiet;  // --json: the result alone
};

}  // namespace tvcli
