// tvane records serve: the line view, a read-only web page of the line and /metrics, served over
// the production records until Ctrl-C or SIGTERM (view/serve.h).
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "view/serve.h"

namespace tvcli {

COMMAND_RUN SetupRecordsServe(CLI::App& sub) {
    auto pOpt = std::make_shared<tvview::SERVE_OPTIONS>();
    sub.add_option("--listen", pOpt->strListen,
                   "HOST:PORT to listen on (default 127.0.0.1:8080; port 0: any free one)");
    sub.add_option("--token-file", pOpt->strTokenFile,
                   "a file holding the token a browser or scraper must give (needed when "
                   "--listen is not a loopback address)");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        tvview::SERVE_OPTIONS opt = *pOpt;
        opt.strRecords = ctx.opt.strRecords;
        const int rc = tvview::RunLineView(opt, out.Lines(), out.Errors());
        out.Lines().flush();
        return rc;
    };
}

}  // namespace tvcli
