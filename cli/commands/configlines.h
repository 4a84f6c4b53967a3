// The lines the commands that write a configuration print as each request succeeds
// ("Configuration written", "Settings applied successfully", ...), and the JSON result they
// print instead with --json.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cmdoutput.h"
#include "command.h"
#include "ops/configure.h"

namespace tvcli {

class CConfigLines : public CCmdObserver {
public:
    // With --json the lines give way to one JSON result, printed when the command is done.
    CConfigLines(const RUN_CONTEXT& ctx, CCmdOutput& out)
        : CCmdObserver(out), m_lines(ctx.opt.bJson ? m_quiet : out.Steps()) {}
    void StepEnd(OP_STEP eStep, int nExit) override;

private:
    std::ostringstream m_quiet;
    std::ostream& m_lines;
};

// {"port", "written", "applied"} of a configuration written.
nlohmann::ordered_json WriteResultJson(const CONFIG_RESULT& r, bool bApplied);

}  // namespace tvcli
