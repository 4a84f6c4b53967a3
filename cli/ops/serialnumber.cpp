// SetSerial and the serial number's text.
#include "ops/serialnumber.h"

#include <cstring>

#include "device/deviceconfig.h"
#include "ops/opreport.h"
#include "session.h"

namespace tvcli {

bool SerialFromText(const std::string& str, unsigned char sn[7], std::string& strError) {
    char sz[7] = {};
    if (str.empty()) {
        strError = "the serial number must not be empty";
        return false;
    }
    if (!StoreDeviceTextUtf8(sz, str)) {
        strError =
            "the serial number must be at most 6 characters, each one the device can "
            "store (Windows-1252)";
        return false;
    }
    std::memcpy(sn, sz, 7);
    return true;
}

OP_RESULT SetSerial(const OP_TARGET& target, const std::string& strSerial,
                    CVOpObserver* pObserver) {
    OP_RESULT r;
    COpReport report(r, pObserver);
    unsigned char sn[7] = {};
    std::string strError;
    if (!SerialFromText(strSerial, sn, strError)) {
        report.Fail(EXIT_USAGE, strError + "; nothing was sent");
        return r;
    }
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    report.Observer().StepStart(OS_WRITE_SN);
    if (report.Request(s.m_cmd, s.m_cmd.WriteSerialNumber(sn), OS_WRITE_SN,
                       "writing the serial number")) {
        r.strSerialWritten = strSerial;
    }
    return r;
}

}  // namespace tvcli
