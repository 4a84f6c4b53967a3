// The tvane-sim program: its help, its refusal of bad flags, and its port declared while it runs
// and removed when SIGINT or SIGTERM ends it. The program is started through the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "device/tvanecmd.h"
#include "platform/portnames.h"
#include "sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the simulator as a separate process through std::system and judges it by four files in
// m_dir: its output, its errors, its exit code and its process id. Run waits for the program to
// end, while Spawn returns at once, so tests that spawn poll with WaitFor until a line, a declared
// port or the exit code file turns up. Signal depends on the process id that Spawn's shell writes,
// so Spawn comes first. ReadAll gives an empty string for a file that does not exist yet, which
// lets the polling start early. The tests also list declared ports in-process, so test and child
// must use the same settings store.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The file names are fixed, so a test can have one program running at a time; a later run
// overwrites the files of the one before.
class ProgramTest : public CSimSettingsTest {
protected:
    // The run's files go to the sandbox's private directory, which goes away with it.
    void SetUp() override {
        CSimSettingsTest::SetUp();
        m_dir = m_pSandbox->Dir();
    }

    // Runs the program to its end; returns its exit code.
    int Run(const std::string& strArgs) {
        // The last command is echo, so the shell itself returns 0 even when the program fails; the
        // program's own code goes to rc. The paths are quoted but strArgs is not, so the shell
        // splits it into arguments and it may hold quotes of its own.
        std::string cmd = std::string("'") + TVANE_SIM_EXE + "' " + strArgs + " > '" +
                          Out().string() + "' 2> '" + Err().string() + "'; echo $? > '" +
                          Rc().string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return std::stoi(ReadAll(Rc()));
    }
    // Starts the program in the background; its process id lands in pid, its exit code in rc.
    void Spawn(const std::string& strArgs) {
        // The outer "&" lets std::system return while the subshell stays behind to wait for the
        // program. The exit code is written to a temporary name and then moved, so once rc exists
        // its content is complete; a poller never reads it half-written.
        std::string cmd = std::string("( '") + TVANE_SIM_EXE + "' " + strArgs + " > '" +
                          Out().string() + "' 2> '" + Err().string() + "' & echo $! > '" +
                          Pid().string() + "'; wait $!; echo $? > '" + Rc().string() +
                          ".tmp'; mv '" + Rc().string() + ".tmp' '" + Rc().string() + "' ) &";
        // Zero here means that the shell launched the background job, not that the program came
        // up.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Waits up to 20 s for pred.
    template <class PRED>
    bool WaitFor(PRED pred) {
        // 400 rounds of 50 ms make the 20 s; the time pred itself takes comes on top.
        for (int i = 0; i < 400; ++i) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One more look after the last sleep, so a condition met during it still counts.
        return pred();
    }
    // Takes the signal name without its SIG prefix, as in "TERM". A failed ASSERT leaves this
    // helper only; the calling test goes on and fails at its next wait.
    void Signal(const char* pszSig) {
        // The program may be up before its shell has written the process id.
        std::string pid;
        // The closing newline shows that echo has written the whole number; a part of it could
        // name another process. The predicate also fills pid for the command below.
        ASSERT_TRUE(WaitFor([&] { return !(pid = ReadAll(Pid())).empty() && pid.back() == '\n'; }));
        std::string cmd = std::string("kill -") + pszSig + " " + pid;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The COM number from the "serving COMn" line, 0 before it is there.
    int ServedCom() {
        std::string s = ReadAll(Out());
        auto pos = s.find("serving COM");
        // 11 is the length of "serving COM", so "serving COM7" gives 7. The search finds the first
        // such line, so after a reset this still returns the number from before it.
        return pos == std::string::npos ? 0 : std::atoi(s.c_str() + pos + 11);
    }

    fs::path Out() const { return m_dir / "out"; }
    fs::path Err() const { return m_dir / "err"; }
    // After Spawn, this file appearing is the sign that the program has ended.
    fs::path Rc() const { return m_dir / "rc"; }
    fs::path Pid() const { return m_dir / "pid"; }

    fs::path m_dir;
};

}  // namespace

// Help that was asked for belongs on standard output, so the error file has to stay empty.
TEST_F(ProgramTest, HelpDocumentsTheFlagsAndExitsZero) {
    ASSERT_EQ(Run("--help"), 0);
    std::string s = ReadAll(Out());
    for (const char* psz : {"Usage: tvane-sim", "--tcp", "--test-port", "--nak", "--baud",
                            "--lose-rate", "--stray", "--identity-length", "--no-serial"}) {
        EXPECT_NE(s.find(psz), std::string::npos) << psz;
    }
    EXPECT_TRUE(ReadAll(Err()).empty());
}

// Covers an unknown flag, a port above 65535, a flag without its value and a rate out of range.
// The exit code alone would not tell these apart, so the message is checked as well.
TEST_F(ProgramTest, BadFlagsGiveAMessageAndExitCodeTwo) {
    struct {
        const char* pszArgs;
        const char* pszMessage;
    } cases[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"--tcp 70000", "--tcp"},
        {"--baud", "needs a value"},
        {"--lose-rate 2", "rate"},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(Run(tc.pszArgs), 2) << tc.pszArgs;
        std::string err = ReadAll(Err());
        EXPECT_NE(err.find("tvane-sim: "), std::string::npos) << err;
        EXPECT_NE(err.find(tc.pszMessage), std::string::npos) << err;
    }
    // Looked at once after the four runs: a refused command line must not leave a port declared.
    EXPECT_TRUE(plat::ListDeclaredPorts().empty());
}

TEST_F(ProgramTest, PortIsDeclaredWhileRunningAndRemovedOnEachStopSignal) {
    for (const char* pszSig : {"TERM", "INT"}) {
        // Leftovers of the first pass would mislead the second: an old rc ends the wait for exit
        // at once, an old out yields the old COM number, and an old pid names a process that has
        // ended.
        fs::remove(Rc());
        fs::remove(Out());
        fs::remove(Pid());
        Spawn("--test-port 0 --name 'Program Sim'");
        ASSERT_TRUE(WaitFor([&] { return ServedCom() != 0; })) << ReadAll(Err());
        int nCom = ServedCom();
        auto a = plat::ListDeclaredPorts();
        // The result points into the list, so the list is kept in a variable while p is used.
        const auto* p = FindDeclared(a, nCom);
        ASSERT_NE(p, nullptr) << pszSig;
        EXPECT_TRUE(p->bPresent);
        EXPECT_EQ(p->strBus, "USB");
        EXPECT_EQ(p->strFriendlyName, "Program Sim");
        EXPECT_NE(ReadAll(Out()).find("test port 127.0.0.1:"), std::string::npos);

        Signal(pszSig);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(Rc()); })) << pszSig;
        // A process killed by an unhandled SIGTERM would show as 143 (128 + 15) in the shell; 0
        // proves that the program caught the signal and ended by itself.
        EXPECT_EQ(std::stoi(ReadAll(Rc())), 0) << pszSig;
        EXPECT_NE(ReadAll(Out()).find("stopped"), std::string::npos) << pszSig;
        EXPECT_EQ(FindDeclared(plat::ListDeclaredPorts(), nCom), nullptr) << pszSig;
    }
}

TEST_F(ProgramTest, UnusableSettingsStoreIsNamedAndNeverBlocks) {
    struct {
        const char* pszName;
        const char* pszReason;
    } cases[] = {{"fifo", "is a FIFO, not a regular file"}, {"large", "is 52428800 bytes"}};
    for (const auto& tc : cases) {
        const fs::path store = m_pSandbox->Path();
        // mkfifo fails if the path already exists.
        fs::remove(store);
        if (std::string(tc.pszName) == "fifo") {
            ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
        } else {
            std::ofstream(store).close();
            // 50 << 20 is 52428800, the size the message must quote. Growing the file this way
            // writes no data.
            fs::resize_file(store, 50u << 20);
        }
        // timeout: a program blocked in open() is the fault this looks for.
        std::string cmd = std::string("timeout 20 '") + TVANE_SIM_EXE + "' --test-port 0 > '" +
                          Out().string() + "' 2> '" + Err().string() + "'; echo $? > '" +
                          Rc().string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const int rc = std::stoi(ReadAll(Rc()));
        EXPECT_NE(rc, 0) << tc.pszName;
        // 124 is the exit code timeout gives when it had to end the command itself.
        EXPECT_NE(rc, 124) << tc.pszName << ": still blocked after 20 s";
        const std::string err = ReadAll(Err());
        EXPECT_NE(err.find(store.string()), std::string::npos) << err;
        EXPECT_NE(err.find(tc.pszReason), std::string::npos) << err;
        // An unreadable store must not be reported as a shortage of free COM numbers.
        EXPECT_EQ(err.find("COM numbers taken"), std::string::npos) << err;
        fs::remove(store);
    }
}

TEST_F(ProgramTest, PortLeftBehindByACrashShowsAsAbsent) {
    Spawn("--no-test-port --quiet");
    // Quiet: find the declaration in the settings store instead of the output.
    ASSERT_TRUE(WaitFor([&] { return !plat::ListDeclaredPorts().empty(); }));
    int nCom = plat::ListDeclaredPorts().front().nCom;
    EXPECT_TRUE(ReadAll(Out()).empty());
    // SIGKILL cannot be caught, so the program has no chance to remove its declaration. The signal
    // goes to the program alone; its subshell lives on and writes rc.
    Signal("KILL");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Rc()); }));
    auto a = plat::ListDeclaredPorts();
    const auto* p = FindDeclared(a, nCom);
    // The dead program's entry may be listed or already gone. Both are accepted, but a listed one
    // must not count as present.
    if (p) {
        EXPECT_FALSE(p->bPresent);
    }
    EXPECT_TRUE(plat::ResolvePortName("COM" + std::to_string(nCom)).empty());
}

TEST_F(ProgramTest, ResetTakesThePortAwayAndTheProgramSaysSo) {
    Spawn("--no-test-port --reset-down-ms 300");
    ASSERT_TRUE(WaitFor([&] { return ServedCom() != 0; })) << ReadAll(Err());
    {
        CTVaneCmd cmd;
        // Serial takes a number counted from zero, so COM7 is opened as Serial(6).
        ASSERT_EQ(cmd.Open(LINK::Serial(ServedCom() - 1)), CR_OK);
        EXPECT_EQ(cmd.Request(CMD_PROG_ENTER, nullptr, 0, nullptr, 0, nullptr), CR_OK);
        EXPECT_EQ(cmd.Request(CMD_PROG_RESET, nullptr, 0, nullptr, 0, nullptr), CR_OK);
        cmd.Close();
    }
    auto count = [](const std::string& s, const std::string& what) {
        int n = 0;
        for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) {
            ++n;
        }
        return n;
    };
    // The first "serving COM" line comes from the start and the second from the return after the
    // reset.
    ASSERT_TRUE(WaitFor([&] { return count(ReadAll(Out()), "serving COM") == 2; }))
        << ReadAll(Out());
    std::string out = ReadAll(Out());
    // If "port away" is missing, find gives npos, which is less than no position, so the check
    // fails then too.
    EXPECT_LT(out.find("port away"), out.rfind("serving COM"));
    // The port that came back serves again.
    int nCom = std::atoi(out.c_str() + out.rfind("serving COM") + 11);
    CTVaneCmd cmd;
    // The number comes from the last "serving COM" line, because the port may return under another
    // one.
    ASSERT_EQ(cmd.Open(LINK::Serial(nCom - 1)), CR_OK);
    EXPECT_EQ(cmd.Request(CMD_NOP, nullptr, 0, nullptr, 0, nullptr), CR_OK);
    cmd.Close();
    Signal("TERM");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Rc()); }));
    EXPECT_EQ(std::stoi(ReadAll(Rc())), 0);
}
