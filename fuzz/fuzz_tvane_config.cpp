// Feeds fuzzed text to tvane's parsers of outside input: a configuration file (JSON), the
// KEY=VALUE items of `config set`, and a scan entry answer.
//
// First byte: 0 file, 1 items (one per line), anything else an access-point entry.
// Checks: whatever is accepted turns back into the same JSON, and a refusal leaves the record
// exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "configtext.h"
#include "tvanecmds.h"

namespace {

void Check(bool b) {
    if (!b) {
        __builtin_trap();
    }
}

void RoundTrip(const DEVICE_CONFIG& cfg) {
    nlohmann::ordered_json j = tvcli::ConfigToJson(cfg, true);
    DEVICE_CONFIG again = InitialDeviceConfig();
    std::vector<std::string> errs;
    Check(tvcli::ConfigFromJson(nlohmann::ordered_json::parse(j.dump()), again, errs));
    Check(tvcli::ConfigToJson(again, true) == j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 8192) {
        return 0;
    }
    const std::string strText(reinterpret_cast<const char*>(data) + 1, size - 1);
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    const nlohmann::ordered_json before = tvcli::ConfigToJson(cfg, true);
    std::vector<std::string> errs;
    if (data[0] == 0) {
        auto j = nlohmann::ordered_json::parse(strText, nullptr, false);
        if (j.is_discarded()) {
            return 0;
        }
        if (tvcli::ConfigFromJson(j, cfg, errs)) {
            RoundTrip(cfg);
        } else {
            Check(!errs.empty());
            Check(tvcli::ConfigToJson(cfg, true) == before);
        }
    } else if (data[0] == 1) {
        std::vector<std::string> items;
        std::size_t nStart = 0;
        for (std::size_t i = 0; i <= strText.size(); ++i) {
            if (i == strText.size() || strText[i] == '\n') {
                items.push_back(strText.substr(nStart, i - nStart));
                nStart = i + 1;
            }
        }
        if (tvcli::ApplySettings(items, cfg, errs)) {
            RoundTrip(cfg);
        } else {
            Check(!errs.empty());
            Check(tvcli::ConfigToJson(cfg, true) == before);
        }
    } else {
        tvcli::ACCESS_POINT ap =
            tvcli::DecodeAccessPoint(data + 1, static_cast<int>(size - 1));
        Check(ap.nRssi >= -128 && ap.nRssi <= 127);
        Check(ap.strName.size() <= 32 * 3);
    }
    return 0;
}
