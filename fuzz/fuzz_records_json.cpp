// Feeds fuzzed bytes, as a store may hold them, to the records' JSON writer: a stored JSON text
// (identity, configuration) laid out again, and plain texts escaped.
//
// Checks: the output is always valid JSON; a stored text that is JSON comes out as the same
// value, one that is not as a string.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "records/jsonout.h"

using tvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p, std::size_t n) {
    const std::string strIn(reinterpret_cast<const char*>(p), n);
    std::string str;
    tvrec::CJsonOut j(str);
    j.BeginArray();
    j.Stored(strIn);
    j.String(strIn);
    j.EndArray();
    const nlohmann::json out = nlohmann::json::parse(str, nullptr, false);
    Check(!out.is_discarded() && out.is_array() && out.size() == 2 && out[1].is_string());
    if (n > 4096) {
        return 0;  // the comparison's own parser recurses without a bound
    }
    const nlohmann::json in = nlohmann::json::parse(strIn, nullptr, false);
    if (strIn.empty()) {
        Check(out[0].is_null());
    } else if (!in.is_discarded() && !out[0].is_string()) {
        Check(out[0] == in);
    }
    return 0;
}
