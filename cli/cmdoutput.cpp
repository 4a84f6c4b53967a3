// A command's output on the program's streams.
#include "cmdoutput.h"

#include "device/linktrace.h"

namespace tvcli {

void CCmdOutput::Problem(const std::string& strText) {
    // After the trace's lines of what led to it.
    if (CVLinkTrace* pTrace = LinkTrace()) {
        pTrace->Flush();
    }
    m_err << "tvane: " << strText << "\n";
}

void CCmdOutput::Json(const nlohmann::ordered_json& j, bool bIndented) {
    m_out << (bIndented ? j.dump(2) : j.dump()) << "\n";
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
