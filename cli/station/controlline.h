// What a line controller may tell a station through its standard input (with --json): one
// JSON object per line, {"retry": "COM3"} to work a failed unit again without unplugging it.
// Outside input: read strictly and bounded, a line longer than MAX_CONTROL_LINE is refused
// whole, and the reader never holds more than that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvcli {

constexpr std::size_t MAX_CONTROL_LINE = 256;

struct CONTROL_COMMAND {
    std::string strRetry;  // "COM3": the port whose failed unit to retry
};

// One line (without its line break): true with cmd filled, else false with strWhy.
bool ParseControlLine(std::string_view line, CONTROL_COMMAND& cmd, std::string& strWhy);

// Bytes as they come, cut into lines; a line that grows past the bound is dropped up to its end.
class CControlLines {
public:
    // Takes n bytes; every whole line in them goes to aLines (a line too long as the text
    // "too long"), in order.
    void Add(const char* p, std::size_t n, std::vector<std::string>& aLines,
             std::vector<bool>& abTooLong);

private:
    std::string m_str;
    bool m_bSkipping = false;
};

}  // namespace tvcli
