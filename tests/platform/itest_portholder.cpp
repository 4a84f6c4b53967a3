// Who holds a busy port: a second process on the simulator's pseudo-terminal, once as a modem
// prober does it (open, "AT\r", no lock) and once with an flock, is found and named, and the
// port is not taken while it is there; a port this process holds is named as its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/portholder.h"
#include "platform/serial.h"
#include "settings_sandbox.h"
#include "simulator.h"

namespace fs = std::filesystem;

namespace {

class PortHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSandbox = std::make_unique<CSettingsSandbox>();
        m_pSim = std::make_unique<sim::CSimulator>(sim::SIM_OPTIONS{});
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        m_strDev = m_pSim->GetDevicePath();
        // A program named as the prober that grabs USB modems, so that its name shows.
        m_exe = fs::path(m_pSandbox->Dir()) / "ModemManager";
        fs::copy_file("/bin/sleep", m_exe);
    }
    void TearDown() override {
        EndHolder();
        m_pSim->Stop();
    }

    // Starts "sh -c SCRIPT" in the background; the holder's process id is the shell's, which
    // execs the holder.
    void StartHolder(const std::string& strScript) {
        const fs::path pid = fs::path(m_pSandbox->Dir()) / "pid";
        std::string cmd = "sh -c '" + strScript + "' < /dev/null > /dev/null 2>&1 & echo $! > '" +
                          pid.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream f(pid);
        f >> m_nPid;
        ASSERT_GT(m_nPid, 0);
    }
    void EndHolder() {
        if (m_nPid > 0) {
            std::string cmd = "kill " + std::to_string(m_nPid) + " 2>/dev/null";
            std::system(cmd.c_str());
            m_nPid = 0;
        }
    }
    // Waits until FindPortHolders names the holder, with its lock once it has taken one (or
    // 10 s pass).
    std::vector<plat::PORT_HOLDER> WaitForHolder(const std::string& strName, bool bLocked) {
        std::vector<plat::PORT_HOLDER> a;
        for (int i = 0; i < 500; ++i) {
            a = plat::FindPortHolders(m_strDev);
            if (!a.empty() && a.front().strName == strName && a.front().bLocked == bLocked) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return a;
    }
    bool OpensAgain() {
        for (int i = 0; i < 500; ++i) {
            if (plat::HSERIAL h = plat::SerialOpen(m_strDev.c_str())) {
                plat::SerialClose(h);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<CSettingsSandbox> m_pSandbox;
    std::unique_ptr<sim::CSimulator> m_pSim;
    std::string m_strDev;
    fs::path m_exe;
    int m_nPid = 0;
};

TEST_F(PortHolderTest, NobodyButTheSimulatorHoldsAFreshPort) {
    EXPECT_TRUE(plat::FindPortHolders(m_strDev).empty());
    EXPECT_TRUE(plat::FindPortHolders("/nonexistent/tty").empty());
    EXPECT_EQ(plat::PortHolderText({}), "");
    EXPECT_EQ(plat::PortHolderText({{1, "a", true}, {2, "b", false}, {3, "c", false}}),
              "held by a (pid 1), b (pid 2) and c (pid 3)");
    EXPECT_EQ(plat::PortHolderText({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}),
              "held by a (pid 1), b (pid 2), c (pid 3) and 2 more");
}

TEST_F(PortHolderTest, ProberWithoutALockIsNamedAndKeepsThePortFromUse) {
    StartHolder("exec 3<>" + m_strDev + "; printf \"AT\\r\" >&3; exec \"" + m_exe.string() +
                "\" 60");
    auto a = WaitForHolder("ModemManager", false);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].nPid, m_nPid);
    EXPECT_FALSE(a[0].bLocked);
    // Our lock would succeed, but the prober would still read and write the line.
    for (int nRun = 0; nRun < 3; ++nRun) {
        EXPECT_EQ(plat::SerialOpen(m_strDev.c_str()), nullptr);
        plat::SERIAL_ERROR e = plat::SerialLastError();
        EXPECT_EQ(e.eErr, plat::SERIAL_ERR_BUSY);
        EXPECT_EQ(e.strHolder, "held by ModemManager (pid " + std::to_string(m_nPid) + ")");
        EXPECT_NE(e.strText.find(e.strHolder), std::string::npos) << e.strText;
    }
    EndHolder();
    EXPECT_TRUE(OpensAgain());
}

TEST_F(PortHolderTest, HolderOfTheLockIsNamed) {
    // -o: only flock itself keeps the descriptor, so the lock is all that shows.
    StartHolder("exec flock -o " + m_strDev + " \"" + m_exe.string() + "\" 60");
    auto a = WaitForHolder("flock", true);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].nPid, m_nPid);
    EXPECT_TRUE(a[0].bLocked);
    EXPECT_EQ(plat::SerialOpen(m_strDev.c_str()), nullptr);
    plat::SERIAL_ERROR e = plat::SerialLastError();
    EXPECT_EQ(e.eErr, plat::SERIAL_ERR_BUSY);
    // The failed open looks for nobody; the holder is found when the text is asked for.
    EXPECT_EQ(e.strHolder, "");
    EXPECT_EQ(plat::SerialHolderText(e, m_strDev.c_str()),
              "held by flock (pid " + std::to_string(m_nPid) + ")");
    EndHolder();
    EXPECT_TRUE(OpensAgain());
    // Once the holder is gone there is nobody to name.
    EXPECT_EQ(plat::SerialHolderText(e, m_strDev.c_str()), "");
}

// A process chooses its own name: one with terminal control sequences in it reaches the user's
// terminal (tvane's message) and the window only with those characters replaced; readable
// letters, in UTF-8 too, stay as they are.
TEST_F(PortHolderTest, HolderNameIsShownWithoutControlCharacters) {
    // ESC [2J clears a terminal; 0x9B alone is the 8-bit CSI; then a DEL.
    const fs::path exe = fs::path(m_pSandbox->Dir()) / "\x1b[2Jevil\xc3\xa9\x9bx\x7f";
    fs::copy_file("/bin/sleep", exe);
    const std::string strShown = "?[2Jevil\xc3\xa9?x?";
    StartHolder("exec 3<>" + m_strDev + "; exec \"" + exe.string() + "\" 60");
    auto a = WaitForHolder(strShown, false);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].strName, strShown);
    EXPECT_EQ(plat::SerialOpen(m_strDev.c_str()), nullptr);
    const plat::SERIAL_ERROR e = plat::SerialLastError();
    EXPECT_EQ(e.strHolder, "held by " + strShown + " (pid " + std::to_string(m_nPid) + ")");
    for (const std::string& str : {e.strHolder, e.strText}) {
        for (unsigned char c : str) {
            EXPECT_FALSE(c < 0x20 || c == 0x7f || c == 0x9b) << str;
        }
    }
    EndHolder();
    EXPECT_TRUE(OpensAgain());
}

// A port this process holds is named as held by this process, not by whoever else has it open
// (here a prober that opened it after us), and without looking through the other processes.
TEST_F(PortHolderTest, PortThisProcessHoldsIsNamedAsItsOwn) {
    plat::HSERIAL h = plat::SerialOpen(m_strDev.c_str());
    ASSERT_NE(h, nullptr) << plat::SerialLastError().strText;
    StartHolder("exec 3<>" + m_strDev + "; exec \"" + m_exe.string() + "\" 60");
    ASSERT_EQ(WaitForHolder("ModemManager", false).size(), 1u);
    EXPECT_EQ(plat::SerialOpen(m_strDev.c_str()), nullptr);
    plat::SERIAL_ERROR e = plat::SerialLastError();
    EXPECT_EQ(e.eErr, plat::SERIAL_ERR_BUSY);
    const std::string strSelf = "(pid " + std::to_string(::getpid()) + ")";
    EXPECT_NE(e.strHolder.find(strSelf), std::string::npos) << e.strHolder;
    EXPECT_EQ(e.strHolder.find("ModemManager"), std::string::npos) << e.strHolder;
    EXPECT_EQ(plat::SerialHolderText(e, m_strDev.c_str()), e.strHolder);
    EXPECT_TRUE(plat::SerialClose(h));
    EndHolder();
    EXPECT_TRUE(OpensAgain());
}

}  // namespace
