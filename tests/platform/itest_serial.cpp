// The serial device over a pseudo-terminal: exclusivity, line settings, restore on close,
// reads and writes, hang-up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/serial.h"
#include "pty_pair.h"
#include "settings_sandbox.h"
#include "test_users.h"

namespace {

// Runs the serial layer over a pseudo-terminal pair: the test plays the device on the master side
// while the plat::Serial calls work on the slave side, reached by its COM number. The fixture
// gives a test its own settings sandbox and an open pair, and a handle then goes from SerialOpen
// through state, timeouts, reads and writes to SerialClose. When a call fails, the reason is
// fetched from SerialLastError before another serial call is made. Two groups do without the pair:
// one looks for a real UART and skips if there is none, the other opens unsuitable paths and
// device nodes made for the purpose.
class SerialDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pair.Open()); }
    // The escapes leave \\.\COM plus the number, so a pair with Com() 5 gives \\.\COM5. The pair
    // must be open before this is called.
    std::string Name() const { return "\\\\.\\COM" + std::to_string(m_pair.Com()); }
    // Declared before the pair, so it is built first and destroyed last; the pair lives wholly
    // inside the sandbox.
    CSettingsSandbox m_sandbox;
    CPtyPair m_pair;
};

TEST_F(SerialDevice, SecondOpenFailsAsBusyFromThisAndAnotherProcess) {
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr) << plat::SerialLastError().strText;
    EXPECT_EQ(plat::SerialOpen(Name().c_str()), nullptr);
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_BUSY)
        << plat::SerialLastError().strText;
    EXPECT_EQ(plat::SerialOpen(m_pair.SlavePath().c_str()), nullptr);  // by path as well

    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    // The child answers by exit code: 0 for refused as busy, 1 for opened, 2 for refused for
    // another reason. It leaves with _exit so that it does not run the parent's gtest teardown and
    // exit handlers a second time.
    if (kid == 0) {
        plat::HSERIAL h2 = plat::SerialOpen(Name().c_str());
        ::_exit(h2 ? 1 : (plat::SerialLastError().eErr == plat::SERIAL_ERR_BUSY ? 0 : 2));
    }
    int status = 0;
    // The wait must come before SerialClose below; otherwise the child might try a port that is
    // already free.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Once closed, the port opens again (exclusivity must not outlive the owner).
    ASSERT_TRUE(plat::SerialClose(h));
    h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr) << plat::SerialLastError().strText;
    EXPECT_TRUE(plat::SerialClose(h));
}

TEST_F(SerialDevice, ClientThatDiesWithThePortOpenLeavesItFree) {
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0)
        ::_exit(plat::SerialOpen(Name().c_str()) ? 0 : 1);  // no close: a crash
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child is dead and reaped by now, and the kernel has closed its descriptors. Exclusivity
    // kept in anything that outlives the process would make this open fail.
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    EXPECT_NE(h, nullptr) << plat::SerialLastError().strText;
    if (h)
        plat::SerialClose(h);
}

TEST_F(SerialDevice, LineSettingsFoundAtOpenComeBackAtClose) {
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr);
    plat::SERIAL_STATE before;
    ASSERT_TRUE(plat::SerialGetState(h, &before));
    plat::SERIAL_STATE s = before;
    // Picks a rate other than the one found (4800 becomes 9600, anything else becomes 4800).
    // Asking for the same rate would let the restore check below pass with nothing restored.
    s.nBaudRate = before.nBaudRate == 4800 ? 9600 : 4800;
    s.nStopBits = plat::SERIAL_TWOSTOPBITS;
    ASSERT_TRUE(plat::SerialSetState(h, &s));
    plat::SERIAL_STATE now;
    ASSERT_TRUE(plat::SerialGetState(h, &now));
    EXPECT_EQ(now.nBaudRate, s.nBaudRate);
    // (A pseudo-terminal keeps 8 data bits and no parity whatever is asked.)
    EXPECT_EQ(now.nStopBits, plat::SERIAL_TWOSTOPBITS);
    // The test never assigns the DTR and RTS fields; they came into s with the copy of the state
    // read after open.
    EXPECT_EQ(now.nDtrControl, plat::SERIAL_DTR_CONTROL_DISABLE);
    EXPECT_EQ(now.nRtsControl, plat::SERIAL_RTS_CONTROL_DISABLE);
    ASSERT_TRUE(plat::SerialClose(h));

    // The pair still holds the master end, so the terminal outlives the close and this second open
    // sees the settings the close left on it.
    h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(plat::SerialGetState(h, &now));
    EXPECT_EQ(now.nBaudRate, before.nBaudRate);
    EXPECT_EQ(now.nByteSize, before.nByteSize);
    EXPECT_EQ(now.nStopBits, before.nStopBits);
    plat::SerialClose(h);
}

TEST_F(SerialDevice, EveryRateOfTheStackIsTaken) {
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr);
    // 10400 and 7812 have no B constant in termios, so a lookup in the standard table alone would
    // not do; the rate read back must be exactly the one asked for.
    for (unsigned int rate : {4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 600u, 1200u, 2400u,
                              10400u, 7812u, 230400u, 460800u, 921600u}) {
        plat::SERIAL_STATE s;
        ASSERT_TRUE(plat::SerialGetState(h, &s));
        s.nBaudRate = rate;
        EXPECT_TRUE(plat::SerialSetState(h, &s)) << rate << ": " << plat::SerialLastError().strText;
        ASSERT_TRUE(plat::SerialGetState(h, &s));
        EXPECT_EQ(s.nBaudRate, rate);
    }
    plat::SERIAL_STATE s;
    ASSERT_TRUE(plat::SerialGetState(h, &s));
    // Termios can express 5 to 8 data bits only, so 9 must be refused with an error and not
    // rounded to something near.
    s.nByteSize = 9;
    EXPECT_FALSE(plat::SerialSetState(h, &s));
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_SETTING);
    plat::SerialClose(h);
}

// A UART's driver runs only the rates its clock divides to: asked for another, tcsetattr still
// succeeds and the driver falls back to a rate of its own (the 8250 to 9600). A rate is taken
// only when the line then runs at it, as Windows refuses a rate its driver cannot set. Needs a
// real UART (the machine's ttyS ports); a pseudo-terminal runs any rate.
TEST(SerialRealLine, StandardRateIsTakenOnlyWhenTheLineRunsAtIt) {
    std::string strPath;
    // Takes the first port whose sysfs type is not 0, as Linux also creates ttyS nodes with no
    // hardware behind them. With type 0 on ttyS0 and 4 on ttyS1 the result is /dev/ttyS1; a
    // missing type file just moves on to the next.
    for (int i = 0; i < 4 && strPath.empty(); ++i) {
        const std::string strName = "ttyS" + std::to_string(i);
        std::ifstream type("/sys/class/tty/" + strName + "/type");
        int nType = 0;
        if (type >> nType && nType != 0 && ::access(("/dev/" + strName).c_str(), R_OK | W_OK) == 0)
            strPath = "/dev/" + strName;
    }
    if (strPath.empty())
        GTEST_SKIP() << "no UART on this machine (/dev/ttyS0..3 with a port type)";
    CSettingsSandbox sandbox;
    plat::HSERIAL h = plat::SerialOpen(strPath.c_str());
    if (!h)
        GTEST_SKIP() << strPath << ": " << plat::SerialLastError().strText;
    // The rate the driver runs, seen through a second descriptor (root passes TIOCEXCL).
    const int fd = ::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // O_NONBLOCK keeps the open above from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the controlling terminal.
    ASSERT_GE(fd, 0);
    // Pairs the number handed to the library with the termios code for the same speed, so the
    // check does not lean on the library's own conversion.
    const struct {
        unsigned int nRate;
        speed_t sp;
    } aRates[] = {{600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
                  {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                  {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& r : aRates) {
        plat::SERIAL_STATE s;
        ASSERT_TRUE(plat::SerialGetState(h, &s));
        s.nBaudRate = r.nRate;
        const bool bTaken = plat::SerialSetState(h, &s);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        const bool bRuns = ::cfgetospeed(&tio) == r.sp;
        // Either answer passes if it matches the line. Asked for 921600 with the driver falling
        // back to 9600, bRuns is false, so the call must have refused.
        EXPECT_EQ(bTaken, bRuns) << r.nRate << " bit/s: "
                                 << (bTaken ? "taken, but the line runs at another rate"
                                            : plat::SerialLastError().strText);
        if (!bTaken) {
            EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_SETTING) << r.nRate;
        }
    }
    ::close(fd);
    EXPECT_TRUE(plat::SerialClose(h));
}

TEST_F(SerialDevice, ReadsReturnAtOnceAndWritesArriveInOrder) {
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr);
    char buf[16];
    // Starts at -1 so that a read which never sets the count is told apart from one that reports 0
    // bytes.
    int n = -1;
    ASSERT_TRUE(plat::SerialRead(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(plat::SerialWaitInput(h, 0), 0);

    ASSERT_EQ(m_pair.Master().WriteAll("abc", 3, 1000), 3);
    EXPECT_EQ(plat::SerialWaitInput(h, 5000), 1);
    std::string got;
    std::int64_t end = plat::ClockMs() + 5000;
    // The three bytes may arrive in pieces, so reads are joined until all are there or five
    // seconds pass. An empty read appends nothing, and the short wait keeps the loop from
    // spinning.
    while (got.size() < 3 && plat::ClockMs() < end) {
        ASSERT_TRUE(plat::SerialRead(h, buf, sizeof buf, &n));
        got.append(buf, static_cast<size_t>(n));
        plat::SerialWaitInput(h, 10);
    }
    EXPECT_EQ(got, "abc");

    plat::SERIAL_TIMEOUTS to;
    // In Win32, fields of these names give multiplier times bytes plus constant: 3 * 10 + 100 =
    // 130 ms for the ten bytes below.
    to.nWriteTotalTimeoutMultiplier = 3;
    to.nWriteTotalTimeoutConstant = 100;
    ASSERT_TRUE(plat::SerialSetTimeouts(h, &to));
    ASSERT_TRUE(plat::SerialWrite(h, "0123456789", 10, &n));
    EXPECT_EQ(n, 10);
    EXPECT_EQ(m_pair.ReadMaster(10, 5000), "0123456789");
    plat::SerialClose(h);
}

TEST_F(SerialDevice, DeviceThatGoesAwayFailsInsteadOfStayingSilent) {
    plat::HSERIAL h = plat::SerialOpen(Name().c_str());
    ASSERT_NE(h, nullptr);
    m_pair.Master().Close();
    char c;
    int n = 0;
    // Closing the master hangs up the slave. The wait has to report input here, since a 0 would
    // look like a quiet line and the caller would never reach the read that fails.
    EXPECT_EQ(plat::SerialWaitInput(h, 5000), 1);
    EXPECT_FALSE(plat::SerialRead(h, &c, 1, &n));
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_IO);
    plat::SerialClose(h);
}

TEST(SerialOpenErrors, ReasonsAreKept) {
    CSettingsSandbox sandbox;
    struct CASE {
        const char* pszName;
        plat::SERIAL_ERR eErr;
    } cases[] = {
        {"\\\\.\\COM77", plat::SERIAL_ERR_NO_DEVICE},
        {"/dev/ydstack-no-such-device", plat::SERIAL_ERR_NO_DEVICE},
        {"/dev/null", plat::SERIAL_ERR_NOT_SERIAL},          // a character device, but no tty
        {"/proc/self/status", plat::SERIAL_ERR_NOT_SERIAL},  // a regular file
        {"/", plat::SERIAL_ERR_NOT_SERIAL},
        {"", plat::SERIAL_ERR_INVALID},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(plat::SerialOpen(c.pszName), nullptr) << c.pszName;
        plat::SERIAL_ERROR e = plat::SerialLastError();
        EXPECT_EQ(e.eErr, c.eErr) << c.pszName << ": " << e.strText;
        EXPECT_FALSE(e.strText.empty());
    }
    // A handle that is not (or no longer) open is refused, not followed.
    EXPECT_FALSE(plat::SerialPurge(nullptr, plat::SERIAL_PURGE_RXCLEAR));
    EXPECT_EQ(plat::SerialLastError().eErr, plat::SERIAL_ERR_INVALID);
}

TEST(SerialOpenErrors, PermissionFailureGivesTheNodesOwnerGroupAndMode) {
    // users[0] is the one refused; users[1] only serves as owner of the "terminal" node.
    CTestUsers users;
    std::string strWhy;
    if (!users.Create(2, &strWhy)) {
        GTEST_SKIP() << strWhy;
    }
    const group* pgr = ::getgrnam("dialout");  // the answer lives until the next call
    // 0 stands for a missing group, which works because group 0 is root's own. The number is
    // copied out before the second lookup.
    const gid_t nDialout = pgr ? pgr->gr_gid : 0;
    pgr = ::getgrnam("tty");
    const gid_t nTty = pgr ? pgr->gr_gid : 0;
    if (nDialout == 0 || nTty == 0) {
        GTEST_SKIP() << "this system has no dialout or tty group";
    }
    // The nodes are /dev/null's: the refusal comes before the device is reached (and a node
    // of a pseudo-terminal opens only on its own file system).
    CSettingsSandbox sandbox;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    char szDir[] = "/tmp/ydstack-nodes-XXXXXX";
    ASSERT_NE(::mkdtemp(szDir), nullptr);
    // mkdtemp makes the folder 0700. Without this, users[0] would be stopped at the folder and the
    // node's own mode would never be tested.
    ASSERT_EQ(::chmod(szDir, 0755), 0);
    const std::string strDir = szDir;

    struct CASE {
        const char* pszName;
        uid_t nUid;
        gid_t nGid;
        unsigned int nMode;
        std::string strOwner, strGroup;
        plat::SERIAL_NODE_ACCESS eAccess;
        const char* pszHint;
    };
    // The expected access follows from the mode: 0660 lets the dialout group read and write, while
    // 0620 gives tty only write, so a read-write open is left to the owner.
    const CASE cases[] = {
        {"root-only", 0, 0, 0600, "root", "root", plat::SERIAL_NODE_OWNER,
         "(only its owner, root, may open it)"},
        {"dialout", 0, nDialout, 0660, "root", "dialout", plat::SERIAL_NODE_GROUP,
         "(is the user in the dialout group?)"},
        {"terminal", users[1].nUid, nTty, 0620, users[1].strName, "tty", plat::SERIAL_NODE_OWNER,
         "may open it)"},
        // Root's group may, but nobody is to be told to join it.
        {"root-group", 0, 0, 0660, "root", "root", plat::SERIAL_NODE_OWNER, "(only its owner"},
    };
    for (const CASE& c : cases) {
        const std::string strNode = strDir + "/" + c.pszName;
        // Not every environment lets a test create device nodes, so failure skips; the folder goes
        // first because GTEST_SKIP returns at once.
        if (!CTestUsers::MakeDeviceNode(strNode, st.st_rdev, c.nUid, c.nGid, c.nMode, &strWhy)) {
            std::filesystem::remove_all(strDir);
            GTEST_SKIP() << strWhy;
        }
        // The child tells what it was given through a pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int rc = CTestUsers::RunAs(users[0], [&] {
            ::close(fds[0]);
            if (plat::SerialOpen(strNode.c_str()) != nullptr)
                return 1;
            const plat::SERIAL_ERROR e = plat::SerialLastError();
            // The mode is written in decimal, so 0660 appears as 432; the expected text below is
            // built the same way.
            const std::string str = std::to_string(e.eErr) + "|" + e.strOwner + "|" + e.strGroup +
                                    "|" + std::to_string(e.nMode & 07777) + "|" +
                                    std::to_string(plat::SerialNodeAccess(e)) + "|" + e.strText;
            return ::write(fds[1], str.data(), str.size()) == static_cast<ssize_t>(str.size()) ? 0
                                                                                               : 2;
        });
        ::close(fds[1]);
        std::string strGot;
        char buf[512];
        // Reads to end of file, which comes only because the parent has closed its own write end
        // as well.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            strGot.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        // Checked after both pipe ends are closed, so a failing return leaves no descriptor open.
        ASSERT_EQ(rc, 0) << c.pszName;
        const std::string strWant = std::to_string(plat::SERIAL_ERR_ACCESS_DENIED) + "|" +
                                    c.strOwner + "|" + c.strGroup + "|" + std::to_string(c.nMode) +
                                    "|" + std::to_string(c.eAccess) + "|open " + strNode +
                                    ": Permission denied ";
        // Only the start is compared exactly; the hint that follows is searched for separately.
        EXPECT_EQ(strGot.substr(0, strWant.size()), strWant) << c.pszName;
        EXPECT_NE(strGot.find(c.pszHint), std::string::npos) << c.pszName << ": " << strGot;
    }
    std::filesystem::remove_all(strDir);
}

}  // namespace
