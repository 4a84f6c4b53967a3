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

// Short pauses: a port that another thread of this process holds is free again soon.
constexpr int PASS_PAUSE_MS = 50;

// Which serial number was last seen on which serial port (zero-based), shared by the threads that
// look for their devices after a restart: each tries where its own was seen first, and where
// another one was seen last, so that they hold each other's ports as little as they can.
std::mutex g_seenMutex;
std::map<int, std::string> g_seenSerial;

int SeenRank(int nPort, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    const auto it = g_seenSerial.find(nPort);
    return it == g_seenSerial.end() ? 1 : it->second == strSerial ? 0 : 2;
}

void SetSeen(int nPort, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seenSerial[nPort] = strSerial;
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

void CRestartWatch::Before(int nOwnCom) {
    m_bStarted = true;
    m_nOwnCom = nOwnCom;
    m_mapBefore = PresentPorts();
    m_setChanged.clear();
}

void CRestartWatch::Look() {
    if (!m_bStarted) {
        return;
    }
    const std::map<int, std::string> mapNow = PresentPorts();
    for (const auto& [nCom, strPath] : m_mapBefore) {
        const auto it = mapNow.find(nCom);
        if (it == mapNow.end() || it->second != strPath) {
            m_setChanged.insert(nCom);
        }
    }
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
        std::vector<int> anOrder;
        for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
            if (bWide || watch.CouldBe(enumCom.m_ports[i].nPort + 1)) {
                anOrder.push_back(i);
            }
        }
        std::stable_sort(anOrder.begin(), anOrder.end(), [&](int a, int b) {
            return SeenRank(enumCom.m_ports[a].nPort, strSerial) <
                   SeenRank(enumCom.m_ports[b].nPort, strSerial);
        });
        for (int i : anOrder) {
            const CEnumCom::PORT& port = enumCom.m_ports[i];
            std::string strSeen;
            const bool bTaken = s.TakeListedPort(port, strSerial, &strSeen);
            if (!strSeen.empty()) {
                SetSeen(port.nPort, strSeen);
            }
            if (bTaken) {
                return EXIT_DONE;
            }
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
