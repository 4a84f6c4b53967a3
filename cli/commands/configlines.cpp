// The configuration commands' lines and JSON result.
#include "commands/configlines.h"

#include "session.h"

namespace tvcli {

// Turns each successful step of an operation into one line on m_lines, which the constructor bound
// to the step output or to a discarded buffer. A failed step prints nothing here.
void CConfigLines::StepEnd(OP_STEP eStep, int nExit) {
    if (nExit != EXIT_DONE) {
        return;
    }
    switch (eStep) {
        case OS_WRITE_CONFIG:
            m_lines << "Configuration written\n";
            break;
        case OS_APPLY:
            m_lines << "Settings applied successfully\n";
            break;
        case OS_VERIFY:
            m_lines << "Configuration verified\n";
            break;
        case OS_DEFAULTS:
            m_lines << "Default configuration restored\n";
            break;
        default:
            break;
    }
}

// "written" is constant because callers build this only after r.Ok(); bApplied repeats their
// request.
nlohmann::ordered_json WriteResultJson(const CONFIG_RESULT& r, bool bApplied) {
    return nlohmann::ordered_json{
        {"port", r.device.strWhere}, {"written", true}, {"applied", bApplied}};
}

}  // namespace tvcli
