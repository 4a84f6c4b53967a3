// tvane config import FILE: a configuration file as export writes it, checked whole before the
// device hears anything, then written, applied and on request verified.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/configlines.h"
#include "configtext.h"
#include "ops/configure.h"
#include "platform/file.h"
#include "session.h"

namespace tvcli {

namespace {

constexpr std::uintmax_t MAX_CONFIG_FILE = 64 * 1024;

struct CONFIG_IMPORT_OPTIONS {
    std::string strFile;
    bool bNoApply = false;
    bool bVerify = false;
};

// The file's configuration; false after saying why.
bool ReadConfigFile(const std::string& strFile, DEVICE_CONFIG& cfg, CCmdOutput& out) {
    // Through the platform's file layer, which takes the UTF-8 path (a wide one on Windows).
    std::string strText;
    switch (plat::ReadWholeFile(strFile, MAX_CONFIG_FILE, &strText)) {
        case 0:
            break;
        case ENOENT:
        case EINVAL:
        case EISDIR:
            out.Problem(strFile + " is not a readable file");
            return false;
        case EFBIG:
            out.Problem(strFile + " is too large for a configuration file");
            return false;
        default:
            out.Problem("cannot read " + strFile);
            return false;
    }
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        out.Problem(strFile + " is not valid JSON");
        return false;
    }
    cfg = InitialDeviceConfig();
    std::vector<std::string> astrErrors;
    if (!ConfigFromJson(j, cfg, astrErrors)) {
        std::string str = strFile + " is not a configuration; nothing was sent:";
        for (const auto& strError : astrErrors) {
            str += "\n  " + strError;
        }
        out.Problem(str);
        return false;
    }
    return true;
}

int RunConfigImport(const CONFIG_IMPORT_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    DEVICE_CONFIG cfg;
    if (!ReadConfigFile(o.strFile, cfg, out)) {
        return EXIT_FILE;
    }
    CConfigLines lines(ctx, out);
    const CONFIG_RESULT r = WriteConfig(ctx.target, cfg, {!o.bNoApply, o.bVerify}, &lines);
    out.Result(r);
    if (r.Ok() && ctx.opt.bJson) {
        out.Json(WriteResultJson(r, !o.bNoApply), false);
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupConfigImport(CLI::App& sub) {
    auto pOpt = std::make_shared<CONFIG_IMPORT_OPTIONS>();
    sub.add_option("file", pOpt->strFile, "the JSON file to read")->required();
    sub.add_flag("--no-apply", pOpt->bNoApply, "write only; do not apply");
    sub.add_flag("--verify", pOpt->bVerify,
                 "read the configuration back and compare it field by field (exit 7 when "
                 "it differs)");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return RunConfigImport(*pOpt, ctx, out);
    };
}

}  // namespace tvcli
