// The operations that change a device's configuration: WriteConfig (a whole configuration,
// applied and on request read back and compared), ChangeConfig (the device's own, changed where
// asked), Apply and RestoreDefaults.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "ops/opresult.h"

namespace tvcli {

struct CONFIG_WRITE {
    bool bApply = true;    // apply after writing
    bool bVerify = false;  // then read it back and compare it field by field
};

struct CONFIG_RESULT : OP_RESULT {
    bool bDefaultsRestored = false;
    bool bWritten = false;  // cfgWritten holds what was written
    bool bApplied = false;
    bool bReadBack = false;  // cfgReadBack holds what the device gave back
    DEVICE_CONFIG cfgReadBack{};
    std::vector<std::string> astrDiffering;  // the keys read back otherwise than written
};

// Finds the device, writes cfg, applies it (unless not asked to) and reads it back to compare
// (when asked to); stops at the first failure. A difference is EXIT_VERIFY, naming the fields,
// never their values.
CONFIG_RESULT WriteConfig(const OP_TARGET& target, const DEVICE_CONFIG& cfg,
                          const CONFIG_WRITE& how, CVOpObserver* pObserver = nullptr);
// The same with the device's own configuration, read first and changed by fnChange.
CONFIG_RESULT ChangeConfig(const OP_TARGET& target,
                           const std::function<void(DEVICE_CONFIG&)>& fnChange,
                           const CONFIG_WRITE& how, CVOpObserver* pObserver = nullptr);
// Makes the device take its stored configuration into use.
CONFIG_RESULT Apply(const OP_TARGET& target, CVOpObserver* pObserver = nullptr);
// Restores the device's default configuration, then applies it unless not asked to.
CONFIG_RESULT RestoreDefaults(const OP_TARGET& target, bool bApply,
                              CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
