// tvane config import FILE: a configuration file as export writes it (- reads standard input),
// checked whole before the device hears anything, then written, applied and on request
// verified.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <mutex>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/configlines.h"
#include "configtext.h"
#include "ops/configure.h"
#include "platform/console.h"
#include "platform/file.h"
#include "session.h"

namespace tvcli {

namespace {

constexpr std::uintmax_t MAX_CONFIG_FILE = 64 * 1024;
// The file's name for standard input, as `config export -` writes standard output.
const char* const STANDARD_INPUT = "-";

struct CONFIG_IMPORT_OPTIONS {
    std::string strFile;
    bool bNoApply = false;
    bool bVerify = false;
    // Read once for every device: standard input cannot be read twice.
    std::once_flag read;
    int nRead = EXIT_FILE;  // EXIT_DONE once read
    DEVICE_CONFIG cfg{};
    std::string strProblem;
};

// The file's configuration: EXIT_DONE, or the exit code with strProblem saying why.
int ReadConfigFile(const std::string& strFile, DEVICE_CONFIG& cfg, std::string& strProblem) {
    const bool bStdin = strFile == STANDARD_INPUT;
    const std::string strName = bStdin ? "standard input" : strFile;
    // Through the platform's file layer, which takes the UTF-8 path (a wide one on Windows).
    std::string strText;
    switch (bStdin ? plat::ReadStandardInput(MAX_CONFIG_FILE, &strText)
                   : plat::ReadWholeFile(strFile, MAX_CONFIG_FILE, &strText)) {
        case 0:
            break;
        case ENOENT:
        case EINVAL:
        case EISDIR:
            strProblem = strFile + " is not a readable file";
            return EXIT_FILE;
        case EFBIG:
            strProblem = strName + " is too large for a configuration file";
            return EXIT_FILE;
        case EINTR:
            strProblem = "interrupted";
            return EXIT_INTERRUPTED;
        default:
            strProblem = "cannot read " + strName;
            return EXIT_FILE;
    }
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        strProblem = strName + " is not valid JSON";
        return EXIT_FILE;
    }
    cfg = InitialDeviceConfig();
    std::vector<std::string> astrErrors;
    if (!ConfigFromJson(j, cfg, astrErrors)) {
        strProblem = strName + " is not a configuration; nothing was sent:";
        for (const auto& strError : astrErrors) {
            strProblem += "\n  " + strError;
        }
        return EXIT_FILE;
    }
    return EXIT_DONE;
}

int RunConfigImport(CONFIG_IMPORT_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    // Several devices' threads share the one reading.
    std::call_once(o.read, [&o] { o.nRead = ReadConfigFile(o.strFile, o.cfg, o.strProblem); });
    if (o.nRead != EXIT_DONE) {
        out.Problem(o.strProblem);
        return o.nRead;
    }
    CConfigLines lines(ctx, out);
    const CONFIG_RESULT r = WriteConfig(ctx.target, o.cfg, {!o.bNoApply, o.bVerify}, &lines);
    out.Result(r);
    if (r.Ok() && ctx.opt.bJson) {
        out.Json(WriteResultJson(r, !o.bNoApply), false);
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupConfigImport(CLI::App& sub) {
    auto pOpt = std::make_shared<CONFIG_IMPORT_OPTIONS>();
    sub.add_option("file", pOpt->strFile, "the JSON file to read; - for standard input")
        ->required();
    sub.add_flag("--no-apply", pOpt->bNoApply, "write only; do not apply");
    sub.add_flag("--verify", pOpt->bVerify,
                 "read the configuration back and compare it field by field (exit 7 when "
                 "it differs)");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return RunConfigImport(*pOpt, ctx, out);
    };
}

}  // namespace tvcli
