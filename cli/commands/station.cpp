// tvane station PROFILE: the production station (station/station.h).
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "station/station.h"

namespace tvcli {

COMMAND_RUN SetupStation(CLI::App& sub) {
    auto pOpt = std::make_shared<STATION_OPTIONS>();
    sub.add_option("profile", pOpt->strProfile, "the provisioning profile (JSON)")->required();
    // The range is checked while the command line is parsed, so --units 0 ends there and no
    // station starts. Without the option nUnits keeps the default of STATION_OPTIONS.
    sub.add_option("--units", pOpt->nUnits,
                   "start no more than N units, then end when they are finished")
        ->check(CLI::Range(1, 1000000));
    sub.add_option("--idle-exit", pOpt->nIdleExitSeconds,
                   "end after SECONDS with no unit under way and no new one plugged")
        ->check(CLI::Range(1, 86400));
    sub.add_flag("--rework", pOpt->bRework,
                 "work units again whose record says they passed with this firmware and "
                 "configuration (else they are left alone)");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        // The options that belong to tvane as a whole are known only at the run, through ctx, so
        // they are laid over a copy and the parsed options stay as they were. A new global option
        // that the station needs must be copied here too.
        STATION_OPTIONS opt = *pOpt;
        opt.bJson = ctx.opt.bJson;
        opt.nWaitSeconds = ctx.opt.nWaitSeconds;
        opt.strRecords = ctx.opt.strRecords;
        opt.strStation = ctx.opt.strStation;
        opt.strBatch = ctx.opt.strBatch;
        opt.strOperator = ctx.opt.strOperator;
        const int rc = RunStation(opt, out.Lines(), out.Errors());
        // Flushed before the exit code is handed on, so that the last lines do not wait in the
        // buffer.
        out.Lines().flush();
        return rc;
    };
}

}  // namespace tvcli
