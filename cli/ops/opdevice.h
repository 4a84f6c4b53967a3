// Which device an operation works on, and what the device said about itself when it was found:
// the inputs and the first facts of every device operation.
#pragma once

#include <string>

#include "device/commands.h"
#include "device/deviceconfig.h"

namespace tvcli {

// Where to find the device and how long to look.
struct OP_TARGET {
    std::string strPort;  // "" searches the USB serial ports; "COMn", a device path, "tcp:A:P"
    int nWaitMs = 5000;   // how long to keep looking for it
    // One of several devices at once: after a restart the device is looked for by its serial
    // number among the ports that could be it.
    bool bMany = false;
};

// A device as it answered when it was found: where, and its identity and serial number.
struct DEVICE_IDENTITY {
    bool bFound = false;
    std::string strPort;   // names it again: "COM3", or "tcp:127.0.0.1:5000"
    std::string strWhere;  // shown: "COM3 (/dev/ttyUSB0)", "tcp:127.0.0.1:5000"
    int nCom = 0;          // serial: the COM number, else 0
    IDENTITY id{};
    unsigned char sn[CMD_SN_LEN]{};

    // The serial number's text (UTF-8): up to its zero byte, at most 6 characters.
    std::string Serial() const;
    // What the main window shows of it: "CONNECTED (SN:... Ver. ...)".
    std::string DeviceText() const;
    // "1.3"
    std::string Firmware() const;
};

}  // namespace tvcli
