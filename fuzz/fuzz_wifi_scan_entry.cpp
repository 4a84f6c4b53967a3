// Feeds fuzzed Wi-Fi scan entry answers to the parser and the list line made from them: the name
// always ends within its field, only answer bytes (or zeros after them) are taken, and the line
// stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/wifiscanline.h"
#include "fuzz_support.h"

namespace {

using tvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    WIFI_AP ap;
    std::memset(&ap, 0xA5, sizeof(ap));
    const int nLen = static_cast<int>(nSize > 4096 ? 4096 : nSize);
    WIFI_AP before;
    std::memcpy(&before, &ap, sizeof(ap));
    if (!ParseScanEntry(pData, nLen, ap)) {
        // An answer that is not an entry leaves the record as it was.
        Check(std::memcmp(&before, &ap, sizeof(ap)) == 0);
        return 0;
    }
    const std::size_t nName = strnlen(ap.szSsid, sizeof(ap.szSsid));
    Check(nName <= static_cast<std::size_t>(CONFIG_TEXT_MAX));
    Check(nName == 0 || std::memcmp(ap.szSsid, pData, nName) == 0);
    // The name ends at the answer's first zero byte or after 32 bytes.
    Check(nName == static_cast<std::size_t>(CONFIG_TEXT_MAX) ||
          nName == static_cast<std::size_t>(nLen) || pData[nName] == 0);
    const std::wstring str = ScanLine(ap);
    Check(str.size() <= 32 + 2 + 3 + 1 + 4 + 1 + 12);
    return 0;
}
