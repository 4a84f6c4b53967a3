// The port list's Windows part: the system's ports from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and
// the ENUM keys, and process owners through process handles.
#include <algorithm>
#include <cstdint>
#include <map>

#include "platform/text.h"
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

namespace {

HKEY LocalMachine() {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
}

// Closes a key on every path.
struct KEY {
    HKEY h = nullptr;
    KEY() = default;
    KEY(const KEY&) = delete;
    KEY& operator=(const KEY&) = delete;
    ~KEY() {
        if (h != nullptr)
            ::RegCloseKey(h);
    }
    bool Open(HKEY hParent, const std::wstring& strSub) {
        return ::RegOpenKeyExW(hParent, strSub.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS;
    }
};

std::vector<std::wstring> SubKeys(HKEY h) {
    std::vector<std::wstring> out;
    for (W32_DWORD i = 0;; ++i) {
        wchar_t szName[256] = {};
        W32_DWORD nName = sizeof szName / sizeof szName[0];
        const W32_LONG r =
            ::RegEnumKeyExW(h, i, szName, &nName, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r == ERROR_SUCCESS)
            out.emplace_back(szName, nName);
    }
    return out;
}

// A REG_SZ value as UTF-8; empty when it is missing or of another type.
std::string Text(HKEY h, const wchar_t* pszName) {
    wchar_t szData[512] = {};
    W32_DWORD nData = sizeof szData - sizeof szData[0];
    W32_DWORD nType = 0;
    if (::RegQueryValueExW(h, pszName, nullptr, &nType, reinterpret_cast<BYTE*>(szData), &nData) !=
            ERROR_SUCCESS ||
        nType != REG_SZ)
        return {};
    std::wstring w(szData, nData / sizeof szData[0]);
    while (!w.empty() && w.back() == L'\0')
        w.pop_back();
    return WideToUtf8(w);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

struct ENUM_PORT {
    std::string strBus, strDeviceId, strInstance, strFriendlyName;
};

// The devices of HKLM\SYSTEM\CurrentControlSet\Enum\<bus>\<device id>\<instance> that have a
// port name (Device Parameters\PortName), by that name in capitals. The friendly name loses the
// " (COMn)" the system adds to it.
std::map<std::string, ENUM_PORT> EnumPorts() {
    std::map<std::string, ENUM_PORT> out;
    KEY root;
    if (!root.Open(LocalMachine(), L"SYSTEM\\CurrentControlSet\\Enum"))
        return out;
    for (const std::wstring& strBus : SubKeys(root.h)) {
        KEY bus;
        if (!bus.Open(root.h, strBus))
            continue;
        for (const std::wstring& strDevice : SubKeys(bus.h)) {
            KEY device;
            if (!device.Open(bus.h, strDevice))
                continue;
            for (const std::wstring& strInstance : SubKeys(device.h)) {
                KEY params;
                if (!params.Open(device.h, strInstance + L"\\Device Parameters"))
                    continue;
                const std::string strPort = Text(params.h, L"PortName");
                if (strPort.empty())
                    continue;
                KEY instance;
                ENUM_PORT e;
                e.strBus = WideToUtf8(strBus);
                e.strDeviceId = WideToUtf8(strDevice);
                e.strInstance = WideToUtf8(strInstance);
                if (instance.Open(device.h, strInstance))
                    e.strFriendlyName = Text(instance.h, L"FriendlyName");
                const std::string strSuffix = " (" + strPort + ")";
                if (e.strFriendlyName.size() > strSuffix.size() &&
                    Upper(e.strFriendlyName.substr(e.strFriendlyName.size() - strSuffix.size())) ==
                        Upper(strSuffix))
                    e.strFriendlyName.resize(e.strFriendlyName.size() - strSuffix.size());
                out.emplace(Upper(strPort), std::move(e));
            }
        }
    }
    return out;
}

}  // namespace

// The ports present now are those of SERIALCOMM; their bus, device id, instance and friendly
// name come from the ENUM keys, or for a port without one there, from the driver's device name.
std::vector<SERIAL_PORT_INFO> SystemPorts() {
    std::vector<SERIAL_PORT_INFO> out;
    KEY map;
    if (!map.Open(LocalMachine(), L"HARDWARE\\DEVICEMAP\\SERIALCOMM"))
        return out;
    const std::map<std::string, ENUM_PORT> enumPorts = EnumPorts();
    for (W32_DWORD i = 0;; ++i) {
        wchar_t szName[256] = {};
        wchar_t szData[256] = {};
        W32_DWORD nName = sizeof szName / sizeof szName[0];
        W32_DWORD nData = sizeof szData - sizeof szData[0];
        W32_DWORD nType = 0;
        const W32_LONG r = ::RegEnumValueW(map.h, i, szName, &nName, nullptr, &nType,
                                           reinterpret_cast<BYTE*>(szData), &nData);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || nType != REG_SZ)
            continue;
        std::wstring wPort(szData, nData / sizeof szData[0]);
        while (!wPort.empty() && wPort.back() == L'\0')
            wPort.pop_back();
        const std::string strPort = WideToUtf8(wPort);
        SERIAL_PORT_INFO p;
        p.strPath = "\\\\.\\" + strPort;  // "\\.\COM3": the device namespace reaches COM10+
        p.strDeviceName = WideToUtf8(std::wstring(szName, nName));  // "\Device\Serial0"
        p.bPresent = true;
        const auto it = enumPorts.find(Upper(strPort));
        if (it != enumPorts.end()) {
            p.strBus = it->second.strBus;
            p.strDeviceId = it->second.strDeviceId;
            p.strInstance = it->second.strInstance;
            p.strFriendlyName = it->second.strFriendlyName;
        } else if (p.strDeviceName.find("VCP") != std::string::npos ||
                   p.strDeviceName.find("USB") != std::string::npos) {
            p.strBus = "USB";
            p.strFriendlyName = "USB Serial Port";
            p.strInstance = strPort;
        } else if (p.strDeviceName.find("BthModem") != std::string::npos) {
            p.strBus = "BTHENUM";
            p.strFriendlyName = "Standard Serial over Bluetooth link";
            p.strInstance = strPort;
        } else {
            p.strBus = "ACPI";
            p.strDeviceId = "PNP0501";
            p.strFriendlyName = "Communications Port";
            p.strInstance = strPort;
        }
        if (p.strFriendlyName.empty())
            p.strFriendlyName = "Communications Port";
        out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const SERIAL_PORT_INFO& a, const SERIAL_PORT_INFO& b) {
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
