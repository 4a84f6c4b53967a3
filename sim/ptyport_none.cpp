// No pseudo-terminals on this system: the simulator serves over loopback TCP only.
#include "ptyport.h"

namespace sim {

struct CPtyPort::IMPL {};

CPtyPort::CPtyPort() = default;

CPtyPort::~CPtyPort() = default;

bool CPtyPort::Available() {
    return false;
}

bool CPtyPort::Open(const std::string&, std::string& strWhy) {
    strWhy = "there are no pseudo-terminals on this system: serve over TCP (--tcp PORT)";
    return false;
}

void CPtyPort::Close() {}

int CPtyPort::ComNumber() const {
    return 0;
}

const std::string& CPtyPort::Path() const {
    return m_strPath;
}

std::unique_ptr<CVPhysicalLayer> CPtyPort::MakeLayer() {
    return nullptr;
}

}  // namespace sim
