// What a record keeps of a device's configuration: every field, but each passphrase only as
// whether it was set.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "device/deviceconfig.h"
#include "records/unitjson.h"

using namespace tvcli;

TEST(RecordsConfig, ConfigurationKeepsOnlyWhetherAPassphraseWasSet) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    std::strcpy(cfg.szStaSSID, "Factory");
    std::strcpy(cfg.szStaPassword, "hunter22");
    cfg.szApPassword[0] = 0;
    const nlohmann::ordered_json j = RecordConfigJson(cfg);
    EXPECT_EQ(j["sta_ssid"], "Factory");
    EXPECT_EQ(j["sta_passphrase"], nlohmann::ordered_json({{"set", true}}));
    EXPECT_EQ(j["ap_passphrase"], nlohmann::ordered_json({{"set", false}}));
    EXPECT_EQ(j.dump().find("hunter22"), std::string::npos);
    EXPECT_EQ(j.dump().find("********"), std::string::npos);  // not even its length
}
