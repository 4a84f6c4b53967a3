// What the registry's parts share: the key tree every store holds, the store behind a root,
// and the calls one part makes on another. Internal to the library, not installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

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
    // A deep copy: a change to it leaves this tree as it was.
    std::unique_ptr<RNODE> Clone() const;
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
    // Stays the same while the store's contents do; 0 for a store that cannot tell.
    virtual std::uint64_t Version() const { return 0; }
};

// Names fold ASCII letters only, whatever the locale.
char LowerAscii(char c);
std::string Lower(const std::string& s);
bool SameName(const std::string& a, const std::string& b);
// A backslash-separated path as its parts; empty parts are dropped.
std::vector<std::string> SplitPath(const std::string& s);
bool ValidKeyName(const std::string& s);
// The key at path below root; null when it is missing.
const RNODE* Find(const RNODE& root, const std::vector<std::string>& path);
RNODE* Find(RNODE& root, const std::vector<std::string>& path);

// The settings file's text and its tree (settingsfile.cpp).
void ParseSettings(const std::string& text, RNODE& root);
std::string SerializeSettings(const RNODE& root);

// The stores behind the predefined keys: the settings file (settingsstore_posix.cpp), the port
// views (registry_machine.cpp) and, while a CMemoryRegistry is installed, its store for hRoot
// (null otherwise; registry_memory.cpp).
std::shared_ptr<CStore> SettingsFileStore();
std::shared_ptr<CStore> MachineStore();
std::shared_ptr<CStore> InstalledStore(HKEY hRoot);
// The store HKEY_CURRENT_USER stands for now: the installed in-memory one, else the file.
std::shared_ptr<CStore> UserStore();
bool MemoryRegistryInstalled();

}  // namespace reg
}  // namespace plat
