// tvane apply: the device takes its stored configuration into use.
#include <CLI/CLI.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/configlines.h"
#include "ops/configure.h"
#include "session.h"

namespace tvcli {

namespace {

int RunApply(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CConfigLines lines(ctx, out);
    const CONFIG_RESULT r = Apply(ctx.target, &lines);
    out.Result(r);
    if (r.Ok() && ctx.opt.bJson) {
        out.Json(nlohmann::ordered_json{{"port", r.device.strWhere}, {"applied", true}}, false);
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupApply(CLI::App&) {
    return RunApply;
}

}  // namespace tvcli
