/*
 * Cuts a byte stream into lines and turns one line into a retry command. CControlLines::Add keeps
 * an unfinished line between calls and reports overlong ones by a flag; ParseControlLine then
 * checks a single line by itself and shares no state with it.
 */
#include "station/controlline.h"

#include <nlohmann/json.hpp>

namespace tvcli {

bool ParseControlLine(std::string_view line, CONTROL_COMMAND& cmd, std::string& strWhy) {
    cmd = CONTROL_COMMAND{};
    // Trimmed before the length is checked, so a 256-byte line followed by CR still passes.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    if (line.size() > MAX_CONTROL_LINE) {
        strWhy = "a line of more than " + std::to_string(MAX_CONTROL_LINE) + " bytes";
        return false;
    }
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        strWhy = "not a JSON object";
        return false;
    }
    if (j.size() != 1 || !j.contains("retry")) {
        strWhy = "one field, \"retry\", is understood";
        return false;
    }
    const nlohmann::json& v = j["retry"];
    // COM1 to COM99, as the ports are named; nothing else reaches the station.
    const std::string str = v.is_string() ? v.get<std::string>() : "";
    // "COM3" and "COM12" pass; "COM0", "COM03" and "COM100" do not, nor does the empty text a
    // non-string value became.
    const bool bCom = str.size() >= 4 && str.size() <= 5 && str.compare(0, 3, "COM") == 0 &&
                      str[3] >= '1' && str[3] <= '9' &&
                      (str.size() == 4 || (str[4] >= '0' && str[4] <= '9'));
    if (!bCom) {
        strWhy = "\"retry\" must name a port, COM1 to COM99";
        return false;
    }
    cmd.strRetry = str;
    return true;
}

// aLines and abTooLong grow together, one entry each per line break; an overlong line gives an
// empty text with true. Bytes after the last break wait in m_str for the next call.
void CControlLines::Add(const char* p, std::size_t n, std::vector<std::string>& aLines,
                        std::vector<bool>& abTooLong) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\n') {
            if (m_bSkipping) {
                aLines.emplace_back();
                abTooLong.push_back(true);
            } else {
                aLines.push_back(m_str);
                abTooLong.push_back(false);
            }
            m_str.clear();
            m_bSkipping = false;
            continue;
        }
        if (m_bSkipping) {
            continue;
        }
        if (m_str.size() >= MAX_CONTROL_LINE + 2) {  // room for a CR and a blank
            m_str.clear();
            m_bSkipping = true;
            continue;
        }
        m_str += c;
    }
}

}  // namespace tvcli
