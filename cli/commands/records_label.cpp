// tvane records label SN: a passed unit's label made again from its newest passed record, laid
// out as a profile's label says (--profile) or as the default one, and printed with --print.
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "labelout.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "records/recordtime.h"
#include "session.h"
#include "station/profile.h"

namespace tvcli {

namespace {

// Makes a label in three stages: settle the layout, folder and printer, find the unit's record,
// then render and optionally print. The settings start from the defaults, are replaced by the
// profile's label if one is named, and are then overridden by the options, so that order must be
// kept. Bad settings end with the usage exit code before the records are opened; record and label
// failures end with the general failure code.
struct LABEL_ARGS {
    std::string strSerial;
    std::string strProfile;  // --profile: its label's layout, folder and printer
    std::string strPrinter;  // --printer: wins over the profile's
    std::string strFolder;   // --out: the folder the files go to
    bool bPrint = false;
};

int RunLabel(const LABEL_ARGS& a, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    LABEL_PROFILE lp;
    if (!a.strProfile.empty()) {
        STATION_PROFILE prof;
        std::vector<std::string> astrErrors;
        if (!LoadProfile(a.strProfile, prof, astrErrors)) {
            out.Problem("the profile " + a.strProfile + " is not usable: " +
                        (astrErrors.empty() ? std::string() : astrErrors.front()));
            return EXIT_USAGE;
        }
        lp = prof.label;
    }
    if (!a.strPrinter.empty()) {
        if (!IsPrinterName(a.strPrinter)) {
            out.Problem("--printer: not a printer's name: " + a.strPrinter);
            return EXIT_USAGE;
        }
        lp.strPrinter = a.strPrinter;
    }
    if (!a.strFolder.empty()) {
        lp.strFolder = a.strFolder;
    }
    // Checked after the merge, since the printer may come from either the profile or --printer.
    if (a.bPrint && lp.strPrinter.empty()) {
        out.Problem("--print needs a printer: --printer NAME, or a profile whose label names one");
        return EXIT_USAGE;
    }
    RECORDS_ARGS ra;
    ra.strRecords = ctx.opt.strRecords;
    // The error stream goes along with the call, so a null store adds no message here.
    auto pStore = OpenRecordsToRead(ra, out.Errors());
    if (!pStore) {
        return EXIT_FAILED;
    }
    tvrec::RECORD_FILTER filter;
    filter.strSerial = a.strSerial;
    filter.strResult = tvrec::RESULT_PASSED;
    // With the newest first, the loop can stop at its first match.
    filter.bNewestFirst = true;
    std::string strError;
    std::optional<tvrec::UNIT_RECORD> found;
    for (const tvrec::UNIT_RECORD& rec : pStore->ReadAll(filter, strError)) {
        // The filter can also return a unit that once held this number and has another now, hence
        // the second comparison.
        if (rec.strSerial == a.strSerial) {
            found = rec;  // its own number, not one it held before
            break;
        }
    }
    // Comes before the test of found, so that a failed read is not reported as a missing record.
    if (!strError.empty()) {
        out.Problem(strError);
        return EXIT_FAILED;
    }
    if (!found) {
        out.Problem("no passed record of serial number " + a.strSerial + " in " +
                    pStore->Describe());
        return EXIT_FAILED;
    }
    tvlabel::LABEL_DATA data;
    data.strSerial = found->strSerial;
    data.strFirmware = found->strFirmwareAfter;
    data.strBatch = found->strBatch;
    // A record with an end time of 0 falls back to its start time; the first ten characters of the
    // text are kept as the date.
    data.strDate =
        tvrec::RecordTimeText(found->nEndMs ? found->nEndMs : found->nStartMs).substr(0, 10);
    LABEL_MADE made;
    if (!MakeLabel(lp, data, a.bPrint, made, strError)) {
        out.Problem(strError);
        return EXIT_FAILED;
    }
    out.Lines() << made.strPng << "\n" << made.strPdf << "\n";
    if (!made.strZpl.empty()) {
        out.Lines() << made.strZpl << "\n";
    }
    // Filled in by MakeLabel; when it is empty, no printing is reported.
    if (!made.strPrinter.empty()) {
        out.Lines() << "printed on " << made.strPrinter << "\n";
    }
    return EXIT_DONE;
}

}  // namespace

COMMAND_RUN SetupRecordsLabel(CLI::App& sub) {
    auto pOpt = std::make_shared<LABEL_ARGS>();
    sub.add_option("sn", pOpt->strSerial, "the serial number")->required();
    sub.add_option("--profile", pOpt->strProfile,
                   "a station profile whose label (size, fields, folder, printer) to use");
    sub.add_option("--printer", pOpt->strPrinter, "the CUPS printer (lp -d PRINTER)");
    sub.add_option("--out", pOpt->strFolder, "the folder the label's files go to");
    sub.add_flag("--print", pOpt->bPrint, "print it as well");
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunLabel(*pOpt, ctx, out); };
}

}  // namespace tvcli
