// tvane scan: the device's Wi-Fi scan, listed.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "ops/wifiscan.h"
#include "pad.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// The limit goes to ScanWifi and comes back in the closing note of the text list, so the two
// agree. The help row of scan in commandtable.cpp says "at most 20" in words and has to change
// with it.
constexpr int SCAN_MAX_ENTRIES = 20;

struct SCAN_OPTIONS {
    int nSeconds = 30;
};

int RunScan(const SCAN_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    const SCAN_RESULT r = ScanWifi(ctx.target, o.nSeconds, SCAN_MAX_ENTRIES, &obs);
    out.Result(r);
    if (!r.Ok()) {
        // An empty scan counts as a failure and keeps its exit code, yet with --json it still
        // prints [], so that a reader of the output gets valid JSON. The other failures print no
        // array.
        if (r.bNothingFound && ctx.opt.bJson) {
            out.Json(nlohmann::ordered_json::array(), false);
        }
        return r.nExit;
    }
    if (ctx.opt.bJson) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (const auto& ap : r.aAps) {
            j.push_back({{"ssid", ap.strName},
                         {"channel", ap.nChannel},
                         {"signal", ap.nRssi},
                         {"auth", ap.nAuth},
                         {"auth_text", AuthText(ap.nAuth)}});
        }
        out.Json(j, true);
        return EXIT_DONE;
    }
    std::ostream& lines = out.Lines();
    // The widths 33, 8 and 7 are repeated in the rows below and must stay equal to them. An SSID
    // has at most 32 bytes, hence 33.
    lines << Pad("SSID", 33) << Pad("CHANNEL", 8) << Pad("SIGNAL", 7) << "AUTH\n";
    for (const auto& ap : r.aAps) {
        lines << Pad(ShownText(ap.strName), 33) << Pad(std::to_string(ap.nChannel), 8)
              << Pad(std::to_string(ap.nRssi), 7) << AuthText(ap.nAuth) << "\n";
    }
    // With nCount 27 the note reads "(27 found; the first 20 are listed)". The JSON output carries
    // no such note.
    if (r.nCount > SCAN_MAX_ENTRIES) {
        lines << "(" << r.nCount << " found; the first " << SCAN_MAX_ENTRIES << " are listed)\n";
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupScan(CLI::App& sub) {
    auto pOpt = std::make_shared<SCAN_OPTIONS>();
    sub.add_option("-t,--timeout", pOpt->nSeconds,
                   "seconds to wait for the scan's result (default 30)")
        ->check(CLI::Range(1, 3600));
    // CLI11 writes into the options while it parses, after this function has returned, so the
    // shared pointer in the lambda keeps them alive until the run.
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunScan(*pOpt, ctx, out); };
}

}  // namespace tvcli
