// A command's output on the program's streams.
#include "cmdoutput.h"

#include <sstream>

#include "device/linktrace.h"
#include "showntext.h"

namespace tvcli {

void CCmdOutput::Problem(const std::string& strText) {
    // After the trace's lines of what led to it.
    if (CVLinkTrace* pTrace = LinkTrace()) {
        pTrace->Flush();
    }
    // A problem may name what a device sent: each line shown harmless.
    std::istringstream in(strText);
    std::string strLine;
    std::getline(in, strLine);
    m_err << "tvane: " << ShownText(strLine) << "\n";
    while (std::getline(in, strLine)) {
        m_err << ShownText(strLine) << "\n";
    }
}

void CCmdOutput::Json(const nlohmann::ordered_json& j, bool bIndented) {
    m_out << JsonText(j, bIndented ? 2 : -1) << "\n";
}

void CCmdOutput::Found(const DEVICE_IDENTITY&) {}

void CCmdOutput::Result(const OP_RESULT&) {}

void CCmdObserver::Found(const DEVICE_IDENTITY& dev, bool) {
    m_out.Found(dev);
}

void CCmdObserver::Problem(const std::string& strText) {
    m_out.Problem(strText);
}

}  // namespace tvcli
