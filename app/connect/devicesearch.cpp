/*
 * Finds out whether a serial port holds a T-Vane and reports the answer as a verdict.
 * ProbeListedPort filters a port of the list, ProbeSerialPort opens it and IdentifyOpenDevice
 * questions the device; the first step that fails ends the chain, and its verdict is passed up
 * unchanged. The command object carries the open link from one step to the next.
 */
#include "connect/devicesearch.h"

#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"

bool IsSerialPortPresent(const std::wstring& strPort) {
    HKEY hKey = nullptr;
    if (plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                            &hKey) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<wchar_t> name(512, L'\0');
    std::vector<BYTE> data(512, 0);
    bool bFound = false;
    // Ends at the first match or at the first error, the normal end of the values included.
    for (DWORD i = 0; !bFound; ++i) {
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD dwType = REG_NONE;
        const LONG r = plat::RegEnumValueW(hKey, i, name.data(), &cchName, nullptr, &dwType,
                                           data.data(), &cbData);
        if (r == ERROR_MORE_DATA) {
            // The loop still advances i, so this value is skipped, not read again.
            continue;  // too long to be a port name
        }
        if (r != ERROR_SUCCESS) {
            break;
        }
        const std::size_t nChars = (cbData < data.size() ? cbData : data.size()) / sizeof(wchar_t);
        std::wstring strData(reinterpret_cast<const wchar_t*>(data.data()), nChars);
        const std::size_t nZero = strData.find(L'\0');
        if (nZero != std::wstring::npos) {
            strData.resize(nZero);
        }
        bFound = strData == strPort;
    }
    plat::RegCloseKey(hKey);
    return bFound;
}

bool PortWasTried(PORT_VERDICT eVerdict) {
    // Relies on the order of the enum: verdicts from PV_OPEN_FAILED on come after an attempt to
    // open. PV_TVANE is 0 and needs its own test.
    return eVerdict == PV_TVANE || eVerdict >= PV_OPEN_FAILED;
}

PORT_VERDICT IdentifyOpenDevice(CTVaneCmd& cmd, DEVICE_FOUND& found) {
    // Answers left on the line by an earlier user of the port are cleared first, so that none
    // is taken for an answer of this one.
    if (cmd.Synchronise() != CR_OK || cmd.ReadIdentity(found.id) != CR_OK) {
        return PV_NO_IDENTITY;
    }
    const int nSn = cmd.ReadSerialNumber(found.sn);
    if (nSn == CR_NAK) {
        return PV_SN_REFUSED;
    }
    return nSn == CR_OK ? PV_TVANE : PV_SN_FAILED;
}

PORT_VERDICT ProbeSerialPort(CTVaneCmd& cmd, int nPort, DEVICE_FOUND& found) {
    if (cmd.Open(LINK::Serial(nPort)) != CR_OK) {
        return PV_OPEN_FAILED;
    }
    return IdentifyOpenDevice(cmd, found);
}

PORT_VERDICT ProbeListedPort(CTVaneCmd& cmd, const CEnumCom::PORT& port, std::int64_t nDeadline,
                             DEVICE_FOUND& found) {
    if (port.strEnumerator != L"USB") {
        return PV_NOT_USB;
    }
    if (!IsSerialPortPresent(port.strPort)) {
        return PV_NOT_PRESENT;
    }
    // Checked only before opening; a probe already begun is not cut short by it.
    if (nDeadline > 0 && plat::ClockMs() >= nDeadline) {
        return PV_TIME_UP;
    }
    return ProbeSerialPort(cmd, port.nPort, found);
}
