// The program: the arguments read, then the chosen command run on one device, on several at
// once, or with a production record.
#include "tvane.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmdoutput.h"
#include "multidevice.h"
#include "platform/signals.h"
#include "records/recorder.h"
#include "records/recordsargs.h"
#include "session.h"
#include "verbosetrace.h"

namespace tvcli {

namespace {

// --record: the store, opened before anything is sent to a device.
std::shared_ptr<tvrec::CRecordStore> OpenRecords(const TVANE_ARGS& a, RECORD_OPTIONS& ro,
                                                 CCmdOutput& out) {
    std::string strError;
    std::shared_ptr<tvrec::CRecordStore> p = tvrec::OpenRecordStore(a.opt.strRecords, strError);
    if (!p) {
        out.Problem(strError + "; nothing was sent");
    }
    ro.strStation = a.opt.strStation.empty() ? DefaultStationName() : a.opt.strStation;
    ro.strCommand = a.strCommand;
    ro.strBatch = a.opt.strBatch;
    ro.strOperator = a.opt.strOperator;
    return p;
}

// --all or several --port: the commands that work on each device alone (the parser has let
// through only those).
int RunMany(const TVANE_ARGS& a, std::ostream& out, CCmdOutput& output) {
    std::vector<std::string> astrPorts = a.opt.astrPorts;
    const int nWaitMs = a.opt.nWaitSeconds * 1000;
    if (a.opt.bAll) {
        astrPorts = FindAllDevices(nWaitMs);
        if (plat::StopRequested()) {
            output.Problem("interrupted");
            return EXIT_INTERRUPTED;
        }
        if (astrPorts.empty()) {
            output.Problem("no T-Vane found (tvane ports lists the serial ports)");
            return EXIT_NO_DEVICE;
        }
    }
    COMMAND_RUN run = a.run;
    std::shared_ptr<tvrec::CRecordStore> pStore;
    if (a.opt.bRecord) {
        // One store object for every device's thread; each device its own record.
        RECORD_OPTIONS ro;
        pStore = OpenRecords(a, ro, output);
        if (!pStore) {
            return EXIT_FAILED;
        }
        run = [run, pStore, ro](const RUN_CONTEXT& ctx, CCmdOutput& one) {
            return RunRecorded(run, ctx, *pStore, ro, one);
        };
    }
    return RunOnEach(run, a.opt, astrPorts, a.pCommand->eMany == MANY_LIVE, out);
}

}  // namespace

TVANE_PARSE ParseTvaneArgs(int argc, char** argv, TVANE_ARGS& a, std::ostream& out,
                           std::ostream& err) {
    CCmdLine cmdline;
    return cmdline.Parse(argc, argv, a, out, err);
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
    // -v and -vv: every link opened from here on is traced.
    CVerboseScope verbose(err, a.opt.nVerbose);
    CCmdOutput output(out, err);
    output.SetQuiet(a.opt.bQuiet);
    if (!a.run) {
        return EXIT_FAILED;
    }
    if (a.opt.bAll || a.opt.astrPorts.size() > 1) {
        return RunMany(a, out, output);
    }
    RUN_CONTEXT ctx;
    ctx.opt = a.opt;
    ctx.target.strPort = a.opt.astrPorts.empty() ? "" : a.opt.astrPorts.front();
    ctx.target.nWaitMs = a.opt.nWaitSeconds * 1000;
    int rc = EXIT_FAILED;
    if (a.opt.bRecord) {
        RECORD_OPTIONS ro;
        std::shared_ptr<tvrec::CRecordStore> pStore = OpenRecords(a, ro, output);
        rc = pStore ? RunRecorded(a.run, ctx, *pStore, ro, output) : EXIT_FAILED;
    } else {
        rc = a.run(ctx, output);
    }
    out.flush();
    return rc;
}

}  // namespace tvcli
