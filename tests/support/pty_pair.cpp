/*
 * Ties a pseudo-terminal to a declared COM port. Open makes the terminal first, because the
 * declaration needs its slave path, and Close withdraws the declaration before closing it.
 * ReadMaster gathers what arrives at the master side.
 */
#include "pty_pair.h"

#include <chrono>

#include "platform/portnames.h"

CPtyPair::~CPtyPair() {
    Close();
}

bool CPtyPair::Open(const std::string& strFriendlyName, const std::string& strBus) {
    Close();
    if (!m_pty.Open())
        return false;
    m_nCom = plat::DeclarePort(m_pty.SlavePath(), strBus, strFriendlyName);
    if (m_nCom == 0) {
        m_pty.Close();
        return false;
    }
    return true;
}

void CPtyPair::Close() {
    if (m_nCom)
        plat::UndeclarePort(m_nCom);
    m_nCom = 0;
    m_pty.Close();
}

std::string CPtyPair::ReadMaster(size_t nCount, int nTimeOut) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeOut);
    while (out.size() < nCount) {
        // Each round waits only for what remains: after 120 of 500 ms WaitReadable gets 380, so
        // trickling bytes cannot stretch the total.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        if (!m_pty.WaitReadable(static_cast<int>(left)))
            continue;
        char buf[4096];
        size_t want = std::min(sizeof buf, nCount - out.size());
        int n = m_pty.Read(buf, static_cast<int>(want));
        if (n < 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}
