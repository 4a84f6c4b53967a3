/*
 * Collects, per thread, what a command sees of its device between StartUnitNotes and
 * StopUnitNotes. Reports outside that span are dropped before any JSON is built.
 */
#include "unitnotes.h"

#include <utility>

#include "unitjson.h"

namespace tvcli {

namespace {
thread_local bool t_bListening = false;
thread_local UNIT_NOTES t_notes;
}  // namespace

void StartUnitNotes() {
    t_notes = UNIT_NOTES{};
    t_bListening = true;
}

UNIT_NOTES StopUnitNotes() {
    t_bListening = false;
    // Moves the notes out; the next StartUnitNotes resets what is left behind.
    return std::move(t_notes);
}

void NoteDeviceFound(const std::string& strWhere, const std::string& strSerial,
                     const IDENTITY& id) {
    if (!t_bListening) {
        return;
    }
    const std::string strJson = RecordIdentityJson(strWhere, strSerial, id).dump();
    // The first sighting is kept while the fields below are overwritten each time, so the two
    // differ after a firmware update.
    if (!t_notes.bFound) {
        t_notes.bFound = true;
        t_notes.strWhere = strWhere;
        t_notes.strIdentityFirst = strJson;
        t_notes.strFirmwareFirst = RecordFirmwareText(id);
    }
    t_notes.strIdentityLast = strJson;
    t_notes.strFirmwareLast = RecordFirmwareText(id);
    t_notes.strSerialLast = strSerial;
}

void NoteConfigWritten(const DEVICE_CONFIG& cfg) {
    if (t_bListening) {
        t_notes.strConfig = RecordConfigJson(cfg).dump();
    }
}

}  // namespace tvcli
