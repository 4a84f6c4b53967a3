// The claims of this process's threads on serial ports, by COM number.
#include "portclaims.h"

#include <mutex>

namespace tvcli {

namespace {

constexpr int MAX_COM = 99;

std::mutex g_claimMutex;
// A count, not a flag, because Claim may add a second claim to a port that is already claimed.
// Index 0 stays unused.
int g_anClaims[MAX_COM + 1] = {};  // claims per COM number

bool Valid(int nCom) {
    return nCom >= 1 && nCom <= MAX_COM;
}

}  // namespace

bool PortClaimed(int nCom) {
    std::lock_guard<std::mutex> lock(g_claimMutex);
    return Valid(nCom) && g_anClaims[nCom] > 0;
}

void CPortClaim::Claim(int nCom) {
    // Gives up the former claim first, and before locking: Release takes the same mutex, which is
    // not recursive.
    Release();
    if (!Valid(nCom)) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_claimMutex);
    ++g_anClaims[nCom];
    m_nCom = nCom;
}

bool CPortClaim::TryClaim(int nCom) {
    Release();
    if (!Valid(nCom)) {
        return false;
    }
    // Test and increment share one lock, so two threads cannot both win the port.
    std::lock_guard<std::mutex> lock(g_claimMutex);
    if (g_anClaims[nCom] > 0) {
        return false;
    }
    ++g_anClaims[nCom];
    m_nCom = nCom;
    return true;
}

void CPortClaim::Release() {
    if (!m_nCom) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_claimMutex);
    --g_anClaims[m_nCom];
    m_nCom = 0;
}

}  // namespace tvcli
