/*
 * Supplies the starting values of the configuration record, maps serial rates to the record's
 * indexes and back, and moves texts in and out of its fields. Storing converts the text to
 * Windows-1252 first and then passes one shared check of size and content; reading cuts the field
 * at its end first and then converts.
 */
#include "device/deviceconfig.h"

#include <cstring>
#include <optional>

#include "platform/text.h"

DEVICE_CONFIG InitialDeviceConfig() {
    DEVICE_CONFIG cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.nBaud = CONFIG_BAUD_115200;
    cfg.wPort = 5555;
    cfg.wExtra1 = 4444;
    cfg.wExtra2 = 3333;
    return cfg;
}

DEVICE_CONFIG g_config = InitialDeviceConfig();

unsigned long ConfigBaudToRate(int nBaud) {
    switch (nBaud) {
        case CONFIG_BAUD_57600:
            return 57600;
        case CONFIG_BAUD_115200:
            return 115200;
        default:
            return 0;
    }
}

int ConfigRateToBaud(unsigned long nRate) {
    switch (nRate) {
        case 57600:
            return CONFIG_BAUD_57600;
        case 115200:
            return CONFIG_BAUD_115200;
        // Only the two listed rates survive a round trip: 9600 becomes CONFIG_BAUD_OTHER, which
        // ConfigBaudToRate turns into 0.
        default:
            return CONFIG_BAUD_OTHER;
    }
}

namespace {

bool StoreConverted(char* pszField, std::size_t nSize, const std::optional<std::string>& text) {
    // The zero size is tested before nSize - 1, which would wrap to a huge unsigned limit. A
    // 33-byte field takes 32 characters and refuses 33.
    if (!text || nSize == 0 || text->size() > nSize - 1 || text->find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(pszField, text->data(), text->size());
    pszField[text->size()] = '\0';
    return true;
}

std::string FieldBytes(const char* pszField, std::size_t nSize) {
    if (nSize == 0) {
        return {};
    }
    std::size_t n = 0;
    while (n < nSize - 1 && pszField[n] != '\0') {
        ++n;
    }
    return std::string(pszField, n);
}

}  // namespace

bool StoreDeviceText(char* pszField, std::size_t nSize, const std::wstring& str) {
    return StoreConverted(pszField, nSize, plat::WideToCp1252(str));
}

bool StoreDeviceTextUtf8(char* pszField, std::size_t nSize, const std::string& str) {
    return StoreConverted(pszField, nSize, plat::Utf8ToCp1252(str));
}

std::wstring DeviceTextToWide(const char* pszField, std::size_t nSize) {
    return plat::Cp1252ToWide(FieldBytes(pszField, nSize));
}

std::string DeviceTextToUtf8(const char* pszField, std::size_t nSize) {
    return plat::Cp1252ToUtf8(FieldBytes(pszField, nSize));
}
