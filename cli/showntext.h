// Texts that come from outside (a device, an access point, the records) as tvane shows them: a
// device or a radio could otherwise send escape sequences to the operator's terminal (clear the
// screen, move the cursor, retitle the window, answer on the operator's behalf). What is stored
// (records, exported files) keeps the exact bytes; only what is shown is changed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tvcli {

// For people: C0 controls, DEL, C1 controls (U+0080..U+009F) and bytes that are not UTF-8 as
// "\xHH" (the byte, or the C1 control's code point); printable UTF-8 as it is.
std::string ShownText(std::string_view str);

// For programs: JSON as nlohmann writes it (C0 controls as \u00XX), with DEL and the C1 controls
// escaped too (\u007f, \u009b): the same values, and still nothing a terminal acts on. Bytes that
// are not UTF-8 become U+FFFD instead of ending the program. nIndent < 0: on one line.
std::string JsonText(const nlohmann::ordered_json& j, int nIndent = -1);

}  // namespace tvcli
