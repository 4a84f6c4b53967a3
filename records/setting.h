// The records setting: where the production records are when no --records is given. The
// environment comes first, then the text value "Records" under HKEY_CURRENT_USER
// "software\Brenvault\T-VaneConfig\Production" in the settings store.
#pragma once

#include <string>

namespace tvrec {

constexpr const char* PRODUCTION_SETTINGS_KEY = "software\\Brenvault\\T-VaneConfig\\Production";
constexpr const char* PRODUCTION_RECORDS_VALUE = "Records";
constexpr const char* PRODUCTION_RECORDS_ENV = "TVANE_RECORDS";

struct RECORDS_SETTING {
    std::string strText;    // the location's text; empty when neither place sets one
    std::string strSource;  // where it came from, for messages ("TVANE_RECORDS")
};

RECORDS_SETTING ReadRecordsSetting();

}  // namespace tvrec
