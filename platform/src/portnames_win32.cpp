// The port list's Windows part: the system's ports from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, and
// process owners through process handles.
#include <algorithm>

#include "portnames_internal.h"

#include "win32_api.h"

namespace plat {
namespace ports {

// Answers the port list's questions from the serial map in the registry and from process handles.
// ProcessStart joins the two halves of the creation time into one decimal number (high 1 and low 5
// give 4294967301) and returns an empty string when the process cannot be opened or queried.
// OwnerAlive compares that text with one noted earlier to notice a reused number. The CPortWatch
// methods watch nothing: Start and WatchOwner answer false and Changed answers true, so an earlier
// list never passes as current.
std::string ProcessStart(int pid) {
    HANDLE hProcess =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<W32_DWORD>(pid));
    if (hProcess == nullptr)
        return {};
    FILETIME ftCreate{}, ftExit{}, ftKernel{}, ftUser{};
    std::string s;
    if (::GetProcessTimes(hProcess, &ftCreate, &ftExit, &ftKernel, &ftUser))
        s = std::to_string((static_cast<unsigned long long>(ftCreate.dwHighDateTime) << 32) |
                           ftCreate.dwLowDateTime);
    ::CloseHandle(hProcess);
    return s;
}

bool OwnerAlive(DWORD pid, const std::string& strStart) {
    // Owner 0 stands for no process, so there is nothing that could have ended.
    if (pid == 0)
        return true;
    HANDLE hProcess = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (hProcess == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    W32_DWORD nCode = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // has to decide.
    const bool bRunning = ::GetExitCodeProcess(hProcess, &nCode) && nCode == STILL_ACTIVE;
    ::CloseHandle(hProcess);
    if (!bRunning)
        return false;
    if (strStart.empty())
        return true;
    const std::string now = ProcessStart(static_cast<int>(pid));
    // An unreadable start time counts in the owner's favour; only a different one shows a new
    // process.
    return now.empty() || now == strStart;
}

bool PathExists(const std::string& p) {
    return !p.empty() && ::GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int CurrentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

std::vector<SERIAL_PORT_INFO> SystemPorts() {
    std::vector<SERIAL_PORT_INFO> out;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)),
                        "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return out;
    for (W32_DWORD i = 0;; ++i) {
        char szName[256] = {};
        char szData[256] = {};
        W32_DWORD nName = sizeof szName;
        // One byte less than the zeroed buffer, so the text ends in a zero even when the stored
        // data has none.
        W32_DWORD nData = sizeof szData - 1;
        W32_DWORD nType = 0;
        const W32_LONG r = ::RegEnumValueA(hKey, i, szName, &nName, nullptr, &nType,
                                           reinterpret_cast<BYTE*>(szData), &nData);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // An entry that is not text or does not fit is passed over, and the next index is tried.
        if (r != ERROR_SUCCESS || nType != REG_SZ)
            continue;
        SERIAL_PORT_INFO p;
        p.strPath = std::string("\\\\.\\") + szData;  // "COM3": the device namespace reaches COM10+
        p.strDeviceName = szName;                     // "\Device\Serial0"
        p.bPresent = true;
        // Which bus from the driver's device name; the ENUM keys' details are not read yet.
        const std::string strDevice = szName;
        // "\Device\VCP0" counts as USB and "\Device\BthModem0" as Bluetooth; a name with none of
        // these marks, such as "\Device\Serial0", falls through to ACPI.
        if (strDevice.find("VCP") != std::string::npos ||
            strDevice.find("USB") != std::string::npos) {
            p.strBus = "USB";
            p.strFriendlyName = "USB Serial Port";
        } else if (strDevice.find("BthModem") != std::string::npos) {
            p.strBus = "BTHENUM";
            p.strFriendlyName = "Standard Serial over Bluetooth link";
        } else {
            p.strBus = "ACPI";
            p.strDeviceId = "PNP0501";
            p.strFriendlyName = "Communications Port";
        }
        p.strInstance = szData;
        out.push_back(p);
    }
    ::RegCloseKey(hKey);
    std::sort(out.begin(), out.end(), [](const SERIAL_PORT_INFO& a, const SERIAL_PORT_INFO& b) {
        // Compared as text, so COM10 comes before COM3.
        return a.strPath < b.strPath;
    });
    return out;
}

// No watch on Windows yet: Start says so, and the list is built anew each time.
bool CPortWatch::Start(const std::vector<std::string>&) {
    Close();
    return false;
}

bool CPortWatch::WatchOwner(DWORD) {
    return false;
}

bool CPortWatch::Changed() {
    return true;
}

// No descriptor is opened on this platform, so clearing the lists is enough.
void CPortWatch::Close() {
    m_aOwners.clear();
    m_aLooked.clear();
}

}  // namespace ports
}  // namespace plat
