// tvane sn set VALUE and tvane test sn VALUE: the serial number written, in the tool's words or
// in the production test's ("Set SN OK").
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "ops/serialnumber.h"
#include "ops/teststeps.h"
#include "session.h"

namespace tvcli {

namespace {

struct SN_SET_OPTIONS {
    std::string strValue;
};

// The production test's log line of the write.
class CTestSnLines : public CCmdObserver {
public:
    using CCmdObserver::CCmdObserver;
    // Label and result are written together once the write has ended, where CTestLines writes the
    // label at the step's start. The other steps of SetSerial leave no line.
    void StepEnd(OP_STEP eStep, int nExit) override {
        if (eStep == OS_WRITE_SN) {
            m_out.Steps() << TestStepLabel(eStep, false) << TestStepWord(nExit) << "\n";
        }
    }
};

int RunSnSet(const SN_SET_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    CCmdObserver obs(out);
    const OP_RESULT r = SetSerial(ctx.target, o.strValue, &obs);
    out.Result(r);
    if (r.Ok()) {
        if (ctx.opt.bJson) {
            // serial_number is the value from the command line, not one read back from the device.
            // When the write fails, neither this object nor the text line appears, and out.Result
            // alone reports it.
            out.Json(
                nlohmann::ordered_json{
                    {"port", r.device.strWhere}, {"serial_number", o.strValue}, {"written", true}},
                false);
        } else {
            out.Steps() << "Serial number written\n";
        }
    }
    return r.nExit;
}

int RunTestSn(const SN_SET_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    // The observer prints its line while SetSerial runs, so nothing is left to print after the
    // result. --json is not looked at here.
    CTestSnLines lines(out);
    const OP_RESULT r = SetSerial(ctx.target, o.strValue, &lines);
    out.Result(r);
    return r.nExit;
}

// Both commands take the same argument. CLI11 keeps a reference to strValue, so the caller has to
// hold the returned pointer until the command has run, which the two setups do by capturing it.
std::shared_ptr<SN_SET_OPTIONS> AddValue(CLI::App& sub) {
    auto pOpt = std::make_shared<SN_SET_OPTIONS>();
    sub.add_option("value", pOpt->strValue, "the serial number")->required();
    return pOpt;
}

}  // namespace

COMMAND_RUN SetupSnSet(CLI::App& sub) {
    auto pOpt = AddValue(sub);
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunSnSet(*pOpt, ctx, out); };
}

COMMAND_RUN SetupTestSn(CLI::App& sub) {
    auto pOpt = AddValue(sub);
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunTestSn(*pOpt, ctx, out); };
}

}  // namespace tvcli
