#include "station/portlook.h"

#include <map>
#include <thread>

#include "device/tvanecmd.h"
#include "ops/findagain.h"
#include "platform/portnames.h"
#include "portclaims.h"
#include "session.h"
#include "ydstack/layers.h"

namespace tvcli {

namespace {

// A device that answered the line but not the identity as a T-Vane does: what it did answer.
// The identity request is made on the data link itself, so that its answer's length is seen.
std::string NotATVane(CTVaneCmd& cmd) {
    plat::CScopedLock<plat::CMutex> lock(cmd.m_mutex);
    if (!cmd.m_bOpen || !cmd.m_pLink) {
        return "not answering";
    }
    if (cmd.Synchronise() != CR_OK) {
        return "not answering";
    }
    CVDataLinkLayer& link = *cmd.m_pLink;
    link.BfrStart();
    link.BfrPutByte(CMD_IDENTIFY);
    int n = 0;
    const DATALINK_RESULT r = link.Send(&n, 200, nullptr);
    if (r == DATALINK_OK && n != CMD_IDENTIFY_ANSWER_LEN) {
        return "not a T-Vane (identity of " + std::to_string(n) + " bytes)";
    }
    if (r == DATALINK_NAK) {
        return "not a T-Vane (it refused the identity request)";
    }
    return "not answering";
}

}  // namespace

std::vector<PORT_LOOK> LookAtPorts(const std::vector<CEnumCom::PORT>& aPorts) {
    std::map<int, std::string> mapFill;  // COM number -> device path, for the notes below
    for (const plat::SERIAL_PORT_INFO& info : plat::ListPorts()) {
        mapFill[info.nCom] = info.strPath;
    }
    const std::map<int, std::string>& mapPath = mapFill;
    std::vector<PORT_LOOK> aLooks(aPorts.size());
    std::vector<std::thread> aThreads;
    for (std::size_t i = 0; i < aPorts.size(); ++i) {
        aThreads.emplace_back([&, i] {
            CTVaneCmd cmd;
            PORT_LOOK& look = aLooks[i];
            const CEnumCom::PORT& port = aPorts[i];
            look.strPort = "COM" + std::to_string(port.nPort + 1);
            // A port a unit's thread is opening or holds is that unit's, not a new one.
            CPortClaim claim;
            if (!claim.TryClaim(port.nPort + 1)) {
                look.bClaimed = true;
                return;
            }
            look.eVerdict = ProbeListedPort(cmd, port, 0, look.found);
            look.bTVane = look.eVerdict == PV_TVANE;
            switch (look.eVerdict) {
                case PV_TVANE: {
                    look.strSerial = SerialOf(look.found.sn);
                    // A unit back from its restart is then looked for here first, and others
                    // pass the port over.
                    const auto it = mapPath.find(port.nPort + 1);
                    NoteSeen(port.nPort + 1, it == mapPath.end() ? "" : it->second, look.strSerial);
                    break;
                }
                case PV_OPEN_FAILED: {
                    const plat::SERIAL_ERROR e = plat::SerialLastError();
                    if (e.eErr == plat::SERIAL_ERR_BUSY) {
                        look.bBusy = true;
                        look.busy = e;
                        look.strState = "busy";
                    } else {
                        look.strState = "cannot be opened: " + SerialOpenProblem(look.strPort, e);
                    }
                    break;
                }
                case PV_NO_IDENTITY:
                    look.strState = NotATVane(cmd);
                    break;
                case PV_SN_REFUSED:
                case PV_SN_FAILED:
                    look.strState = "a T-Vane that gives no serial number";
                    break;
                default:
                    break;  // not plugged in
            }
            plat::CScopedLock<plat::CMutex> lock(cmd.m_mutex);
            cmd.Close();
        });
    }
    for (std::thread& t : aThreads) {
        t.join();
    }
    return aLooks;
}

std::string BusyPortState(const PORT_LOOK& look) {
    const std::string strHolder = plat::SerialHolderText(look.busy, look.strPort.c_str());
    return "busy: " +
           (strHolder.empty() ? std::string("another program holds it") : "held by " + strHolder);
}

}  // namespace tvcli
