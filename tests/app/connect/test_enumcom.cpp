/*
 * Builds device trees in an in-memory registry, has CEnumCom list the serial ports found there and
 * compares the result with the expected ports. Each registry case pairs a setup function with a
 * list, and the test installs the filled registry before it calls Enumerate, because CEnumCom is
 * handed no registry of its own. A second table fakes the reported system version and checks which
 * part of the registry then supplies the ports, or that nothing is listed and the last error is
 * set. The faked version outlives a single test, so the fixtures reset it in TearDown. The
 * remaining tests cover the index range of the list and the version query itself.
 */
#include "connect/enumcom.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/osversion.h"
#include "platform/registry.h"
#include "platform/testhooks.h"
#include "platform/thread.h"

namespace {

const char* const ENUM_ROOT = "SYSTEM\\CURRENTCONTROLSET\\ENUM";
const char* const PORTS_GUID = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

// nPort is one less than the number in the name, so COM5 is expected as 4. strFriendlyName repeats
// the port name where the device has no friendly name, and strEnumerator is the first key below
// the tree root, or empty for ports from the serial map.
struct EXPECTED {
    int nPort;
    std::wstring strPort;
    std::wstring strFriendlyName;
    std::wstring strEnumerator;
};

std::string Path(const std::string& strRelative) {
    return std::string(ENUM_ROOT) + "\\" + strRelative;
}

// A device instance of the ports class: PORTNAME under "Device Parameters" as on a real system.
void AddPort(plat::CMemoryRegistry& reg, const std::string& strInstance, const std::string& strPort,
             const std::string& strFriendly = "") {
    // Both the class name and the class GUID are written, so these devices qualify by either.
    // Cases about one of the two set their values by hand.
    reg.SetString(HKEY_LOCAL_MACHINE, Path(strInstance), "CLASS", "Ports");
    reg.SetString(HKEY_LOCAL_MACHINE, Path(strInstance), "CLASSGUID", PORTS_GUID);
    // Without a friendly name the value is left out altogether, not stored as empty text. The
    // expected entry then carries the port name in its place.
    if (!strFriendly.empty()) {
        reg.SetString(HKEY_LOCAL_MACHINE, Path(strInstance), "FRIENDLYNAME", strFriendly);
    }
    reg.SetString(HKEY_LOCAL_MACHINE, Path(strInstance) + "\\Device Parameters", "PORTNAME",
                  strPort);
}

struct CASE {
    const char* pszName;
    // Runs before the registry is installed, so it only has to fill the object it is given.
    std::function<void(plat::CMemoryRegistry&)> setup;
    std::vector<EXPECTED> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const CASE& c, std::ostream* os) {
    *os << c.pszName;
}

std::string Long(char c, std::size_t n) {
    return std::string(n, c);
}

// The table is built on the first call, so it is ready when the test registration asks for it,
// whatever the order of static initialisation.
const std::vector<CASE>& Cases() {
    static const std::vector<CASE> cases = {
        {"UnpluggedAdapterStillListed",
         [](plat::CMemoryRegistry& reg) {
             AddPort(reg, "USB\\VID_0403&PID_6001\\A1", "COM5", "USB Serial Port (COM5)");
         },
         {{4, L"COM5", L"USB Serial Port (COM5)", L"USB"}}},
        {"PortNameOnInstanceKey",
         [](plat::CMemoryRegistry& reg) {
             // Here PORTNAME sits on the instance key itself and there is no "Device Parameters"
             // key. The class is in capitals, so the comparison has to ignore case.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("ACPI\\PNP0501\\0"), "CLASS", "PORTS");
             reg.SetString(HKEY_LOCAL_MACHINE, Path("ACPI\\PNP0501\\0"), "PORTNAME", "COM1");
             reg.SetString(HKEY_LOCAL_MACHINE, Path("ACPI\\PNP0501\\0"), "FRIENDLYNAME", "Comm");
         },
         {{0, L"COM1", L"Comm", L"ACPI"}}},
        {"OnlyUnderDeviceParametersNoFriendlyName",
         [](plat::CMemoryRegistry& reg) { AddPort(reg, "USB\\VID_1\\X", "COM7"); },
         {{6, L"COM7", L"COM7", L"USB"}}},
        {"ClassGuidOnly",
         [](plat::CMemoryRegistry& reg) {
             // There is no CLASS value at all, and the GUID is in lower case while PORTS_GUID is
             // in capitals. The match must work on the GUID alone and ignore its case.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("FTDIBUS\\D\\0"), "CLASSGUID",
                           "{4d36e978-e325-11ce-bfc1-08002be10318}");
             reg.SetString(HKEY_LOCAL_MACHINE, Path("FTDIBUS\\D\\0\\Device Parameters"), "PORTNAME",
                           "COM4");
         },
         {{3, L"COM4", L"COM4", L"FTDIBUS"}}},
        {"OtherClassAndTooLongClassFallBackToGuid",
         [](plat::CMemoryRegistry& reg) {
             // Not a port at all.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\NET\\0"), "CLASS", "Net");
             // A well-formed port name is not enough: COM8 has neither the ports class nor its
             // GUID and must be missing from the list.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\NET\\0"), "PORTNAME", "COM8");
             // "PortsX" does not fit the class buffer; the GUID decides.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\SER\\0"), "CLASS", "PortsX");
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\SER\\0"), "CLASSGUID", PORTS_GUID);
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\SER\\0"), "PORTNAME", "COM9");
             // The same oversized class, but with no GUID to fall back on, so COM6 is dropped and
             // only COM9 remains, as nPort 8.
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\SER\\1"), "CLASS", "PortsX");
             reg.SetString(HKEY_LOCAL_MACHINE, Path("PCI\\SER\\1"), "PORTNAME", "COM6");
         },
         {{8, L"COM9", L"COM9", L"PCI"}}},
        {"NonComNamesSkipped",
         [](plat::CMemoryRegistry& reg) {
             // LPT1 belongs to the ports class, so it is the name alone that rules it out.
             AddPort(reg, "ACPI\\PNP0400\\0", "LPT1", "Printer Port (LPT1)");
             AddPort(reg, "ACPI\\PNP0501\\0", "COM2");
             AddPort(reg, "USB\\V\\lower", "com3");  // no upper-case number pattern
             AddPort(reg, "USB\\V\\nodigits", "COMX");
         },
         {{1, L"COM2", L"COM2", L"ACPI"}}},
        {"SortedByNumberNotText",
         [](plat::CMemoryRegistry& reg) {
             // Compared as text, COM10 would come before COM3. Sorted by number the order is 0, 2,
             // 9.
             AddPort(reg, "USB\\A\\0", "COM10");
             AddPort(reg, "USB\\A\\1", "COM3");
             AddPort(reg, "ACPI\\B\\0", "COM1");
         },
         {{0, L"COM1", L"COM1", L"ACPI"},
          {2, L"COM3", L"COM3", L"USB"},
          {9, L"COM10", L"COM10", L"USB"}}},
        {"DuplicatesKeptSideBySideInFoundOrder",
         [](plat::CMemoryRegistry& reg) {
             // Both COM3 entries have nPort 2, so the sort must leave equal numbers in the order
             // they were found. USB is added before ACPI and is expected first, which an
             // alphabetical walk would turn round.
             AddPort(reg, "USB\\A\\0", "COM3", "first");
             AddPort(reg, "USB\\A\\1", "COM2");
             AddPort(reg, "ACPI\\B\\0", "COM3", "second");
         },
         {{1, L"COM2", L"COM2", L"USB"},
          {2, L"COM3", L"first", L"USB"},
          {2, L"COM3", L"second", L"ACPI"}}},
        {"KeyThatCannotBeOpenedEndsWalk",
         [](plat::CMemoryRegistry& reg) {
             AddPort(reg, "ACPI\\B\\0", "COM4");
             AddPort(reg, "USB\\A\\0", "COM2");
             AddPort(reg, "USB\\Locked\\0", "COM1");
             AddPort(reg, "USB\\Z\\0", "COM3");
             AddPort(reg, "PCI\\C\\0", "COM5");
             // The failure ends the whole walk, not just the USB branch: COM3 under USB and COM5
             // under PCI both come later and are missing. What was found before is kept and still
             // sorted, so COM2 precedes COM4 although it was found second.
             reg.FailOpen(HKEY_LOCAL_MACHINE, Path("USB\\Locked"));
         },
         {{1, L"COM2", L"COM2", L"USB"}, {3, L"COM4", L"COM4", L"ACPI"}}},
        {"InstanceKeyThatCannotBeOpenedEndsWalk",
         [](plat::CMemoryRegistry& reg) {
             AddPort(reg, "USB\\A\\0", "COM2");
             AddPort(reg, "USB\\A\\1", "COM1");
             AddPort(reg, "USB\\A\\2", "COM3");
             // The same rule one level deeper: the first instance stays in the list, while the
             // third is never reached although it could be opened.
             reg.FailOpen(HKEY_LOCAL_MACHINE, Path("USB\\A\\1"));
         },
         {{1, L"COM2", L"COM2", L"USB"}}},
        {"LongNamesGrowTheBuffers",
         [](plat::CMemoryRegistry& reg) {
             // Two key names of 255 characters and a friendly name of 408 (400 plus the 8 of "
             // (COM12)") must come through uncut, and the enumerator must still read USB.
             AddPort(reg, "USB\\" + Long('d', 255) + "\\" + Long('i', 255), "COM12",
                     Long('F', 400) + " (COM12)");
         },
         {{11, L"COM12", std::wstring(400, L'F') + L" (COM12)", L"USB"}}},
        {"EmptyTree",
         [](plat::CMemoryRegistry& reg) { reg.CreateKey(HKEY_LOCAL_MACHINE, ENUM_ROOT); },
         {}},
        {"NoTreeAtAll", [](plat::CMemoryRegistry&) {}, {}},
    };
    return cases;
}

void ExpectList(const CEnumCom& e, const std::vector<EXPECTED>& expected) {
    // A wrong size leaves the function here, before the loop could read past the end of the
    // expected list.
    ASSERT_EQ(e.m_ports.GetSize(), static_cast<int>(expected.size()));
    for (int i = 0; i < e.m_ports.GetSize(); ++i) {
        SCOPED_TRACE(i);
        const CEnumCom::PORT& p = e.m_ports[i];
        EXPECT_EQ(p.nPort, expected[i].nPort);
        EXPECT_EQ(p.strPort, expected[i].strPort);
        EXPECT_EQ(p.strFriendlyName, expected[i].strFriendlyName);
        EXPECT_EQ(p.strEnumerator, expected[i].strEnumerator);
    }
}

class EnumComTest : public ::testing::TestWithParam<CASE> {
protected:
    // No override is set in these tests; the reset makes sure the next test starts from the
    // default version.
    void TearDown() override { plat::SetOsVersionOverride(FALSE); }
};

TEST_P(EnumComTest, ListsPortsOfTheEnumTree) {
    plat::CMemoryRegistry reg;
    GetParam().setup(reg);
    // The serial map must not be used on this system version.
    reg.SetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial9",
                  "COM50");
    // From this call on, CEnumCom reads the tree filled above. The constructor lists nothing yet,
    // which the check before Enumerate confirms.
    reg.Install();
    CEnumCom e;
    EXPECT_EQ(e.m_ports.GetSize(), 0);
    e.Enumerate();
    ExpectList(e, GetParam().expected);
    // Again: the same list, not a doubled one.
    e.Enumerate();
    ExpectList(e, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Registry, EnumComTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CASE>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and consist of letters, digits and underscores.
                             return info.param.pszName;
                         });

struct VERSION_CASE {
    const char* pszName;
    // The return value of the faked version query. With FALSE the system counts as too old, even
    // when platform and major version would be accepted.
    BOOL bResult;
    DWORD dwPlatformId;
    DWORD dwMajor;
    bool bOldVersion;                // nothing listed, last error 1150
    std::vector<EXPECTED> expected;  // otherwise
};

void PrintTo(const VERSION_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class EnumComVersionTest : public ::testing::TestWithParam<VERSION_CASE> {
protected:
    void TearDown() override { plat::SetOsVersionOverride(FALSE); }
};

// Each registry source holds different ports, so the list shows which one was read: COM6 from the
// NT tree for platform 2 with major 5 or 10, COM2 and COM11 from the serial map for major 4, and
// COM7 from the ENUM tree for platform 1.
TEST_P(EnumComVersionTest, MethodFollowsSystemVersion) {
    const VERSION_CASE& c = GetParam();
    plat::CMemoryRegistry reg;
    AddPort(reg, "USB\\A\\0", "COM6", "From NT tree");
    reg.SetString(HKEY_LOCAL_MACHINE, "ENUM\\BIOS\\X\\0", "CLASS", "Ports");
    reg.SetString(HKEY_LOCAL_MACHINE, "ENUM\\BIOS\\X\\0", "PORTNAME", "COM7");
    // The value name is 108 characters long and must not stop the walk through the map. It is
    // added before COM2, so the expected order 1, 10 also depends on sorting.
    reg.SetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                  "\\Device\\" + Long('S', 100), "COM11");
    reg.SetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0",
                  "COM2");
    reg.Install();
    plat::SetOsVersionOverride(TRUE, c.bResult, c.dwPlatformId, c.dwMajor);
    // Cleared so that the error code checked below cannot be left over from an earlier call.
    plat::SetLastError(0);
    CEnumCom e;
    e.Enumerate();
    if (c.bOldVersion) {
        EXPECT_EQ(e.m_ports.GetSize(), 0);
        EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    } else {
        ExpectList(e, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, EnumComVersionTest,
    ::testing::Values(
        VERSION_CASE{"Nt10", TRUE, 2, 10, false, {{5, L"COM6", L"From NT tree", L"USB"}}},
        VERSION_CASE{"Nt5", TRUE, 2, 5, false, {{5, L"COM6", L"From NT tree", L"USB"}}},
        VERSION_CASE{"Nt4SerialMap",
                     TRUE,
                     2,
                     4,
                     false,
                     {{1, L"COM2", L"COM2", L""}, {10, L"COM11", L"COM11", L""}}},
        VERSION_CASE{"ConsumerLine", TRUE, 1, 4, false, {{6, L"COM7", L"COM7", L"BIOS"}}},
        VERSION_CASE{"Nt3", TRUE, 2, 3, true, {}}, VERSION_CASE{"Win32s", TRUE, 0, 10, true, {}},
        VERSION_CASE{"QueryFailed", FALSE, 2, 10, true, {}}),
    [](const ::testing::TestParamInfo<VERSION_CASE>& info) { return info.param.pszName; });

// An empty list refuses even index 0. After one Add the index 0 is valid, while 1 and -1 still
// throw instead of reading outside the array.
TEST(EnumComArray, IndexOutsideListThrowsInvalidArgument) {
    CEnumCom e;
    EXPECT_THROW(e.m_ports[0], std::invalid_argument);
    CEnumCom::PORT p;
    p.nPort = 1;
    e.m_ports.Add(p);
    EXPECT_EQ(e.m_ports[0].nPort, 1);
    EXPECT_THROW(e.m_ports[1], std::invalid_argument);
    EXPECT_THROW(e.m_ports[-1], std::invalid_argument);
}

}  // namespace

namespace {

TEST(OsVersion, ReportsNtTenAndChecksTheRecordSize) {
    OSVERSIONINFOW info{};
    // The caller has to fill in the size before the call; a record one byte short is refused below
    // and its other fields stay zero.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(plat::GetVersionExW(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 10u);

    OSVERSIONINFOW wrong{};
    wrong.dwOSVersionInfoSize = sizeof(wrong) - 1;
    EXPECT_FALSE(plat::GetVersionExW(&wrong));
    EXPECT_EQ(wrong.dwPlatformId, 0u);
    EXPECT_FALSE(plat::GetVersionExW(nullptr));

    plat::SetOsVersionOverride(TRUE, TRUE, VER_PLATFORM_WIN32_NT, 4);
    ASSERT_TRUE(plat::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 4u);
    // Switching the override off brings back the default of major version 10, which the last two
    // checks confirm.
    plat::SetOsVersionOverride(FALSE);
    ASSERT_TRUE(plat::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
}

}  // namespace
