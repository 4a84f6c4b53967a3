// tvane station: waits for T-Vanes to be plugged and works each new one through the provisioning
// profile in its own thread, recording every unit, until told to stop.
#pragma once

#include <ostream>
#include <string>

namespace tvcli {

struct STATION_OPTIONS {
    std::string strProfile;
    std::string strRecords;  // --records: wins over the profile's
    std::string strStation;  // --station: wins over the profile's name
    bool bJson = false;      // one JSON object per event line
    int nUnits = 0;          // --units: start no more than this many units, then end (0: no limit)
    int nIdleExitSeconds = 0;  // --idle-exit: end after this long with nothing to do (0: never)
    int nWaitSeconds = 5;      // how long each command looks for its device
    std::string strBatch;      // --batch: wins over the profile's
    std::string strOperator;   // --operator: else the login name
    bool bRework = false;      // --rework: work units again whose record says they passed
};

// The whole station; returns the exit code: EXIT_DONE when every unit passed, else the worst
// unit's; a bad profile or a store that does not open end it before anything is sent.
int RunStation(const STATION_OPTIONS& opt, std::ostream& out, std::ostream& err);

}  // namespace tvcli
