// tvane --record: a command that changes one device, run with a production record of its own.
// The record is begun before anything is sent, so that even a run cut short leaves one, and
// finished with what the command saw (unitnotes.h) and its outcome.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "records/recordstore.h"
#include "tvanecmds.h"

namespace tvcli {

struct RECORD_OPTIONS {
    std::string strStation;  // --station, else the host name
    std::string strCommand;  // the step's name: "flash", "config import", "sn set", ...
};

// Runs pRun for opt with a record in store: its exit code, or EXIT_FAILED when the command
// succeeded but its record could not be kept (never a success without its record).
int RunRecorded(COMMAND_FN pRun, const OPTIONS& opt, tvrec::CRecordStore& store,
                const RECORD_OPTIONS& ro, std::ostream& out, std::ostream& err);

// For several devices at once: RecordedCommand is a COMMAND_FN that runs pRun recorded in
// store, each device on its own thread with its own record. Armed once before the threads start.
void ArmRecorder(COMMAND_FN pRun, std::shared_ptr<tvrec::CRecordStore> pStore,
                 const RECORD_OPTIONS& ro);
int RecordedCommand(const OPTIONS& opt, std::ostream& out, std::ostream& err);

// The host name, for a station that has no --station.
std::string DefaultStationName();

}  // namespace tvcli
