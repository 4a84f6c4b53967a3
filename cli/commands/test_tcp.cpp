// tvane test tcp: the test text exchanged with the device's network side.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "commands/testlines.h"
#include "ops/teststeps.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

int RunTestTcp(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    // With --json the log lines are silenced, so that the JSON object stands alone.
    CTestLines lines(out, false, ctx.opt.bJson);
    const TEST_RESULT r = TestTcp(&lines);
    out.Result(r);
    // There is something to tell after a full exchange, or when the connection could not be
    // opened. The latter gives "open": false in JSON and no RESPONSE line in text. A communication
    // failure after opening is left to out.Result.
    if (r.nExit == EXIT_DONE || (r.nExit == EXIT_COMM && !r.bOpen)) {
        if (ctx.opt.bJson) {
            out.Json(nlohmann::ordered_json{{"open", r.bOpen}, {"response", r.strResponse}}, false);
        } else if (r.bOpen) {
            out.Lines() << "RESPONSE: " << ShownText(r.strResponse) << "\n";
        }
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupTestTcp(CLI::App&) {
    return RunTestTcp;
}

}  // namespace tvcli
