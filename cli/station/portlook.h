// What the station sees on each plugged port it has no unit on: a T-Vane with its identity and
// serial number, or in words why not ("not answering", "not a T-Vane (identity of 100 bytes)",
// "busy: held by ..."), each port by a thread of its own. A port a unit's thread holds is left
// alone: it is that unit's.
#pragma once

#include <string>
#include <vector>

#include "connect/devicesearch.h"
#include "connect/enumcom.h"
#include "platform/serial.h"

namespace tvcli {

struct PORT_LOOK {
    std::string strPort;    // "COM3"
    bool bClaimed = false;  // another thread of this process had it: not looked at
    bool bTVane = false;
    DEVICE_FOUND found;
    std::string strSerial;  // the T-Vane's serial number
    PORT_VERDICT eVerdict = PV_NOT_PRESENT;
    // Not a T-Vane: why, in words. A busy port's holder is not looked up here (that walks
    // every process's files): strState is "busy" and bBusy set.
    std::string strState;
    bool bBusy = false;
    plat::SERIAL_ERROR busy;  // the failed open, for the holder's name
};

std::vector<PORT_LOOK> LookAtPorts(const std::vector<CEnumCom::PORT>& aPorts);

// The words for a busy port, with its holder: the costly part, for when it is shown.
std::string BusyPortState(const PORT_LOOK& look);

}  // namespace tvcli
