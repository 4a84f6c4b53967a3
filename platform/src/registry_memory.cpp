// CMemoryRegistry: an in-memory tree put in place of both stores, for tests. Defines test
// hooks, so it is compiled once for each library.
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/testhooks.h"
#include "registry_internal.h"

namespace plat {
namespace reg {

// Keeps two in-memory key trees, one for each root, and serves them as stores while an instance is
// installed. A global pointer under its own mutex names the installed instance; the store lookup
// copies it and returns the tree for the root asked for, or null when none is installed. Store
// calls run a callback on the root node under the tree's lock. The setup and query methods take
// that same lock but reach the tree directly, so they work whether or not the instance is
// installed.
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
    // Looks up each lowered prefix of the path, so a marked key also fails everything below it:
    // with software\a marked, the path Software, A, B stops at its second part.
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

    // Guards the tree and m_fail. Recursive, so a callback under Read or Write may use the same
    // store again on its own thread.
    mutable std::recursive_mutex m_mx;
    RNODE m_root;
    std::unordered_set<std::string> m_fail;
    bool m_bReadOnly;  // the test's own setup calls bypass it
};

}  // namespace reg

using namespace reg;

namespace {

std::mutex g_mxInstalled;
std::shared_ptr<CMemoryRegistry::IMPL> g_pInstalled;

}  // namespace

struct CMemoryRegistry::IMPL {
    std::shared_ptr<CMemStore> pCurrentUser = std::make_shared<CMemStore>(false);
    std::shared_ptr<CMemStore> pLocalMachine = std::make_shared<CMemStore>(true);
    // Every handle but HKEY_LOCAL_MACHINE gets the current-user tree, so an unknown one does not
    // give null.
    std::shared_ptr<CMemStore> Root(HKEY h) const {
        return h == HKEY_LOCAL_MACHINE ? pLocalMachine : pCurrentUser;
    }
};

std::shared_ptr<CStore> reg::InstalledStore(HKEY hRoot) {
    std::shared_ptr<CMemoryRegistry::IMPL> pMem;
    {
        std::lock_guard<std::mutex> lk(g_mxInstalled);
        // The copy keeps the instance's stores alive if another thread uninstalls it before Root
        // runs.
        pMem = g_pInstalled;
    }
    return pMem ? pMem->Root(hRoot) : nullptr;
}

bool reg::MemoryRegistryInstalled() {
    std::lock_guard<std::mutex> lk(g_mxInstalled);
    return g_pInstalled != nullptr;
}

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
    // Clears only its own installation: if A installs and then B, destroying A leaves B in place.
    if (g_pInstalled == m_pImpl)
        g_pInstalled.reset();
}

namespace {

// Adds each missing key on the way down; an empty path gives the root. The caller must hold m_mx.
// Going around Write is what lets setup fill the read-only tree.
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
    // Stored as the four bytes in host order, which GetDword copies back unchanged.
    Make(*s, strPath)
        ->SetValue(strName, REG_DWORD, std::string(reinterpret_cast<const char*>(&dwValue), 4));
}

void CMemoryRegistry::FailOpen(HKEY hRoot, const std::string& strPath) {
    auto s = m_pImpl->Root(hRoot);
    std::lock_guard<std::recursive_mutex> lk(s->m_mx);
    std::string key;
    // Must build the same form as FailsOpen: lowered parts joined by one backslash, with empty
    // parts dropped by SplitPath.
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
    // A missing key or value, another type or another size gives false and leaves the output
    // alone; the size check keeps memcpy within the data.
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

std::uint64_t SettingsGenerationForTests() {
    return SettingsGeneration();
}

}  // namespace plat
