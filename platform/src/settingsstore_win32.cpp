// HKEY_CURRENT_USER on Windows is the real registry. The library's keys (Software\Brenvault) are
// read into the same key tree the settings file gives on Linux; a change writes that subtree back
// as a whole, under a named mutex that makes a transaction span threads and processes.
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "registry_internal.h"

#include "win32_api.h"

namespace plat {
namespace reg {
namespace {

// A settings change loads the registry subtree into an RNODE tree, lets a callback edit it and
// replaces the subtree with the result. CRegistryStore drives this through Load and Save, which
// recurse with ReadKey and WriteKey. Write does it inside a CSettingsTransaction, whose in-process
// lock must be taken before the named mutex and released after it. No tree is kept between calls.
const char* const kVendor = "Brenvault";  // below HKCU\Software

// A predefined handle, which needs no opening or closing.
HKEY CurrentUser() {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
}

// Copies values first and then subkeys, recursing into each subkey that can be opened. Either loop
// ends at the first enumeration call that does not succeed.
void ReadKey(HKEY hKey, RNODE& node) {
    for (W32_DWORD i = 0;; ++i) {
        char szName[16384] = {};
        W32_DWORD nName = sizeof szName;
        W32_DWORD nType = 0;
        W32_DWORD nData = 0;
        // Without a buffer the call only reports the data's size; the second call fetches the
        // bytes.
        if (::RegEnumValueA(hKey, i, szName, &nName, nullptr, &nType, nullptr, &nData) !=
            ERROR_SUCCESS)
            break;
        std::string data(nData, '\0');
        // The first call replaced the buffer size with the name's length, so it must be set again.
        nName = sizeof szName;
        if (::RegEnumValueA(hKey, i, szName, &nName, nullptr, &nType,
                            reinterpret_cast<BYTE*>(data.data()), &nData) != ERROR_SUCCESS)
            continue;
        data.resize(nData);
        if (nType == REG_SZ) {
            // The registry stores text with its terminator and the tree holds it without. "COM3"
            // is 5 bytes there and 4 here; WriteKey adds the zero again.
            while (!data.empty() && data.back() == '\0')
                data.pop_back();
        }
        node.SetValue(szName, nType, data);
    }
    for (W32_DWORD i = 0;; ++i) {
        char szName[256] = {};
        W32_DWORD nName = sizeof szName;
        if (::RegEnumKeyExA(hKey, i, szName, &nName, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY hSub = nullptr;
        if (::RegOpenKeyExA(hKey, szName, 0, KEY_READ, &hSub) == ERROR_SUCCESS) {
            ReadKey(hSub, *node.AddChild(szName));
            ::RegCloseKey(hSub);
        }
    }
}

// Only adds and overwrites; removal is left to Save. Stops at the first error and returns it.
LONG WriteKey(HKEY hKey, const RNODE& node) {
    for (const RVAL& v : node.values) {
        std::string data = v.data;
        if (v.dwType == REG_SZ)
            data.push_back('\0');
        const W32_LONG r = ::RegSetValueExA(hKey, v.strName.c_str(), 0, v.dwType,
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<W32_DWORD>(data.size()));
        if (r != ERROR_SUCCESS)
            return r;
    }
    for (const auto& pKid : node.kids) {
        HKEY hSub = nullptr;
        W32_LONG r = ::RegCreateKeyExA(hKey, pKid->strName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &hSub, nullptr);
        if (r != ERROR_SUCCESS)
            return r;
        r = WriteKey(hSub, *pKid);
        ::RegCloseKey(hSub);
        if (r != ERROR_SUCCESS)
            return r;
    }
    return ERROR_SUCCESS;
}

// The tree from the root of HKCU, holding Software\Brenvault only.
void Load(RNODE& root) {
    // Starts empty, and a vendor key that cannot be opened leaves it so, without even a "Software"
    // child.
    root = RNODE();
    HKEY hVendor = nullptr;
    const std::string strPath = std::string("Software\\") + kVendor;
    if (::RegOpenKeyExA(CurrentUser(), strPath.c_str(), 0, KEY_READ, &hVendor) != ERROR_SUCCESS)
        return;
    ReadKey(hVendor, *root.AddChild("Software")->AddChild(kVendor));
    ::RegCloseKey(hVendor);
}

LONG Save(const RNODE& root) {
    const std::string strPath = std::string("Software\\") + kVendor;
    // The old subtree goes first, because WriteKey cannot remove what the callback deleted from
    // the tree. A missing key is normal on first use.
    const W32_LONG rDel = ::RegDeleteTreeA(CurrentUser(), strPath.c_str());
    if (rDel != ERROR_SUCCESS && rDel != ERROR_FILE_NOT_FOUND)
        return rDel;
    const RNODE* pSoftware = root.Child("Software");
    const RNODE* pVendor = pSoftware ? pSoftware->Child(kVendor) : nullptr;
    // The callback removed the whole vendor key, so the deletion above was the entire change.
    if (pVendor == nullptr)
        return ERROR_SUCCESS;
    HKEY hVendor = nullptr;
    W32_LONG r = ::RegCreateKeyExA(CurrentUser(), strPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &hVendor, nullptr);
    if (r != ERROR_SUCCESS)
        return r;
    r = WriteKey(hVendor, *pVendor);
    ::RegCloseKey(hVendor);
    return r;
}

class CRegistryStore : public CStore {
public:
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        // A private tree for this call: fn must not keep references into it.
        RNODE root;
        Load(root);
        return fn(root);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        // Taken before Load, so that no other transaction can change the keys between reading and
        // saving. If fn fails, nothing is written.
        CSettingsTransaction lock;
        RNODE root;
        Load(root);
        const LONG r = fn(root);
        return r == ERROR_SUCCESS ? static_cast<LONG>(Save(root)) : r;
    }
    bool WritesAllowed() const override { return true; }
};

// Recursive, so that a thread already holding a transaction can call Write, which opens another.
// It also guards the depth and the handle below.
std::recursive_mutex g_mxTransaction;
int g_nTransactionDepth = 0;
HANDLE g_hMutex = nullptr;

}  // namespace

std::shared_ptr<CStore> SettingsFileStore() {
    static std::shared_ptr<CStore> s = std::make_shared<CRegistryStore>();
    return s;
}

}  // namespace reg

std::string SettingsStoreProblem() {
    return {};
}

std::uint64_t SettingsGeneration() {
    return 0;  // nothing kept: every access reads the registry
}

std::string SettingsFilePath() {
    return "HKEY_CURRENT_USER\\Software\\Brenvault";
}

CSettingsTransaction::CSettingsTransaction() {
    reg::g_mxTransaction.lock();
    // Only the outermost transaction takes the named mutex; nested ones just count.
    if (reg::g_nTransactionDepth++ > 0)
        return;
    // The Local prefix limits the name to the current logon session, whose processes share the
    // mutex.
    reg::g_hMutex = ::CreateMutexA(nullptr, FALSE, "Local\\YDStackSettings");
    if (reg::g_hMutex != nullptr)
        ::WaitForSingleObject(reg::g_hMutex, INFINITE);
}

CSettingsTransaction::~CSettingsTransaction() {
    // The last level releases the named mutex while the in-process lock is still held, so another
    // thread cannot touch g_hMutex halfway through.
    if (--reg::g_nTransactionDepth == 0 && reg::g_hMutex != nullptr) {
        ::ReleaseMutex(reg::g_hMutex);
        ::CloseHandle(reg::g_hMutex);
        reg::g_hMutex = nullptr;
    }
    reg::g_mxTransaction.unlock();
}

}  // namespace plat
