// tvane flash FILE: the firmware update's lines as they come (the engine's status lines, the
// progress, the outcome), then the device found again.
#include <CLI/CLI.hpp>
#include <memory>

#include "cmdoutput.h"
#include "commands/commands.h"
#include "commands/progress.h"
#include "ops/flash.h"
#include "platform/console.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// Runs the firmware update and prints its events as they arrive. Flash calls back into
// CFlashLines, which writes text straight to the step output and hands byte counts to CProgress on
// the same stream. An open bar therefore has to be ended with Break before other text follows it.
struct FLASH_OPTIONS {
    std::string strFile;
};

class CFlashLines : public CCmdObserver {
public:
    CFlashLines(CCmdOutput& out, bool bBar) : CCmdObserver(out), m_progress(out.Steps(), bBar) {}

    void Found(const DEVICE_IDENTITY& dev, bool bAgain) override {
        CCmdObserver::Found(dev, bAgain);
        m_out.Steps() << (bAgain ? "Device found again: " : "Device: ")
                      << ShownText(dev.DeviceText()) << " on " << ShownText(dev.strWhere) << "\n";
    }
    void EngineText(const std::string& strLine) override {
        // Without this the engine's line would continue on the bar's row; Break writes nothing
        // when no bar is drawn.
        m_progress.Break();
        // Flushed at once, so the line is seen while the update goes on, even through a pipe.
        m_out.Steps() << strLine << std::endl;
    }
    void Progress(std::int64_t nSent, std::int64_t nTotal) override {
        m_progress.Update(nSent, nTotal);
    }
    void StepStart(OP_STEP eStep) override {
        if (eStep == OS_RESTART) {
            m_out.Steps() << "Waiting for the device to restart..." << std::endl;
        }
    }
    void StepEnd(OP_STEP eStep, int nExit) override {
        // Only the programming step has an outcome line; failures of other steps are left to the
        // result and exit code.
        if (eStep != OS_PROGRAM) {
            return;
        }
        m_progress.Break();
        // Tested before the general failure, which would otherwise report a user's interruption as
        // an error.
        if (nExit == EXIT_INTERRUPTED) {
            m_out.Steps() << "Session aborted by the user\n";
        } else if (nExit != EXIT_DONE) {
            m_out.Steps() << "ERROR !\n";
        } else {
            m_out.Steps() << "Session succesfully completed\n" << std::flush;
        }
    }

private:
    CProgress m_progress;
};

int RunFlash(const FLASH_OPTIONS& o, const RUN_CONTEXT& ctx, CCmdOutput& out) {
    // Among several devices each line is one of many: plain lines, no bar.
    CFlashLines lines(out, !ctx.target.bMany && plat::IsConsoleTerminal(plat::CONSOLE_STDOUT));
    const FLASH_RESULT r = Flash(ctx.target, o.strFile, &lines);
    out.Result(r);
    return r.nExit;
}

}  // namespace

COMMAND_RUN SetupFlash(CLI::App& sub) {
    auto pOpt = std::make_shared<FLASH_OPTIONS>();
    sub.add_option("file", pOpt->strFile, "the firmware image (.bin)")->required();
    return [pOpt](const RUN_CONTEXT& ctx, CCmdOutput& out) { return RunFlash(*pOpt, ctx, out); };
}

}  // namespace tvcli
