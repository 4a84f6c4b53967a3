// Declared ports: numbering, presence, and the two machine views built from them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/portnames.h"
#include "platform/pty.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "settings_sandbox.h"

namespace {

std::map<std::wstring, std::wstring> SerialComm() {
    std::map<std::wstring, std::wstring> out;
    HKEY h = nullptr;
    if (plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                            &h) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        BYTE data[512];
        DWORD cch = 512, cb = sizeof data, type = 0;
        if (plat::RegEnumValueW(h, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS)
            break;
        out[name] = reinterpret_cast<wchar_t*>(data);
    }
    plat::RegCloseKey(h);
    return out;
}

bool HasComValue(const std::map<std::wstring, std::wstring>& m, int com) {
    for (auto& [k, v] : m)
        if (v == L"COM" + std::to_wstring(com))
            return true;
    return false;
}

std::wstring QueryW(HKEY h, const wchar_t* name) {
    BYTE data[512];
    DWORD cb = sizeof data, type = 0;
    if (plat::RegQueryValueExW(h, name, nullptr, &type, data, &cb) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return reinterpret_cast<wchar_t*>(data);
}

// The ENUM entry of a port: {bus, friendly name, port name under Device Parameters}.
struct ENTRY {
    std::wstring strBus, strFriendly, strPortName;
};

std::vector<ENTRY> EnumPorts() {
    std::vector<ENTRY> out;
    HKEY hRoot = nullptr;
    if (plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CURRENTCONTROLSET\\ENUM", 0,
                            KEY_ENUMERATE_SUB_KEYS, &hRoot) != ERROR_SUCCESS)
        return out;
    auto names = [](HKEY h) {
        std::vector<std::wstring> v;
        for (DWORD i = 0;; ++i) {
            wchar_t n[256];
            DWORD cch = 256;
            if (plat::RegEnumKeyExW(h, i, n, &cch, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            v.emplace_back(n);
        }
        return v;
    };
    for (auto& bus : names(hRoot)) {
        HKEY hBus = nullptr;
        plat::RegOpenKeyExW(hRoot, bus.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &hBus);
        for (auto& dev : names(hBus)) {
            HKEY hDev = nullptr;
            plat::RegOpenKeyExW(hBus, dev.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &hDev);
            for (auto& inst : names(hDev)) {
                HKEY hInst = nullptr, hParams = nullptr;
                plat::RegOpenKeyExW(hDev, inst.c_str(), 0, KEY_READ, &hInst);
                ENTRY e{bus, QueryW(hInst, L"FRIENDLYNAME"), L""};
                EXPECT_EQ(QueryW(hInst, L"CLASS"), L"Ports");
                EXPECT_EQ(QueryW(hInst, L"CLASSGUID"), L"{4D36E978-E325-11CE-BFC1-08002BE10318}");
                EXPECT_EQ(QueryW(hInst, L"PORTNAME"), L"");  // only under Device Parameters
                if (plat::RegOpenKeyExW(hInst, L"DEVICE PARAMETERS", 0, KEY_READ, &hParams) ==
                    ERROR_SUCCESS) {
                    e.strPortName = QueryW(hParams, L"PORTNAME");
                    plat::RegCloseKey(hParams);
                }
                plat::RegCloseKey(hInst);
                out.push_back(e);
            }
            plat::RegCloseKey(hDev);
        }
        plat::RegCloseKey(hBus);
    }
    plat::RegCloseKey(hRoot);
    return out;
}

const ENTRY* FindEntry(const std::vector<ENTRY>& v, int com) {
    for (auto& e : v)
        if (e.strPortName == L"COM" + std::to_wstring(com))
            return &e;
    return nullptr;
}

// Whether pid became a zombie (state Z in /proc) within 10 s.
bool WaitForZombie(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string s;
        std::getline(f, s);
        const size_t p = s.rfind(')');
        if (p != std::string::npos && s.compare(p, 3, ") Z") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class PortNames : public ::testing::Test {
protected:
    CSettingsSandbox m_sandbox;
};

TEST_F(PortNames, DeclaredPortIsNamedAndShowsInBothViews) {
    plat::CPty pty;
    ASSERT_TRUE(pty.Open());
    int com = plat::DeclarePort(pty.SlavePath(), "USB", "T-Vane test port");
    ASSERT_GE(com, 1);
    EXPECT_EQ(plat::ResolvePortName("\\\\.\\COM" + std::to_string(com)), pty.SlavePath());
    EXPECT_EQ(plat::ResolvePortName("com" + std::to_string(com)), pty.SlavePath());
    if (com < 10) {
        EXPECT_EQ(plat::ResolvePortName("COM0" + std::to_string(com)), pty.SlavePath());
    }

    auto entries = EnumPorts();
    const ENTRY* e = FindEntry(entries, com);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->strBus, L"USB");
    EXPECT_EQ(e->strFriendly, L"T-Vane test port (COM" + std::to_wstring(com) + L")");
    auto map = SerialComm();
    std::string dev = "\\Device\\" + pty.SlavePath().substr(5);  // below /dev
    dev.replace(dev.find('/'), 1, "_");
    EXPECT_EQ(map[plat::Utf8ToWide(dev)], L"COM" + std::to_wstring(com));

    auto declared = plat::ListDeclaredPorts();
    ASSERT_EQ(declared.size(), 1u);
    EXPECT_EQ(declared[0].nCom, com);
    EXPECT_TRUE(declared[0].bPresent);

    EXPECT_TRUE(plat::UndeclarePort(com));
    EXPECT_FALSE(plat::UndeclarePort(com));
    EXPECT_EQ(plat::ResolvePortName("\\\\.\\COM" + std::to_string(com)), "");
    EXPECT_EQ(FindEntry(EnumPorts(), com), nullptr);
}

// A declaration is a key as DeclarePort writes it: a padded COM05 by hand, which UndeclarePort
// could never remove, declares nothing.
TEST_F(PortNames, PaddedKeyInTheStoreIsNoDeclaration) {
    plat::CPty pty;
    ASSERT_TRUE(pty.Open());
    HKEY h = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brenvault\\YDStack\\Ports\\COM05",
                                    0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::string strPath = pty.SlavePath();
    ASSERT_EQ(
        plat::RegSetValueExA(h, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(strPath.c_str()),
                             static_cast<DWORD>(strPath.size() + 1)),
        ERROR_SUCCESS);
    plat::RegCloseKey(h);
    EXPECT_TRUE(plat::ListDeclaredPorts().empty());
    EXPECT_NE(plat::ResolvePortName("COM5"), strPath);
}

TEST_F(PortNames, NumbersAreTheLowestFreeAndFreedNumbersComeBack) {
    plat::CPty a, b, c;
    ASSERT_TRUE(a.Open() && b.Open() && c.Open());
    int na = plat::DeclarePort(a.SlavePath(), "USB", "a");
    int nb = plat::DeclarePort(b.SlavePath(), "USB", "b");
    ASSERT_GT(na, 0);
    ASSERT_GT(nb, na);
    EXPECT_TRUE(plat::UndeclarePort(na));
    EXPECT_EQ(plat::DeclarePort(c.SlavePath(), "USB", "c"), na);
}

TEST_F(PortNames, PortWithoutItsOwnerOrItsDeviceIsAbsent) {
    // An owner that has exited (a simulator killed by a crash).
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);

    plat::CPty live, orphaned;
    ASSERT_TRUE(live.Open() && orphaned.Open());
    // A path that is gone (a closed pty's number could be taken by another one at once).
    std::string gone = "/dev/ydstack-test-unplugged-" + std::to_string(::getpid());
    int nLive = plat::DeclarePort(live.SlavePath(), "USB", "live");
    int nUnplugged = plat::DeclarePort(gone, "USB", "unplugged");
    int nOrphan = plat::DeclarePort(orphaned.SlavePath(), "USB", "orphan", kid);
    ASSERT_TRUE(nLive > 0 && nOrphan > 0 && nUnplugged > 0);

    auto map = SerialComm();
    EXPECT_TRUE(HasComValue(map, nLive));
    EXPECT_FALSE(HasComValue(map, nOrphan));
    EXPECT_FALSE(HasComValue(map, nUnplugged));
    // Still known, as an unplugged adapter stays in the enumeration tree.
    auto entries = EnumPorts();
    EXPECT_NE(FindEntry(entries, nOrphan), nullptr);
    EXPECT_NE(FindEntry(entries, nUnplugged), nullptr);
    EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nOrphan)), "");

    // The dead owner's number is free for the next declaration; the unplugged one's is not.
    plat::CPty next;
    ASSERT_TRUE(next.Open());
    int nNext = plat::DeclarePort(next.SlavePath(), "USB", "next");
    EXPECT_EQ(nNext, nOrphan);
}

TEST_F(PortNames, MachineViewsAreReadOnly) {
    HKEY h = nullptr;
    EXPECT_EQ(plat::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                  KEY_WRITE, &h),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_READ,
                                    nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST(PortNameResolution, NamesThatAreNoPort) {
    CSettingsSandbox sandbox;
    for (const char* name :
         {"\\\\.\\COM0", "\\\\.\\COM100", "\\\\.\\COM", "\\\\.\\LPT1", "\\\\.\\COM001"})
        EXPECT_EQ(plat::ResolvePortName(name), "") << name;
    EXPECT_EQ(plat::ResolvePortName("/dev/null"), "/dev/null");
}

}  // namespace

// The port list is kept between searches once the settings file has settled; a device that
// goes, an owner that exits and a changed declaration still show in the next listing.
TEST_F(PortNames, KeptListFollowsDevicesOwnersAndDeclarations) {
    // Forked first: the owner must not inherit the pseudo-terminals.
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    // The device stands in a private folder: a pseudo-terminal's number, once freed, may be
    // taken at once by a test running beside this one, and its path would be there again.
    const std::string strDevice = m_sandbox.Dir() + "/ttyKEPT0";
    { std::ofstream(strDevice).put('\n'); }
    plat::CPty owned;
    ASSERT_TRUE(owned.Open());
    const int nDevice = plat::DeclarePort(strDevice, "USB", "device");
    const int nOwned = plat::DeclarePort(owned.SlavePath(), "USB", "owned", owner);
    ASSERT_TRUE(nDevice > 0 && nOwned > 0);
    // Settled: the file is no longer changing, so what is read of it is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 2; ++i) {  // the second pass is served from what was kept
        auto map = SerialComm();
        EXPECT_TRUE(HasComValue(map, nDevice)) << i;
        EXPECT_TRUE(HasComValue(map, nOwned)) << i;
    }

    ::unlink(strDevice.c_str());  // the device goes
    EXPECT_FALSE(HasComValue(SerialComm(), nDevice));
    EXPECT_TRUE(HasComValue(SerialComm(), nOwned));

    // Killed and not yet reaped, the owner is a zombie: gone as well.
    ::kill(owner, SIGKILL);
    ASSERT_TRUE(WaitForZombie(owner));
    EXPECT_FALSE(HasComValue(SerialComm(), nOwned));
    EXPECT_FALSE(HasComValue(SerialComm(), nOwned));  // and so it stays in what is kept
    EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nOwned)), "");
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    EXPECT_FALSE(HasComValue(SerialComm(), nOwned));
    EXPECT_NE(FindEntry(EnumPorts(), nOwned), nullptr);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_NE(FindEntry(EnumPorts(), nDevice), nullptr);
    EXPECT_TRUE(plat::UndeclarePort(nDevice));
    EXPECT_EQ(FindEntry(EnumPorts(), nDevice), nullptr);
    EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nDevice)), "");
}

// A declared pseudo-terminal whose other side closes goes from the kept list at once, though
// its declaration and its owner (this process) stay; so does its name.
TEST_F(PortNames, KeptListSeesADeclaredPseudoTerminalGo) {
    plat::CPty pty;
    ASSERT_TRUE(pty.Open());
    const int nCom = plat::DeclarePort(pty.SlavePath(), "USB", "closing");
    ASSERT_GT(nCom, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(HasComValue(SerialComm(), nCom)) << i;
        EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nCom)), pty.SlavePath()) << i;
    }
    const std::string strPath = pty.SlavePath();
    pty.Close();
    EXPECT_FALSE(HasComValue(SerialComm(), nCom));
    EXPECT_EQ(plat::ResolvePortName("COM" + std::to_string(nCom)), "");
    EXPECT_NE(FindEntry(EnumPorts(), nCom), nullptr);  // still declared, absent
    EXPECT_TRUE(plat::UndeclarePort(nCom));
}
