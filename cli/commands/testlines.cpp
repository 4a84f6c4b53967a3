// The test steps' log lines.
#include "commands/testlines.h"

namespace tvcli {

void CTestLines::StepStart(OP_STEP eStep) {
    const char* pszLabel = TestStepLabel(eStep, m_bWifi);
    if (pszLabel && !m_bQuiet) {
        // The label ends without a newline, so it is flushed by hand; otherwise it could stay in
        // the buffer until the request is answered.
        m_out.Steps() << pszLabel << std::flush;
    }
}

void CTestLines::StepEnd(OP_STEP eStep, int nExit) {
    // The same test as in StepStart, so no result word appears without its label.
    if (TestStepLabel(eStep, m_bWifi) && !m_bQuiet) {
        m_out.Steps() << TestStepWord(nExit) << "\n";
    }
}

}  // namespace tvcli
