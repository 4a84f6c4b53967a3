// The station's loop: the store opened and what an earlier run left behind put right, then pass
// after pass the ports looked at, new units started on threads of their own, finished ones
// joined, retries taken from the operator or the line controller, the journal replayed and the
// heartbeat written.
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
#include "firmware/prog.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "records/recordsql.h"
#include "records/unitjson.h"
#include "session.h"
#include "sha256.h"
#include "station/portlook.h"
#include "station/profile.h"
#include "station/stationboard.h"
#include "station/stationinput.h"
#include "station/stationstore.h"
#include "station/unitrun.h"
#include "tvane_version.h"

namespace tvcli {

namespace {

// Between two looks at the ports; a unit that ends or a stop signal cuts it short.
constexpr int PASS_PAUSE_MS = 500;
// Between two heartbeats in the store.
constexpr std::int64_t HEARTBEAT_MS = 5000;
// At the end, how long updates that wait are given to reach the store; after that they stay in
// the journal for the station's next start.
constexpr std::int64_t END_WAIT_MS = 60000;

struct UNIT_SLOT {
    std::unique_ptr<CUnitRun> pRun;
    std::thread thread;
    int nExit = EXIT_FAILED;
    std::string strKey;  // the unit's port and identity
};

// A port whose unit is finished, or which holds a unit the station leaves alone: left so until
// the port goes away. A unit that stopped answering leaves its port free for a unit with another
// number (one plugged in its place before the port was seen gone).
struct DONE_PORT {
    std::string strSerial;
    bool bGone = false;
    bool bFailed = false;
    std::int64_t nRecord = 0;  // the record of the unit worked there; 0: none (left alone)
    std::string strKey;
};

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

// The journal lives beside the settings file, on the station's own disk.
std::string JournalPath() {
    const std::string strSettings = plat::SettingsFilePath();
    const std::size_t nSlash = strSettings.find_last_of("/\\");
    return (nSlash == std::string::npos ? std::string(".") : strSettings.substr(0, nSlash)) +
           "/tvane-records.journal";
}

std::string RangeText(const tvrec::SERIAL_RANGE& range) {
    return range.strPrefix + std::to_string(range.nFirst) + ".." + range.strPrefix +
           std::to_string(range.nLast);
}

// A unit by its port and identity: plugged again after a failure it is the same unit.
std::string UnitKey(const PORT_LOOK& look) {
    std::string str = look.strPort + "|" + look.strSerial;
    for (const auto& sz : look.found.id.aszInfo) {
        str += "|" + std::string(sz, strnlen(sz, sizeof sz));
    }
    return str + "|" +
           std::string(look.found.id.szInfoLong,
                       strnlen(look.found.id.szInfoLong, sizeof look.found.id.szInfoLong));
}

// Whether str is a number of the range as the station writes it ("TV1000" of TV 1000..9999).
bool IsRangeNumber(const tvrec::SERIAL_RANGE& range, const std::string& str) {
    if (str.size() <= range.strPrefix.size() ||
        str.compare(0, range.strPrefix.size(), range.strPrefix) != 0) {
        return false;
    }
    const std::string strDigits = str.substr(range.strPrefix.size());
    if (strDigits.size() > 7 || !std::all_of(strDigits.begin(), strDigits.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const long long n = std::stoll(strDigits);
    return n >= range.nFirst && n <= range.nLast && SerialNumberText(range, n) == str;
}

// What every record of this run says of who, where and with what.
bool MakeAudit(const STATION_OPTIONS& opt, const STATION_PROFILE& prof, STATION_AUDIT& audit,
               std::ostream& err) {
    audit.strHost = plat::HostName();
    audit.strOperator = !opt.strOperator.empty() ? opt.strOperator : plat::LoginName();
    audit.strBatch = !opt.strBatch.empty() ? opt.strBatch : prof.strBatch;
    audit.strTvaneVersion = TVANE_VERSION;
    audit.strProfileSha256 = prof.strSha256;
    std::string strWhy;
    if (prof.bFirmware &&
        !Sha256File(prof.strImage, audit.nImageSize, audit.strImageSha256, strWhy)) {
        err << "tvane: firmware.image: " << strWhy << "; nothing was sent\n";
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
    for (const auto& [pszOption, str] :
         {std::pair<const char*, const std::string&>{"--batch", opt.strBatch},
          std::pair<const char*, const std::string&>{"--operator", opt.strOperator}}) {
        if (!str.empty() && !IsBatchName(str)) {
            err << "tvane: " << pszOption
                << ": must be 1 to 64 characters, no control characters\n";
            return EXIT_USAGE;
        }
    }
    if (!CheckTestSettings(prof, err)) {
        return EXIT_USAGE;
    }
    STATION_AUDIT audit;
    if (!MakeAudit(opt, prof, audit, err)) {
        return EXIT_USAGE;
    }
    std::string strError;
    std::unique_ptr<tvrec::CRecordStore> pStore = tvrec::OpenRecordStore(
        !opt.strRecords.empty() ? opt.strRecords : prof.strRecords, strError);
    if (!pStore) {
        err << "tvane: the records store cannot be opened: " << strError << "\n";
        return EXIT_FAILED;
    }
    tvrec::CRecordJournal journal(JournalPath(), prof.strStation, pStore->Describe());
    CStationStore store(*pStore, &journal);

    // What an earlier run of this station left: its waiting updates first, so that a unit
    // whose end only the journal holds is not closed as interrupted.
    if (store.Replay(strError) < 0) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    const std::vector<tvrec::UNIT_RECORD> aInterrupted =
        store.Waiting() > 0 ? std::vector<tvrec::UNIT_RECORD>{}
                            : store.CloseInterrupted(prof.strStation, strError);
    if (!strError.empty()) {
        err << "tvane: the records store cannot be used: " << strError << "\n";
        return EXIT_FAILED;
    }
    std::int64_t nTaken = 0;
    const std::int64_t nRangeSize = prof.range.nLast - prof.range.nFirst + 1;
    if (prof.bSerial && !store.CountSerials(prof.range, nTaken, strError)) {
        err << "tvane: the records store cannot be used: " << strError << "\n";
        return EXIT_FAILED;
    }

    // The live table where the terminal takes cursor movements (not TERM=dumb).
    const BOARD_MODE eMode = opt.bJson                                        ? BOARD_JSON
                             : plat::ConsoleMovesCursor(plat::CONSOLE_STDOUT) ? BOARD_TERMINAL
                                                                              : BOARD_LINES;
    CStationBoard board(out, eMode);
    board.Start(prof.strStation, pStore->Describe(), audit.strBatch,
                prof.bSerial ? RangeText(prof.range) : "", prof.bSerial ? nRangeSize - nTaken : -1);
    // A unit an earlier run left under way is, worked again, the same unit: its new record
    // redoes the interrupted one, by the number it held or had been given.
    std::map<std::string, std::int64_t> mapInterrupted;
    for (const tvrec::UNIT_RECORD& rec : aInterrupted) {
        board.Interrupted(rec.nId, rec.strSerial, rec.strStep);
        for (const std::string& str : {rec.strSerialBefore, rec.strSerial}) {
            if (!str.empty()) {
                mapInterrupted[str] = rec.nId;
            }
        }
    }
    board.Journal(store.Waiting());

    // The first Ctrl-C lets the units under way finish; a second one aborts them.
    plat::HoldFirstStop(true);
    CStationInput input(board, eMode == BOARD_JSON ? INPUT_LINES
                               : eMode == BOARD_TERMINAL && plat::CConsoleInput::IsTerminal()
                                   ? INPUT_KEYS
                                   : INPUT_NONE);

    UNIT_CONTEXT ctx;
    ctx.pProfile = &prof;
    ctx.pStore = &store;
    ctx.pBoard = &board;
    ctx.pAudit = &audit;
    ctx.nWaitMs = opt.nWaitSeconds * 1000;
    const std::string strConfig = prof.bConfig ? RecordConfigJson(prof.cfg).dump() : "";

    std::list<UNIT_SLOT> aUnits;  // a list: the threads hold pointers into it
    std::map<std::string, DONE_PORT> mapDone;
    std::set<std::string> setCounted;                 // units counted against --units, by key
    std::map<std::string, std::int64_t> mapLast;      // a unit's last record, by key
    std::map<std::string, std::string> mapPortState;  // the state said of a port with no unit
    int nStarted = 0;
    int nUnitNumber = 0;
    int nPassed = 0;
    int nFailed = 0;
    int nWorst = EXIT_DONE;
    std::int64_t nIdleSince = plat::ClockMs();
    std::int64_t nBeatAt = -HEARTBEAT_MS;  // the first at once: a view sees the station start
    bool bFinishing = false;
    std::int64_t nDoneAt = 0;  // when the last unit ended and no new one was to start

    auto StartUnit = [&](const std::string& strPort, const std::string& strSerial,
                         const std::string& strKey, std::int64_t nReworkOf, bool bNeedsNumber) {
        board.PortCleared(strPort);
        mapPortState.erase(strPort);
        UNIT_SLOT& u = aUnits.emplace_back();
        u.strKey = strKey;
        u.pRun = std::make_unique<CUnitRun>(ctx, ++nUnitNumber, strPort, strSerial, nReworkOf);
        u.pRun->SetNeedsNumber(bNeedsNumber);
        CUnitRun* pRun = u.pRun.get();
        int* pnExit = &u.nExit;
        u.thread = std::thread([pRun, pnExit] {
            *pnExit = pRun->Run();
            plat::WakeStopWait();
        });
    };
    auto Heartbeat = [&](std::int64_t nUnderWay) {
        tvrec::STATION_HEARTBEAT beat;
        beat.strName = prof.strStation;
        beat.strHost = audit.strHost;
        beat.strProfile = opt.strProfile;
        beat.strBatch = audit.strBatch;
        beat.nUnderWay = nUnderWay;
        std::string strIgnored;
        store.WriteHeartbeat(beat, strIgnored);  // a sign of life; the units do not wait for it
    };

    for (;;) {
        // Finished units: joined, their port remembered as done.
        for (auto it = aUnits.begin(); it != aUnits.end();) {
            if (!it->pRun->Finished()) {
                ++it;
                continue;
            }
            it->thread.join();
            const CUnitRun& run = *it->pRun;
            mapDone[run.Port()] = {run.LastSerial(), run.DeviceGone(), !run.Passed(),
                                   run.RecordId(), it->strKey};
            if (run.RecordId() > 0) {
                mapLast[it->strKey] = run.RecordId();
            }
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
        // Updates that waited for the store, in their order, as soon as it takes them.
        if (store.Waiting() > 0) {
            std::string strWhy;
            store.Replay(strWhy);
            board.Journal(store.Waiting());
        }
        if (plat::ClockMs() - nBeatAt >= HEARTBEAT_MS) {
            nBeatAt = plat::ClockMs();
            Heartbeat(static_cast<std::int64_t>(aUnits.size()));
        }
        const bool bEnough = opt.nUnits > 0 && nStarted >= opt.nUnits;
        if ((bFinishing || bEnough) && aUnits.empty()) {
            if (nDoneAt == 0) {
                nDoneAt = plat::ClockMs();
            }
            if (store.Waiting() == 0 || plat::ClockMs() - nDoneAt >= END_WAIT_MS) {
                break;
            }
        }
        if (aUnits.empty() && opt.nIdleExitSeconds > 0 &&
            plat::ClockMs() - nIdleSince >= std::int64_t(opt.nIdleExitSeconds) * 1000) {
            board.Note("nothing to do for " + std::to_string(opt.nIdleExitSeconds) + " s");
            break;
        }

        // The numbers left for units not numbered yet.
        std::int64_t nLeft = -1;
        if (prof.bSerial) {
            std::int64_t nNow = 0;
            std::string strWhy;
            if (store.CountSerials(prof.range, nNow, strWhy)) {
                nTaken = nNow;
            }
            std::int64_t nNeeding = 0;
            for (const UNIT_SLOT& u : aUnits) {
                nNeeding += u.pRun->NeedsNumber();
            }
            nLeft = std::max<std::int64_t>(0, nRangeSize - nTaken - nNeeding);
            board.Range(RangeText(prof.range), std::max<std::int64_t>(0, nRangeSize - nTaken),
                        nRangeSize - nTaken < prof.nWarnBelow);
        }

        // Retries asked for: a failed unit worked again where it is, its new record naming the
        // one it redoes. It was counted once already.
        for (const std::string& strPort : input.TakeRetries()) {
            const auto it = mapDone.find(strPort);
            const bool bBusy = std::any_of(aUnits.begin(), aUnits.end(), [&](const UNIT_SLOT& u) {
                return u.pRun->Port() == strPort;
            });
            if (bBusy || it == mapDone.end() || !it->second.bFailed || it->second.nRecord == 0) {
                board.Note("retry " + strPort + ": no failed unit there");
                continue;
            }
            if (bFinishing) {
                board.Note("retry " + strPort + ": the station is finishing");
                continue;
            }
            const DONE_PORT done = it->second;
            mapDone.erase(it);
            board.Note("retry " + strPort + " (record " + std::to_string(done.nRecord) + ")");
            StartUnit(strPort, done.strSerial, done.strKey, done.nRecord,
                      prof.bSerial && !IsRangeNumber(prof.range, done.strSerial));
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
            std::vector<CEnumCom::PORT> aLook;
            for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
                CEnumCom::PORT& port = enumCom.m_ports[i];
                const std::string strPort = "COM" + std::to_string(port.nPort + 1);
                if (!IsSerialPortPresent(port.strPort)) {
                    continue;
                }
                setListed.insert(strPort);
                auto itDone = mapDone.find(strPort);
                if (!setBusy.count(strPort) && (itDone == mapDone.end() || itDone->second.bGone)) {
                    aLook.push_back(port);
                }
            }
            // A done unit stays done until its port goes away.
            for (auto it = mapDone.begin(); it != mapDone.end();) {
                if (!setListed.count(it->first) && !setBusy.count(it->first)) {
                    board.Gone(it->first);
                    board.PortCleared(it->first);
                    it = mapDone.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = mapPortState.begin(); it != mapPortState.end();) {
                if (!setListed.count(it->first)) {
                    board.PortCleared(it->first);
                    it = mapPortState.erase(it);
                } else {
                    ++it;
                }
            }
            for (const PORT_LOOK& look : LookAtPorts(aLook)) {
                if (look.bClaimed || plat::FinishRequested()) {
                    continue;
                }
                if (!look.bTVane) {
                    if (look.strState.empty()) {
                        continue;  // not plugged in
                    }
                    // Said once per change; the holder of a busy port is looked up only then.
                    const std::string strKind = look.bBusy ? "busy" : look.strState;
                    auto itState = mapPortState.find(look.strPort);
                    if (itState == mapPortState.end() || itState->second != strKind) {
                        mapPortState[look.strPort] = strKind;
                        board.PortState(look.strPort, "",
                                        look.bBusy ? BusyPortState(look) : look.strState);
                    }
                    continue;
                }
                if (setRefinding.count(look.strSerial)) {
                    continue;  // a unit under way, back from its reset on another port
                }
                auto itDone = mapDone.find(look.strPort);
                if (itDone != mapDone.end()) {
                    if (itDone->second.strSerial == look.strSerial) {
                        // The unit that stopped answering, answering again: still done.
                        itDone->second.bGone = false;
                        continue;
                    }
                    mapDone.erase(itDone);
                }
                const std::string strKey = UnitKey(look);
                const bool bCounted = setCounted.count(strKey) > 0;
                if (!bCounted && opt.nUnits > 0 && nStarted >= opt.nUnits) {
                    continue;
                }
                std::string strWhy;
                std::int64_t nReworkOf = 0;
                const auto itLast = mapLast.find(strKey);
                if (itLast != mapLast.end()) {
                    nReworkOf = itLast->second;  // plugged again after it was worked here
                } else if (const auto itStopped = mapInterrupted.find(look.strSerial);
                           itStopped != mapInterrupted.end() && !look.strSerial.empty()) {
                    nReworkOf = itStopped->second;
                    mapInterrupted.erase(itStopped);
                }
                // A unit whose record says it passed as this profile makes it is left alone.
                const std::string strVersion = RecordFirmwareText(look.found.id);
                const bool bVersionOk =
                    !prof.bFirmware || strVersion == std::to_string(prof.nVerMajor) + "." +
                                                         std::to_string(prof.nVerMinor);
                if (!look.strSerial.empty() && bVersionOk) {
                    const std::optional<tvrec::UNIT_RECORD> passed =
                        store.FindPassed(look.strSerial, strVersion, strConfig, strWhy);
                    if (passed && !opt.bRework) {
                        board.PortState(look.strPort, look.strSerial,
                                        "passed before (record " + std::to_string(passed->nId) +
                                            "; --rework works it again)");
                        mapDone[look.strPort] = {look.strSerial, false, false, 0, strKey};
                        continue;
                    }
                    if (passed && nReworkOf == 0) {
                        nReworkOf = passed->nId;
                    }
                }
                // A unit that cannot be numbered is refused before anything is sent.
                bool bNeedsNumber = false;
                if (prof.bSerial) {
                    const std::vector<tvrec::UNIT_RECORD> aGiven =
                        IsRangeNumber(prof.range, look.strSerial)
                            ? store.FindSerial(look.strSerial, strWhy)
                            : std::vector<tvrec::UNIT_RECORD>{};
                    bNeedsNumber = std::none_of(aGiven.begin(), aGiven.end(),
                                                [&](const tvrec::UNIT_RECORD& rec) {
                                                    return rec.strSerial == look.strSerial;
                                                });
                    if (bNeedsNumber && nLeft <= 0) {
                        board.PortState(look.strPort, look.strSerial,
                                        "refused: range " + RangeText(prof.range) + " used up");
                        mapDone[look.strPort] = {look.strSerial, false, false, 0, strKey};
                        continue;
                    }
                    if (bNeedsNumber) {
                        --nLeft;
                    }
                }
                if (!bCounted) {
                    setCounted.insert(strKey);
                    ++nStarted;
                }
                StartUnit(look.strPort, look.strSerial, strKey, nReworkOf, bNeedsNumber);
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
            std::string strWhy;
            store.Replay(strWhy);
            break;
        }
    }
    plat::HoldFirstStop(false);
    Heartbeat(0);
    if (store.Waiting() > 0) {
        board.Note(std::to_string(store.Waiting()) +
                   " record updates still wait for the store, kept in " + journal.Path() +
                   "; the station's next start writes them");
    }
    board.End(nPassed, nFailed, nWorst);
    return nWorst;
}

}  // namespace tvcli
