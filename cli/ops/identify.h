// Identify: find the device and read what it says about itself (identity and serial number, and
// on request its link status and configuration). What `status`, `sn get` and `config show` show,
// and what the station keeps of a unit before and after its steps.
#pragma once

#include "device/commands.h"
#include "device/deviceconfig.h"
#include "ops/opresult.h"

namespace tvcli {

// What Identify reads besides the identity and serial number: flags.
enum IDENTIFY_READ : unsigned {
    IR_DEVICE = 0,  // identity and serial number only (they are how the device is found)
    IR_LINK = 1,    // the link-status request
    IR_CONFIG = 2,  // the configuration
};

struct IDENTIFY_RESULT : OP_RESULT {
    bool bLink = false;  // the link status was read
    // As the device sent it: the link flag, then its address last octet first.
    unsigned char abLink[CMD_LINK_STATUS_ANSWER_LEN]{};
    std::string strLinkText;  // what the main window shows: "Link active - IP:..."
    bool bConfig = false;     // the configuration was read
    DEVICE_CONFIG cfg{};

    bool LinkUp() const { return abLink[0] != 0; }
    // The device's address, first octet first.
    void LinkAddress(unsigned char ab[4]) const;
};

// Finds the device of target and reads what nRead asks for (IDENTIFY_READ flags), in that order:
// link status, then configuration.
IDENTIFY_RESULT Identify(const OP_TARGET& target, unsigned nRead = IR_LINK | IR_CONFIG,
                         CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
