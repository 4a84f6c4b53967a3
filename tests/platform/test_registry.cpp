// The registry calls over the in-memory registry and over the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testhooks.h"
#include "reg_subkeys.h"
#include "settings_sandbox.h"

namespace {

// True needs the value found, stored as REG_DWORD and exactly 4 bytes long. cb goes in as the
// buffer's size and comes back as the data's size. The type is checked as well because a
// three-letter string with its zero also fills 4 bytes.
bool QueryDword(HKEY h, const char* name, DWORD* pdw) {
    DWORD type = 0, cb = 4;
    return plat::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(pdw), &cb) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && cb == 4;
}

// Each test gets a fixture of its own, and so an empty registry. SetUp puts it in place of the
// settings file, and its destruction with the fixture puts the file store back.
class MemoryRegistry : public ::testing::Test {
protected:
    void SetUp() override { m_reg.Install(); }
    plat::CMemoryRegistry m_reg;
};

TEST_F(MemoryRegistry, OpensCaseInsensitivelyAndEnumeratesInOrder) {
    // USB is created before ACPI on purpose: the list expected below is in order of creation,
    // which an alphabetical one would not match.
    m_reg.CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB");
    m_reg.CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI");
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"system\\CURRENTCONTROLSET\\ENUM", 0,
                                  KEY_ENUMERATE_SUB_KEYS, &h),
              ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(h), (std::vector<std::wstring>{L"USB", L"ACPI"}));
    EXPECT_EQ(plat::RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(plat::RegCloseKey(h), ERROR_INVALID_HANDLE);  // closed twice

    EXPECT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Missing", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    // The open that succeeded above left a handle in h, so null here shows that a failed open
    // clears its output.
    EXPECT_EQ(h, nullptr);
}

TEST_F(MemoryRegistry, ShortBuffersReportTheSizeNeeded) {
    // The sizes below follow from these strings: the value name has 14 characters, 15 with the
    // zero, and "COM12" takes 6 characters with its zero.
    m_reg.SetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\tvane0",
                    "COM12");
    m_reg.CreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\ALongerKeyName");
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                  KEY_READ, &h),
              ERROR_SUCCESS);

    // Key name: 14 characters need 15 with the zero.
    wchar_t name[64];
    // cch is the room in characters on the way in and is overwritten on the way out, so it is set
    // again before each call. Too small, it comes back as 15, zero included; on success it comes
    // back as 14, without the zero.
    DWORD cch = 4;
    EXPECT_EQ(plat::RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(cch, 15u);
    cch = 64;
    EXPECT_EQ(plat::RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"ALongerKeyName");
    EXPECT_EQ(cch, 14u);

    // Value: name and data too short, then big enough.
    BYTE data[64];
    // Both buffers are too short at once, and the one failed call has to report both sizes: the
    // name's in characters, the data's in bytes. Where wchar_t has 4 bytes, the data needs 6 * 4 =
    // 24.
    DWORD cchName = 3, cbData = 2, type = 0;
    EXPECT_EQ(plat::RegEnumValueW(h, 0, name, &cchName, nullptr, &type, data, &cbData),
              ERROR_MORE_DATA);
    EXPECT_EQ(cchName, 15u);
    EXPECT_EQ(cbData, 6 * sizeof(wchar_t));
    cchName = 64;
    cbData = sizeof data;
    ASSERT_EQ(plat::RegEnumValueW(h, 0, name, &cchName, nullptr, &type, data, &cbData),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"\\Device\\tvane0");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(data)), L"COM12");
    cchName = 64;
    // The key holds one value, at index 0, so index 1 is the first past the end. This is the
    // result that ends an enumeration loop.
    EXPECT_EQ(plat::RegEnumValueW(h, 1, name, &cchName, nullptr, &type, data, &cbData),
              ERROR_NO_MORE_ITEMS);

    // RegQueryValueExW: size only, short, exact.
    DWORD cb = 0;
    // A null data pointer asks for the size alone and counts as success, unlike a buffer that is
    // too short. The name is spelt in another case, so value names are matched without regard to
    // case too.
    EXPECT_EQ(plat::RegQueryValueExW(h, L"\\device\\TVANE0", nullptr, &type, nullptr, &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(cb, 6 * sizeof(wchar_t));
    // 4 bytes cannot hold the 6 characters of "COM12" and its zero. The call fails, but cb is
    // replaced by the full size, so a caller can allocate that much and ask again.
    cb = 4;
    EXPECT_EQ(plat::RegQueryValueExW(h, L"\\Device\\tvane0", nullptr, &type, data, &cb),
              ERROR_MORE_DATA);
    EXPECT_EQ(cb, 6 * sizeof(wchar_t));
    EXPECT_EQ(plat::RegQueryValueExW(h, L"nothing", nullptr, &type, data, &cb),
              ERROR_FILE_NOT_FOUND);
    plat::RegCloseKey(h);
}

TEST_F(MemoryRegistry, ChosenKeyFailsToOpenAndSoDoesThePathThroughIt) {
    m_reg.CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\0");
    m_reg.CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB");
    // The key stays in the tree and only opening it fails. That is how a test can play a branch
    // that the system lists but will not let the caller read.
    m_reg.FailOpen(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ACPI");
    HKEY hEnum = nullptr, h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum", 0,
                                  KEY_ENUMERATE_SUB_KEYS, &hEnum),
              ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(hEnum), (std::vector<std::wstring>{L"ACPI", L"USB"}));  // still listed
    EXPECT_EQ(plat::RegOpenKeyExW(hEnum, L"acpi", 0, KEY_ENUMERATE_SUB_KEYS, &h),
              ERROR_ACCESS_DENIED);
    // PNP0501 exists and is not marked itself; the refusal comes from ACPI on the way to it. The
    // error must be access denied, not file not found, so that a caller can tell a closed branch
    // from a missing one.
    EXPECT_EQ(plat::RegOpenKeyExW(hEnum, L"ACPI\\PNP0501", 0, KEY_READ, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::RegOpenKeyExW(hEnum, L"USB", 0, KEY_READ, &h), ERROR_SUCCESS);
    plat::RegCloseKey(h);
    plat::RegCloseKey(hEnum);
}

TEST_F(MemoryRegistry, MachineKeysAreReadOnlyAndAccessRightsAreChecked) {
    // The test's own setters fill machine keys directly; the read-only rule below applies to the
    // registry calls.
    m_reg.SetDword(HKEY_LOCAL_MACHINE, "HARDWARE", "n", 1);
    HKEY h = nullptr;
    DWORD disp = 0;
    // Only KEY_READ is asked for, so it is the creation under the machine root that is refused,
    // not the access rights.
    EXPECT_EQ(plat::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\New", 0, nullptr, 0, KEY_READ,
                                    nullptr, &h, &disp),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_WRITE, &h),
              ERROR_ACCESS_DENIED);
    // This handle may query values and nothing else. Reading "n" works through it, while setting a
    // value and listing subkeys are both refused below, each for want of its own right.
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_QUERY_VALUE, &h),
              ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_TRUE(QueryDword(h, "n", &v));
    EXPECT_EQ(v, 1u);
    DWORD one = 1;
    EXPECT_EQ(plat::RegSetValueExA(h, "n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    wchar_t name[16];
    DWORD cch = 16;
    // Opened without the right to enumerate subkeys.
    EXPECT_EQ(plat::RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    plat::RegCloseKey(h);
}

TEST_F(MemoryRegistry, CurrentUserKeysAreCreatedAndWritten) {
    HKEY hSoft = nullptr, h = nullptr;
    // Nothing was created in this registry yet: the Software key is there from the start, and is
    // found here in lower case.
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ | KEY_WRITE, &hSoft),
              ERROR_SUCCESS);
    DWORD disp = 0;
    // Neither Brenvault nor YDStack exists, so one call has to create both levels. The disposition
    // speaks of the last one.
    ASSERT_EQ(plat::RegCreateKeyExA(hSoft, "Brenvault\\YDStack", 0, nullptr, 0,
                                    KEY_READ | KEY_WRITE, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    DWORD v = 500;
    EXPECT_EQ(plat::RegSetValueExA(h, "nOpenDelay", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);
    // The same path in other case must lead to the key made above. A second key differing only in
    // case would report REG_CREATED_NEW_KEY.
    ASSERT_EQ(plat::RegCreateKeyExA(hSoft, "BRENVAULT\\ydstack", 0, nullptr, 0, KEY_READ, nullptr,
                                    &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    plat::RegCloseKey(h);
    plat::RegCloseKey(hSoft);
    DWORD back = 0;
    // Read through the registry object itself after all handles are closed, so the value is seen
    // to live in the store and not in a handle.
    EXPECT_TRUE(
        m_reg.GetDword(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack", "NOPENDELAY", &back));
    EXPECT_EQ(back, 500u);
}

TEST(MemoryRegistryInstall, UninstallRestoresTheFileStore) {
    // The sandbox comes first and outlives the in-memory registry, so that the file store which
    // takes over again is the sandbox's file and not the user's own settings.
    CSettingsSandbox sandbox;
    {
        plat::CMemoryRegistry reg;
        reg.Install();
        reg.CreateKey(HKEY_CURRENT_USER, "Software\\OnlyInMemory");
        HKEY h = nullptr;
        EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInMemory", 0, KEY_READ, &h),
                  ERROR_SUCCESS);
        plat::RegCloseKey(h);
    }
    // The registry object went out of scope with the block above, which uninstalled it. The key is
    // gone with it: nothing done in memory was carried over into the file.
    HKEY h = nullptr;
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInMemory", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
}

// ---- the settings file ----------------------------------------------------------------

class SettingsFile : public ::testing::Test {
protected:
    // Opens the key if it exists and creates it if not, with the right to read and write. The
    // caller closes the handle. A failure is recorded without ending the test, and the handle
    // returned may then be null.
    HKEY Create(const char* path) {
        HKEY h = nullptr;
        EXPECT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0,
                                        KEY_READ | KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        return h;
    }
    // Built before the test body and destroyed after it, so each test starts on a settings file of
    // its own.
    CSettingsSandbox m_sandbox;
};

TEST_F(SettingsFile, ValuesSurviveAsReadableText) {
    HKEY h = Create("Software\\Brenvault\\YDStack\\RS232\\COM3");
    DWORD v = 500;
    ASSERT_EQ(plat::RegSetValueExA(h, "nOpenDelay", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    // Holds what could break a line-based format: quotes, a backslash, a newline, a tab, a control
    // byte and the characters that mark sections and values. Unescaped, the newline alone would
    // split the value over two lines.
    const char text[] = "a \"quoted\"\\path\nwith\tcontrol\x01 and ]=[";
    // The name needs escaping as much as the text, since it contains quotes and an equals sign.
    // sizeof text counts the final zero, and the same count is expected back below.
    ASSERT_EQ(plat::RegSetValueExA(h, "odd \"name\"=", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);

    std::string file = m_sandbox.Text();
    // The header keeps the case the key was created with, and the number is written in decimal
    // directly below it.
    EXPECT_NE(file.find("[Software\\Brenvault\\YDStack\\RS232\\COM3]\n\"nOpenDelay\"=dword:500\n"),
              std::string::npos)
        << file;

    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "software\\brenvault\\ydstack\\rs232\\com3", 0,
                                  KEY_READ, &h),
              ERROR_SUCCESS);
    DWORD back = 0;
    EXPECT_TRUE(QueryDword(h, "NOPENDELAY", &back));
    EXPECT_EQ(back, 500u);
    char buf[128];
    DWORD cb = sizeof buf, type = 0;
    ASSERT_EQ(plat::RegQueryValueExA(h, "odd \"name\"=", nullptr, &type,
                                     reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(cb, sizeof text);
    EXPECT_STREQ(buf, text);
    plat::RegCloseKey(h);
}

TEST_F(SettingsFile, DamagedLinesAreSkippedNotFatal) {
    // Good and bad lines are mixed so that each bad one has a neighbour that must survive it.
    // "orphan" stands before any section, and 99999999999 is above 4294967295, the largest DWORD.
    // The broken header "[unclosed" ends Software\A, so "afterbad" belongs to no key until the
    // next good header.
    m_sandbox.Write(
        "; comment\n"
        "\"orphan\"=dword:1\n"
        "[Software\\A]\n"
        "\"good\"=dword:0x10\n"
        "\"toobig\"=dword:99999999999\n"
        "\"neg\"=dword:-1\n"
        "\"badhex\"=hex:0g\n"
        "\"unterminated\"=\"abc\n"
        "garbage without equals\n"
        "\"text\"=\"ok\"\r\n"
        "[unclosed\n"
        "\"afterbad\"=dword:2\n"
        "[Software\\B]\n"
        "\"bin\"=hex:01,ff\n");
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    DWORD v = 0;
    // 0x10 is read as hexadecimal, giving 16.
    EXPECT_TRUE(QueryDword(h, "good", &v));
    EXPECT_EQ(v, 16u);
    for (const char* bad : {"toobig", "neg", "badhex", "unterminated", "afterbad", "orphan"})
        EXPECT_FALSE(QueryDword(h, bad, &v)) << bad;
    char buf[16];
    DWORD cb = sizeof buf, type = 0;
    EXPECT_EQ(plat::RegQueryValueExA(h, "text", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_SUCCESS);
    // The line ends in CR LF; the CR must not become part of the text or make the line unreadable.
    EXPECT_STREQ(buf, "ok");
    plat::RegCloseKey(h);
    // A section after the damaged lines is read as usual, so a broken header costs only the lines
    // up to the next good one.
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\B", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    BYTE bin[4];
    cb = sizeof bin;
    EXPECT_EQ(plat::RegQueryValueExA(h, "bin", nullptr, &type, bin, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(bin[1], 0xff);
    plat::RegCloseKey(h);
}

// A file written by hand, as an editor may save it: a byte-order mark before the first line,
// and numbers written with leading zeros, which are still decimal unless they start with 0x.
TEST_F(SettingsFile, HandWrittenFileIsReadAsDocumented) {
    // Read as octal, 0500 would give 320 and 00000250 would give 168. The prefix 0x selects
    // hexadecimal in either case, so 0x1F4 and 0X1f4 are both 500.
    const struct {
        const char* pszData;
        DWORD dwWant;
    } aNumbers[] = {
        {"500", 500}, {"0500", 500}, {"00000250", 250}, {"0", 0}, {"0x1F4", 500}, {"0X1f4", 500},
    };
    // The three bytes EF BB BF are the UTF-8 byte-order mark. Taken as part of the first line,
    // they would keep it from starting with a bracket, and every value below would be left without
    // a section.
    std::string text = "\xEF\xBB\xBF[Software\\Brenvault\\YDStack\\RS232\\COM5]\r\n";
    for (std::size_t i = 0; i < std::size(aNumbers); ++i) {
        text += "\"v" + std::to_string(i) + "\"=dword:" + aNumbers[i].pszData + "\r\n";
    }
    m_sandbox.Write(text);
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM5", 0,
                                  KEY_READ, &h),
              ERROR_SUCCESS)
        << "the section after the byte-order mark was not read";
    for (std::size_t i = 0; i < std::size(aNumbers); ++i) {
        // 12345 is none of the expected numbers, so a value that was not filled in cannot pass for
        // one that was read.
        DWORD v = 12345;
        EXPECT_TRUE(QueryDword(h, ("v" + std::to_string(i)).c_str(), &v)) << aNumbers[i].pszData;
        EXPECT_EQ(v, aNumbers[i].dwWant) << aNumbers[i].pszData;
    }
    plat::RegCloseKey(h);
    // Written again, the section is the library's own: no mark is left in the middle of the file.
    h = Create("Software\\Brenvault\\YDStack\\RS232\\COM5");
    DWORD v = 7;
    ASSERT_EQ(plat::RegSetValueExA(h, "added", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);
    const std::string file = m_sandbox.Text();
    EXPECT_EQ(file.find("\xEF\xBB\xBF"), std::string::npos) << file;
    // The rewrite also normalises the section: the CR LF endings it was loaded with are now plain
    // newlines.
    EXPECT_NE(file.find("[Software\\Brenvault\\YDStack\\RS232\\COM5]\n\"v0\"=dword:500\n"),
              std::string::npos)
        << file;
}

TEST_F(SettingsFile, LocationFollowsTheEnvironmentOnEveryAccess) {
    EXPECT_EQ(plat::SettingsFilePath(), m_sandbox.Path());
    plat::RegCloseKey(Create("Software\\First"));
    {
        // A second sandbox redirects the path while it lives and gives it back when destroyed. The
        // key made in the first must vanish and reappear with it, so data kept in memory may not
        // outlast a change of path.
        CSettingsSandbox other;
        EXPECT_EQ(plat::SettingsFilePath(), other.Path());
        HKEY h = nullptr;
        EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\First", 0, KEY_READ, &h),
                  ERROR_FILE_NOT_FOUND);
    }
    HKEY h = nullptr;
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\First", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);

    std::string saved = m_sandbox.Path();
    const char* home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. Afterwards home is
    // only tested for null, to tell an unset variable from an empty one.
    std::string savedHome = home ? home : "";
    ::unsetenv("YDSTACK_SETTINGS");
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-xdg", 1);
    // The order of precedence is YDSTACK_SETTINGS, then XDG_CONFIG_HOME, then .config under HOME.
    // Each variable is removed before the next is tried, since an earlier one would hide it.
    EXPECT_EQ(plat::SettingsFilePath(), "/nonexistent-xdg/ydstack/settings.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/nonexistent-home", 1);
    EXPECT_EQ(plat::SettingsFilePath(), "/nonexistent-home/.config/ydstack/settings.ini");
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    ::setenv("YDSTACK_SETTINGS", saved.c_str(), 1);
}

TEST_F(SettingsFile, SoftwareKeyIsAlwaysThereAndUnwritableStoreFailsCleanly) {
    HKEY h = nullptr;
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &h), ERROR_SUCCESS);
    plat::RegCloseKey(h);

    ::setenv("YDSTACK_SETTINGS", "/proc/ydstack-no-such-dir/settings.ini", 1);
    // No directory can be made under /proc, not even by root, so this fails for every user. Any
    // error will do, as long as the call reports one.
    EXPECT_NE(plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ::setenv("YDSTACK_SETTINGS", m_sandbox.Path().c_str(), 1);
}

TEST_F(SettingsFile, OpeningAnExistingKeyLeavesTheFileAlone) {
    // A comment by hand: a rewrite would at least reformat the file.
    const std::string text =
        "; mine\n[Software\\Brenvault\\YDStack\\RS232\\COM1]\n\"nOpenDelay\"=dword:3\n";
    m_sandbox.Write(text);
    HKEY h = nullptr;
    DWORD disp = 0;
    // Write access is asked for, but the key exists, so there is nothing to store. Merely opening
    // it with the create call must not trigger a rewrite.
    ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\RS232\\COM1",
                                    0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    plat::RegCloseKey(h);
    EXPECT_EQ(m_sandbox.Text(), text);
}

TEST_F(SettingsFile, CommentsAndUnreadableLinesSurviveARewrite) {
    // Listed in the order they take in the file, because the search below moves forward only.
    // "underbad" is a well-formed value, yet follows a broken header and so belongs to no section.
    const std::string kept[] = {
        "; my ports, by hand", "# COM5 is the bench adapter",  "\"orphan\"=dword:1",
        "  ; indented note  ", "\"toobig\"=dword:99999999999", "garbage without equals",
        "[unclosed",           "\"underbad\"=dword:2",         "; the end",
    };
    // The first three lines stand above every section, the next three between two values of
    // Software\A, then a broken header with its value, and the last one after the final value.
    m_sandbox.Write(kept[0] + "\n" + kept[1] + "\n" + kept[2] +
                    "\n[Software\\A]\n\"first\"=dword:1\n" + kept[3] + "\n" + kept[4] + "\n" +
                    kept[5] + "\n\"second\"=\"two\"\n" + kept[6] + "\n" + kept[7] +
                    "\n[Software\\B]\n\"b\"=dword:3\n" + kept[8] + "\n");
    HKEY h = Create("Software\\A");
    DWORD v = 9;
    ASSERT_EQ(plat::RegSetValueExA(h, "first", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(plat::RegSetValueExA(h, "added", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);

    // Every line is there verbatim, in its old order and beside what followed it.
    const std::string file = m_sandbox.Text();
    // Each search starts at the line just found, whose closing newline can serve as the opening
    // newline of the next. That enforces the order and allows adjacent lines. Newlines on both
    // sides mean that only a whole, unaltered line matches.
    size_t at = 0;
    for (const std::string& line : kept) {
        size_t found = file.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << file;
        at = found + 1;
    }
    // Below that header the orphan would turn into a real value of Software\A at the next read.
    EXPECT_LT(file.find(kept[2]), file.find("[Software\\A]")) << file;
    EXPECT_LT(file.find(kept[5]), file.find("\"second\"")) << file;
    EXPECT_LT(file.find("\"b\"=dword:3"), file.find(kept[8])) << file;
    EXPECT_NE(file.find("\"first\"=dword:9"), std::string::npos) << file;
    // Still not understood, and written once: a second rewrite changes nothing.
    h = Create("Software\\A");
    // The lookup fails and v is still 9, so the write that follows stores what "added" already
    // holds. With the same content the file has to come out byte for byte the same; kept lines
    // written twice would show here.
    EXPECT_FALSE(QueryDword(h, "underbad", &v));
    ASSERT_EQ(plat::RegSetValueExA(h, "added", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    plat::RegCloseKey(h);
    EXPECT_EQ(m_sandbox.Text(), file);
}

TEST_F(SettingsFile, LinesAboveTheFirstSectionStayOutsideEverySection) {
    // The first section is a subkey: its parent gets a header of its own when written, and a
    // value line kept above it must not move under that header.
    m_sandbox.Write("\"orphan\"=dword:1\n[Software\\P\\Child]\n\"v\"=dword:2\n");
    // Only the child has a header in the file. Writing to Software\P makes headers for the parents
    // necessary, and these go in above the child's.
    HKEY h = Create("Software\\P");
    DWORD v = 3;
    ASSERT_EQ(plat::RegSetValueExA(h, "w", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    EXPECT_FALSE(QueryDword(h, "orphan", &v));
    plat::RegCloseKey(h);
    const std::string file = m_sandbox.Text();
    // The kept line has to come before even the topmost new header. Placed after it, "orphan"
    // would become a value of Software.
    EXPECT_LT(file.find("\"orphan\"=dword:1"), file.find("[Software]")) << file;
}

struct UNUSABLE_STORE {
    const char* pszName;
    // Puts the unusable object at the path it is given. It runs before the first registry call, so
    // the store meets it on its first access.
    std::function<void(const std::string&)> make;
    const char* pszReason;  // in the report
    // What opening a key must return. For creating one the test only asks that it fail.
    LONG nError;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const UNUSABLE_STORE& c, std::ostream* os) {
    *os << c.pszName;
}

class UnusableStore : public ::testing::TestWithParam<UNUSABLE_STORE> {
protected:
    CSettingsSandbox m_sandbox;
};

TEST_P(UnusableStore, IsRefusedAtOnceAndToldOnceWithItsPathAndReason) {
    const UNUSABLE_STORE& c = GetParam();
    c.make(m_sandbox.Path());
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    HKEY h = nullptr;
    // Six calls in all run into the same problem, yet the message may appear only once in what was
    // written to stderr.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &h), c.nError);
        EXPECT_NE(plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_WRITE,
                                        nullptr, &h, nullptr),
                  ERROR_SUCCESS);
    }
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    // Generous: a blocking open would never come back at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string strProblem = plat::SettingsStoreProblem();
    EXPECT_NE(strProblem.find(m_sandbox.Path()), std::string::npos) << strProblem;
    EXPECT_NE(strProblem.find(c.pszReason), std::string::npos) << strProblem;
    // The message reported by SettingsStoreProblem must itself appear in the captured output. The
    // second search starts one character after the first hit, so a repeat would be found.
    const size_t first = strErr.find(strProblem);
    ASSERT_NE(first, std::string::npos) << strErr;
    EXPECT_EQ(strErr.find(strProblem, first + 1), std::string::npos) << strErr;

    // Once it is usable again the problem is gone.
    std::filesystem::remove(m_sandbox.Path());
    // With the obstacle removed there is no file at all, which counts as an empty store and not as
    // a problem. This open has to come before the check below, as the access is what finds the
    // store usable again.
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &h), ERROR_SUCCESS);
    plat::RegCloseKey(h);
    EXPECT_EQ(plat::SettingsStoreProblem(), "");
}

// The last argument names each test after its case. GoogleTest requires such names to be unique
// and made of letters, digits and underscores, so pszName must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableStore,
    ::testing::Values(
        UNUSABLE_STORE{"Fifo",
                       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                       "is a FIFO, not a regular file", ERROR_ACCESS_DENIED},
        UNUSABLE_STORE{"Directory",
                       [](const std::string& p) { std::filesystem::create_directory(p); },
                       "is a directory, not a regular file", ERROR_ACCESS_DENIED},
        UNUSABLE_STORE{"FiftyMegabytes",
                       [](const std::string& p) {
                           // resize_file works on an existing file, so an empty one is created
                           // first. 50u << 20 is 52428800, the number the message must contain;
                           // the limit itself is left out of the expected text.
                           std::ofstream(p).close();
                           std::filesystem::resize_file(p, 50u << 20);
                       },
                       "is 52428800 bytes, more than", ERROR_NOT_ENOUGH_MEMORY}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
