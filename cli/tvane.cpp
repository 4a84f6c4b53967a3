#include "tvane.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "configtext.h"
#include "multidevice.h"
#include "nearest.h"
#include "platform/portnames.h"
#include "platform/signals.h"
#include "platform/version.h"
#include "records/recorder.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "session.h"
#include "tvane_version.h"
#include "tvanecmds.h"

namespace tvcli {

namespace {

const char* const EXIT_CODES_TEXT =
    "Exit codes: 0 done, 1 other failure, 2 bad usage or missing settings, 3 no device (none\n"
    "found, or the port is missing, busy or not allowed), 4 refused by the device, 5 no valid\n"
    "answer (communication failure), 6 bad file, 7 verification failed (read back differs),\n"
    "130 interrupted (Ctrl-C, SIGTERM). Several devices: the highest device's code.\n";

// The program's version and the library's, which a mixed installation could make differ.
std::string VersionText() {
    return std::string("tvane ") + TVANE_VERSION + " (YDStack " + plat::LibraryVersion() + ")";
}

// The deepest command the arguments reached ("config" in "tvane config shw").
const CLI::App* DeepestCommand(const CLI::App& app) {
    const CLI::App* p = &app;
    for (;;) {
        const auto aChosen = p->get_subcommands();
        if (aChosen.empty()) {
            return p;
        }
        p = aChosen.front();
    }
}

// What is wrong with the arguments: an unknown word is named with the nearest valid one.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* pAt = DeepestCommand(app);
    for (const std::string& strArg : app.remaining(true)) {
        if (strArg.rfind("-", 0) == 0) {
            std::string strName = strArg.substr(0, strArg.find('='));
            std::vector<std::string> astrNames;
            const CLI::App* pOwner = nullptr;  // a command whose own option it is
            for (const CLI::App* p = pAt; p; p = p->get_parent()) {
                for (const CLI::Option* o : p->get_options()) {
                    for (const std::string& str : o->get_lnames()) {
                        astrNames.push_back("--" + str);
                        if (!pOwner && "--" + str == strName && p != &app) {
                            pOwner = p;
                        }
                    }
                }
            }
            if (pOwner) {
                // A command's option given before the command: say where it goes instead of
                // suggesting the very same name.
                std::string strCommand;
                for (const CLI::App* p = pOwner; p && p != &app; p = p->get_parent()) {
                    strCommand = p->get_name() + (strCommand.empty() ? "" : " " + strCommand);
                }
                return "the option '" + strName + "' goes after its command ('" + strCommand +
                       " ... " + strName + "')";
            }
            return "unknown option '" + strName + "'" + DidYouMean(strName, astrNames);
        }
        if (pAt->get_require_subcommand_min() > 0) {
            std::vector<std::string> astrNames;
            for (const CLI::App* p : pAt->get_subcommands([](const CLI::App*) { return true; })) {
                astrNames.push_back(p->get_name());
            }
            return "unknown command '" + strArg + "'" + DidYouMean(strArg, astrNames);
        }
        return "unexpected argument '" + strArg + "'";
    }
    if (pAt->get_require_subcommand_min() > 0 && pAt->get_subcommands().empty()) {
        std::string strWhat =
            pAt == &app ? "a command" : "a command after '" + pAt->get_name() + "'";
        return strWhat + " is needed (see --help)";
    }
    return e.what();
}

// The commands that change a unit, which --record may keep a record of.
bool Recordable(const std::string& strCommand) {
    static const char* const apsz[] = {"flash",    "config import", "config set", "apply",
                                       "defaults", "sn set",        "test wifi",  "test lan",
                                       "test sn",  "test tcp",      "test finish"};
    return std::find(std::begin(apsz), std::end(apsz), strCommand) != std::end(apsz);
}

// --record: the store, opened before anything is sent to a device.
std::shared_ptr<tvrec::CRecordStore> OpenRecords(const TVANE_ARGS& a, RECORD_OPTIONS& ro,
                                                 std::ostream& err) {
    std::string strError;
    std::shared_ptr<tvrec::CRecordStore> p = tvrec::OpenRecordStore(a.opt.strRecords, strError);
    if (!p) {
        err << "tvane: " << strError << "; nothing was sent\n";
    }
    ro.strStation = a.opt.strStation.empty() ? DefaultStationName() : a.opt.strStation;
    ro.strCommand = a.strCommand;
    return p;
}

// --all or several --port: the commands that work on each device alone.
int RunMany(const TVANE_ARGS& a, std::ostream& out, std::ostream& err) {
    const COMMAND_FN apMany[] = {CmdStatus, CmdConfigShow, CmdConfigImport, CmdConfigSet,
                                 CmdApply,  CmdDefaults,   CmdFlash};
    if (std::find(std::begin(apMany), std::end(apMany), a.pRun) == std::end(apMany)) {
        err << "tvane: --all and more than one --port work with status, config show|import|set, "
               "apply, defaults and flash only\n";
        return EXIT_USAGE;
    }
    if (a.bAll && !a.astrPorts.empty()) {
        err << "tvane: --all and --port exclude each other\n";
        return EXIT_USAGE;
    }
    std::vector<std::string> astrPorts = a.astrPorts;
    if (a.bAll) {
        astrPorts = FindAllDevices(a.opt.nWaitMs);
        if (plat::StopRequested()) {
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
        if (astrPorts.empty()) {
            err << "tvane: no T-Vane found (tvane ports lists the serial ports)\n";
            return EXIT_NO_DEVICE;
        }
    }
    COMMAND_FN pRun = a.pRun;
    if (a.opt.bRecord) {
        // One store object for every device's thread; each device its own record.
        RECORD_OPTIONS ro;
        std::shared_ptr<tvrec::CRecordStore> pStore = OpenRecords(a, ro, err);
        if (!pStore) {
            return EXIT_FAILED;
        }
        ArmRecorder(a.pRun, pStore, ro);
        pRun = RecordedCommand;
    }
    return RunOnEach(pRun, a.opt, astrPorts, a.pRun == CmdFlash, out);
}

}  // namespace

TVANE_PARSE ParseTvaneArgs(int argc, char** argv, TVANE_ARGS& a, std::ostream& out,
                           std::ostream& err) {
    a = TVANE_ARGS{};
    OPTIONS& opt = a.opt;
    // Each command is made with its handler; the one the arguments chose is run.
    std::vector<std::pair<const CLI::App*, COMMAND_FN>> aBound;
    auto Bind = [&aBound](CLI::App* pParent, const char* pszName, const char* pszHelp,
                          COMMAND_FN pRun) {
        CLI::App* p = pParent->add_subcommand(pszName, pszHelp);
        aBound.emplace_back(p, pRun);
        return p;
    };
    // "config import" from its subcommand.
    auto Words = [](const CLI::App* p) {
        std::string str = p->get_name();
        for (p = p->get_parent(); p && p->get_parent(); p = p->get_parent()) {
            str = p->get_name() + " " + str;
        }
        return str;
    };
    CLI::App app{"tvane: configure, test and update a T-Vane from the command line.", "tvane"};
    // The same words on every system: on Windows "/x" is a path, never an option.
    app.allow_windows_style_options(false);
    app.footer(EXIT_CODES_TEXT);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", VersionText());
    app.add_option("-p,--port", a.astrPorts,
                   "the device: COMn, a device path, or tcp:ADDRESS:PORT (default: search the USB "
                   "serial ports as T-Vane Config does). Given more than once: every one of "
                   "them at once");
    app.add_flag("--all", a.bAll,
                 "every T-Vane on the USB serial ports at once (status, config show|import|set, "
                 "apply, defaults, flash)");
    app.add_option("-w,--wait", opt.nWaitSeconds,
                   "seconds to keep looking for the device (default 5)")
        ->check(CLI::Range(0, 3600));
    app.add_flag("--json", opt.bJson,
                 "machine-readable output (JSON): what the reading commands find, the result "
                 "of the writing ones");
    app.add_flag("--show-secrets", opt.bSecrets, "show passphrases instead of '*'");
    app.add_option("--records", opt.strRecords,
                   "where the production records are: postgresql://... or host=... dbname=... "
                   "(several stations), sqlite:PATH or a file's path (default: TVANE_RECORDS, "
                   "the settings store's Records value, else ~/.local/share/tvane/records.db). "
                   "Keep a password in ~/.pgpass, not here (docs/records.md)");
    app.add_flag("--record", opt.bRecord,
                 "keep a production record of this run (flash, config import|set, apply, "
                 "defaults, sn set, test ...)");
    app.add_option("--station", opt.strStation,
                   "the station's name in the records (default: the host name); for records "
                   "list, export and summary: only that station's records");

    auto* pPorts = Bind(&app, "ports",
                        "list the serial ports: COM name, device path, "
                        "bus, friendly name and presence",
                        CmdPorts);
    auto* pStatus = Bind(
        &app, "status", "find the device and show its identity, link and configuration", CmdStatus);
    auto* pWatch =
        Bind(&app, "watch",
             "follow the connection as T-Vane Config sees it, until Ctrl-C or SIGTERM", CmdWatch);

    auto* pConfig = app.add_subcommand("config", "the device's configuration");
    pConfig->require_subcommand(1);
    auto* pShow = Bind(pConfig, "show", "read the configuration and show it", CmdConfigShow);
    auto* pExport = Bind(pConfig, "export",
                         "read the configuration and write it to a JSON file (passphrases "
                         "included; the file is readable by its owner only)",
                         CmdConfigExport);
    pExport->add_option("file", opt.strFile, "the JSON file to write; - for standard output")
        ->required();
    auto* pImport = Bind(pConfig, "import",
                         "write a configuration from a JSON file (as export writes it) to the "
                         "device, then apply it",
                         CmdConfigImport);
    pImport->add_option("file", opt.strFile, "the JSON file to read")->required();
    pImport->add_flag("--no-apply", opt.bNoApply, "write only; do not apply");
    pImport->add_flag("--verify", opt.bVerify,
                      "read the configuration back and compare it field by field (exit 7 when "
                      "it differs)");
    auto* pSet = Bind(pConfig, "set",
                      "check the changes, read the configuration from the device, change the "
                      "given keys, write it back and apply it. Nothing is sent when a change is "
                      "invalid.",
                      CmdConfigSet);
    pSet->add_option("items", opt.astrItems, "KEY=VALUE changes")->required();
    pSet->add_flag("--no-apply", opt.bNoApply, "write only; do not apply");
    pSet->add_flag("--verify", opt.bVerify,
                   "read the configuration back and compare it field by field (exit 7 when it "
                   "differs)");
    pSet->footer(SettingsHelp());

    auto* pApply =
        Bind(&app, "apply", "make the device take its stored configuration into use", CmdApply);
    auto* pDefaults = Bind(
        &app, "defaults", "restore the device's default configuration, then apply it", CmdDefaults);
    pDefaults->add_flag("--no-apply", opt.bNoApply, "restore only; do not apply");

    auto* pSn = app.add_subcommand("sn", "the device's serial number");
    pSn->require_subcommand(1);
    auto* pSnGet = Bind(pSn, "get", "read the serial number", CmdSnGet);
    auto* pSnSet = Bind(pSn, "set", "write the serial number (at most 6 characters)",
                        [](const OPTIONS& o, std::ostream& out, std::ostream& err) {
                            return CmdSnSet(o, out, err, false);
                        });
    pSnSet->add_option("value", opt.strValue, "the serial number")->required();

    auto* pScan =
        Bind(&app, "scan", "let the device scan for Wi-Fi access points and list them (at most 20)",
             CmdScan);
    pScan
        ->add_option("-t,--timeout", opt.nScanSeconds,
                     "seconds to wait for the scan's result (default 30)")
        ->check(CLI::Range(1, 3600));

    auto* pFlash = Bind(
        &app, "flash",
        "write a firmware image file into the device; Ctrl-C aborts (no reset is sent)", CmdFlash);
    pFlash->add_option("file", opt.strFile, "the firmware image (.bin)")->required();

    auto* pTest = app.add_subcommand(
        "test",
        "production test steps. Address, port and passphrase: TVANE_TEST_HOST (default "
        "192.168.0.230), TVANE_TEST_PORT (default 5555), TVANE_TEST_PASSPHRASE, or the values "
        "Host, Port, Passphrase under HKEY_CURRENT_USER software\\Brenvault\\T-VaneConfig\\Test "
        "in the settings store");
    pTest->require_subcommand(1);
    auto* pTestWifi = Bind(pTest, "wifi",
                           "configure the device as a Wi-Fi station of the test network, with the "
                           "test host's static address (default 192.168.0.230), server mode, and "
                           "apply",
                           [](const OPTIONS& o, std::ostream& out, std::ostream& err) {
                               return CmdTestNetwork(o, out, err, true);
                           });
    auto* pTestLan = Bind(pTest, "lan",
                          "configure the device for Ethernet, with the test host's static address "
                          "(default 192.168.0.230), server mode, and apply",
                          [](const OPTIONS& o, std::ostream& out, std::ostream& err) {
                              return CmdTestNetwork(o, out, err, false);
                          });
    auto* pTestSn = Bind(pTest, "sn", "write the serial number (at most 6 characters)",
                         [](const OPTIONS& o, std::ostream& out, std::ostream& err) {
                             return CmdSnSet(o, out, err, true);
                         });
    pTestSn->add_option("value", opt.strValue, "the serial number")->required();
    auto* pTestTcp =
        Bind(pTest, "tcp",
             "connect to the device's network side, send the test text and show the response",
             CmdTestTcp);
    auto* pTestFinish =
        Bind(pTest, "finish", "restore the default configuration and apply it", CmdTestFinish);

    auto* pStation = app.add_subcommand(
        "station",
        "the production station: wait for T-Vanes to be plugged and work each new one through "
        "the provisioning profile (firmware, test steps, configuration, serial number, "
        "verification), several at once, recording every unit (docs/station.md). Ctrl-C "
        "finishes the units under way, a second Ctrl-C aborts them");
    pStation->add_option("profile", a.station.strProfile, "the provisioning profile (JSON)")
        ->required();
    pStation
        ->add_option("--units", a.station.nUnits,
                     "start no more than N units, then end when they are finished")
        ->check(CLI::Range(1, 1000000));
    pStation
        ->add_option("--idle-exit", a.station.nIdleExitSeconds,
                     "end after SECONDS with no unit under way and no new one plugged")
        ->check(CLI::Range(1, 86400));

    auto* pRecords = app.add_subcommand("records", "the production records (--records WHERE)");
    pRecords->require_subcommand(1);
    auto* pRecList = Bind(pRecords, "list",
                          "one line per record, newest first: start (UTC), serial number, "
                          "station, port, result, firmware after",
                          CmdRecordsList);
    AddRecordsFilterOptions(*pRecList, opt.records, true);
    auto* pRecShow = Bind(pRecords, "show",
                          "every record of a serial number (also as the number a unit had "
                          "before), with its steps",
                          CmdRecordsShow);
    pRecShow->add_option("sn", opt.strValue, "the serial number")->required();
    auto* pRecExport = Bind(pRecords, "export",
                            "the records, oldest first, as CSV (one row per record) or JSON (an "
                            "array, steps included)",
                            CmdRecordsExport);
    pRecExport->add_flag("--csv", opt.bCsv, "CSV");
    pRecExport->add_flag("--json", opt.bJson, "JSON");
    pRecExport->add_option("file", opt.strFile, "the file to write; - or none for standard output");
    AddRecordsFilterOptions(*pRecExport, opt.records, false);
    auto* pRecSummary = Bind(pRecords, "summary",
                             "units, passed, failed by step and reason, yield, first and last "
                             "unit, units per hour",
                             CmdRecordsSummary);
    AddRecordsFilterOptions(*pRecSummary, opt.records, false);

    for (CLI::App* p : {pPorts,   pStatus,  pWatch,    pConfig,  pShow,     pExport,  pImport,
                        pSet,     pApply,   pDefaults, pSn,      pSnGet,    pSnSet,   pScan,
                        pFlash,   pTest,    pTestWifi, pTestLan, pTestSn,   pTestTcp, pTestFinish,
                        pStation, pRecords, pRecList,  pRecShow, pRecExport, pRecSummary}) {
        p->fallthrough();
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);
            return PARSE_DONE;
        }
        err << "tvane: " << UsageProblem(app, e) << "\n";
        return PARSE_USAGE;
    }
    opt.nWaitMs = opt.nWaitSeconds * 1000;
    // One device named twice (also as COMn and as its path) would be worked on twice at once.
    for (std::size_t i = 0; i < a.astrPorts.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const std::string strI = plat::ResolvePortName(a.astrPorts[i]);
            const std::string strJ = plat::ResolvePortName(a.astrPorts[j]);
            if (a.astrPorts[i] == a.astrPorts[j] || (!strI.empty() && strI == strJ)) {
                err << "tvane: --port " << a.astrPorts[i] << " names the same port as --port "
                    << a.astrPorts[j] << "; give each device once\n";
                return PARSE_USAGE;
            }
        }
    }
    if (a.astrPorts.size() == 1) {
        opt.strPort = a.astrPorts.front();
    }

    if (*pStation) {
        a.bStation = true;
        a.station.bJson = opt.bJson;
        a.station.nWaitSeconds = opt.nWaitSeconds;
        a.station.strRecords = opt.strRecords;
        a.station.strStation = opt.strStation;
        return PARSE_RUN;
    }
    for (const auto& [p, pRun] : aBound) {
        if (*p) {
            a.pRun = pRun;
            a.strCommand = Words(p);
            break;
        }
    }
    if (opt.bRecord && !Recordable(a.strCommand)) {
        err << "tvane: --record works with the commands that change a unit: flash, config "
               "import|set, apply, defaults, sn set and the test steps\n";
        return PARSE_USAGE;
    }
    return PARSE_RUN;
}

int TvaneMain(int argc, char** argv) {
    plat::InstallStopSignals();

    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    TVANE_ARGS a;
    switch (ParseTvaneArgs(argc, argv, a, out, err)) {
        case PARSE_DONE:
            return EXIT_DONE;
        case PARSE_USAGE:
            return EXIT_USAGE;
        case PARSE_RUN:
            break;
    }
    GuardRecordsArgument(argc, argv, a.opt.strRecords, err);
    const OPTIONS& opt = a.opt;
    if (a.bStation) {
        if (a.bAll || !a.astrPorts.empty()) {
            err << "tvane: station finds the T-Vanes itself; it takes no --all or --port\n";
            return EXIT_USAGE;
        }
        const int rc = RunStation(a.station, out, err);
        out.flush();
        return rc;
    }
    if (a.bAll || a.astrPorts.size() > 1) {
        return RunMany(a, out, err);
    }
    int rc = EXIT_FAILED;
    if (a.pRun != nullptr && opt.bRecord) {
        RECORD_OPTIONS ro;
        std::shared_ptr<tvrec::CRecordStore> pStore = OpenRecords(a, ro, err);
        rc = pStore ? RunRecorded(a.pRun, opt, *pStore, ro, out, err) : EXIT_FAILED;
    } else if (a.pRun != nullptr) {
        rc = a.pRun(opt, out, err);
    }
    out.flush();
    return rc;
}

}  // namespace tvcli
