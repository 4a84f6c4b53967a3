// CYDStackRegInt: one integer under HKEY_CURRENT_USER "software\<key>\<sub key>".
#include <cstring>

#include "platform/registry.h"
#include "ydstack/rs232.h"

namespace {

// Opens software\<key>\<sub key> for reading and writing, creating the keys that are missing.
bool OpenPath(const char* pszKey, const char* pszSubKey, HKEY* phKey) {
    // Write access is asked for even when only reading, because missing keys are created on the
    // way.
    const REGSAM sam = KEY_READ | KEY_WRITE;
    char szKey[260];
    std::strncpy(szKey, pszKey, sizeof szKey - 1);
    // strncpy adds no terminator when the key fills the space, so the last byte is set by hand; a
    // key longer than 259 characters is cut.
    szKey[sizeof szKey - 1] = '\0';
    HKEY hSoftware = nullptr, hKey = nullptr, hSub = nullptr;
    if (plat::RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, sam, &hSoftware) != ERROR_SUCCESS)
        return false;
    LONG r = plat::RegCreateKeyExA(hSoftware, szKey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam,
                                   nullptr, &hKey, nullptr);
    // Each parent key is closed before the result is tested, so the failure returns leave no
    // handle open.
    plat::RegCloseKey(hSoftware);
    if (r != ERROR_SUCCESS)
        return false;
    r = plat::RegCreateKeyExA(hKey, pszSubKey ? pszSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              sam, nullptr, &hSub, nullptr);
    plat::RegCloseKey(hKey);
    if (r != ERROR_SUCCESS)
        return false;
    *phKey = hSub;
    // The caller now owns the handle and has to close it.
    return true;
}

}  // namespace

CYDStackRegInt::CYDStackRegInt() : m_pszKey(nullptr), m_pszSubKey(nullptr), m_pszValue(nullptr) {}

CYDStackRegInt::~CYDStackRegInt() {}

// Only the pointers are kept, so the strings must live as long as this object uses them.
void CYDStackRegInt::Init(const char* pszKey, const char* pszSubKey, const char* pszValue) {
    m_pszKey = pszKey;
    m_pszSubKey = pszSubKey;
    m_pszValue = pszValue;
}

// Gives the default when Init was not called, the path cannot be opened, or the value is missing
// or of another kind. Even a read creates the keys, though not the value.
int CYDStackRegInt::Get(int nDefault) {
    if (!m_pszKey)
        return nDefault;
    HKEY h = nullptr;
    if (!OpenPath(m_pszKey, m_pszSubKey, &h))
        return nDefault;
    // cb goes in as the room available and comes back as the size of the value.
    DWORD dw = 0, cb = sizeof dw, type = REG_NONE;
    LONG r =
        plat::RegQueryValueExA(h, m_pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb);
    plat::RegCloseKey(h);
    // Only a 4-byte integer counts; a text of four bytes is no setting.
    if (r != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof dw)
        return nDefault;
    // The bits are kept as they are, so a stored 0xFFFFFFFF reads as -1, matching what Set writes
    // for it.
    return static_cast<int>(dw);
}

// A failure to open or write is not reported to the caller.
void CYDStackRegInt::Set(int nValue) {
    if (!m_pszKey)
        return;
    HKEY h = nullptr;
    if (!OpenPath(m_pszKey, m_pszSubKey, &h))
        return;
    DWORD dw = static_cast<DWORD>(nValue);
    plat::RegSetValueExA(h, m_pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw),
                         sizeof dw);
    plat::RegCloseKey(h);
}
