// The Windows programs and library as Explorer and the loader see them: each carries the
// project's version in its version information, and the programs carry the manifest (UTF-8 code
// page, long paths, no elevation) and the program icon at the sizes Windows shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tvane_version.h"

namespace {

// The built programs sit beside the test programs.
std::wstring Beside(const wchar_t* pszName) {
    // A null module handle asks for the path of the running test executable, so the result does
    // not depend on the current folder.
    wchar_t sz[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, sz, MAX_PATH);
    std::wstring str(sz);
    // The + 1 keeps the separator: in C:\t\x.exe the last one is at index 4, so five characters
    // stay. With no separator, npos + 1 wraps to 0 and the bare name is left.
    return str.substr(0, str.find_last_of(L"\\/") + 1) + pszName;
}

// Widens byte by byte, which is right for ASCII only; a version of digits and dots needs no more.
std::wstring Wide(const char* psz) {
    return std::wstring(psz, psz + std::char_traits<char>::length(psz));
}

struct BINARY {
    // Serves both as the file to open and as the OriginalFilename expected inside it.
    const wchar_t* pszFile;
    // Decides the expected file type and whether the manifest and icon test runs.
    bool bProgram;
};
const BINARY kBinaries[] = {
    {L"tvane.exe", true},
    {L"tvane-sim.exe", true},
    {L"ydstack.dll", false},
};

class Binaries : public ::testing::TestWithParam<BINARY> {};

TEST_P(Binaries, CarryTheProjectsVersion) {
    const std::wstring strPath = Beside(GetParam().pszFile);
    DWORD nHandle = 0;
    const DWORD nSize = ::GetFileVersionInfoSizeW(strPath.c_str(), &nHandle);
    ASSERT_GT(nSize, 0u) << "no version information";
    std::vector<unsigned char> aInfo(nSize);
    ASSERT_TRUE(::GetFileVersionInfoW(strPath.c_str(), 0, nSize, aInfo.data()));

    // Will point into aInfo, so the buffer must outlive it.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLen = 0;
    ASSERT_TRUE(::VerQueryValueW(aInfo.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLen));
    // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030000 give "1.2.3". The
    // fourth part, the low word of LS, is not compared.
    const std::string strFixed = std::to_string(HIWORD(pFixed->dwFileVersionMS)) + "." +
                                 std::to_string(LOWORD(pFixed->dwFileVersionMS)) + "." +
                                 std::to_string(HIWORD(pFixed->dwFileVersionLS));
    EXPECT_EQ(strFixed, TVANE_VERSION);
    EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);
    EXPECT_EQ(pFixed->dwFileType, GetParam().bProgram ? VFT_APP : VFT_DLL);

    // Looks in this one language and code page block only. A missing string comes back empty, so
    // the comparisons below fail instead of reading a null pointer.
    auto text = [&](const wchar_t* pszName) {
        wchar_t* psz = nullptr;
        UINT n = 0;
        const std::wstring strKey = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszName;
        if (!::VerQueryValueW(aInfo.data(), strKey.c_str(), reinterpret_cast<void**>(&psz), &n) ||
            psz == nullptr) {
            return std::wstring();
        }
        return std::wstring(psz);
    };
    EXPECT_EQ(text(L"FileVersion"), Wide(TVANE_VERSION));
    EXPECT_EQ(text(L"ProductVersion"), Wide(TVANE_VERSION));
    EXPECT_EQ(text(L"ProductName"), L"T-Vane");
    EXPECT_EQ(text(L"CompanyName"), L"Brenvault");
    EXPECT_EQ(text(L"OriginalFilename"), GetParam().pszFile);
    EXPECT_FALSE(text(L"FileDescription").empty());
    EXPECT_NE(text(L"LegalCopyright").find(L"Brenvault"), std::wstring::npos);
}

TEST_P(Binaries, ProgramsCarryTheManifestAndTheIcon) {
    if (!GetParam().bProgram) {
        GTEST_SKIP() << "a library has neither";
    }
    // Mapped as data, the program's resources can be read without running it or loading the
    // libraries it imports.
    HMODULE h = ::LoadLibraryExW(Beside(GetParam().pszFile).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(h, nullptr);

    HRSRC hManifest = ::FindResourceW(h, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(hManifest, nullptr) << "no manifest";
    const char* p = static_cast<const char*>(::LockResource(::LoadResource(h, hManifest)));
    // A resource has no terminating zero, so its length must come from SizeofResource.
    const std::string strManifest(p, ::SizeofResource(h, hManifest));
    // Matching from the > on leaves the opening tag free to carry attributes such as a namespace.
    EXPECT_NE(strManifest.find(">UTF-8</activeCodePage>"), std::string::npos) << strManifest;
    EXPECT_NE(strManifest.find(">true</longPathAware>"), std::string::npos);
    EXPECT_NE(strManifest.find("level=\"asInvoker\""), std::string::npos);

    // The icon group: one entry per size, 0 meaning 256.
    HRSRC hGroup = ::FindResourceW(h, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(hGroup, nullptr) << "no icon";
    const unsigned char* pGroup =
        static_cast<const unsigned char*>(::LockResource(::LoadResource(h, hGroup)));
    // The count is a little-endian word after two other words: bytes 5 and 0 give 5.
    const int nEntries = pGroup[4] | (pGroup[5] << 8);
    std::vector<int> anSizes;
    for (int i = 0; i < nEntries; ++i) {
        // Entries of 14 bytes follow the 6-byte header, each starting with its width; entry 2 is
        // read at 6 + 28 = 34.
        const int n = pGroup[6 + 14 * i];
        anSizes.push_back(n == 0 ? 256 : n);
    }
    // Further sizes in the group do no harm; only a missing one fails.
    for (int nWanted : {16, 24, 32, 48, 256}) {
        EXPECT_NE(std::find(anSizes.begin(), anSizes.end(), nWanted), anSizes.end())
            << nWanted << " px";
    }
    // And the system draws it.
    HICON hIcon = static_cast<HICON>(::LoadImageW(h, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    // Expected, not asserted, so that a failure still reaches FreeLibrary.
    EXPECT_NE(hIcon, nullptr);
    if (hIcon != nullptr) {
        ::DestroyIcon(hIcon);
    }
    ::FreeLibrary(h);
}

INSTANTIATE_TEST_SUITE_P(Windows, Binaries, ::testing::ValuesIn(kBinaries),
                         [](const ::testing::TestParamInfo<BINARY>& info) {
                             // Test names may hold only letters, digits and underscores:
                             // tvane-sim.exe becomes tvane_sim_exe. Names must stay distinct after
                             // this replacement.
                             std::string str;
                             for (const wchar_t* p = info.param.pszFile; *p != L'\0'; ++p) {
                                 str += std::isalnum(*p) ? static_cast<char>(*p) : '_';
                             }
                             return str;
                         });

}  // namespace
