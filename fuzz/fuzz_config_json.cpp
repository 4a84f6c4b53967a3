// Feeds fuzzed text to the command-line tool's configuration import: the whole input as a JSON
// file, and its lines as KEY=VALUE changes, addresses and serial numbers.
//
// Checks: a refusal names what is wrong and leaves the record as it was; an accepted record
// exports and imports again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "configtext.h"
#include "device/deviceconfig.h"
#include "fuzz_support.h"
#include "ops/serialnumber.h"

namespace {

using json = nlohmann::ordered_json;
using tvfuzz::Check;
using tvfuzz::SameConfig;
using tvfuzz::Terminated;

// A record filled with a pattern, so that a change to any byte shows.
DEVICE_CONFIG Sentinel() {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    std::strcpy(cfg.szApSSID, "sentinel-ap");
    std::strcpy(cfg.szStaPassword, "sentinel-pass");
    cfg.wExtra1 = 0x1234;
    return cfg;
}

// An accepted record is sound, and exports to a JSON text that imports to the same record.
void CheckAccepted(const DEVICE_CONFIG& cfg) {
    Check(cfg.bEthernet <= 1 && cfg.bClient <= 1 && cfg.bStaticIP <= 1 && cfg.bStation <= 1);
    Check(cfg.nBaud >= CONFIG_BAUD_OTHER && cfg.nBaud <= CONFIG_BAUD_115200);
    Check(Terminated(cfg.szApSSID) && Terminated(cfg.szApPassword) && Terminated(cfg.szStaSSID) &&
          Terminated(cfg.szStaPassword));
    const std::string strText = tvcli::ConfigToJson(cfg, true).dump(2);
    const json j = json::parse(strText, nullptr, false);
    Check(!j.is_discarded());
    DEVICE_CONFIG again = Sentinel();
    std::vector<std::string> astrErrors;
    Check(tvcli::ConfigFromJson(j, again, astrErrors) && astrErrors.empty());
    Check(SameConfig(cfg, again));
    // Shown without secrets, a passphrase is masked character by character.
    const json jMasked = tvcli::ConfigToJson(cfg, false);
    Check(jMasked["sta_passphrase"].get<std::string>().find_first_not_of('*') == std::string::npos);
    Check(!tvcli::ConfigToText(cfg, false).empty());
}

void RunJson(const std::string& strText) {
    const json j = json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        return;
    }
    DEVICE_CONFIG cfg = Sentinel();
    DEVICE_CONFIG before;
    std::memcpy(&before, &cfg, sizeof(cfg));
    std::vector<std::string> astrErrors{"stale"};
    if (!tvcli::ConfigFromJson(j, cfg, astrErrors)) {
        Check(!astrErrors.empty());
        Check(std::memcmp(&cfg, &before, sizeof(cfg)) == 0);
        return;
    }
    Check(astrErrors.empty());
    CheckAccepted(cfg);
}

void RunLines(const std::string& strText) {
    std::vector<std::string> astrItems;
    std::size_t nPos = 0;
    while (nPos <= strText.size() && astrItems.size() < 64) {
        std::size_t nEnd = strText.find('\n', nPos);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        astrItems.push_back(strText.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }

    DEVICE_CONFIG cfg = Sentinel();
    DEVICE_CONFIG before;
    std::memcpy(&before, &cfg, sizeof(cfg));
    std::vector<std::string> astrErrors{"stale"};
    if (tvcli::ApplySettings(astrItems, cfg, astrErrors)) {
        Check(astrErrors.empty());
        CheckAccepted(cfg);
    } else {
        Check(!astrErrors.empty() && astrErrors.size() <= astrItems.size());
        Check(std::memcmp(&cfg, &before, sizeof(cfg)) == 0);
    }

    for (const std::string& strItem : astrItems) {
        unsigned char ab[4] = {1, 2, 3, 4};
        if (tvcli::ParseAddress(strItem, ab)) {
            unsigned char abAgain[4] = {};
            Check(tvcli::ParseAddress(tvcli::AddressText(ab), abAgain));
            Check(std::memcmp(ab, abAgain, 4) == 0);
        }
        unsigned char sn[7];
        std::memset(sn, 0x5A, sizeof(sn));
        std::string strError;
        if (tvcli::SerialFromText(strItem, sn, strError)) {
            Check(sn[6] == 0 && sn[0] != 0);
        } else {
            Check(!strError.empty());
            for (unsigned char b : sn) {
                Check(b == 0x5A);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    RunJson(strText);
    RunLines(strText);
    return 0;
}
