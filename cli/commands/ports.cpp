// tvane ports: the serial ports as the port names list them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "pad.h"
#include "platform/portnames.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// Lists the ports once, then prints them either as a JSON array or as a table whose path column
// fits the longest entry. The JSON branch comes before the empty check, so a machine reader gets
// an empty array and not a sentence.
int RunPorts(const RUN_CONTEXT& ctx, CCmdOutput& out) {
    std::vector<plat::SERIAL_PORT_INFO> aPorts = plat::ListPorts();
    if (ctx.opt.bJson) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (const auto& p : aPorts) {
            j.push_back({{"port", "COM" + std::to_string(p.nCom)},
                         {"path", p.strPath},
                         {"bus", p.strBus},
                         {"friendly_name", p.strFriendlyName},
                         {"present", p.bPresent},
                         {"declared", p.bDeclared}});
        }
        out.Json(j, true);
        return EXIT_DONE;
    }
    std::ostream& lines = out.Lines();
    if (aPorts.empty()) {
        lines << "No serial port found.\n";
        return EXIT_DONE;
    }
    // Starts at the length of the heading "PATH". With a longest path of 12 characters the column
    // becomes 13 wide, which leaves one blank before BUS.
    std::size_t nPath = 4;
    for (const auto& p : aPorts) {
        nPath = std::max(nPath, ShownText(p.strPath).size());
    }
    lines << Pad("PORT", 6) << Pad("PATH", nPath + 1) << Pad("BUS", 6) << Pad("PRESENT", 8)
          << "NAME\n";
    for (const auto& p : aPorts) {
        // COM12 is padded to 6 characters; COM100 already fills them, so Pad adds one blank and
        // that row shifts right by one.
        lines << Pad("COM" + std::to_string(p.nCom), 6) << Pad(ShownText(p.strPath), nPath + 1)
              << Pad(p.strBus, 6) << Pad(p.bPresent ? "yes" : "no", 8)
              << ShownText(p.strFriendlyName) << "\n";
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupPorts(CLI::App&) {
    return RunPorts;
}

}  // namespace tvcli
