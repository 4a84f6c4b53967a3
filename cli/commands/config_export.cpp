// tvane config export FILE: the whole configuration, passphrases included, as the JSON file that
// config import takes.
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "configtext.h"
#include "ops/identify.h"
#include "platform/file.h"
#include "session.h"

namespace tvcli {

namespace {

struct CONFIG_EXPORT_OPTIONS {
    std::string strFile;  // "-": standard output
};

int RunConfigExport(const CONFIG_EXPORT_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    const IDENTIFY_RESULT r = Identify(ctx.target, IR_CONFIG, &obs);
    out.Result(r);
    if (!r.Ok()) {
        return r.nExit;
    }
    if (o.strFile == "-") {
        out.Lines() << ConfigToJson(r.cfg, true).dump(2) << "\n";
        return EXIT_DONE;
    }
    // A private file of a random name beside the target, renamed over it: a failure never
    // leaves half a file, and nothing prepared under a known name sees the passphrases.
    std::string strWhy;
    if (plat::WriteFileAtomic(o.strFile, ConfigToJson(r.cfg, true).dump(2) + "\n", &strWhy) != 0) {
        out.Problem("cannot write " + o.strFile + ": " + strWhy);
        return EXIT_FILE;
    }
    out.Steps() << "Configuration exported to " << o.strFile << "\n";
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupConfigExport(CLI::App& sub) {
    auto pOpt = std::make_shared<CONFIG_EXPORT_OPTIONS>();
    sub.add_option("file", pOpt->strFile, "the JSON file to write; - for standard output")
        ->required();
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return RunConfigExport(*pOpt, ctx, out);
    };
}

}  // namespace tvcli
