#include "connect/devicesearch.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"

namespace {

// The port names of one version of the serial-port map, kept while the map shows that version:
// a search pass looks every port up, and enumerating the map for each would grow with the
// square of the ports.
struct SERIAL_MAP_SEEN {
    std::mutex mutex;
    std::uint64_t nVersion = 0;
    std::set<std::wstring> names;
};

SERIAL_MAP_SEEN& Seen() {
    static SERIAL_MAP_SEEN* p = new SERIAL_MAP_SEEN();  // used until the process ends
    return *p;
}

}  // namespace

bool IsSerialPortPresent(const std::wstring& strPort) {
    HKEY hKey = nullptr;
    if (plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                            &hKey) != ERROR_SUCCESS) {
        return false;
    }
    const std::uint64_t nVersion = plat::RegKeyVersion(hKey);
    SERIAL_MAP_SEEN& seen = Seen();
    if (nVersion != 0) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        if (seen.nVersion == nVersion) {
            plat::RegCloseKey(hKey);
            return seen.names.count(strPort) != 0;
        }
    }
    std::vector<wchar_t> name(512, L'\0');
    std::vector<BYTE> data(512, 0);
    std::set<std::wstring> names;
    bool bFound = false;
    bool bWhole = false;
    // A map that can be kept is read to its end, for the lookups that follow.
    for (DWORD i = 0; !bFound || nVersion != 0; ++i) {
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD dwType = REG_NONE;
        const LONG r = plat::RegEnumValueW(hKey, i, name.data(), &cchName, nullptr, &dwType,
                                           data.data(), &cbData);
        if (r == ERROR_MORE_DATA) {
            continue;  // too long to be a port name
        }
        if (r != ERROR_SUCCESS) {
            bWhole = r == ERROR_NO_MORE_ITEMS;
            break;
        }
        const std::size_t nChars = (cbData < data.size() ? cbData : data.size()) / sizeof(wchar_t);
        std::wstring strData(reinterpret_cast<const wchar_t*>(data.data()), nChars);
        const std::size_t nZero = strData.find(L'\0');
        if (nZero != std::wstring::npos) {
            strData.resize(nZero);
        }
        bFound = bFound || strData == strPort;
        if (nVersion != 0) {
            names.insert(std::move(strData));
        }
    }
    plat::RegCloseKey(hKey);
    if (nVersion != 0 && bWhole) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.nVersion = nVersion;
        seen.names = std::move(names);
    }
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
