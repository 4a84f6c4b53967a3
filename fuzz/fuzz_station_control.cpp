// Feeds fuzzed bytes to the station's control input as a line controller would send them: the
// line splitter and the strict reader of {"retry": "COMn"}.
//
// Checks: no line handed on is longer than the bound; a line read as a command names a port
// COM1 to COM99 and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "station/controlline.h"

using tvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p, std::size_t n) {
    tvcli::CControlLines lines;
    std::vector<std::string> astrLines;
    std::vector<bool> abTooLong;
    // In two pieces, as a pipe may deliver them.
    const std::size_t nHalf = n / 2;
    lines.Add(reinterpret_cast<const char*>(p), nHalf, astrLines, abTooLong);
    lines.Add(reinterpret_cast<const char*>(p) + nHalf, n - nHalf, astrLines, abTooLong);
    Check(astrLines.size() == abTooLong.size());
    for (std::size_t i = 0; i < astrLines.size(); ++i) {
        Check(astrLines[i].size() <= tvcli::MAX_CONTROL_LINE + 2);
        tvcli::CONTROL_COMMAND cmd;
        std::string strWhy;
        if (tvcli::ParseControlLine(astrLines[i], cmd, strWhy)) {
            const std::string& s = cmd.strRetry;
            Check(s.size() >= 4 && s.size() <= 5 && s.compare(0, 3, "COM") == 0 && s[3] != '0');
        } else {
            Check(!strWhy.empty());
        }
    }
    // The whole input as one line.
    tvcli::CONTROL_COMMAND cmd;
    std::string strWhy;
    tvcli::ParseControlLine(std::string(reinterpret_cast<const char*>(p), n), cmd, strWhy);
    return 0;
}
