#include "ptyport.h"

#include "platform/portnames.h"
#include "platform/pty.h"
#include "platform/registry.h"
#include "ptyphl.h"

namespace sim {

struct CPtyPort::IMPL {
    plat::CPty pty;
};

CPtyPort::CPtyPort() : m_pImpl(std::make_unique<IMPL>()) {}

CPtyPort::~CPtyPort() {
    Close();
}

bool CPtyPort::Available() {
    return true;
}

bool CPtyPort::Open(const std::string& strFriendlyName, std::string& strWhy) {
    Close();
    if (!m_pImpl->pty.Open(true)) {
        strWhy = "cannot open a pseudo-terminal (error " +
                 std::to_string(m_pImpl->pty.LastErrno()) + ")";
        return false;
    }
    m_strPath = m_pImpl->pty.SlavePath();
    m_nCom = plat::DeclarePort(m_strPath, "USB", strFriendlyName);
    if (m_nCom == 0) {
        const std::string strStore = plat::SettingsStoreProblem();
        strWhy = "cannot declare " + m_strPath + " as a serial port" +
                 (strStore.empty() ? std::string(" (all 99 COM numbers taken)") : ": " + strStore);
        Close();
        return false;
    }
    return true;
}

void CPtyPort::Close() {
    if (m_nCom != 0) {
        plat::UndeclarePort(m_nCom);
    }
    m_nCom = 0;
    m_strPath.clear();
    m_pImpl->pty.Close();
}

int CPtyPort::ComNumber() const {
    return m_nCom;
}

const std::string& CPtyPort::Path() const {
    return m_strPath;
}

std::unique_ptr<CVPhysicalLayer> CPtyPort::MakeLayer() {
    if (!m_pImpl->pty.IsOpen()) {
        return nullptr;
    }
    return std::make_unique<CPtyPhL>(&m_pImpl->pty);
}

}  // namespace sim
