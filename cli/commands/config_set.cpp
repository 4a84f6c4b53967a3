// tvane config set KEY=VALUE...: every change checked before the device is reached, then the
// device's configuration read, changed where given, written, applied and on request verified.
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/configlines.h"
#include "configtext.h"
#include "ops/configure.h"
#include "session.h"

namespace tvcli {

namespace {

struct CONFIG_SET_OPTIONS {
    std::vector<std::string> astrItems;
    bool bNoApply = false;
    bool bVerify = false;
};

int RunConfigSet(const CONFIG_SET_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    // Checked before the device is reached, so that a bad item sends nothing.
    DEVICE_CONFIG probe = InitialDeviceConfig();
    std::vector<std::string> astrErrors;
    if (!ApplySettings(o.astrItems, probe, astrErrors)) {
        std::string str = "nothing was sent:";
        for (const auto& strError : astrErrors) {
            str += "\n  " + strError;
        }
        out.Problem(str);
        return EXIT_USAGE;
    }
    CConfigLines lines(ctx, out);
    const CONFIG_RESULT r = ChangeConfig(
        ctx.target,
        [&](DEVICE_CONFIG& cfg) {
            std::vector<std::string> astrNone;
            ApplySettings(o.astrItems, cfg, astrNone);  // the same checks passed above
        },
        {!o.bNoApply, o.bVerify}, &lines);
    out.Result(r);
    if (r.Ok() && ctx.opt.bJson) {
        nlohmann::ordered_json j = WriteResultJson(r, !o.bNoApply);
        nlohmann::ordered_json aKeys = nlohmann::ordered_json::array();
        for (const std::string& strItem : o.astrItems) {
            aKeys.push_back(strItem.substr(0, strItem.find('=')));
        }
        j["changed"] = aKeys;
        out.Json(j, false);
    }
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupConfigSet(CLI::App& sub) {
    auto pOpt = std::make_shared<CONFIG_SET_OPTIONS>();
    sub.add_option("items", pOpt->astrItems, "KEY=VALUE changes")->required();
    sub.add_flag("--no-apply", pOpt->bNoApply, "write only; do not apply");
    sub.add_flag("--verify", pOpt->bVerify,
                 "read the configuration back and compare it field by field (exit 7 when it "
                 "differs)");
    sub.footer(SettingsHelp());
    return
        [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunConfigSet(*pOpt, ctx, out); };
}

}  // namespace tvcli
