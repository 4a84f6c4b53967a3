#include "station/station.h"

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "connect/devicesearch.h"
#include "device/testsettings.h"
#include "ops/findagain.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/portnames.h"
#include "platform/signals.h"
#include "session.h"
#include "station/profile.h"
#include "station/stationboard.h"
#include "station/unitrun.h"

namespace tvcli {

namespace {

// Between two looks at the ports; a unit that ends or a stop signal cuts it short.
constexpr int PASS_PAUSE_MS = 500;

struct UNIT_SLOT {
    std::unique_ptr<CUnitRun> pRun;
    std::thread thread;
    int nExit = EXIT_FAILED;
};

// What the search rule finds on one listed port, looked at by a thread of its own.
struct PROBE {
    std::string strPort;
    bool bTVane = false;
    std::string strSerial;
};

std::vector<PROBE> ProbePorts(const std::vector<CEnumCom::PORT>& aPorts) {
    std::map<int, std::string> mapFill;  // COM number -> device path, for the notes below
    for (const plat::SERIAL_PORT_INFO& info : plat::ListPorts()) {
        mapFill[info.nCom] = info.strPath;
    }
    const std::map<int, std::string>& mapPath = mapFill;
    std::vector<PROBE> aProbes(aPorts.size());
    std::vector<std::thread> aThreads;
    for (std::size_t i = 0; i < aPorts.size(); ++i) {
        aThreads.emplace_back([&, i] {
            CTVaneCmd cmd;
            DEVICE_FOUND found;
            CEnumCom::PORT port = aPorts[i];
            aProbes[i].strPort = "COM" + std::to_string(port.nPort + 1);
            // A port a unit's thread is opening or holds is that unit's, not a new one.
            CPortClaim claim;
            if (!claim.TryClaim(port.nPort + 1)) {
                return;
            }
            aProbes[i].bTVane = ProbeListedPort(cmd, port, 0, found) == PV_TVANE;
            aProbes[i].strSerial = SerialOf(found.sn);
            if (aProbes[i].bTVane) {
                // A unit back from its restart is then looked for here first, and others
                // pass the port over.
                const auto it = mapPath.find(port.nPort + 1);
                NoteSeen(port.nPort + 1, it == mapPath.end() ? "" : it->second,
                         aProbes[i].strSerial);
            }
            plat::CScopedLock<plat::CMutex> lock(cmd.m_mutex);
            cmd.Close();
        });
    }
    for (std::thread& t : aThreads) {
        t.join();
    }
    return aProbes;
}

// The test steps need the test station's settings: missing ones are found before any unit.
bool CheckTestSettings(const STATION_PROFILE& prof, std::ostream& err) {
    if (prof.astrTests.empty()) {
        return true;
    }
    TEST_SETTINGS ts;
    std::string strError;
    if (ReadTestSettings(ts, &strError) != TEST_SETTINGS_OK) {
        err << "tvane: test.steps: " << strError << "; nothing was sent\n";
        return false;
    }
    if (std::find(prof.astrTests.begin(), prof.astrTests.end(), "wifi") != prof.astrTests.end() &&
        !ts.bPassphrase) {
        err << "tvane: test.steps: " << TestPassphraseMissingText() << "; nothing was sent\n";
        return false;
    }
    return true;
}

}  // namespace

int RunStation(const STATION_OPTIONS& opt, std::ostream& out, std::ostream& err) {
    STATION_PROFILE prof;
    std::vector<std::string> astrErrors;
    if (!LoadProfile(opt.strProfile, prof, astrErrors)) {
        err << "tvane: the profile " << opt.strProfile << " is not usable; nothing was sent:\n";
        for (const std::string& str : astrErrors) {
            err << "  " << str << "\n";
        }
        return EXIT_USAGE;
    }
    if (!opt.strStation.empty()) {
        prof.strStation = opt.strStation;
    }
    if (!CheckTestSettings(prof, err)) {
        return EXIT_USAGE;
    }
    std::string strError;
    std::unique_ptr<tvrec::CRecordStore> pStore =
        tvrec::OpenRecordStore(!opt.strRecords.empty() ? opt.strRecords : prof.strRecords, strError);
    if (!pStore) {
        err << "tvane: the records store cannot be opened: " << strError << "\n";
        return EXIT_FAILED;
    }
    CSharedStore store(*pStore);

    // The live table where the terminal takes cursor movements (not TERM=dumb).
    const BOARD_MODE eMode = opt.bJson                                        ? BOARD_JSON
                             : plat::ConsoleMovesCursor(plat::CONSOLE_STDOUT) ? BOARD_TERMINAL
                                                                              : BOARD_LINES;
    CStationBoard board(out, eMode);
    board.Start(prof.strStation, pStore->Describe());

    // The first Ctrl-C lets the units under way finish; a second one aborts them.
    plat::HoldFirstStop(true);

    UNIT_CONTEXT ctx;
    ctx.pProfile = &prof;
    ctx.pStore = &store;
    ctx.pBoard = &board;
    ctx.nWaitMs = opt.nWaitSeconds * 1000;

    std::list<UNIT_SLOT> aUnits;  // a list: the threads hold pointers into it
    // Ports whose unit is finished, with the serial number it last had: left alone until the
    // port goes away. A unit that stopped answering leaves its port free for a unit with
    // another number (one plugged in its place before the port was seen gone).
    struct DONE_PORT {
        std::string strSerial;
        bool bGone = false;
    };
    std::map<std::string, DONE_PORT> mapDone;
    int nStarted = 0;
    int nPassed = 0;
    int nFailed = 0;
    int nWorst = EXIT_DONE;
    std::int64_t nIdleSince = plat::ClockMs();
    bool bFinishing = false;

    for (;;) {
        // Finished units: joined, their port remembered as done.
        for (auto it = aUnits.begin(); it != aUnits.end();) {
            if (!it->pRun->Finished()) {
                ++it;
                continue;
            }
            it->thread.join();
            mapDone[it->pRun->Port()] = {it->pRun->LastSerial(), it->pRun->DeviceGone()};
            (it->nExit == EXIT_DONE ? nPassed : nFailed)++;
            nWorst = std::max(nWorst, it->nExit);
            it = aUnits.erase(it);
            nIdleSince = plat::ClockMs();
        }
        if (!bFinishing && plat::FinishRequested()) {
            bFinishing = true;
            if (!aUnits.empty()) {
                board.Note("finishing the " +
                           (aUnits.size() == 1 ? std::string("unit")
                                               : std::to_string(aUnits.size()) + " units") +
                           " under way (Ctrl-C again aborts them)");
            }
        }
        const bool bEnough = opt.nUnits > 0 && nStarted >= opt.nUnits;
        if ((bFinishing || bEnough) && aUnits.empty()) {
            break;
        }
        if (aUnits.empty() && opt.nIdleExitSeconds > 0 &&
            plat::ClockMs() - nIdleSince >= std::int64_t(opt.nIdleExitSeconds) * 1000) {
            board.Note("nothing to do for " + std::to_string(opt.nIdleExitSeconds) + " s");
            break;
        }

        if (!bFinishing && !bEnough) {
            CEnumCom enumCom;
            enumCom.Enumerate();
            std::set<std::string> setListed;
            std::set<std::string> setBusy;
            std::set<std::string> setRefinding;  // serial numbers being looked for again
            for (const UNIT_SLOT& u : aUnits) {
                setBusy.insert(u.pRun->Port());
                if (u.pRun->Refinding()) {
                    setRefinding.insert(u.pRun->SerialFound());
                }
            }
            std::vector<CEnumCom::PORT> aProbe;
            for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
                CEnumCom::PORT& port = enumCom.m_ports[i];
                const std::string strPort = "COM" + std::to_string(port.nPort + 1);
                if (!IsSerialPortPresent(port.strPort)) {
                    continue;
                }
                setListed.insert(strPort);
                auto itDone = mapDone.find(strPort);
                if (!setBusy.count(strPort) && (itDone == mapDone.end() || itDone->second.bGone)) {
                    aProbe.push_back(port);
                }
            }
            // A done unit stays done until its port goes away.
            for (auto it = mapDone.begin(); it != mapDone.end();) {
                if (!setListed.count(it->first) && !setBusy.count(it->first)) {
                    board.Gone(it->first);
                    it = mapDone.erase(it);
                } else {
                    ++it;
                }
            }
            for (const PROBE& probe : ProbePorts(aProbe)) {
                if (!probe.bTVane || plat::FinishRequested()) {
                    continue;
                }
                if (setRefinding.count(probe.strSerial)) {
                    continue;  // a unit under way, back from its reset on another port
                }
                auto itDone = mapDone.find(probe.strPort);
                if (itDone != mapDone.end()) {
                    if (itDone->second.strSerial == probe.strSerial) {
                        // The unit that stopped answering, answering again: still done.
                        itDone->second.bGone = false;
                        continue;
                    }
                    mapDone.erase(itDone);
                }
                if (opt.nUnits > 0 && nStarted >= opt.nUnits) {
                    break;
                }
                UNIT_SLOT& u = aUnits.emplace_back();
                u.pRun =
                    std::make_unique<CUnitRun>(ctx, nStarted + 1, probe.strPort, probe.strSerial);
                CUnitRun* pRun = u.pRun.get();
                int* pnExit = &u.nExit;
                u.thread = std::thread([pRun, pnExit] {
                    *pnExit = pRun->Run();
                    plat::WakeStopWait();
                });
                ++nStarted;
            }
        }
        plat::WaitStopOrWake(PASS_PAUSE_MS);
        if (plat::StopRequested()) {
            // Aborted: the units end through their own abort paths; wait for them.
            for (UNIT_SLOT& u : aUnits) {
                u.thread.join();
                (u.nExit == EXIT_DONE ? nPassed : nFailed)++;
                nWorst = std::max(nWorst, u.nExit);
            }
            aUnits.clear();
            break;
        }
    }
    plat::HoldFirstStop(false);
    board.End(nPassed, nFailed, nWorst);
    return nWorst;
}

}  // namespace tvcli
