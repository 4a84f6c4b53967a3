// Identify: the device found, then the requests that read its state.
#include "ops/identify.h"

#include "connect/connect.h"
#include "ops/opreport.h"
#include "platform/text.h"
#include "session.h"

namespace tvcli {

void IDENTIFY_RESULT::LinkAddress(unsigned char ab[4]) const {
    for (int i = 0; i < 4; ++i) {
        ab[i] = abLink[4 - i];
    }
}

IDENTIFY_RESULT Identify(const OP_TARGET& target, unsigned nRead, CVOpObserver* pObserver) {
    IDENTIFY_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    if (nRead & IR_LINK) {
        report.Observer().StepStart(OS_LINK_STATUS);
        if (!report.Request(s.m_cmd, ReadLinkStatus(s.m_cmd, r.abLink), OS_LINK_STATUS,
                            "the link-status request")) {
            return r;
        }
        r.bLink = true;
        r.strLinkText = plat::WideToUtf8(FormatLinkText(r.abLink));
    }
    if (nRead & IR_CONFIG) {
        report.Observer().StepStart(OS_READ_CONFIG);
        r.cfg = InitialDeviceConfig();
        if (!report.Request(s.m_cmd, s.m_cmd.ReadConfig(r.cfg), OS_READ_CONFIG,
                            "reading the configuration")) {
            return r;
        }
        r.bConfig = true;
    }
    return r;
}

}  // namespace tvcli
