// tvane test wifi and tvane test lan: the production test's network steps.
#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "commands/testlines.h"
#include "ops/teststeps.h"

namespace tvcli {

namespace {

int RunTestNetwork(bool bWifi, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CTestLines lines(out, bWifi);
    const TEST_RESULT r = TestNetwork(ctx.target, bWifi, &lines);
    out.Result(r);
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupTestWifi(CLI::App&) {
    return [](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunTestNetwork(true, ctx, out); };
}

COMMAND_RUN SetupTestLan(CLI::App&) {
    return [](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunTestNetwork(false, ctx, out); };
}

}  // namespace tvcli
