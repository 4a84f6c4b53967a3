/*
 * Builds the list of serial ports from the registry and sorts it by number. Enumerate picks the
 * source by system version: Walk goes down the device tree and lets ReadInstance judge each
 * instance, while SerialMap reads the flat map of present ports. Both append to the list as they
 * go and return a registry error code, so an error partway leaves the earlier entries in place.
 * The text helpers share growing buffers, and NumberFromName decides which names count as ports.
 */
#include "connect/enumcom.h"

#include <climits>
#include <cstring>
#include <cwctype>
#include <new>
#include <utility>
#include <vector>

#include "platform/osversion.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace {

using PORT = CEnumCom::PORT;
using PORT_LIST = CArray<PORT, PORT&>;

// The "Ports" device class.
constexpr const wchar_t* PORTS_CLASS_GUID = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";
// The class buffers hold 12 and 78 bytes of 16-bit characters: "PORTS" and the GUID with their
// zero and nothing longer. Sized in characters here, where wchar_t is wider.
constexpr DWORD CLASS_CHARS = 12 / 2;
// 39 characters: the 38 of the GUID with its braces and hyphens, and the closing zero.
constexpr DWORD CLASSGUID_CHARS = 78 / 2;
// A registry that keeps asking for more than this is treated as out of memory.
constexpr std::size_t MAX_BUFFER_BYTES = 1u << 20;

// Owns one registry key handle and closes it at the end of its scope, which covers the many early
// returns of the walk. Copying is barred because two owners would close the same handle twice.
class CKey {
public:
    CKey() = default;
    ~CKey() {
        if (m_h != nullptr) {
            plat::RegCloseKey(m_h);
        }
    }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    HKEY m_h = nullptr;
};

// Text from registry bytes: up to the first zero or the end of the data, whichever comes first.
std::wstring TextFromBytes(const std::vector<BYTE>& buf, DWORD cbData) {
    // The reported size is not trusted beyond the buffer. The division below drops an incomplete
    // last character.
    const std::size_t cb = cbData < buf.size() ? cbData : buf.size();
    const std::size_t nChars = cb / sizeof(wchar_t);
    std::wstring str(nChars, L'\0');
    std::memcpy(str.data(), buf.data(), nChars * sizeof(wchar_t));
    const std::size_t nZero = str.find(L'\0');
    if (nZero != std::wstring::npos) {
        str.resize(nZero);
    }
    return str;
}

// Subkey nIndex of hKey. The name buffer grows to twice its size plus 4 while the name does not
// fit.
LONG EnumKey(HKEY hKey, DWORD nIndex, std::vector<wchar_t>& buf, std::wstring& strName) {
    for (;;) {
        // Set anew on each attempt, because the call overwrites it with a length. The buffer
        // belongs to the caller and keeps its grown size for the next key.
        DWORD cch = static_cast<DWORD>(buf.size());
        const LONG r =
            plat::RegEnumKeyExW(hKey, nIndex, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) {
            // A buffer of 256 characters grows to 516, then to 1036. The added 4 lets even an
            // empty buffer grow.
            const std::size_t nNew = buf.size() * 2 + 4;
            if (nNew * sizeof(wchar_t) > MAX_BUFFER_BYTES) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            buf.assign(nNew, L'\0');
            continue;
        }
        if (r == ERROR_SUCCESS) {
            const std::size_t n = cch < buf.size() ? cch : buf.size();
            strName.assign(buf.data(), n);
            const std::size_t nZero = strName.find(L'\0');
            if (nZero != std::wstring::npos) {
                strName.resize(nZero);
            }
        }
        return r;
    }
}

// A text value. The buffer is reallocated to the size the registry reports while it does not fit.
LONG QueryText(HKEY hKey, const wchar_t* pszName, std::vector<BYTE>& buf, std::wstring& strValue) {
    for (;;) {
        DWORD cb = static_cast<DWORD>(buf.size());
        DWORD dwType = REG_NONE;
        const LONG r = plat::RegQueryValueExW(hKey, pszName, nullptr, &dwType, buf.data(), &cb);
        // The reported size is used when it is larger, so one retry is normally enough. Other
        // errors, such as a missing value, go back to the caller with strValue untouched.
        if (r == ERROR_MORE_DATA) {
            // A size that is no larger would retry for ever; grow anyway.
            const std::size_t nNew = cb > buf.size() ? cb : buf.size() * 2;
            if (nNew > MAX_BUFFER_BYTES) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            buf.assign(nNew, 0);
            continue;
        }
        if (r == ERROR_SUCCESS) {
            strValue = TextFromBytes(buf, cb);
        }
        return r;
    }
}

// A value read into a buffer of fixed size; false when it is missing or does not fit.
bool QueryFixed(HKEY hKey, const wchar_t* pszName, DWORD nChars, std::wstring& strValue) {
    std::vector<BYTE> buf(nChars * sizeof(wchar_t), 0);
    DWORD cb = static_cast<DWORD>(buf.size());
    DWORD dwType = REG_NONE;
    // ERROR_MORE_DATA counts as a failure too: a value too long for the buffer cannot equal the
    // short text it is compared with.
    if (plat::RegQueryValueExW(hKey, pszName, nullptr, &dwType, buf.data(), &cb) != ERROR_SUCCESS) {
        return false;
    }
    strValue = TextFromBytes(buf, cb);
    return true;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    // Both texts must end together, so a mere prefix does not count as equal.
    return i == a.size() && b[i] == L'\0';
}

bool HasComPrefix(const std::wstring& str) {
    return str.size() >= 3 && EqualNoCase(str.substr(0, 3), L"COM");
}

// The "COM%d" pattern: upper-case letters, then an optional sign and at least one digit (leading
// white space skipped, as the pattern does). Minus one gives the zero-based port number.
bool NumberFromName(const std::wstring& str, int* pnPort) {
    // Case matters here, unlike in HasComPrefix: "com3" passes that test but gets no number.
    if (str.compare(0, 3, L"COM") != 0) {
        return false;
    }
    std::size_t i = 3;
    while (i < str.size() && std::iswspace(static_cast<wint_t>(str[i]))) {
        ++i;
    }
    bool bNegative = false;
    if (i < str.size() && (str[i] == L'+' || str[i] == L'-')) {
        bNegative = str[i] == L'-';
        ++i;
    }
    long long n = 0;
    std::size_t nDigits = 0;
    // Stops at the first character that is no digit and ignores the rest: "COM12" and "COM12x"
    // both give 11.
    for (; i < str.size() && str[i] >= L'0' && str[i] <= L'9'; ++i, ++nDigits) {
        n = n * 10 + (str[i] - L'0');
        // Tested after each digit, so n cannot overflow. 2147483647 is still accepted and gives
        // port 2147483646; one more is refused.
        if (n > INT_MAX) {
            return false;
        }
    }
    if (nDigits == 0) {
        return false;
    }
    *pnPort = static_cast<int>(bNegative ? -n : n) - 1;
    return true;
}

// One device instance key: appends it when it is a COM port. Returns the error that ends the walk.
LONG ReadInstance(HKEY hInstance, const std::wstring& strEnumerator, std::vector<BYTE>& buf,
                  PORT_LIST& list) {
    std::wstring strClass;
    bool bPort =
        QueryFixed(hInstance, L"CLASS", CLASS_CHARS, strClass) && EqualNoCase(strClass, L"PORTS");
    // The GUID is tried when the class name is missing, too long or different.
    if (!bPort) {
        bPort = QueryFixed(hInstance, L"CLASSGUID", CLASSGUID_CHARS, strClass) &&
                EqualNoCase(strClass, PORTS_CLASS_GUID);
    }
    if (!bPort) {
        // Success here means only that the walk may go on; the device is passed over.
        return ERROR_SUCCESS;
    }
    std::wstring strPort;
    LONG r = QueryText(hInstance, L"PORTNAME", buf, strPort);
    // The port name may be in the instance key itself or in its parameters subkey. Only a missing
    // value leads to the second place; another error ends the walk.
    if (r == ERROR_FILE_NOT_FOUND) {
        CKey params;
        if (plat::RegOpenKeyExW(hInstance, L"DEVICE PARAMETERS", 0, KEY_READ, &params.m_h) !=
            ERROR_SUCCESS) {
            // A device without a readable parameters key is skipped and does not stop the search
            // for others.
            return ERROR_SUCCESS;
        }
        r = QueryText(params.m_h, L"PORTNAME", buf, strPort);
        if (r == ERROR_FILE_NOT_FOUND) {
            return ERROR_SUCCESS;
        }
    }
    if (r != ERROR_SUCCESS) {
        return r;
    }
    // The class also covers printer ports such as LPT1, which are dropped here.
    if (!HasComPrefix(strPort)) {
        return ERROR_SUCCESS;
    }
    std::wstring strFriendly;
    r = QueryText(hInstance, L"FRIENDLYNAME", buf, strFriendly);
    if (r == ERROR_FILE_NOT_FOUND) {
        strFriendly = strPort;
    } else if (r != ERROR_SUCCESS) {
        return r;
    }
    PORT port;
    if (!NumberFromName(strPort, &port.nPort)) {
        return ERROR_SUCCESS;
    }
    port.strPort = strPort;
    port.strFriendlyName = strFriendly;
    port.strEnumerator = strEnumerator;
    list.Add(port);
    return ERROR_SUCCESS;
}

// Root \ enumerator \ device id \ instance. Returns the error that ended the walk, if any.
LONG Walk(const wchar_t* pszRoot, PORT_LIST& list) {
    // Both buffers serve the whole walk, so a size reached for one long name or value is not grown
    // again for the next.
    std::vector<wchar_t> nameBuf(256, L'\0');
    std::vector<BYTE> valueBuf(256, 0);
    CKey root;
    LONG r = plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszRoot, 0, KEY_ENUMERATE_SUB_KEYS, &root.m_h);
    if (r != ERROR_SUCCESS) {
        return r;
    }
    std::wstring strEnumerator, strDevice, strInstance;
    for (DWORD i = 0;; ++i) {
        r = EnumKey(root.m_h, i, nameBuf, strEnumerator);
        // Running out of enumerators is the regular end of the walk; on the two inner levels the
        // same code only ends that level.
        if (r == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (r != ERROR_SUCCESS) {
            return r;
        }
        // Declared inside the loop, so that each key is closed before the next one on its level is
        // opened.
        CKey enumerator;
        r = plat::RegOpenKeyExW(root.m_h, strEnumerator.c_str(), 0, KEY_ENUMERATE_SUB_KEYS,
                                &enumerator.m_h);
        // A key that cannot be opened ends the whole walk, not just this branch; ports already
        // added stay in the list.
        if (r != ERROR_SUCCESS) {
            return r;
        }
        for (DWORD j = 0;; ++j) {
            r = EnumKey(enumerator.m_h, j, nameBuf, strDevice);
            if (r == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (r != ERROR_SUCCESS) {
                return r;
            }
            CKey device;
            r = plat::RegOpenKeyExW(enumerator.m_h, strDevice.c_str(), 0, KEY_ENUMERATE_SUB_KEYS,
                                    &device.m_h);
            if (r != ERROR_SUCCESS) {
                return r;
            }
            for (DWORD k = 0;; ++k) {
                r = EnumKey(device.m_h, k, nameBuf, strInstance);
                if (r == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                if (r != ERROR_SUCCESS) {
                    return r;
                }
                CKey instance;
                r = plat::RegOpenKeyExW(device.m_h, strInstance.c_str(), 0, KEY_READ,
                                        &instance.m_h);
                if (r != ERROR_SUCCESS) {
                    return r;
                }
                r = ReadInstance(instance.m_h, strEnumerator, valueBuf, list);
                if (r != ERROR_SUCCESS) {
                    return r;
                }
            }
        }
    }
}

// The serial map lists the ports present now, by value: the data is the port name.
LONG SerialMap(PORT_LIST& list) {
    CKey key;
    LONG r = plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                 KEY_READ, &key.m_h);
    if (r != ERROR_SUCCESS) {
        return r;
    }
    std::vector<wchar_t> name(64, L'\0');
    std::vector<BYTE> data(64, 0);
    // i advances only at the end of the body, so that a value that did not fit is read again with
    // larger buffers.
    for (DWORD i = 0;;) {
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD dwType = REG_NONE;
        r = plat::RegEnumValueW(key.m_h, i, name.data(), &cchName, nullptr, &dwType, data.data(),
                                &cbData);
        if (r == ERROR_MORE_DATA) {
            bool bGrown = false;
            // Only the buffer reported as too small grows: the name from 64 to 132 characters, the
            // data to the size asked for.
            if (cchName >= name.size()) {
                name.assign(name.size() * 2 + 4, L'\0');
                bGrown = true;
            }
            if (cbData > data.size()) {
                data.assign(cbData, 0);
                bGrown = true;
            }
            // When neither size tells which buffer was short, both grow; otherwise the same call
            // would repeat for ever.
            if (!bGrown) {
                name.assign(name.size() * 2 + 4, L'\0');
                data.assign(data.size() * 2, 0);
            }
            if (name.size() * sizeof(wchar_t) > MAX_BUFFER_BYTES ||
                data.size() > MAX_BUFFER_BYTES) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            continue;
        }
        if (r == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (r != ERROR_SUCCESS) {
            return r;
        }
        PORT port;
        const std::wstring strPort = TextFromBytes(data, cbData);
        if (NumberFromName(strPort, &port.nPort)) {
            port.strPort = strPort;
            port.strFriendlyName = strPort;
            list.Add(port);
        }
        ++i;
    }
}

// Bubble sort that stops after a pass without a swap: 4, 2, 0 becomes 2, 0, 4, then 0, 2, 4, and a
// third pass confirms it. The strict comparison keeps ports of equal number in the order found.
void SortByNumber(PORT_LIST& list) {
    const int n = list.GetSize();
    if (n < 2) {
        return;
    }
    bool bSwapped = true;
    while (bSwapped) {
        bSwapped = false;
        for (int i = 0; i + 1 < n; ++i) {
            if (list[i + 1].nPort < list[i].nPort) {
                std::swap(list[i], list[i + 1]);
                bSwapped = true;
            }
        }
    }
}

}  // namespace

void CEnumCom::Enumerate() {
    m_ports.RemoveAll();
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof(info));
    // The version call requires the structure size to be filled in beforehand.
    info.dwOSVersionInfoSize = sizeof(info);
    plat::GetVersionExW(&info);
    LONG r = ERROR_SUCCESS;
    // Running out of memory becomes an error code like the others, so the ports found so far are
    // still sorted and kept.
    try {
        if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
            r = Walk(L"ENUM", m_ports);
        } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 5) {
            r = Walk(L"SYSTEM\\CURRENTCONTROLSET\\ENUM", m_ports);
        } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 4) {
            r = SerialMap(m_ports);
        } else {
            r = ERROR_OLD_WIN_VERSION;
        }
    } catch (const std::bad_alloc&) {
        r = ERROR_NOT_ENOUGH_MEMORY;
    }
    // The last error is the only sign of failure, as nothing is returned; on success it is not
    // reset here.
    if (r != ERROR_SUCCESS) {
        plat::SetLastError(static_cast<DWORD>(r));
    }
    SortByNumber(m_ports);
}
