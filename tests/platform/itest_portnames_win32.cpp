// The port list on Windows: the system's ports from SERIALCOMM, with their details from the ENUM
// keys, under the numbers Windows gave them; and the machine view the connection manager walks.
// The test writes its own devices into the system registry (Wine's, in the test's own prefix)
// and removes them again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/portnames.h"
#include "platform/registry.h"

// The system's own calls, in the system's types: the library only reads HKEY_LOCAL_MACHINE.
extern "C" {
__declspec(dllimport) long __stdcall RegCreateKeyExW(void*, const wchar_t*, unsigned long, wchar_t*,
                                                     unsigned long, unsigned long, void*, void**,
                                                     unsigned long*);
__declspec(dllimport) long __stdcall RegSetValueExW(void*, const wchar_t*, unsigned long,
                                                    unsigned long, const void*, unsigned long);
__declspec(dllimport) long __stdcall RegDeleteValueW(void*, const wchar_t*);
__declspec(dllimport) long __stdcall RegDeleteTreeW(void*, const wchar_t*);
__declspec(dllimport) long __stdcall RegCloseKey(void*);
}

namespace {

void* SystemLocalMachine() {
    return reinterpret_cast<void*>(
        static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000002u)));
}

bool SetText(const std::wstring& strKey, const wchar_t* pszName, const std::wstring& strValue) {
    void* h = nullptr;
    if (RegCreateKeyExW(SystemLocalMachine(), strKey.c_str(), 0, nullptr, 0,
                        0xF003F /* KEY_ALL_ACCESS */, nullptr, &h, nullptr) != 0) {
        return false;
    }
    const long r = RegSetValueExW(h, pszName, 0, 1 /* REG_SZ */, strValue.c_str(),
                                  static_cast<unsigned long>((strValue.size() + 1) * 2));
    RegCloseKey(h);
    return r == 0;
}

const wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t kEnum[] = L"SYSTEM\\CurrentControlSet\\Enum";

// A T-Vane on USB as COM7 and a plain port as COM12, both present; an FTDI adapter that Windows
// knows as COM9 but that is unplugged (in ENUM, not in SERIALCOMM).
class WindowsPorts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring strTVane = std::wstring(kEnum) + L"\\USB\\VID_0403&PID_6015\\TV000123";
        const std::wstring strFtdi =
            std::wstring(kEnum) + L"\\FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000";
        ASSERT_TRUE(SetText(kSerialComm, L"\\Device\\TestVCP0", L"COM7"));
        ASSERT_TRUE(SetText(kSerialComm, L"\\Device\\TestSerial5", L"COM12"));
        ASSERT_TRUE(SetText(strTVane, L"FriendlyName", L"T-Vane USB Serial Port (COM7)"));
        ASSERT_TRUE(SetText(strTVane, L"Class", L"Ports"));
        ASSERT_TRUE(SetText(strTVane + L"\\Device Parameters", L"PortName", L"COM7"));
        ASSERT_TRUE(SetText(strFtdi, L"FriendlyName", L"USB Serial Port (COM9)"));
        ASSERT_TRUE(SetText(strFtdi + L"\\Device Parameters", L"PortName", L"COM9"));
    }
    void TearDown() override {
        void* h = nullptr;
        if (RegCreateKeyExW(SystemLocalMachine(), kSerialComm, 0, nullptr, 0, 0xF003F, nullptr, &h,
                            nullptr) == 0) {
            RegDeleteValueW(h, L"\\Device\\TestVCP0");
            RegDeleteValueW(h, L"\\Device\\TestSerial5");
            RegCloseKey(h);
        }
        RegDeleteTreeW(SystemLocalMachine(),
                       (std::wstring(kEnum) + L"\\USB\\VID_0403&PID_6015").c_str());
        RegDeleteTreeW(SystemLocalMachine(), (std::wstring(kEnum) + L"\\FTDIBUS").c_str());
    }
};

const plat::SERIAL_PORT_INFO* Find(const std::vector<plat::SERIAL_PORT_INFO>& a, int nCom) {
    for (const auto& p : a) {
        if (p.nCom == nCom) {
            return &p;
        }
    }
    return nullptr;
}

std::wstring QueryText(HKEY h, const wchar_t* pszName) {
    wchar_t buf[256] = {};
    DWORD type = 0, cb = sizeof buf;
    if (plat::RegQueryValueExW(h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) !=
        ERROR_SUCCESS) {
        return L"(missing)";
    }
    return buf;
}

TEST_F(WindowsPorts, ListHasSerialCommPortsUnderTheirOwnNumbersWithEnumDetails) {
    const std::vector<plat::SERIAL_PORT_INFO> a = plat::ListPorts();

    const plat::SERIAL_PORT_INFO* p = Find(a, 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->strPath, "\\\\.\\COM7");
    EXPECT_EQ(p->strBus, "USB");
    EXPECT_EQ(p->strDeviceId, "VID_0403&PID_6015");
    EXPECT_EQ(p->strInstance, "TV000123");
    EXPECT_EQ(p->strFriendlyName, "T-Vane USB Serial Port");
    EXPECT_EQ(p->strDeviceName, "\\Device\\TestVCP0");
    EXPECT_TRUE(p->bPresent);

    // Not in ENUM: the details come from the driver's device name.
    p = Find(a, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->strPath, "\\\\.\\COM12");
    EXPECT_EQ(p->strBus, "ACPI");
    EXPECT_EQ(p->strFriendlyName, "Communications Port");

    // Known to Windows but unplugged: not a port now.
    EXPECT_EQ(Find(a, 9), nullptr);

    EXPECT_EQ(plat::ResolvePortName("COM7"), "\\\\.\\COM7");
    EXPECT_EQ(plat::ResolvePortName("\\\\.\\com12"), "\\\\.\\COM12");
    EXPECT_EQ(plat::ResolvePortName("COM9"), "");
}

// The view the connection manager walks: ENUM\<bus>\<device>\<instance> with the friendly name
// "... (COMn)" and Device Parameters\PortName, and SERIALCOMM naming the present ports.
TEST_F(WindowsPorts, MachineViewShowsTheDevicesAsTheConnectionManagerReadsThem) {
    HKEY h = nullptr;
    ASSERT_EQ(
        plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6015\\TV000123", 0,
                            KEY_READ, &h),
        ERROR_SUCCESS);
    EXPECT_EQ(QueryText(h, L"FriendlyName"), L"T-Vane USB Serial Port (COM7)");
    EXPECT_EQ(QueryText(h, L"Class"), L"Ports");
    HKEY hParams = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExW(h, L"Device Parameters", 0, KEY_READ, &hParams), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(hParams, L"PortName"), L"COM7");
    plat::RegCloseKey(hParams);
    plat::RegCloseKey(h);

    ASSERT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                  KEY_READ, &h),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryText(h, L"\\Device\\TestVCP0"), L"COM7");
    EXPECT_EQ(QueryText(h, L"\\Device\\TestSerial5"), L"COM12");
    plat::RegCloseKey(h);
}

}  // namespace
