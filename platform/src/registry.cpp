// Registry calls over three stores: the settings file (HKEY_CURRENT_USER), snapshots of the
// port views (HKEY_LOCAL_MACHINE) and, for tests, an in-memory tree.
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/portnames.h"
#include "platform/testhooks.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace reg {

struct RVAL {
    std::string strName;
    DWORD dwType;
    std::string data;  // REG_SZ: UTF-8 without the terminating zero
    // Settings file only: the comments and unreadable lines just above it, kept verbatim.
    std::vector<std::string> rawBefore;
};

struct RNODE {
    std::string strName;
    std::vector<RVAL> values;
    std::vector<std::unique_ptr<RNODE>> kids;  // in creation order
    // Settings file only, kept verbatim: the lines above the section header and those after
    // its last value (for the root: those above the first section, and a file without any).
    std::vector<std::string> rawBefore;
    std::vector<std::string> rawEnd;

    RNODE* Child(const std::string& strKey);
    const RNODE* Child(const std::string& strKey) const;
    RNODE* AddChild(const std::string& strKey);
    RVAL* Value(const std::string& strValue);
    const RVAL* Value(const std::string& strValue) const;
    RVAL* SetValue(const std::string& strValue, DWORD dwType, const std::string& data);
};

// A root's contents. Read sees a consistent tree; Write changes it and keeps the change only
// when fn answers ERROR_SUCCESS.
class CStore {
public:
    virtual ~CStore() = default;
    virtual LONG Read(const std::function<LONG(const RNODE&)>& fn) = 0;
    virtual LONG Write(const std::function<LONG(RNODE&)>& fn) = 0;
    virtual bool WritesAllowed() const = 0;
    virtual bool FailsOpen(const std::vector<std::string>&) const { return false; }
};

std::shared_ptr<CStore> SettingsFileStore();
RNODE BuildMachineTree(const std::vector<SERIAL_PORT_INFO>& ports);

// Names fold ASCII letters only, whatever the locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        c = LowerAscii(c);
    return r;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

RNODE* RNODE::Child(const std::string& strKey) {
    for (auto& k : kids)
        if (SameName(k->strName, strKey))
            return k.get();
    return nullptr;
}

const RNODE* RNODE::Child(const std::string& strKey) const {
    return const_cast<RNODE*>(this)->Child(strKey);
}

RNODE* RNODE::AddChild(const std::string& strKey) {
    if (RNODE* p = Child(strKey))
        return p;
    kids.push_back(std::make_unique<RNODE>());
    kids.back()->strName = strKey;
    return kids.back().get();
}

RVAL* RNODE::Value(const std::string& strValue) {
    for (auto& v : values)
        if (SameName(v.strName, strValue))
            return &v;
    return nullptr;
}

const RVAL* RNODE::Value(const std::string& strValue) const {
    return const_cast<RNODE*>(this)->Value(strValue);
}

RVAL* RNODE::SetValue(const std::string& strValue, DWORD dwType, const std::string& data) {
    if (RVAL* p = Value(strValue)) {
        p->dwType = dwType;
        p->data = data;
        return p;
    }
    values.push_back(RVAL{strValue, dwType, data, {}});
    return &values.back();
}

std::vector<std::string> SplitPath(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

bool ValidKeyName(const std::string& s) {
    if (s.empty() || s.size() > 255)
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// ---- in-memory store --------------------------------------------------------------------

class CMemStore : public CStore {
public:
    explicit CMemStore(bool bReadOnly) : m_bReadOnly(bReadOnly) {}
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        std::lock_guard<std::recursive_mutex> lk(m_mx);
        return fn(m_root);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        std::lock_guard<std::recursive_mutex> lk(m_mx);
        if (m_bReadOnly)
            return ERROR_ACCESS_DENIED;
        return fn(m_root);
    }
    bool FailsOpen(const std::vector<std::string>& path) const override {
        std::lock_guard<std::recursive_mutex> lk(m_mx);
        std::string s;
        for (auto& p : path) {
            s += (s.empty() ? "" : "\\") + Lower(p);
            if (m_fail.count(s))
                return true;
        }
        return false;
    }
    bool WritesAllowed() const override { return !m_bReadOnly; }

    mutable std::recursive_mutex m_mx;
    RNODE m_root;
    std::unordered_set<std::string> m_fail;
    bool m_bReadOnly;  // the test's own setup calls bypass it
};

// ---- HKLM snapshot ----------------------------------------------------------------------

class CSnapshotStore : public CStore {
public:
    explicit CSnapshotStore(RNODE root) : m_root(std::move(root)) {}
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override { return fn(m_root); }
    LONG Write(const std::function<LONG(RNODE&)>&) override { return ERROR_ACCESS_DENIED; }
    bool WritesAllowed() const override { return false; }

private:
    RNODE m_root;
};

}  // namespace reg

using namespace reg;

// ---- handles ----------------------------------------------------------------------------

}  // namespace plat

struct HKEY__ {
    std::shared_ptr<plat::reg::CStore> pStore;
    std::vector<std::string> path;
    REGSAM sam = 0;
};

namespace plat {

namespace {

std::mutex g_mxHandles;
std::unordered_set<HKEY> g_handles;

std::mutex g_mxInstalled;
std::shared_ptr<CMemoryRegistry::IMPL> g_pInstalled;

}  // namespace

struct CMemoryRegistry::IMPL {
    std::shared_ptr<CMemStore> pCurrentUser = std::make_shared<CMemStore>(false);
    std::shared_ptr<CMemStore> pLocalMachine = std::make_shared<CMemStore>(true);
    std::shared_ptr<CMemStore> Root(HKEY h) const {
        return h == HKEY_LOCAL_MACHINE ? pLocalMachine : pCurrentUser;
    }
};

namespace {

bool IsPredefined(HKEY h) {
    return h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE;
}

// The port views, built again only when the port list is no longer the one they show.
std::shared_ptr<CStore> MachineStore() {
    static std::mutex mx;
    static std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pShown;
    static std::shared_ptr<CStore> pStore;
    std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pPorts = ListPortsShared();
    std::lock_guard<std::mutex> lk(mx);
    if (!pStore || pPorts != pShown) {
        pStore = std::make_shared<CSnapshotStore>(BuildMachineTree(*pPorts));
        pShown = pPorts;
    }
    return pStore;
}

// The store and path a handle stands for; false for an unknown handle.
bool Resolve(HKEY h, std::shared_ptr<CStore>* ppStore, std::vector<std::string>* pPath,
             REGSAM* pSam) {
    if (IsPredefined(h)) {
        std::shared_ptr<CMemoryRegistry::IMPL> pMem;
        {
            std::lock_guard<std::mutex> lk(g_mxInstalled);
            pMem = g_pInstalled;
        }
        if (pMem)
            *ppStore = pMem->Root(h);
        else if (h == HKEY_CURRENT_USER)
            *ppStore = SettingsFileStore();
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

const RNODE* Find(const RNODE& root, const std::vector<std::string>& path) {
    const RNODE* p = &root;
    for (auto& s : path) {
        p = p->Child(s);
        if (!p)
            return nullptr;
    }
    return p;
}

RNODE* Find(RNODE& root, const std::vector<std::string>& path) {
    return const_cast<RNODE*>(Find(static_cast<const RNODE&>(root), path));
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
    for (auto& s : SplitPath(strSub)) {
        if (!ValidKeyName(s))
            return ERROR_INVALID_PARAMETER;
        path.push_back(s);
    }
    if (pStore->FailsOpen(path))
        return ERROR_ACCESS_DENIED;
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
        DWORD disp = REG_OPENED_EXISTING_KEY;
        r = pStore->Write([&](RNODE& root) -> LONG {
            RNODE* p = &root;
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
    if (pdwType)
        *pdwType = dwType;
    if (!pData) {
        if (pcbData)
            *pcbData = static_cast<DWORD>(bytes.size());
        return ERROR_SUCCESS;
    }
    if (!pcbData)
        return ERROR_INVALID_PARAMETER;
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
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// Copies a name into a wide buffer as RegEnumKeyEx does.
LONG CopyName(const std::string& strName, wchar_t* pszName, DWORD* pcchName) {
    if (!pszName || !pcchName)
        return ERROR_INVALID_PARAMETER;
    std::wstring w = Utf8ToWide(strName);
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
    if (!(sam & samNeed))
        return ERROR_ACCESS_DENIED;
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
    if (!(sam & KEY_SET_VALUE) || !pStore->WritesAllowed())
        return ERROR_ACCESS_DENIED;
    if (!pData && cbData)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4)
        return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(pData), cbData);
    if (dwType == REG_SZ)
        data = data.substr(0, data.find('\0'));
    std::string strName = pszValueName ? pszValueName : "";
    return pStore->Write([&](RNODE& root) -> LONG {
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
    if (sub.empty())
        return ERROR_INVALID_PARAMETER;
    if (!pStore->WritesAllowed())
        return ERROR_ACCESS_DENIED;
    for (auto& s : sub)
        path.push_back(s);
    return pStore->Write([&](RNODE& root) -> LONG {
        std::vector<std::string> parent(path.begin(), path.end() - 1);
        RNODE* p = Find(root, parent);
        if (!p)
            return ERROR_FILE_NOT_FOUND;
        for (auto it = p->kids.begin(); it != p->kids.end(); ++it) {
            if (SameName((*it)->strName, path.back())) {
                if (!(*it)->kids.empty())
                    return ERROR_ACCESS_DENIED;
                p->kids.erase(it);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lk(g_mxHandles);
        if (!g_handles.erase(hKey))
            return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* pszName, DWORD* pcchName, DWORD*, wchar_t*,
                   DWORD* pcchClass, void*) {
    return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const RNODE& key) -> LONG {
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
        bool bNameShort = !pcchValueName || *pcchValueName < w.size() + 1;
        bool bDataShort = pData && pcbData && *pcbData < bytes.size();
        if (!pszValueName || !pcchValueName)
            return ERROR_INVALID_PARAMETER;
        if (bNameShort || bDataShort) {
            *pcchValueName = static_cast<DWORD>(w.size() + 1);
            if (pcbData)
                *pcbData = static_cast<DWORD>(bytes.size());
            return ERROR_MORE_DATA;
        }
        CopyName(v.strName, pszValueName, pcchValueName);
        return CopyOut(v.dwType, bytes, pdwType, pData, pcbData);
    });
}

// ---- CMemoryRegistry --------------------------------------------------------------------

CMemoryRegistry::CMemoryRegistry() : m_pImpl(std::make_shared<IMPL>()) {
    m_pImpl->pCurrentUser->m_root.AddChild("Software");
}

CMemoryRegistry::~CMemoryRegistry() {
    Uninstall();
}

void CMemoryRegistry::Install() {
    std::lock_guard<std::mutex> lk(g_mxInstalled);
    g_pInstalled = m_pImpl;
}

void CMemoryRegistry::Uninstall() {
    std::lock_guard<std::mutex> lk(g_mxInstalled);
    if (g_pInstalled == m_pImpl)
        g_pInstalled.reset();
}

namespace {

RNODE* Make(CMemStore& s, const std::string& strPath) {
    RNODE* p = &s.m_root;
    for (auto& k : SplitPath(strPath))
        p = p->AddChild(k);
    return p;
}

}  // namespace

void CMemoryRegistry::CreateKey(HKEY hRoot, const std::string& strPath) {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    Make(*s, strPath);
}

void CMemoryRegistry::SetString(HKEY hRoot, const std::string& strPath, const std::string& strName,
                                const std::string& strValue) {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    Make(*s, strPath)->SetValue(strName, REG_SZ, strValue);
}

void CMemoryRegistry::SetDword(HKEY hRoot, const std::string& strPath, const std::string& strName,
                               DWORD dwValue) {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    Make(*s, strPath)
        ->SetValue(strName, REG_DWORD, std::string(reinterpret_cast<const char*>(&dwValue), 4));
}

void CMemoryRegistry::FailOpen(HKEY hRoot, const std::string& strPath) {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    std::string key;
    for (auto& k : SplitPath(strPath))
        key += (key.empty() ? "" : "\\") + Lower(k);
    s->m_fail.insert(key);
}

bool CMemoryRegistry::KeyExists(HKEY hRoot, const std::string& strPath) const {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    return Find(s->m_root, SplitPath(strPath)) != nullptr;
}

bool CMemoryRegistry::GetDword(HKEY hRoot, const std::string& strPath, const std::string& strName,
                               DWORD* pdwValue) const {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    const RNODE* p = Find(s->m_root, SplitPath(strPath));
    const RVAL* v = p ? p->Value(strName) : nullptr;
    if (!v || v->dwType != REG_DWORD || v->data.size() != 4)
        return false;
    if (pdwValue)
        std::memcpy(pdwValue, v->data.data(), 4);
    return true;
}

bool CMemoryRegistry::GetString(HKEY hRoot, const std::string& strPath, const std::string& strName,
                                std::string* pstrValue) const {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    const RNODE* p = Find(s->m_root, SplitPath(strPath));
    const RVAL* v = p ? p->Value(strName) : nullptr;
    if (!v || v->dwType != REG_SZ)
        return false;
    if (pstrValue)
        *pstrValue = v->data;
    return true;
}

}  // namespace plat

// ---- the settings file (HKEY_CURRENT_USER) -----------------------------------------------
// Format: see docs/settings.md. A section per key, "[path\to\key]"; under it one line per value:
//   "name"=dword:500       "name"="text"       "name"=hex:01,ff       "name"=hex(7):00
// Text escapes: \\ \" \n \r \t \xHH.

namespace plat {
namespace reg {
namespace {

constexpr size_t kMaxSettingsFile = 4u << 20;  // far beyond any real use; bounds the parser
constexpr const char* kSettingsHeading =
    "; YDStack settings (the current user's registry). See docs/settings.md.";

// Two lower-case hex digits.
void AppendHex(std::string& out, unsigned char c) {
    static const char* hex = "0123456789abcdef";
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string Quote(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                r += "\\\\";
                break;
            case '"':
                r += "\\\"";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    r += "\\x";
                    AppendHex(r, c);
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at s[i] (the opening quote); i ends after the closing quote.
bool Unquote(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"')
        return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return false;
        switch (s[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 2 >= s.size())
                    return false;
                int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
                if (h < 0 || l < 0)
                    return false;
                out += static_cast<char>(h * 16 + l);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool ParseHex(const std::string& s, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ',' || s[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            return false;
        int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

void WriteRaw(const std::vector<std::string>& lines, std::string& out) {
    for (auto& line : lines)
        out += line + "\n";
}

void WriteNode(const RNODE& n, const std::string& strPath, std::string& out) {
    if (strPath.empty()) {
        WriteRaw(n.rawBefore, out);
    } else {
        out += "\n";
        WriteRaw(n.rawBefore, out);
        out += "[" + strPath + "]\n";
        for (auto& v : n.values) {
            WriteRaw(v.rawBefore, out);
            out += Quote(v.strName) + "=";
            if (v.dwType == REG_SZ) {
                out += Quote(v.data);
            } else if (v.dwType == REG_DWORD && v.data.size() == 4) {
                DWORD d;
                std::memcpy(&d, v.data.data(), 4);
                out += "dword:" + std::to_string(d);
            } else {
                out += v.dwType == REG_BINARY ? std::string("hex:")
                                              : "hex(" + std::to_string(v.dwType) + "):";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    if (i)
                        out += ',';
                    AppendHex(out, static_cast<unsigned char>(v.data[i]));
                }
            }
            out += "\n";
        }
    }
    WriteRaw(n.rawEnd, out);
    for (auto& k : n.kids)
        WriteNode(*k, strPath.empty() ? k->strName : strPath + "\\" + k->strName, out);
}

}  // namespace

// Lenient: a line it cannot read is skipped, so one damaged line never loses the rest. Such
// lines and comments are kept verbatim in the tree, beside what follows them, so that a rewrite
// puts them back where they were.
void ParseSettings(const std::string& text, RNODE& root) {
    RNODE* cur = nullptr;
    RNODE* last = &root;  // the last section read: the end of the file belongs to it
    std::vector<std::string> pending;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        const std::string raw = line;
        pos = end + 1;
        // Until the line is understood it is kept as it is; the library's own heading and
        // blank lines are written anew instead.
        struct KEEP {
            std::vector<std::string>& pending;
            const std::string& raw;
            bool bKeep = true;
            ~KEEP() {
                if (bKeep)
                    pending.push_back(raw);
            }
        } keep{pending, raw};
        if (raw == kSettingsHeading)
            keep.bKeep = false;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) {
            keep.bKeep = false;
            continue;
        }
        line = line.substr(b);
        if (line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            cur = nullptr;
            if (line.back() != ']')
                continue;
            std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
            if (parts.empty() || !std::all_of(parts.begin(), parts.end(), ValidKeyName))
                continue;
            cur = &root;
            for (auto& k : parts)
                cur = cur->AddChild(k);
            keep.bKeep = false;
            // What stands above the first section stays above every section: written above
            // a parent key's own header it would become that key's values.
            RNODE* above = last == &root ? &root : cur;
            above->rawBefore.insert(above->rawBefore.end(), pending.begin(), pending.end());
            pending.clear();
            last = cur;
            continue;
        }
        if (!cur)
            continue;
        auto took = [&](RVAL* v) {
            keep.bKeep = false;
            v->rawBefore.insert(v->rawBefore.end(), pending.begin(), pending.end());
            pending.clear();
        };
        size_t i = 0;
        std::string name, data;
        if (!Unquote(line, i, name) || i >= line.size() || line[i] != '=')
            continue;
        std::string rest = line.substr(i + 1);
        if (!rest.empty() && rest[0] == '"') {
            size_t j = 0;
            if (Unquote(rest, j, data) && j == rest.size())
                took(cur->SetValue(name, REG_SZ, data));
        } else if (rest.rfind("dword:", 0) == 0) {
            std::string num = rest.substr(6);
            if (num.empty() || num.size() > 12)
                continue;
            char* e = nullptr;
            errno = 0;
            unsigned long long v = std::strtoull(num.c_str(), &e, 0);
            if (errno || *e || v > 0xFFFFFFFFull || num[0] == '-')
                continue;
            DWORD d = static_cast<DWORD>(v);
            took(cur->SetValue(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&d), 4)));
        } else if (rest.rfind("hex:", 0) == 0) {
            if (ParseHex(rest.substr(4), data))
                took(cur->SetValue(name, REG_BINARY, data));
        } else if (rest.rfind("hex(", 0) == 0) {
            size_t close = rest.find("):");
            if (close == std::string::npos || close > 14)
                continue;
            std::string t = rest.substr(4, close - 4);
            char* e = nullptr;
            unsigned long v = std::strtoul(t.c_str(), &e, 10);
            if (t.empty() || *e || v > 0xFFFFu)
                continue;
            if (ParseHex(rest.substr(close + 2), data))
                took(cur->SetValue(name, static_cast<DWORD>(v), data));
        }
    }
    last->rawEnd.insert(last->rawEnd.end(), pending.begin(), pending.end());
}

std::string SerializeSettings(const RNODE& root) {
    std::string out = std::string(kSettingsHeading) + "\n";
    WriteNode(root, "", out);
    return out;
}

namespace {

std::string DirOf(const std::string& p) {
    size_t s = p.rfind('/');
    if (s == std::string::npos)
        return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == ".")
        return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!MakeDirs(DirOf(dir)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::mutex g_mxProblem;
std::string g_strProblem;
std::unordered_set<std::string> g_reported;

// Keeps why the store was not usable; a store that cannot be read is also told on standard
// error, once per reason, since its settings (declared ports among them) would otherwise vanish
// without a word.
void NoteProblem(const std::string& strText, bool bTell) {
    std::lock_guard<std::mutex> lk(g_mxProblem);
    g_strProblem = strText;
    if (bTell && !strText.empty() && g_reported.insert(strText).second) {
        std::fprintf(stderr, "ydstack: %s\n", strText.c_str());
        std::fflush(stderr);
    }
}

// 0 loaded (a missing file is an empty store), else a Win32 error.
LONG LoadFile(const std::string& path, RNODE& root) {
    root = RNODE();
    std::string text, why;
    const int e = ReadWholeFile(path, kMaxSettingsFile, &text, &why);
    if (e == 0) {
        ParseSettings(text, root);
    } else if (e != ENOENT) {
        NoteProblem("the settings file " + path + " is not used: " + why, true);
        return e == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
    }
    NoteProblem("", false);
    // As on Windows, the user's "Software" key is always there.
    root.AddChild("Software");
    return ERROR_SUCCESS;
}

// WriteFileAtomic: a crash leaves the old or the new file, and nothing is written through a
// name somebody else prepared beside it.
LONG SaveFile(const std::string& path, const RNODE& root) {
    std::string dir = DirOf(path);
    if (!MakeDirs(dir)) {
        NoteProblem("cannot write the settings file " + path + ": cannot make the folder " + dir,
                    false);
        return ERROR_ACCESS_DENIED;
    }
    std::string why;
    if (WriteFileAtomic(path, SerializeSettings(root), &why) != 0) {
        NoteProblem("cannot write the settings file " + path + ": " + why, false);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

class CFileStore : public CStore {
public:
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        std::shared_ptr<const RNODE> pRoot;
        LONG r = Load(&pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        return fn(*pRoot);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        CSettingsTransaction lock;
        std::string path = SettingsFilePath();
        RNODE root;
        LONG r = LoadFile(path, root);
        if (r != ERROR_SUCCESS)
            return r;  // never overwrite a file we could not read
        r = fn(root);
        if (r != ERROR_SUCCESS)
            return r;
        Forget();
        r = SaveFile(path, root);
        Forget();
        return r;
    }
    bool WritesAllowed() const override { return true; }

private:
    // The file as last parsed, kept while its path, inode, size and times stay the same, so a
    // search pass that reads many values parses it once. A file changed less than a moment
    // before it was read is not kept: a second change within one timestamp tick could keep its
    // times.
    struct SIGNATURE {
        std::string strPath;
        bool bExists = false;
        struct stat st {};
        bool Same(const SIGNATURE& o) const {
            return strPath == o.strPath && bExists == o.bExists &&
                   (!bExists ||
                    (st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino &&
                     st.st_size == o.st.st_size && st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
                     st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec &&
                     st.st_ctim.tv_sec == o.st.st_ctim.tv_sec &&
                     st.st_ctim.tv_nsec == o.st.st_ctim.tv_nsec));
        }
    };
    static bool Sign(const std::string& path, SIGNATURE* pSig) {
        pSig->strPath = path;
        if (::stat(path.c_str(), &pSig->st) == 0) {
            pSig->bExists = true;
            return true;
        }
        return errno == ENOENT;
    }
    static bool Settled(const SIGNATURE& sig) {
        if (!sig.bExists)
            return true;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long nAgeMs = (now.tv_sec - sig.st.st_ctim.tv_sec) * 1000LL +
                                 (now.tv_nsec - sig.st.st_ctim.tv_nsec) / 1000000LL;
        return nAgeMs > 100;
    }
    LONG Load(std::shared_ptr<const RNODE>* ppRoot) {
        SIGNATURE sig;
        const bool bSigned = Sign(SettingsFilePath(), &sig);
        {
            std::lock_guard<std::mutex> lk(m_mxCache);
            if (bSigned && m_pCached && m_cachedSig.Same(sig)) {
                *ppRoot = m_pCached;
                return ERROR_SUCCESS;
            }
        }
        auto pRoot = std::make_shared<RNODE>();
        LONG r = LoadFile(sig.strPath, *pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        SIGNATURE after;
        // Kept only when the file did not change while it was read.
        if (bSigned && Sign(sig.strPath, &after) && after.Same(sig) && Settled(sig)) {
            std::lock_guard<std::mutex> lk(m_mxCache);
            m_pCached = pRoot;
            m_cachedSig = sig;
            ++m_nGeneration;
        }
        *ppRoot = std::move(pRoot);
        return ERROR_SUCCESS;
    }
    void Forget() {
        std::lock_guard<std::mutex> lk(m_mxCache);
        m_pCached.reset();
    }

public:
    // Changes whenever the kept contents do; 0 while none are kept.
    std::uint64_t Generation() {
        std::shared_ptr<const RNODE> pRoot;
        if (Load(&pRoot) != ERROR_SUCCESS)
            return 0;
        std::lock_guard<std::mutex> lk(m_mxCache);
        return pRoot == m_pCached ? m_nGeneration : 0;
    }

private:
    std::uint64_t m_nGeneration = 0;
    std::mutex m_mxCache;
    std::shared_ptr<const RNODE> m_pCached;
    SIGNATURE m_cachedSig;
};

std::recursive_mutex g_mxTransaction;
int g_nTransactionDepth = 0;
int g_nLockFd = -1;

}  // namespace

std::shared_ptr<CFileStore> FileStore() {
    static std::shared_ptr<CFileStore> s = std::make_shared<CFileStore>();
    return s;
}

std::shared_ptr<CStore> SettingsFileStore() {
    return FileStore();
}

// ---- the port views (HKEY_LOCAL_MACHINE) -------------------------------------------------

RNODE BuildMachineTree(const std::vector<SERIAL_PORT_INFO>& ports) {
    static const char* kPortsGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    RNODE root;
    RNODE* pEnum = root.AddChild("SYSTEM")->AddChild("CurrentControlSet")->AddChild("Enum");
    RNODE* pMap = root.AddChild("HARDWARE")->AddChild("DEVICEMAP")->AddChild("SERIALCOMM");
    for (const SERIAL_PORT_INFO& p : ports) {
        std::string com = "COM" + std::to_string(p.nCom);
        RNODE* pDev = pEnum->AddChild(p.strBus.empty() ? "ROOT" : p.strBus)
                          ->AddChild(p.strDeviceId.empty() ? "PORT" : p.strDeviceId);
        std::string inst = p.strInstance.empty() ? com : p.strInstance;
        for (int n = 2; pDev->Child(inst); ++n)
            inst = (p.strInstance.empty() ? com : p.strInstance) + "&" + std::to_string(n);
        RNODE* pInst = pDev->AddChild(inst);
        pInst->SetValue("Class", REG_SZ, "Ports");
        pInst->SetValue("ClassGUID", REG_SZ, kPortsGuid);
        pInst->SetValue("FriendlyName", REG_SZ, p.strFriendlyName + " (" + com + ")");
        pInst->AddChild("Device Parameters")->SetValue("PortName", REG_SZ, com);
        if (p.bPresent) {
            std::string name = p.strDeviceName.empty() ? "\\Device\\" + com : p.strDeviceName;
            for (int n = 2; pMap->Value(name); ++n)
                name = p.strDeviceName + "_" + std::to_string(n);
            pMap->SetValue(name, REG_SZ, com);
        }
    }
    return root;
}

}  // namespace reg

std::string SettingsStoreProblem() {
    std::lock_guard<std::mutex> lk(reg::g_mxProblem);
    return reg::g_strProblem;
}

std::uint64_t SettingsGeneration() {
    {
        std::lock_guard<std::mutex> lk(g_mxInstalled);
        if (g_pInstalled)
            return 0;  // the in-memory registry keeps nothing of the file
    }
    return reg::FileStore()->Generation();
}

std::string SettingsFilePath() {
    if (const char* p = std::getenv("YDSTACK_SETTINGS"); p && *p)
        return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/ydstack/settings.ini";
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : ".") + "/.config/ydstack/settings.ini";
}

CSettingsTransaction::CSettingsTransaction() {
    reg::g_mxTransaction.lock();
    if (reg::g_nTransactionDepth++ > 0)
        return;
    std::string path = SettingsFilePath() + ".lock";
    reg::MakeDirs(reg::DirOf(path));
    // O_NOFOLLOW: a link planted in a shared folder must not make us create its target.
    reg::g_nLockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Without a lock file (read-only directory) the write that follows fails on its own.
    if (reg::g_nLockFd >= 0)
        while (::flock(reg::g_nLockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

CSettingsTransaction::~CSettingsTransaction() {
    if (--reg::g_nTransactionDepth == 0 && reg::g_nLockFd >= 0) {
        ::close(reg::g_nLockFd);
        reg::g_nLockFd = -1;
    }
    reg::g_mxTransaction.unlock();
}

}  // namespace plat
