// The shape of a tvane command: the options given before it, which every command may use; what
// one run of it is given (its device among them); and the run itself, which a command's setup
// function makes after adding the command's own options (commandtable.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ops/opdevice.h"

namespace CLI {
class App;
}

namespace tvcli {

class CCmdOutput;

// The options before the command.
struct GLOBAL_OPTIONS {
    std::vector<std::string> astrPorts;  // every --port given
    bool bAll = false;                   // --all
    int nWaitSeconds = 5;                // --wait
    bool bJson = false;                  // --json
    bool bSecrets = false;               // --show-secrets
    std::string strRecords;              // --records: where the production records are
    bool bRecord = false;                // --record: a production record of this run
    std::string strStation;              // --station: the station's name in the records
    bool bQuiet = false;                 // --quiet: no progress, no line for each step done
    int nVerbose = 0;                    // --verbose once or twice: the requests, then the frames
    std::string strBatch;                // --batch: the work order in the records
    std::string strOperator;             // --operator: who works the station (else the login)
};

// One run of a command: the options, and the device it works on (the one --port, or one of
// several with target.bMany set; empty: search).
struct RUN_CONTEXT {
    GLOBAL_OPTIONS opt;
    OP_TARGET target;
};

// A command's run: its exit code (session.h: TVANE_EXIT), everything it says in out.
using COMMAND_RUN = std::function<int(const RUN_CONTEXT& ctx, CCmdOutput& out)>;

// A command's setup: adds the command's own options and arguments to its subcommand, bound to
// an options structure of the command's own, and gives the run that uses them.
using COMMAND_SETUP = COMMAND_RUN (*)(CLI::App& sub);

}  // namespace tvcli
