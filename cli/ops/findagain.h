// Where a unit is looked for after its restart. Its port goes away at the reset, and a port comes
// back under the same number or another. A port that was there before the reset and stayed as it
// was cannot be the unit coming back, nor can a port another thread of this process holds: with
// many units restarting at once, probing those would only find them busy (and naming who holds a
// busy port costs a walk over every process's open files).
#pragma once

#include <map>
#include <set>
#include <string>

#include "session.h"

namespace tvcli {

class CRestartWatch {
public:
    // The ports present now, just before the reset of the device on COM nOwnCom.
    void Before(int nOwnCom);
    bool Started() const { return m_bStarted; }
    // Looks at the ports again: one that went away or changed since Before may be the unit.
    void Look();
    // Whether COM nCom could be the unit: its own port, or one that was not there before the
    // reset or has changed since.
    bool CouldBe(int nCom) const;
    // The device path of COM nCom at the last look; empty when it was not there.
    std::string PathNow(int nCom) const;

private:
    bool m_bStarted = false;
    int m_nOwnCom = 0;
    std::map<int, std::string> m_mapBefore;  // COM number -> device path, present before
    std::map<int, std::string> m_mapNow;     // the same at the last look
    std::set<int> m_setChanged;              // of those before, gone or changed since
};

// A T-Vane with serial number strSerial answered on COM nCom at strPath: where the threads of
// this process that look for their units after a restart look first, or not at all while the
// port stays as it was.
void NoteSeen(int nCom, const std::string& strPath, const std::string& strSerial);

// The T-Vane with serial number strSerial back after its restart, pass after pass for up to
// nWaitMs: on the ports watch says could be it where no other unit was seen since they came up,
// and after half the time on every listed port (a change the watch did not see); first where
// this unit was seen. Ports other threads of this process hold are passed over.
// EXIT_DONE with the device in s; else the exit code, and strProblem why.
int FindAgain(CDeviceSession& s, CRestartWatch& watch, const std::string& strSerial, int nWaitMs,
              std::string& strProblem);

}  // namespace tvcli
