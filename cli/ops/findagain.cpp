// A unit looked for after its restart: the ports that could be it, in the order that makes the
// units of one process hold each other's ports least.
#include "ops/findagain.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "connect/enumcom.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "platform/signals.h"

namespace tvcli {

namespace {

// Between two passes: the ports other threads of this process hold are passed over, not
// waited for, so a pass may come soon after the last.
constexpr int PASS_PAUSE_MS = 100;
// The unit's own port, held by another thread for a moment: looked at again this soon.
constexpr int CLAIMED_PAUSE_MS = 10;

// Where each serial number was last seen, shared by the threads of this process: a port holds
// what was seen on it as long as its device path is the one seen.
struct SIGHTING {
    std::string strPath;
    std::string strSerial;
};
std::mutex g_seenMutex;
std::map<int, SIGHTING> g_mapSeen;  // by COM number

enum SEEN_RANK {
    SEEN_HERE = 0,     // this unit was seen on the port as it is now
    SEEN_NOTHING = 1,  // nothing is known of the port as it is now
    SEEN_OTHER = 2,    // another unit was seen on the port as it is now
};

SEEN_RANK SeenRank(int nCom, const std::string& strPath, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    const auto it = g_mapSeen.find(nCom);
    if (it == g_mapSeen.end() || strPath.empty() || it->second.strPath != strPath) {
        return SEEN_NOTHING;
    }
    return it->second.strSerial == strSerial ? SEEN_HERE : SEEN_OTHER;
}

// The present ports: COM number -> device path.
std::map<int, std::string> PresentPorts() {
    std::map<int, std::string> map;
    for (const plat::SERIAL_PORT_INFO& info : plat::ListPorts()) {
        if (info.bPresent) {
            map[info.nCom] = info.strPath;
        }
    }
    return map;
}

}  // namespace

void NoteSeen(int nCom, const std::string& strPath, const std::string& strSerial) {
    if (strPath.empty() || strSerial.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_mapSeen[nCom] = {strPath, strSerial};
}

void CRestartWatch::Before(int nOwnCom) {
    m_bStarted = true;
    m_nOwnCom = nOwnCom;
    m_mapBefore = PresentPorts();
    m_mapNow = m_mapBefore;
    m_setChanged.clear();
}

void CRestartWatch::Look() {
    if (!m_bStarted) {
        return;
    }
    m_mapNow = PresentPorts();
    for (const auto& [nCom, strPath] : m_mapBefore) {
        const auto it = m_mapNow.find(nCom);
        if (it == m_mapNow.end() || it->second != strPath) {
            m_setChanged.insert(nCom);
        }
    }
}

std::string CRestartWatch::PathNow(int nCom) const {
    const auto it = m_mapNow.find(nCom);
    return it == m_mapNow.end() ? std::string() : it->second;
}

bool CRestartWatch::CouldBe(int nCom) const {
    return !m_bStarted || nCom == m_nOwnCom || !m_mapBefore.count(nCom) || m_setChanged.count(nCom);
}

int FindAgain(CDeviceSession& s, CRestartWatch& watch, const std::string& strSerial, int nWaitMs,
              std::string& strProblem) {
    const std::int64_t nStart = plat::ClockMs();
    const std::int64_t nDeadline = nStart + nWaitMs;
    const std::int64_t nWiden = nStart + nWaitMs / 2;
    for (;;) {
        watch.Look();
        const bool bWide = plat::ClockMs() >= nWiden;
        CEnumCom enumCom;
        enumCom.Enumerate();
        std::vector<int> anLeft;  // indexes of the ports still to try in this pass
        for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
            if (bWide || watch.CouldBe(enumCom.m_ports[i].nPort + 1)) {
                anLeft.push_back(i);
            }
        }
        // One port after the other, the best one by what the other threads have seen so far:
        // where this unit was seen comes first, a port another unit was seen on is left out.
        while (!anLeft.empty() && plat::ClockMs() < nDeadline && !plat::StopRequested()) {
            auto itBest = anLeft.begin();
            SEEN_RANK eBest = SEEN_OTHER;
            for (auto it = anLeft.begin(); it != anLeft.end(); ++it) {
                const int nCom = enumCom.m_ports[*it].nPort + 1;
                const SEEN_RANK eRank = SeenRank(nCom, watch.PathNow(nCom), strSerial);
                if (eRank < eBest || it == anLeft.begin()) {
                    itBest = it;
                    eBest = eRank;
                }
            }
            const CEnumCom::PORT& port = enumCom.m_ports[*itBest];
            if (eBest == SEEN_OTHER && !bWide) {
                break;  // all the others are other units'
            }
            std::string strSeen;
            const PORT_TAKEN eTaken = s.TakeListedPort(port, strSerial, strSeen);
            if (eTaken == PT_TAKEN) {
                return EXIT_DONE;
            }
            if (eTaken == PT_OTHER) {
                // Under the path of this pass's look: should the port have changed since, the
                // note only fails to match, and the port is looked at again.
                NoteSeen(port.nPort + 1, watch.PathNow(port.nPort + 1), strSeen);
            }
            if (eTaken == PT_CLAIMED && eBest == SEEN_HERE) {
                // This unit's port, looked at by another thread just now: it is free soon.
                plat::WaitStopRequest(CLAIMED_PAUSE_MS);
                continue;
            }
            anLeft.erase(itBest);
        }
        const std::int64_t nLeft = nDeadline - plat::ClockMs();
        if (nLeft <= 0 ||
            plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(PASS_PAUSE_MS, nLeft))) ||
            plat::ClockMs() >= nDeadline) {
            break;
        }
    }
    if (plat::StopRequested()) {
        strProblem = "interrupted";
        return EXIT_INTERRUPTED;
    }
    strProblem = "no T-Vane with serial number '" + strSerial + "' found";
    return EXIT_NO_DEVICE;
}

}  // namespace tvcli
