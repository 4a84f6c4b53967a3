// The shared parts of the device operations' results: the device's texts, problems on one line,
// and the observer's defaults.
#include "ops/opresult.h"

#include <sstream>

#include "connect/connect.h"
#include "platform/text.h"
#include "session.h"

namespace tvcli {

std::string DEVICE_IDENTITY::Serial() const {
    return SerialOf(sn);
}

std::string DEVICE_IDENTITY::DeviceText() const {
    return plat::WideToUtf8(FormatDeviceText(sn, id));
}

std::string DEVICE_IDENTITY::Firmware() const {
    return std::to_string(id.nVerMajor) + "." + std::to_string(id.nVerMinor);
}

std::string OnOneLine(const std::vector<std::string>& astrLines) {
    std::string strAll;
    for (const std::string& strText : astrLines) {
        std::istringstream in(strText);
        for (std::string str; std::getline(in, str);) {
            while (!str.empty() && (str.back() == '\r' || str.back() == ' ')) {
                str.pop_back();
            }
            if (!str.empty()) {
                strAll += (strAll.empty() ? "" : "; ") + str;
            }
        }
    }
    return strAll;
}

std::string ProblemsOnOneLine(const OP_RESULT& r) {
    return OnOneLine(r.astrProblems);
}

void CVOpObserver::Found(const DEVICE_IDENTITY&, bool) {}
void CVOpObserver::Problem(const std::string&) {}
void CVOpObserver::StepStart(OP_STEP) {}
void CVOpObserver::StepEnd(OP_STEP, int) {}
void CVOpObserver::EngineText(const std::string&) {}
void CVOpObserver::Progress(std::int64_t, std::int64_t) {}

}  // namespace tvcli
