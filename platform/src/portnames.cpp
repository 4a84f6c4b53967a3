// COM1..COM99: declared ports from the settings store, then the system's ports (libserialport),
// numbered by the rule in portnames.h.
#include "platform/portnames.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/registry.h"
#include "platform/text.h"
#include "portnames_internal.h"
#include "registry_internal.h"

namespace plat {

using namespace ports;

// "/dev/serial/x" becomes "\Device\serial_x". A path outside /dev keeps all its parts, so "/tmp/p"
// becomes "\Device\_tmp_p".
std::string ports::DeviceName(const std::string& p) {
    std::string s = p.rfind("/dev/", 0) == 0 ? p.substr(5) : p;
    for (char& c : s)
        if (c == '/')
            c = '_';
    return "\\Device\\" + s;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* const kPortsKey = "Software\\Brenvault\\YDStack\\Ports";

// A text value as a query into a buffer of 1024 bytes reads it; empty when it is no text.
std::string TextValue(const reg::RNODE& key, const char* pszName) {
    const reg::RVAL* v = key.Value(pszName);
    if (!v || v->dwType != REG_SZ || v->data.size() + 1 > 1024)
        return {};
    return v->data.substr(0, v->data.find('\0'));
}

DWORD DwordValue(const reg::RNODE& key, const char* pszName) {
    const reg::RVAL* v = key.Value(pszName);
    DWORD d = 0;
    if (!v || v->dwType != REG_DWORD || v->data.size() != 4)
        return 0;
    std::memcpy(&d, v->data.data(), 4);
    return d;
}

// A declared port together with its owner's state: whether the owner lives decides if DeclarePort
// may reuse the number, and the pid is what ListPortsShared watches.
struct DECLARED {
    SERIAL_PORT_INFO info;
    bool bOwnerAlive = true;
    DWORD nOwnerPid = 0;
};

std::vector<DECLARED> ReadDeclared() {
    std::vector<DECLARED> out;
    std::vector<std::string> aStarts;
    // One look at the store for every declaration; the owners are looked up after it.
    reg::UserStore()->Read([&](const reg::RNODE& root) -> LONG {
        const reg::RNODE* pPorts = reg::Find(root, reg::SplitPath(kPortsKey));
        if (!pPorts)
            return ERROR_FILE_NOT_FOUND;
        for (const auto& pKey : pPorts->kids) {
            // Only "COM<1..99>" as DeclarePort writes it counts (a padded COM05 could never be
            // removed by number); anything else under the key is not ours.
            const int n = ComNumber(pKey->strName);
            if (!n || pKey->strName.size() != 3 + std::to_string(n).size())
                continue;
            DECLARED d;
            d.info.nCom = n;
            d.info.strPath = TextValue(*pKey, "Path");
            d.info.strBus = TextValue(*pKey, "Bus");
            d.info.strFriendlyName = TextValue(*pKey, "FriendlyName");
            if (d.info.strPath.empty())
                continue;
            d.nOwnerPid = DwordValue(*pKey, "Pid");
            aStarts.push_back(TextValue(*pKey, "PidStart"));
            out.push_back(std::move(d));
        }
        return ERROR_SUCCESS;
    });
    for (std::size_t i = 0; i < out.size(); ++i) {
        DECLARED& d = out[i];
        if (d.info.strBus.empty())
            d.info.strBus = "USB";
        if (d.info.strFriendlyName.empty())
            d.info.strFriendlyName = "Declared serial port";
        d.info.strDeviceId = "YDSTACK_DECLARED";
        d.info.strInstance = "COM" + std::to_string(d.info.nCom);
        d.info.strDeviceName = DeviceName(d.info.strPath);
        d.info.bDeclared = true;
        d.bOwnerAlive = OwnerAlive(d.nOwnerPid, aStarts[i]);
        d.info.bPresent = d.bOwnerAlive && PathExists(d.info.strPath);
    }
    // Two keys may spell one number differently (COM5, com5 by hand): the first one counts.
    std::stable_sort(out.begin(), out.end(), [](const DECLARED& a, const DECLARED& b) {
        return a.info.nCom < b.info.nCom;
    });
    out.erase(std::unique(
                  out.begin(), out.end(),
                  [](const DECLARED& a, const DECLARED& b) { return a.info.nCom == b.info.nCom; }),
              out.end());
    return out;
}

// Number by the fixed rule, 0 when the name has none.
int RuleNumber(const std::string& strPath) {
    // Windows' own ports keep the numbers the system gave them.
    if (int n = ComNumber(strPath); n != 0 && strPath.rfind("\\\\.\\", 0) == 0)
        return n;
    struct RULE {
        const char* pszPrefix;
        int nBase;
        int nMax;
    };
    static const RULE rules[] = {
        {"/dev/ttyS", 1, 31}, {"/dev/ttyUSB", 33, 31}, {"/dev/ttyACM", 65, 15}};
    for (const RULE& r : rules) {
        size_t len = std::strlen(r.pszPrefix);
        if (strPath.compare(0, len, r.pszPrefix) != 0 || strPath.size() == len)
            continue;
        std::string digits = strPath.substr(len);
        if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), IsDigit))
            return 0;
        int n = std::stoi(digits);
        return n <= r.nMax ? r.nBase + n : 0;
    }
    return 0;
}

// Gives system ports their numbers, avoiding every number in bTaken and marking there each one
// it gives; a port left without a number is dropped.
void NumberSystemPorts(std::vector<SERIAL_PORT_INFO>& ports, bool* bTaken) {
    // Ports that get their rule number go first, so one without a rule cannot take it from them.
    // The pointers stay valid because the vector is not resized until the final erase.
    std::vector<SERIAL_PORT_INFO*> rest;
    for (auto& p : ports) {
        int n = RuleNumber(p.strPath);
        if (n && !bTaken[n]) {
            p.nCom = n;
            bTaken[n] = true;
        } else {
            rest.push_back(&p);
        }
    }
    for (SERIAL_PORT_INFO* p : rest) {
        // Starts above the rule ranges and falls back to the lowest free number from 1 once 81..99
        // are full.
        int n = 81;
        while (n <= 99 && bTaken[n])
            ++n;
        if (n > 99)
            for (n = 1; n <= 99 && bTaken[n];)
                ++n;
        if (n > 99)
            break;  // no number left: the port stays unnamed
        p->nCom = n;
        bTaken[n] = true;
    }
    // Unnumbered ports are known by nCom being 0, so the ports must come in with it at 0.
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [](const SERIAL_PORT_INFO& p) { return p.nCom == 0; }),
                ports.end());
}

std::vector<SERIAL_PORT_INFO> AllPorts(const std::vector<DECLARED>& declared) {
    bool bTaken[100] = {};
    std::vector<SERIAL_PORT_INFO> out;
    for (auto& d : declared) {
        // Numbers of dead owners count as taken here, unlike in DeclarePort, because their entries
        // are still part of the list.
        bTaken[d.info.nCom] = true;
        out.push_back(d.info);
    }
    std::vector<SERIAL_PORT_INFO> sys = SystemPorts();
    // A declared path pins the device to its declared number.
    sys.erase(std::remove_if(sys.begin(), sys.end(),
                             [&](const SERIAL_PORT_INFO& s) {
                                 return std::any_of(declared.begin(), declared.end(), [&](auto& d) {
                                     return d.info.strPath == s.strPath;
                                 });
                             }),
              sys.end());
    NumberSystemPorts(sys, bTaken);
    out.insert(out.end(), sys.begin(), sys.end());
    std::sort(out.begin(), out.end(),
              [](const SERIAL_PORT_INFO& a, const SERIAL_PORT_INFO& b) { return a.nCom < b.nCom; });
    return out;
}

bool SetString(HKEY h, const char* pszName, const std::string& s) {
    return RegSetValueExA(h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                          static_cast<DWORD>(s.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

int DeclarePort(const std::string& strPath, const std::string& strBus,
                const std::string& strFriendlyName, int nOwnerPid) {
    if (strPath.empty())
        return 0;
    CSettingsTransaction lock;
    std::vector<DECLARED> declared = ReadDeclared();
    bool bTaken[100] = {};
    for (auto& d : declared)
        if (d.bOwnerAlive)
            bTaken[d.info.nCom] = true;  // a dead owner's number is free again
    // System ports keep their numbers too, unless this declaration pins one of them.
    std::vector<SERIAL_PORT_INFO> sys = SystemPorts();
    sys.erase(std::remove_if(sys.begin(), sys.end(),
                             [&](const SERIAL_PORT_INFO& s) { return s.strPath == strPath; }),
              sys.end());
    NumberSystemPorts(sys, bTaken);
    int n = 1;
    while (n <= 99 && bTaken[n])
        ++n;
    if (n > 99)
        return 0;

    int pid = nOwnerPid == 0 ? CurrentProcessId() : nOwnerPid;
    std::string key = std::string(kPortsKey) + "\\COM" + std::to_string(n);
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD dwPid = pid > 0 ? static_cast<DWORD>(pid) : 0;
    bool ok = SetString(h, "Path", strPath) &&
              SetString(h, "Bus", strBus.empty() ? "USB" : strBus) &&
              SetString(h, "FriendlyName", strFriendlyName) &&
              RegSetValueExA(h, "Pid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwPid), 4) ==
                  ERROR_SUCCESS &&
              SetString(h, "PidStart", dwPid ? ProcessStart(pid) : std::string());
    RegCloseKey(h);
    // The declaration is written in one piece: nobody sees a port without its path.
    ok = lock.Commit() == ERROR_SUCCESS && ok;
    if (!ok) {
        UndeclarePort(n);
        return 0;
    }
    return n;
}

// True only when a key was really deleted; a number that was not declared gives false.
bool UndeclarePort(int nCom) {
    if (nCom < 1 || nCom > 99)
        return false;
    CSettingsTransaction lock;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPortsKey, 0, KEY_READ | KEY_WRITE, &h) != ERROR_SUCCESS)
        return false;
    std::string sub = "COM" + std::to_string(nCom);
    LONG r = RegDeleteKeyA(h, sub.c_str());
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

std::vector<SERIAL_PORT_INFO> ListDeclaredPorts() {
    std::vector<SERIAL_PORT_INFO> out;
    for (auto& d : ReadDeclared())
        out.push_back(d.info);
    return out;
}

namespace {

// The list counts as current only while the settings generation matches and the watch reports no
// change. The mutex covers all the fields and is held during a rebuild, so other callers wait for
// that list.
struct PORT_CACHE {
    std::mutex mx;
    std::uint64_t nGeneration = 0;
    CPortWatch watch;
    std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pPorts;
};

PORT_CACHE& Cache() {
    static PORT_CACHE* p = new PORT_CACHE();  // never destroyed: used until the process ends
    return *p;
}

}  // namespace

std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> ListPortsShared() {
    const std::uint64_t nGeneration = SettingsGeneration();
    PORT_CACHE& c = Cache();
    std::lock_guard<std::mutex> lk(c.mx);
    if (nGeneration != 0 && c.pPorts && nGeneration == c.nGeneration && !c.watch.Changed())
        return c.pPorts;
    // The watches go up first, so that a change while the list is built is seen next time.
    c.pPorts.reset();
    bool bKeep = nGeneration != 0;
    std::vector<DECLARED> declared = ReadDeclared();
    if (bKeep) {
        std::vector<std::string> aPaths;
        for (const DECLARED& d : declared)
            aPaths.push_back(d.info.strPath);
        bKeep = c.watch.Start(aPaths);
        // A dead owner stays dead (a zombie's pidfd would read as a change for ever).
        for (const DECLARED& d : declared)
            bKeep = bKeep && (!d.bOwnerAlive || c.watch.WatchOwner(d.nOwnerPid));
        declared = ReadDeclared();
    }
    auto pPorts = std::make_shared<const std::vector<SERIAL_PORT_INFO>>(AllPorts(declared));
    if (bKeep && SettingsGeneration() == nGeneration) {
        c.pPorts = pPorts;
        c.nGeneration = nGeneration;
    } else {
        c.watch.Close();
    }
    return pPorts;
}

std::vector<SERIAL_PORT_INFO> ListPorts() {
    return *ListPortsShared();
}

std::string ResolvePortName(const std::string& strName) {
    int n = ComNumber(strName);
    // Other names of the \\.\ form are no device of ours; anything else is a device path.
    if (!n)
        return strName.rfind("\\\\.\\", 0) == 0 ? std::string() : strName;
    // The kept list: a declared number stands for its path only while it is present.
    const std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pPorts = ListPortsShared();
    for (const SERIAL_PORT_INFO& p : *pPorts)
        if (p.nCom == n)
            return p.bPresent ? p.strPath : std::string();
    return {};
}

}  // namespace plat
