// SetSerial: write a serial number to the device; and the check of a serial number's text,
// made before anything is sent.
#pragma once

#include <string>

#include "ops/opresult.h"

namespace tvcli {

// The serial number from a UTF-8 text: at most 6 characters of the device's code page; false
// (strError why) otherwise.
bool SerialFromText(const std::string& str, unsigned char sn[7], std::string& strError);

// Checks strSerial (EXIT_USAGE, nothing sent, when it cannot be one), finds the device and
// writes it; on success the result's strSerialWritten holds it.
OP_RESULT SetSerial(const OP_TARGET& target, const std::string& strSerial,
                    CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
