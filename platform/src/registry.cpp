// The handles and the registry calls over three stores: the settings file (HKEY_CURRENT_USER),
// snapshots of the port views (HKEY_LOCAL_MACHINE) and, for tests, an in-memory tree.
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/text.h"
#include "registry_internal.h"

// Carries out the registry calls on key trees held by stores. A handle keeps a store, a path and
// the rights asked for at opening, never a pointer into the tree. Resolve turns it into copies of
// these, and the store then runs a function under Read or Write that looks the path up afresh. A
// key deleted after it was opened therefore gives ERROR_FILE_NOT_FOUND instead of a dangling node.
// OpenKey, ReadKey and QueryValue do the work that the narrow and wide calls share.
struct HKEY__ {
    std::shared_ptr<plat::reg::CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
};

namespace plat {

using namespace reg;

std::shared_ptr<CStore> reg::UserStore() {
    if (std::shared_ptr<CStore> pMem = InstalledStore(HKEY_CURRENT_USER))
        return pMem;
    return SettingsFileStore();
}

namespace {

std::mutex g_mxHandles;
// The handles now open, guarded by g_mxHandles. A handle is looked up here before it is
// dereferenced, so an unknown one is turned down without touching its memory.
std::unordered_set<HKEY> g_handles;

bool IsPredefined(HKEY h) {
    return h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE;
}

// The store and path a handle stands for; false for an unknown handle.
bool Resolve(HKEY h, std::shared_ptr<CStore>* ppStore, std::vector<std::string>* pPath,
             REGSAM* pSam) {
    if (IsPredefined(h)) {
        if (h == HKEY_CURRENT_USER)
            *ppStore = UserStore();
        else if (std::shared_ptr<CStore> pMem = InstalledStore(h))
            *ppStore = pMem;
        else
            *ppStore = MachineStore();
        pPath->clear();
        *pSam = KEY_ALL_ACCESS;
        return true;
    }
    std::lock_guard<std::mutex> lk(g_mxHandles);
    if (!g_handles.count(h))
        return false;
    *ppStore = h->pStore;
    *pPath = h->path;
    *pSam = h->sam;
    return true;
}

HKEY NewHandle(std::shared_ptr<CStore> pStore, std::vector<std::string> path, REGSAM sam) {
    HKEY h = new HKEY__;
    h->pStore = std::move(pStore);
    h->path = std::move(path);
    h->sam = sam;
    std::lock_guard<std::mutex> lk(g_mxHandles);
    g_handles.insert(h);
    return h;
}

bool NeedsWrite(REGSAM sam) {
    // KEY_ALL_ACCESS holds both bits, so asking for it counts as wanting to write.
    return (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

LONG OpenKey(HKEY hKey, const std::string& strSub, REGSAM sam, PHKEY phkResult, bool bCreate,
             DWORD* pdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::shared_ptr<CStore> pStore;
    std::vector<std::string> path;
    REGSAM samParent = 0;
    if (!Resolve(hKey, &pStore, &path, &samParent))
        return ERROR_INVALID_HANDLE;
    // An empty subkey adds no part, so the caller gets a second, separate handle to the same key.
    // One bad name rejects the whole path before the store is asked.
    for (auto& s : SplitPath(strSub)) {
        if (!ValidKeyName(s))
            return ERROR_INVALID_PARAMETER;
        path.push_back(s);
    }
    if (pStore->FailsOpen(path))
        return ERROR_ACCESS_DENIED;
    // Refused at opening and not at the first write: on a read-only store KEY_READ succeeds where
    // KEY_ALL_ACCESS fails.
    if ((bCreate || NeedsWrite(sam)) && !pStore->WritesAllowed())
        return ERROR_ACCESS_DENIED;
    LONG r;
    // An existing key is only opened: reading a setting must not rewrite the file each time.
    LONG rFind = pStore->Read([&](const RNODE& root) -> LONG {
        return Find(root, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    bool bExists = rFind == ERROR_SUCCESS;
    if (bCreate && bExists) {
        if (pdwDisposition)
            *pdwDisposition = REG_OPENED_EXISTING_KEY;
        r = ERROR_SUCCESS;
    } else if (bCreate) {
        // Another caller may create the key between the Read above and this Write, so it counts as
        // existing until a part is really found missing.
        DWORD disp = REG_OPENED_EXISTING_KEY;
        r = pStore->Write([&](RNODE& root) -> LONG {
            RNODE* p = &root;
            // Adds each missing part on the way: when only A exists, A\B\C adds B and then C.
            for (auto& s : path) {
                RNODE* c = p->Child(s);
                if (!c) {
                    c = p->AddChild(s);
                    disp = REG_CREATED_NEW_KEY;
                }
                p = c;
            }
            return ERROR_SUCCESS;
        });
        if (r == ERROR_SUCCESS && pdwDisposition)
            *pdwDisposition = disp;
    } else {
        r = rFind;
    }
    if (r != ERROR_SUCCESS)
        return r;
    *phkResult = NewHandle(std::move(pStore), std::move(path), sam);
    return ERROR_SUCCESS;
}

// Copies a value's bytes out as RegQueryValueEx does.
LONG CopyOut(DWORD dwType, const std::string& bytes, DWORD* pdwType, BYTE* pData, DWORD* pcbData) {
    // The type is reported even when no buffer was given or the bytes do not fit.
    if (pdwType)
        *pdwType = dwType;
    // Without a buffer this is a question about the size, which callers use to allocate.
    if (!pData) {
        if (pcbData)
            *pcbData = static_cast<DWORD>(bytes.size());
        return ERROR_SUCCESS;
    }
    if (!pcbData)
        return ERROR_INVALID_PARAMETER;
    // Nothing is copied in part. "COM3" with its zero takes 5 narrow bytes, so a buffer of 4 gets
    // ERROR_MORE_DATA and a 5 in the count.
    if (*pcbData < bytes.size()) {
        *pcbData = static_cast<DWORD>(bytes.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(pData, bytes.data(), bytes.size());
    *pcbData = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

// REG_SZ values are held as UTF-8 without the zero; the callers see them with it.
std::string NarrowBytes(const RVAL& v) {
    if (v.dwType != REG_SZ)
        return v.data;
    return v.data + '\0';
}

std::string WideBytes(const RVAL& v) {
    if (v.dwType != REG_SZ)
        return v.data;
    std::wstring w = Utf8ToWide(v.data);
    w += L'\0';
    // The size counts bytes, not characters: "COM3" gives 5 * sizeof(wchar_t), which is 20 where
    // wchar_t has four bytes and 10 where it has two.
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// Copies a name into a wide buffer as RegEnumKeyEx does.
LONG CopyName(const std::string& strName, wchar_t* pszName, DWORD* pcchName) {
    if (!pszName || !pcchName)
        return ERROR_INVALID_PARAMETER;
    std::wstring w = Utf8ToWide(strName);
    // The count includes the zero when the buffer is too short and leaves it out on success:
    // "Enum" asks for 5 and then reports 4.
    if (*pcchName < w.size() + 1) {
        *pcchName = static_cast<DWORD>(w.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(w.begin(), w.end(), pszName);
    pszName[w.size()] = L'\0';
    *pcchName = static_cast<DWORD>(w.size());
    return ERROR_SUCCESS;
}

// Runs fn on the key hKey stands for, under the store's read lock, once the handle is known to
// grant samNeed and the key still exists.
LONG ReadKey(HKEY hKey, REGSAM samNeed, const std::function<LONG(const RNODE&)>& fn) {
    std::shared_ptr<CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
    if (!Resolve(hKey, &pStore, &path, &sam))
        return ERROR_INVALID_HANDLE;
    // Each caller passes a single right, so one common bit is enough to decide.
    if (!(sam & samNeed))
        return ERROR_ACCESS_DENIED;
    // The node is only good inside this call. fn has to copy out what it needs and keep no pointer
    // to it.
    return pStore->Read([&](const RNODE& root) -> LONG {
        const RNODE* p = Find(root, path);
        if (!p)
            return ERROR_FILE_NOT_FOUND;
        return fn(*p);
    });
}

LONG QueryValue(HKEY hKey, const std::string& strName, bool bWide, DWORD* pdwType, BYTE* pData,
                DWORD* pcbData) {
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](const RNODE& key) -> LONG {
        const RVAL* v = key.Value(strName);
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        return CopyOut(v->dwType, bWide ? WideBytes(*v) : NarrowBytes(*v), pdwType, pData, pcbData);
    });
}

// Null becomes the empty string: as a subkey it means the key itself, as a value name the key's
// default value.
std::string FromWide(const wchar_t* psz) {
    return psz ? WideToUtf8(psz) : std::string();
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, const char* pszSubKey, DWORD, REGSAM sam, PHKEY phkResult) {
    return OpenKey(hKey, pszSubKey ? pszSubKey : "", sam, phkResult, false, nullptr);
}

LONG RegOpenKeyExW(HKEY hKey, const wchar_t* pszSubKey, DWORD, REGSAM sam, PHKEY phkResult) {
    return OpenKey(hKey, FromWide(pszSubKey), sam, phkResult, false, nullptr);
}

LONG RegCreateKeyExA(HKEY hKey, const char* pszSubKey, DWORD, char*, DWORD, REGSAM sam, void*,
                     PHKEY phkResult, DWORD* pdwDisposition) {
    return OpenKey(hKey, pszSubKey ? pszSubKey : "", sam, phkResult, true, pdwDisposition);
}

LONG RegQueryValueExA(HKEY hKey, const char* pszValueName, DWORD*, DWORD* pdwType, BYTE* pData,
                      DWORD* pcbData) {
    return QueryValue(hKey, pszValueName ? pszValueName : "", false, pdwType, pData, pcbData);
}

LONG RegQueryValueExW(HKEY hKey, const wchar_t* pszValueName, DWORD*, DWORD* pdwType, BYTE* pData,
                      DWORD* pcbData) {
    return QueryValue(hKey, FromWide(pszValueName), true, pdwType, pData, pcbData);
}

LONG RegSetValueExA(HKEY hKey, const char* pszValueName, DWORD, DWORD dwType, const BYTE* pData,
                    DWORD cbData) {
    std::shared_ptr<CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
    if (!Resolve(hKey, &pStore, &path, &sam))
        return ERROR_INVALID_HANDLE;
    // Two separate conditions: the handle was opened for setting values, and the store takes
    // writes at all.
    if (!(sam & KEY_SET_VALUE) || !pStore->WritesAllowed())
        return ERROR_ACCESS_DENIED;
    if (!pData && cbData)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4)
        return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(pData), cbData);
    // Text ends at its first zero. The 5 bytes of "COM3" and its zero are kept as 4, and the zero
    // is put back on reading; text without one is kept whole.
    if (dwType == REG_SZ)
        data = data.substr(0, data.find('\0'));
    std::string strName = pszValueName ? pszValueName : "";
    return pStore->Write([&](RNODE& root) -> LONG {
        // Looked up inside the Write, since the key may have gone since it was opened. The error
        // answer also makes the store drop the change.
        RNODE* p = Find(root, path);
        if (!p)
            return ERROR_FILE_NOT_FOUND;
        p->SetValue(strName, dwType, data);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyA(HKEY hKey, const char* pszSubKey) {
    std::shared_ptr<CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
    if (!Resolve(hKey, &pStore, &path, &sam))
        return ERROR_INVALID_HANDLE;
    std::vector<std::string> sub = SplitPath(pszSubKey ? pszSubKey : "");
    // A handle's own key cannot be deleted through it. This also makes sure that path has a last
    // part to take off below.
    if (sub.empty())
        return ERROR_INVALID_PARAMETER;
    if (!pStore->WritesAllowed())
        return ERROR_ACCESS_DENIED;
    for (auto& s : sub)
        path.push_back(s);
    return pStore->Write([&](RNODE& root) -> LONG {
        // Only the last part is removed, so the search stops at its parent: for A\B\C it finds A\B
        // and erases C there.
        std::vector<std::string> parent(path.begin(), path.end() - 1);
        RNODE* p = Find(root, parent);
        if (!p)
            return ERROR_FILE_NOT_FOUND;
        for (auto it = p->kids.begin(); it != p->kids.end(); ++it) {
            if (SameName((*it)->strName, path.back())) {
                // A key with subkeys stays. Values do not stand in the way and vanish with their
                // key.
                if (!(*it)->kids.empty())
                    return ERROR_ACCESS_DENIED;
                p->kids.erase(it);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

std::uint64_t RegKeyVersion(HKEY hKey) {
    std::shared_ptr<CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
    if (IsPredefined(hKey) || !Resolve(hKey, &pStore, &path, &sam))
        return 0;
    return pStore->Version();
}

LONG RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lk(g_mxHandles);
        // The erase decides who frees the handle: when two threads close the same one, a single
        // thread gets past this line to the delete.
        if (!g_handles.erase(hKey))
            return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* pszName, DWORD* pcchName, DWORD*, wchar_t*,
                   DWORD* pcchClass, void*) {
    return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const RNODE& key) -> LONG {
        // Indexes follow the creation order and close up after a deletion: once key 0 is gone, the
        // former key 1 answers to 0. A caller that deletes while enumerating has to allow for
        // that.
        if (dwIndex >= key.kids.size())
            return ERROR_NO_MORE_ITEMS;
        if (pcchClass)
            *pcchClass = 0;
        return CopyName(key.kids[dwIndex]->strName, pszName, pcchName);
    });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, wchar_t* pszValueName, DWORD* pcchValueName, DWORD*,
                   DWORD* pdwType, BYTE* pData, DWORD* pcbData) {
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](const RNODE& key) -> LONG {
        if (dwIndex >= key.values.size())
            return ERROR_NO_MORE_ITEMS;
        const RVAL& v = key.values[dwIndex];
        // Both sizes are reported when either does not fit, so one retry suffices.
        std::wstring w = Utf8ToWide(v.strName);
        std::string bytes = WideBytes(v);
        // A missing count is tested first so that it is not dereferenced; the parameter check
        // below then reports it.
        bool bNameShort = !pcchValueName || *pcchValueName < w.size() + 1;
        bool bDataShort = pData && pcbData && *pcbData < bytes.size();
        if (!pszValueName || !pcchValueName)
            return ERROR_INVALID_PARAMETER;
        // For a value "Class" holding "Ports" the sizes reported are 6 characters and 6 *
        // sizeof(wchar_t) bytes, both with the zero.
        if (bNameShort || bDataShort) {
            *pcchValueName = static_cast<DWORD>(w.size() + 1);
            if (pcbData)
                *pcbData = static_cast<DWORD>(bytes.size());
            return ERROR_MORE_DATA;
        }
        // The name is known to fit by now, so the result needs no check. The count changes to the
        // length without the zero.
        CopyName(v.strName, pszValueName, pcchValueName);
        return CopyOut(v.dwType, bytes, pdwType, pData, pcbData);
    });
}

}  // namespace plat
