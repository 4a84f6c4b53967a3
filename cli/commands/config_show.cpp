// tvane config show: the configuration as readable lines or JSON.
#include <CLI/CLI.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "configtext.h"
#include "ops/identify.h"
#include "session.h"

namespace tvcli {

namespace {

// Identify does the reading and reports through the observer while it runs. A failed read ends
// with its own exit code and prints no configuration; otherwise bSecrets decides, for JSON and
// text alike, whether passphrases are shown.
int RunConfigShow(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    const IDENTIFY_RESULT r = Identify(ctx.target, IR_CONFIG, &obs);
    out.Result(r);
    if (!r.Ok()) {
        return r.nExit;
    }
    if (ctx.opt.bJson) {
        out.Json(ConfigToJson(r.cfg, ctx.opt.bSecrets), true);
    } else {
        out.Lines() << ConfigToText(r.cfg, ctx.opt.bSecrets);
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupConfigShow(CLI::App&) {
    return RunConfigShow;
}

}  // namespace tvcli
