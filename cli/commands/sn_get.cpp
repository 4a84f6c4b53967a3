// tvane sn get: the serial number the device gives when it is found.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "ops/identify.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

int RunSnGet(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    const IDENTIFY_RESULT r = Identify(ctx.target, IR_DEVICE, &obs);
    out.Result(r);
    if (!r.Ok()) {
        return r.nExit;
    }
    if (ctx.opt.bJson) {
        out.Json(nlohmann::ordered_json{{"serial_number", r.device.Serial()}}, false);
    } else {
        out.Lines() << ShownText(r.device.Serial()) << "\n";
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupSnGet(CLI::App&) {
    return RunSnGet;
}

}  // namespace tvcli
