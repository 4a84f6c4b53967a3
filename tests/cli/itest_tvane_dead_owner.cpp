// A simulator killed and never reaped by its parent stays a zombie, and its declaration stays in
// the settings store; once another program's pseudo-terminal takes the same number, neither
// tvane nor the window may open that port: not one byte reaches the stranger; named by its path,
// it is opened as the path it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "cli_fixture.h"
#include "platform/portnames.h"
#include "platform/pty.h"

namespace {

class DeadOwnerTest : public CTvaneTest {
protected:
    void TearDown() override {
        Reap();
        CTvaneTest::TearDown();
    }

    // Starts tvane-sim as a child of this process, which does not reap it when it is killed.
    // The port it serves: its number and its pseudo-terminal's path.
    bool StartChildSim() {
        const std::string strOut = File("sim.out").string();
        // Emptied before the fork: a retry must not read the last simulator's "serving COMn"
        // before the new one has truncated the file.
        ::truncate(strOut.c_str(), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(TVANE_SIM_EXE, "tvane-sim", "--no-test-port", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_pid < 0 || !WaitFor([&] { return Has(ReadAll(File("sim.out")), "serving COM"); })) {
            return false;
        }
        const std::string strSaid = ReadAll(File("sim.out"));
        m_nCom = std::atoi(strSaid.c_str() + strSaid.find("serving COM") + 11);
        for (const plat::SERIAL_PORT_INFO& p : plat::ListDeclaredPorts()) {
            if (p.nCom == m_nCom) {
                m_strPath = p.strPath;
            }
        }
        return !m_strPath.empty();
    }
    // State Z in /proc: killed, not reaped.
    bool IsZombie() const {
        const std::string s = ReadAll("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t p = s.rfind(')');
        return p != std::string::npos && s.compare(p, 3, ") Z") == 0;
    }
    void Reap() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // A pseudo-terminal of our own at the dead simulator's path: the lowest free number is handed
    // out, so those below it are kept open until it comes. Null when a program beside this one
    // took the number first.
    std::unique_ptr<plat::CPty> TakePath() {
        std::vector<std::unique_ptr<plat::CPty>> aBelow;
        for (int i = 0; i < 64; ++i) {
            auto pPty = std::make_unique<plat::CPty>();
            if (!pPty->Open()) {
                return nullptr;
            }
            if (pPty->SlavePath() == m_strPath) {
                return pPty;
            }
            aBelow.push_back(std::move(pPty));
        }
        return nullptr;
    }

    pid_t m_pid = -1;
    int m_nCom = 0;
    std::string m_strPath;
};

std::string Drain(plat::CPty& pty) {
    std::string str;
    char buf[512];
    for (int n; (n = pty.Read(buf, sizeof buf)) > 0;) {
        str.append(buf, static_cast<size_t>(n));
    }
    return str;
}

}  // namespace

TEST_F(DeadOwnerTest, AZombiesPortIsNeverOpenedOnceAStrangerHasItsNumber) {
    std::unique_ptr<plat::CPty> pStranger;
    // Another test may take the freed number first; the scene is set again then.
    for (int nTry = 0; nTry < 5 && !pStranger; ++nTry) {
        Reap();
        ASSERT_TRUE(StartChildSim()) << ReadAll(File("sim.out"));
        TVANE_RUN r = Run("--wait 0 status");
        ASSERT_EQ(r.rc, 0) << "the simulator is found while it runs: " << r.err;
        ::kill(m_pid, SIGKILL);
        ASSERT_TRUE(WaitFor([&] { return IsZombie(); }, 10000));
        pStranger = TakePath();
    }
    if (!pStranger) {
        GTEST_SKIP() << "other programs took the freed pseudo-terminal number on every try";
    }
    // The declaration stays, but the port is absent.
    bool bListed = false;
    for (const plat::SERIAL_PORT_INFO& p : plat::ListDeclaredPorts()) {
        if (p.nCom == m_nCom) {
            bListed = true;
            EXPECT_EQ(p.strPath, pStranger->SlavePath());
            EXPECT_FALSE(p.bPresent);
        }
    }
    EXPECT_TRUE(bListed);
    const std::string strCom = "COM" + std::to_string(m_nCom);

    TVANE_RUN r = Run("--wait 2 status");
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "no T-Vane found")) << r.err;
    EXPECT_FALSE(Has(r.err, "no T-Vane answered")) << r.err;
    r = Run("--wait 0 --port " + strCom + " status");
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, strCom + " is not there")) << r.err;
    EXPECT_EQ(Drain(*pStranger), "") << "tvane wrote into the stranger's terminal";

#ifdef TVANE_CONFIG_EXE
    // The window searches for six seconds, then is asked to close.
    r = RunProgram("timeout", "6 '" TVANE_CONFIG_EXE "'", "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.rc, 124) << r.err;
    EXPECT_EQ(Drain(*pStranger), "") << "the window wrote into the stranger's terminal";
#endif

    // Named by its path, the stranger's terminal is what the user asked for: the dead
    // declaration does not capture the path (its number no longer opens it), which is opened
    // under a number of its own.
    r = Run("--wait 0 --port " + m_strPath + " status");
    EXPECT_EQ(r.rc, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "no T-Vane answered the identity request")) << r.err;
    EXPECT_FALSE(Has(r.err, "is not there")) << r.err;
    EXPECT_NE(Drain(*pStranger), "") << "the path named was not opened";
    EXPECT_TRUE(IsZombie());
}
