// The rule that says whether a serial port holds a T-Vane, shared by the connection manager and
// tvane: on the USB bus, present in the serial-port map, opens, the line synchronises, and the
// device answers the identity and the serial-number requests. Each step that fails gives the
// verdict that says why the port was passed over; the callers word it.
#pragma once

#include <cstdint>
#include <string>

#include "connect/enumcom.h"
#include "device/tvanecmd.h"

enum PORT_VERDICT {
    PV_TVANE = 0,    // a T-Vane: its identity and serial number are in the DEVICE_FOUND
    PV_NOT_USB,      // not on the USB bus; its presence was not looked up, that costs a lookup
    PV_NOT_PRESENT,  // on the USB bus but not in the serial-port map
    PV_TIME_UP,      // would have been opened, but the deadline had passed
    PV_OPEN_FAILED,  // did not open: the calling thread's last serial error says why
    PV_NO_IDENTITY,  // opened, but no answer to the synchronisation or the identity request
    PV_SN_REFUSED,   // a T-Vane answered the identity but refused the serial number
    PV_SN_FAILED,    // a T-Vane answered the identity but not validly the serial number
};

struct DEVICE_FOUND {
    IDENTITY id{};
    unsigned char sn[CMD_SN_LEN] = {};
};

// True when the verdict came after the port was opened or tried to be.
bool PortWasTried(PORT_VERDICT eVerdict);

// On a link that is open: synchronise, then identity, then serial number. A link that gives no
// T-Vane is left open: the caller closes it, or the next Open does.
PORT_VERDICT IdentifyOpenDevice(CTVaneCmd& cmd, DEVICE_FOUND& found);

// Opens the zero-based serial port nPort and identifies the device on it, as IdentifyOpenDevice.
PORT_VERDICT ProbeSerialPort(CTVaneCmd& cmd, int nPort, DEVICE_FOUND& found);

// A port of the serial-port list: the bus first (it costs nothing), then the presence lookup,
// then the deadline (a plat::ClockMs time, 0 for none), then ProbeSerialPort.
PORT_VERDICT ProbeListedPort(CTVaneCmd& cmd, const CEnumCom::PORT& port, std::int64_t nDeadline,
                             DEVICE_FOUND& found);

// Presence test of a port name in HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM".
bool IsSerialPortPresent(const std::wstring& strPort);
