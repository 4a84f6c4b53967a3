/*
 * Takes one text from the environment or, when that is unset or empty, from a value in the
 * registry, and notes which of the two gave it. No state is kept, so each call looks at both
 * places afresh.
 */
#include "records/setting.h"

#include <cstdlib>
#include <vector>

#include "platform/registry.h"

namespace tvrec {

namespace {

// The store's text value; empty when the key or value is missing, of another type or over
// 4 KiB (not ours).
std::string FromStore() {
    HKEY hKey = nullptr;
    if (plat::RegOpenKeyExA(HKEY_CURRENT_USER, PRODUCTION_SETTINGS_KEY, 0, KEY_READ, &hKey) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::string str;
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    if (plat::RegQueryValueExA(hKey, PRODUCTION_RECORDS_VALUE, nullptr, &dwType, nullptr, &cb) ==
            ERROR_SUCCESS &&
        dwType == REG_SZ && cb <= 4096) {
        std::vector<BYTE> buf(cb + 1, 0);
        // A value that has grown since its size was asked for no longer fits; the second query
        // then fails and the text stays empty.
        DWORD cbData = cb;
        if (plat::RegQueryValueExA(hKey, PRODUCTION_RECORDS_VALUE, nullptr, &dwType, buf.data(),
                                   &cbData) == ERROR_SUCCESS &&
            dwType == REG_SZ) {
            str.assign(reinterpret_cast<const char*>(buf.data()), cbData);
            // The stored size usually counts the closing zero: "C:\db" comes back as 6 bytes and
            // is cut to 5.
            str.resize(str.find('\0') == std::string::npos ? str.size() : str.find('\0'));
        }
    }
    plat::RegCloseKey(hKey);
    return str;
}

}  // namespace

RECORDS_SETTING ReadRecordsSetting() {
    RECORDS_SETTING s;
    if (const char* psz = std::getenv(PRODUCTION_RECORDS_ENV); psz && *psz) {
        s.strText = psz;
        s.strSource = PRODUCTION_RECORDS_ENV;
        return s;
    }
    s.strText = FromStore();
    if (!s.strText.empty()) {
        s.strSource = std::string("the settings store's ") + PRODUCTION_SETTINGS_KEY + "\\" +
                      PRODUCTION_RECORDS_VALUE;
    }
    return s;
}

}  // namespace tvrec
