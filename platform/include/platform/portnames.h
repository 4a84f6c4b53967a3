// The \\.\COMn namespace: COM1 to COM99 mapped to device paths.
//
// Sources, in this order:
//  1. Ports declared in the settings store (HKEY_CURRENT_USER
//  "software\Brenvault\YDStack\Ports\COMn"
//     with Path, Bus, FriendlyName and the declaring process). The simulator declares its
//     pseudo-terminal this way; a user may declare a device to pin its number. A declared port
//     is present while its path exists and its declaring process runs (0 = no owner: kept
//     while the path exists).
//  2. The system's serial ports found by libserialport, numbered by a fixed rule:
//       /dev/ttyS<n>   -> COM<n+1>    (n 0..31, bus "ACPI")
//       /dev/ttyUSB<n> -> COM<n+33>   (n 0..31, bus "USB")
//       /dev/ttyACM<n> -> COM<n+65>   (n 0..15, bus "USB")
//     Any other port, or one whose number a declared port holds, takes the lowest free number
//     from COM81 upwards in the order of its device path (then from COM1 when none is left).
//     On Windows the system's ports are those of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, with bus,
//     device id, instance and friendly name from the ENUM keys; each keeps the number Windows
//     gave it (\\.\COM7 is COM7).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ydstack/platform/export.h"

namespace plat {

// The one reading of a port's name: "COMn" or "\\.\COMn", COM in any case, n from 1 to 99 in
// one or two digits (COM01 is COM1, as a user who pads numbers means it). 0 for any other name.
inline int ComNumber(std::string_view strName) {
    if (strName.substr(0, 4) == "\\\\.\\") {
        strName.remove_prefix(4);
    }
    if (strName.size() < 4 || strName.size() > 5 || (strName[0] | 0x20) != 'c' ||
        (strName[1] | 0x20) != 'o' || (strName[2] | 0x20) != 'm') {
        return 0;
    }
    int n = 0;
    for (char c : strName.substr(3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 99 ? n : 0;
}

struct SERIAL_PORT_INFO {
    int nCom = 0;                 // 1..99
    std::string strPath;          // device path, e.g. /dev/ttyUSB0 or /dev/pts/3
    std::string strBus;           // "USB", "ACPI", "PNP", ...
    std::string strFriendlyName;  // without the " (COMn)" suffix
    std::string strDeviceId;      // ENUM level-2 key, e.g. VID_0403&PID_6001
    std::string strInstance;      // ENUM level-3 key
    std::string strDeviceName;    // SERIALCOMM value name, e.g. \Device\ttyUSB0
    bool bDeclared = false;
    bool bPresent = false;  // the device is there now
};

// Declares a port; returns its COM number (the lowest one free), or 0 when all 99 are taken or
// the settings store cannot be written. nOwnerPid 0 stands for this process; -1 for no owner.
PLATFORM_API int DeclarePort(const std::string& strPath, const std::string& strBus,
                             const std::string& strFriendlyName, int nOwnerPid = 0);
// Removes a declaration; false when there was none.
PLATFORM_API bool UndeclarePort(int nCom);
// Declared ports, present or not, by COM number.
PLATFORM_API std::vector<SERIAL_PORT_INFO> ListDeclaredPorts();
// Every known port: declared ones (present or not) and the system's present ones, by COM number.
PLATFORM_API std::vector<SERIAL_PORT_INFO> ListPorts();
// Inside the library: the same list, kept until the settings file, /dev, the folder of a
// declared path or a declared port's owner changes; a new pointer whenever it was built again.
std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> ListPortsShared();
// Device path for a port named as ComNumber reads it; empty when the port is unknown or not
// present. Another "\\.\" name gives empty; any
// other name (a device path) is returned as it is.
PLATFORM_API std::string ResolvePortName(const std::string& strName);

}  // namespace plat
