// tvane records list|show|export|summary: reading the production records (records/recordscmds.h).
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"

namespace tvcli {

namespace {

// The records' arguments of this run: the command's own, and --records, --json and --station.
RECORDS_ARGS Args(const RECORDS_ARGS& own, const RUN_CONTEXT& ctx) {
    // Works on a copy, since the parsed options are shared by every run of the command and must
    // stay as they were given.
    RECORDS_ARGS args = own;
    args.strRecords = ctx.opt.strRecords;
    // Either place of --json is enough: export declares a flag of its own, besides the one in the
    // run's options.
    args.bJson = own.bJson || ctx.opt.bJson;
    args.strStation = ctx.opt.strStation;
    // The command's own batch wins; the one in the run's options only fills an empty value.
    if (args.strBatch.empty()) {
        args.strBatch = ctx.opt.strBatch;  // given before the command
    }
    return args;
}

}  // namespace

COMMAND_RUN SetupRecordsList(CLI::App& sub) {
    // The options bind to fields of this object and are filled in by parsing, so the returned run
    // shares its ownership to keep it alive.
    auto pOpt = std::make_shared<RECORDS_ARGS>();
    AddRecordsFilterOptions(sub, *pOpt, true);
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return CmdRecordsList(Args(*pOpt, ctx), out.Lines(), out.Errors());
    };
}

COMMAND_RUN SetupRecordsShow(CLI::App& sub) {
    auto pOpt = std::make_shared<RECORDS_ARGS>();
    // The serial number is the only argument here; no filter options are added.
    sub.add_option("sn", pOpt->strSerial, "the serial number")->required();
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return CmdRecordsShow(Args(*pOpt, ctx), out.Lines(), out.Errors());
    };
}

COMMAND_RUN SetupRecordsExport(CLI::App& sub) {
    auto pOpt = std::make_shared<RECORDS_ARGS>();
    sub.add_flag("--csv", pOpt->bCsv, "CSV");
    sub.add_flag("--json", pOpt->bJson, "JSON");
    // The name is handed on as typed, so "-" and an empty name both reach CmdRecordsExport.
    sub.add_option("file", pOpt->strFile, "the file to write; - or none for standard output");
    AddRecordsFilterOptions(sub, *pOpt, false);
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return CmdRecordsExport(Args(*pOpt, ctx), out.Lines(), out.Errors());
    };
}

COMMAND_RUN SetupRecordsSummary(CLI::App& sub) {
    auto pOpt = std::make_shared<RECORDS_ARGS>();
    AddRecordsFilterOptions(sub, *pOpt, false);
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) {
        return CmdRecordsSummary(Args(*pOpt, ctx), out.Lines(), out.Errors());
    };
}

}  // namespace tvcli
