// tvane status: the device's identity, port, link and configuration.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "configtext.h"
#include "ops/identify.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

int RunStatus(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    // The two flags ask for what the output below uses beyond the identity: the link text and
    // address, and r.cfg. Dropping one would leave its part of the output without data.
    const IDENTIFY_RESULT r = Identify(ctx.target, IR_LINK | IR_CONFIG, &obs);
    out.Result(r);
    if (!r.Ok()) {
        return r.nExit;
    }
    const DEVICE_IDENTITY& dev = r.device;
    if (ctx.opt.bJson) {
        // The date goes out as an array of three numbers in the order nDate1, nDate2, nYear, not
        // as a formatted text. Scripts may read it by position, so the order matters.
        nlohmann::ordered_json j{{"port", dev.strWhere},
                                 {"device", dev.DeviceText()},
                                 {"serial_number", dev.Serial()},
                                 {"firmware",
                                  {{"major", dev.id.nVerMajor},
                                   {"minor", dev.id.nVerMinor},
                                   {"date", {dev.id.nDate1, dev.id.nDate2, dev.id.nYear}}}}};
        // LinkAddress fills the four bytes for the JSON alone; the text output shows the link by
        // strLinkText.
        unsigned char abIP[4];
        r.LinkAddress(abIP);
        j["link"] = {{"up", r.LinkUp()}, {"ip", AddressText(abIP)}, {"text", r.strLinkText}};
        j["config"] = ConfigToJson(r.cfg, ctx.opt.bSecrets);
        out.Json(j, true);
    } else {
        // Texts that come from the device or the system pass through ShownText before they are
        // printed. ConfigToText does the same for its own values, so its result is not wrapped
        // again.
        out.Lines() << "Device: " << ShownText(dev.DeviceText()) << "\n"
                    << "Port:   " << ShownText(dev.strWhere) << "\n"
                    << "Link:   " << ShownText(r.strLinkText) << "\n\n"
                    << ConfigToText(r.cfg, ctx.opt.bSecrets);
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupStatus(CLI::App&) {
    return RunStatus;
}

}  // namespace tvcli
