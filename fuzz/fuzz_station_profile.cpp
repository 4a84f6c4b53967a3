// Feeds fuzzed text to the station's profile check, as a whole profile file's JSON.
//
// Checks: a refusal names at least one field and fills nothing in; an accepted profile keeps its
// promises (a range whose every number fits the device, known test steps, a station name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ops/serialnumber.h"
#include "station/profile.h"

namespace {

using tvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    const nlohmann::json j = nlohmann::json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        return 0;
    }
    tvcli::STATION_PROFILE prof;
    prof.strStation = "untouched";
    std::vector<std::string> astrErrors;
    // No folder: relative paths stay relative, and files the input names are only looked at.
    if (!tvcli::ProfileFromJson(j, "", prof, astrErrors)) {
        Check(!astrErrors.empty());
        for (const std::string& str : astrErrors) {
            Check(str.find(": ") != std::string::npos);
        }
        Check(prof.strStation == "untouched");
        return 0;
    }
    Check(astrErrors.empty());
    Check(!prof.strStation.empty() && prof.strStation.size() <= 64);
    if (prof.bSerial) {
        Check(prof.range.nFirst >= 0 && prof.range.nFirst <= prof.range.nLast);
        unsigned char sn[7];
        std::string strWhy;
        Check(tvcli::SerialFromText(tvcli::SerialNumberText(prof.range, prof.range.nLast), sn,
                                    strWhy));
        Check(tvcli::SerialFromText(tvcli::SerialNumberText(prof.range, prof.range.nFirst), sn,
                                    strWhy));
    }
    for (const std::string& str : prof.astrTests) {
        Check(str == "wifi" || str == "lan" || str == "tcp" || str == "finish");
    }
    Check(!prof.bFirmware || (prof.nVerMajor <= 255 && prof.nVerMinor <= 255));
    return 0;
}
