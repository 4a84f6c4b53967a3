// tvane defaults: the device's default configuration restored, then applied.
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/configlines.h"
#include "ops/configure.h"
#include "session.h"

namespace tvcli {

namespace {

// Passes the parsed flag to RestoreDefaults, whose steps print through CConfigLines, and adds a
// JSON result only on success. Whether the restored configuration is also applied depends on
// --no-apply.
struct DEFAULTS_OPTIONS {
    bool bNoApply = false;
};

int RunDefaults(const DEFAULTS_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CConfigLines lines(ctx, out);
    const CONFIG_RESULT r = RestoreDefaults(ctx.target, !o.bNoApply, &lines);
    out.Result(r);
    if (r.Ok() && ctx.opt.bJson) {
        // "applied" is the request turned round: with --no-apply it is false although the restore
        // succeeded.
        out.Json(
            nlohmann::ordered_json{
                {"port", r.device.strWhere}, {"defaults_restored", true}, {"applied", !o.bNoApply}},
            false);
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupDefaults(CLI::App& sub) {
    // Shared, because parsing fills it after this function has returned.
    auto pOpt = std::make_shared<DEFAULTS_OPTIONS>();
    sub.add_flag("--no-apply", pOpt->bNoApply, "restore only; do not apply");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunDefaults(*pOpt, ctx, out); };
}

}  // namespace tvcli
