// What one command saw of its device, for its record (tvane --record): the device sessions and
// configuration writes of the calling thread report here while a recorder listens on it.
// Thread-local, so that each device of several at once has its own.
#pragma once

#include <string>

#include "device/deviceconfig.h"

namespace tvcli {

struct UNIT_NOTES {
    bool bFound = false;           // a device was found at least once
    std::string strWhere;          // where it was first found
    std::string strIdentityFirst;  // JSON, the first time it was found
    std::string strIdentityLast;   // JSON, the last time (after a restart, say)
    std::string strFirmwareFirst;
    std::string strFirmwareLast;
    std::string strSerialLast;
    std::string strConfig;  // JSON of the last configuration written; empty when none
};

// Starts listening on this thread (clearing what was noted); Stop gives what was noted.
void StartUnitNotes();
UNIT_NOTES StopUnitNotes();

// Reports; nothing happens when no recorder listens on this thread.
void NoteDeviceFound(const std::string& strWhere, const std::string& strSerial, const IDENTITY& id);
void NoteConfigWritten(const DEVICE_CONFIG& cfg);

}  // namespace tvcli
