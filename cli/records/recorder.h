// tvane --record: a command that changes one device, run with a production record of its own.
// The record is begun before anything is sent, so that even a run cut short leaves one, and
// finished with what the command's operation reported (the device before and after, the
// configuration and serial number written) and its outcome.
#pragma once

#include <string>

#include "cmdoutput.h"
#include "command.h"
#include "records/recordstore.h"

namespace tvcli {

struct RECORD_OPTIONS {
    std::string strStation;   // --station, else the host name
    std::string strCommand;   // the step's name: "flash", "config import", "sn set", ...
    std::string strBatch;     // --batch
    std::string strOperator;  // --operator, else the login name
};

// Runs run for ctx with a record in store: its exit code, or EXIT_FAILED when the command
// succeeded but its record could not be kept (never a success without its record). Any thread;
// the store must allow that.
int RunRecorded(const COMMAND_RUN& run, const RUN_CONTEXT& ctx, tvrec::CRecordStore& store,
                const RECORD_OPTIONS& ro, CCmdOutput& out);

// The host name, for a station that has no --station.
std::string DefaultStationName();

}  // namespace tvcli
