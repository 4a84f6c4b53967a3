// Feeds a fuzzed per-user settings file to the registry calls and to the library's readers of
// it. The file is read on every call, so each call parses the fuzzed text again.
//
// Checks: every key the enumeration lists can be opened, every value it lists reads back the
// same through the query calls, short buffers get ERROR_MORE_DATA and the size needed, and a
// write (which rewrites the whole file) keeps everything that was read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/portnames.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ydstack/rs232.h"

namespace {

namespace fs = std::filesystem;

using tvfuzz::Check;

fs::path g_dir;
fs::path g_file;

void RemoveDir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

// A directory of this process's own, on tmpfs where there is one: every write syncs the file.
void MakeDir() {
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path dir = base / ("fuzz_settings_" + std::to_string(rd()) + std::to_string(rd()));
        if (fs::create_directory(dir, ec)) {
            g_dir = dir;
            g_file = dir / "settings.ini";
            std::atexit(RemoveDir);
            return;
        }
    }
    std::abort();
}

// Exactly n bytes on the heap (at least one), so that a write past n is caught.
struct BUFFER {
    explicit BUFFER(std::size_t n) : nSize(n), p(new BYTE[n ? n : 1]) {}
    std::size_t nSize;
    std::unique_ptr<BYTE[]> p;
};

std::string Hex(const BYTE* p, std::size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
    }
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

const char PROBE_KEY[] = "Software\\FuzzProbe";

// One value of an open key, checked against the query calls; appends its line to strDump.
// False when the key has no value at dwIndex.
bool WalkValue(HKEY h, DWORD dwIndex, const std::string& strPath, bool bQueries,
               std::string& strDump) {
    // First with no room at all: both sizes come back.
    DWORD cchName = 0, cbData = 0, dwType = 0xFFFF;
    wchar_t szNone[1] = {L'\x7f'};
    BYTE abNone[1] = {0x7f};
    LONG r = plat::RegEnumValueW(h, dwIndex, szNone, &cchName, nullptr, &dwType, abNone, &cbData);
    if (r == ERROR_NO_MORE_ITEMS) {
        return false;
    }
    Check(r == ERROR_MORE_DATA && cchName >= 1);
    Check(szNone[0] == L'\x7f' && abNone[0] == 0x7f);
    std::vector<wchar_t> name(cchName);
    BUFFER data(cbData);
    DWORD cch = cchName, cb = cbData;
    r = plat::RegEnumValueW(h, dwIndex, name.data(), &cch, nullptr, &dwType, data.p.get(), &cb);
    Check(r == ERROR_SUCCESS && cch + 1 == cchName && cb == cbData && name[cch] == L'\0');
    if (dwType == REG_SZ) {
        Check(cb % sizeof(wchar_t) == 0 && cb >= sizeof(wchar_t));
    }
    const std::wstring strWide(name.data(), cch);
    const std::string strName = plat::WideToUtf8(strWide);
    strDump += "V " + strPath + " | " + strName + " | " + std::to_string(dwType) + " | " +
               Hex(data.p.get(), cb) + "\n";
    // A name that is not UTF-8 in the file is listed with U+FFFD, and one with a zero character
    // ends early as a C string: neither can be asked for.
    if (!bQueries || strWide.find(L'\xFFFD') != std::wstring::npos ||
        strWide.find(L'\0') != std::wstring::npos) {
        return true;
    }

    // The query calls find the same value under the listed name.
    DWORD dwQType = 0, cbQ = 0;
    if (cb > 0) {
        BUFFER shortBuf(cb - 1);
        cbQ = static_cast<DWORD>(cb - 1);
        r = plat::RegQueryValueExW(h, name.data(), nullptr, &dwQType, shortBuf.p.get(), &cbQ);
        Check(r == ERROR_MORE_DATA && cbQ == cb && dwQType == dwType);
    }
    BUFFER q(cb);
    cbQ = cb;
    r = plat::RegQueryValueExW(h, name.data(), nullptr, &dwQType, q.p.get(), &cbQ);
    Check(r == ERROR_SUCCESS && dwQType == dwType && cbQ == cb &&
          std::memcmp(q.p.get(), data.p.get(), cb) == 0);

    // Narrow: the same bytes, but a text in UTF-8, so never longer than its wide form.
    BUFFER a(cb);
    DWORD cbA = cb;
    r = plat::RegQueryValueExA(h, strName.c_str(), nullptr, &dwQType, a.p.get(), &cbA);
    Check(r == ERROR_SUCCESS && dwQType == dwType && cbA <= cb);
    if (dwType == REG_SZ) {
        Check(cbA >= 1 && a.p[cbA - 1] == 0);
    } else {
        Check(cbA == cb && std::memcmp(a.p.get(), data.p.get(), cb) == 0);
    }
    return true;
}

// The key h at strPath and everything below it, as lines of strDump; nBudget bounds the walk.
void WalkKey(HKEY h, const std::string& strPath, int nDepth, bool bQueries, int& nBudget,
             std::string& strDump) {
    if (Lower(strPath) == Lower(PROBE_KEY)) {
        return;
    }
    strDump += "K " + strPath + "\n";
    for (DWORD i = 0; nBudget > 0 && WalkValue(h, i, strPath, bQueries, strDump); ++i) {
        --nBudget;
    }
    if (nDepth >= 64) {
        return;
    }
    for (DWORD i = 0; nBudget > 0; ++i, --nBudget) {
        // A four-character buffer first: longer names report the size they need.
        std::vector<wchar_t> name(4, L'\x7f');
        DWORD cch = static_cast<DWORD>(name.size());
        LONG r = plat::RegEnumKeyExW(h, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r == ERROR_MORE_DATA) {
            Check(cch > 4);
            name.assign(cch, L'\x7f');
            r = plat::RegEnumKeyExW(h, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        }
        Check(r == ERROR_SUCCESS && cch >= 1 && cch < name.size() && name[cch] == L'\0');
        const std::string strName = plat::WideToUtf8(std::wstring(name.data(), cch));
        HKEY hSub = nullptr;
        r = plat::RegOpenKeyExW(h, name.data(), 0, KEY_READ, &hSub);
        if (r != ERROR_SUCCESS &&
            std::wstring(name.data(), cch).find(L'\xFFFD') != std::wstring::npos) {
            // As for values: listed, but not to be opened by the listed name (which may also
            // have grown too long).
            Check(r == ERROR_FILE_NOT_FOUND || r == ERROR_INVALID_PARAMETER);
            strDump += "K? " + strPath + "\\" + strName + "\n";
            continue;
        }
        Check(r == ERROR_SUCCESS && hSub != nullptr);
        WalkKey(hSub, strPath.empty() ? strName : strPath + "\\" + strName, nDepth + 1, bQueries,
                nBudget, strDump);
        Check(plat::RegCloseKey(hSub) == ERROR_SUCCESS);
    }
}

// bQueries: check every value against the query calls too, not only list it.
std::string Dump(bool bQueries) {
    std::string strDump;
    int nBudget = 20000;
    WalkKey(HKEY_CURRENT_USER, "", 0, bQueries, nBudget, strDump);
    return strDump;
}

// What the library itself reads from the file: declared ports and per-port settings.
void LibraryReaders() {
    std::vector<plat::SERIAL_PORT_INFO> aPorts = plat::ListDeclaredPorts();
    for (const plat::SERIAL_PORT_INFO& port : aPorts) {
        Check(port.nCom >= 1 && port.nCom <= 99 && !port.strPath.empty() && port.bDeclared);
        YDStackCnf::RS232::aCOM[port.nCom - 1].nOpenDelay.Get(0);
    }
    YDStackCnf::RS232::aCOM[0].nOpenDelay.Get(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeDir();
    setenv("YDSTACK_SETTINGS", g_file.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    {
        std::ofstream f(g_file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
        Check(static_cast<bool>(f));
    }
    const std::string strBefore = Dump(true);

    // A write rewrites the file from what was read: nothing read may change or go.
    HKEY h = nullptr;
    DWORD dwDisp = 0;
    LONG r = plat::RegCreateKeyExA(HKEY_CURRENT_USER, PROBE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &h, &dwDisp);
    Check(r == ERROR_SUCCESS);
    const DWORD dwProbe = 0x12345678;
    r = plat::RegSetValueExA(h, "probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwProbe), 4);
    Check(r == ERROR_SUCCESS);
    plat::RegCloseKey(h);
    const std::string strAfter = Dump(false);
    if (strAfter != strBefore) {
        std::fprintf(stderr, "settings changed by a rewrite\n--- read:\n%s--- after the write:\n%s",
                     strBefore.c_str(), strAfter.c_str());
        __builtin_trap();
    }
    // Last: reading a per-port setting may create its key, and so rewrite the file.
    LibraryReaders();
    return 0;
}
