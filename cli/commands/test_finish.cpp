// tvane test finish: the production test's last step, the defaults restored and applied.
#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "commands/testlines.h"
#include "ops/teststeps.h"

namespace tvcli {

namespace {

int RunTestFinish(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CTestLines lines(out, false);
    const TEST_RESULT r = TestFinish(ctx.target, &lines);
    out.Result(r);
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupTestFinish(CLI::App&) {
    return RunTestFinish;
}

}  // namespace tvcli
