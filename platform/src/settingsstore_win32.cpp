// HKEY_CURRENT_USER on Windows is the real registry. The library's keys (Software\Brenvault) are
// read into the same key tree the settings file gives on Linux; a change writes back only what it
// changed, value by value and key by key, under a named mutex that makes a transaction span
// threads and processes. Names and texts are UTF-8 in the tree and UTF-16 in the registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text.h"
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

// A REG_SZ value's bytes in the tree (UTF-8, no zero) and in the registry (UTF-16 with a zero).
std::string ToRegistryData(const RVAL& v) {
    if (v.dwType != REG_SZ)
        return v.data;
    const std::wstring w = Utf8ToWide(v.data);
    std::string data(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
    return data;
}

std::string FromRegistryData(W32_DWORD nType, const std::string& data) {
    if (nType != REG_SZ)
        return data;
    std::wstring w(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(w.data(), data.data(), w.size() * sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0')
        w.pop_back();
    return WideToUtf8(w);
}

void ReadKey(HKEY hKey, RNODE& node) {
    for (W32_DWORD i = 0;; ++i) {
        wchar_t szName[16384] = {};
        W32_DWORD nName = sizeof szName / sizeof szName[0];
        W32_DWORD nType = 0;
        W32_DWORD nData = 0;
        if (::RegEnumValueW(hKey, i, szName, &nName, nullptr, &nType, nullptr, &nData) !=
            ERROR_SUCCESS)
            break;
        std::string data(nData, '\0');
        nName = sizeof szName / sizeof szName[0];
        if (::RegEnumValueW(hKey, i, szName, &nName, nullptr, &nType,
                            reinterpret_cast<BYTE*>(data.data()), &nData) != ERROR_SUCCESS)
            continue;
        data.resize(nData);
        node.SetValue(WideToUtf8(std::wstring(szName, nName)), nType,
                      FromRegistryData(nType, data));
    }
    for (W32_DWORD i = 0;; ++i) {
        wchar_t szName[256] = {};
        W32_DWORD nName = sizeof szName / sizeof szName[0];
        if (::RegEnumKeyExW(hKey, i, szName, &nName, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY hSub = nullptr;
        if (::RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hSub) == ERROR_SUCCESS) {
            ReadKey(hSub, *node.AddChild(WideToUtf8(std::wstring(szName, nName))));
            ::RegCloseKey(hSub);
        }
    }
}

bool SameValue(const RVAL& a, const RVAL& b) {
    return a.dwType == b.dwType && a.data == b.data;
}

bool SameTree(const RNODE& a, const RNODE& b) {
    if (a.values.size() != b.values.size() || a.kids.size() != b.kids.size())
        return false;
    for (const RVAL& v : a.values) {
        const RVAL* pOther = b.Value(v.strName);
        if (pOther == nullptr || !SameValue(v, *pOther))
            return false;
    }
    for (const auto& pKid : a.kids) {
        const RNODE* pOther = b.Child(pKid->strName);
        if (pOther == nullptr || !SameTree(*pKid, *pOther))
            return false;
    }
    return true;
}

// Brings the registry key hKey from what was read (pBefore; null for a new key) to after: only
// the values that changed are set, only the removed ones deleted, and only keys with a change
// in them opened.
LONG ApplyKey(HKEY hKey, const RNODE* pBefore, const RNODE& after) {
    for (const RVAL& v : after.values) {
        const RVAL* pOld = pBefore ? pBefore->Value(v.strName) : nullptr;
        if (pOld != nullptr && SameValue(*pOld, v))
            continue;
        const std::string data = ToRegistryData(v);
        const W32_LONG r = ::RegSetValueExW(hKey, Utf8ToWide(v.strName).c_str(), 0, v.dwType,
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<W32_DWORD>(data.size()));
        if (r != ERROR_SUCCESS)
            return r;
    }
    if (pBefore != nullptr) {
        for (const RVAL& v : pBefore->values) {
            if (after.Value(v.strName) != nullptr)
                continue;
            const W32_LONG r = ::RegDeleteValueW(hKey, Utf8ToWide(v.strName).c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return r;
        }
        for (const auto& pOld : pBefore->kids) {
            if (after.Child(pOld->strName) != nullptr)
                continue;
            const W32_LONG r = ::RegDeleteTreeW(hKey, Utf8ToWide(pOld->strName).c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return r;
        }
    }
    for (const auto& pKid : after.kids) {
        const RNODE* pOld = pBefore ? pBefore->Child(pKid->strName) : nullptr;
        if (pOld != nullptr && SameTree(*pOld, *pKid))
            continue;
        HKEY hSub = nullptr;
        W32_LONG r = ::RegCreateKeyExW(hKey, Utf8ToWide(pKid->strName).c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &hSub, nullptr);
        if (r != ERROR_SUCCESS)
            return r;
        r = ApplyKey(hSub, pOld, *pKid);
        ::RegCloseKey(hSub);
        if (r != ERROR_SUCCESS)
            return r;
    }
    return ERROR_SUCCESS;
}

// The tree from the root of HKCU: the user's Software key, which is always there, holding
// Software\Brenvault only.
void Load(RNODE& root) {
    root = RNODE();
    RNODE* pSoftware = root.AddChild("Software");
    HKEY hVendor = nullptr;
    const std::string strPath = std::string("Software\\") + kVendor;
    if (::RegOpenKeyExA(CurrentUser(), strPath.c_str(), 0, KEY_READ, &hVendor) != ERROR_SUCCESS)
        return;
    ReadKey(hVendor, *pSoftware->AddChild(kVendor));
    ::RegCloseKey(hVendor);
}

// True when after differs from before (as Load made it) below Software\Brenvault only: the
// rest of the user's registry is not the library's to change.
bool OnlyVendorChanged(const RNODE& after) {
    if (!after.values.empty() || after.kids.size() != 1)
        return false;
    const RNODE* pSoftware = after.Child("Software");
    if (pSoftware == nullptr || !pSoftware->values.empty() || pSoftware->kids.size() > 1)
        return false;
    return pSoftware->kids.empty() || pSoftware->Child(kVendor) != nullptr;
}

LONG Save(const RNODE& before, const RNODE& after) {
    if (!OnlyVendorChanged(after))
        return ERROR_ACCESS_DENIED;
    const RNODE* pOld = before.Child("Software")->Child(kVendor);
    const RNODE* pNew = after.Child("Software")->Child(kVendor);
    if (pNew == nullptr) {
        const W32_LONG r = pOld ? ::RegDeleteTreeA(CurrentUser(), "Software\\Brenvault")
                                : static_cast<W32_LONG>(ERROR_SUCCESS);
        return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
    }
    if (pOld != nullptr && SameTree(*pOld, *pNew))
        return ERROR_SUCCESS;
    HKEY hVendor = nullptr;
    const std::string strPath = std::string("Software\\") + kVendor;
    W32_LONG r = ::RegCreateKeyExA(CurrentUser(), strPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &hVendor, nullptr);
    if (r != ERROR_SUCCESS)
        return r;
    r = ApplyKey(hVendor, pOld, *pNew);
    ::RegCloseKey(hVendor);
    return r;
}

class CRegistryStore : public CStore {
public:
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        RNODE root;
        Load(root);
        return fn(root);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        CSettingsTransaction lock;
        RNODE before;
        Load(before);
        RNODE after;
        Load(after);
        const LONG r = fn(after);
        return r == ERROR_SUCCESS ? static_cast<LONG>(Save(before, after)) : r;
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

LONG CSettingsTransaction::Commit() {
    return ERROR_SUCCESS;  // every change went to the registry as it was made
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
