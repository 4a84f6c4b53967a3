// tvane against the simulator: arguments, finding the device, its status and ports, the
// configuration's show, export, import and set, serial number, apply, defaults, scan and watch.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli_fixture.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "test_users.h"

using json = nlohmann::json;
using namespace sim;

namespace {

// ---- arguments --------------------------------------------------------------------------

struct USAGE_CASE {
    // gtest appends this to the test's name, so it has to be letters, digits or underscores and
    // must not occur twice in one suite.
    const char* pszName;
    const char* pszArgs;
    int nRc;
    const char* pszOut;  // in standard output, or null
    const char* pszErr;  // in standard error, or null
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of USAGE_CASE.
// Without it a failing case would be printed as the raw bytes of its pointers.
void PrintTo(const USAGE_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class TvaneUsage : public CTvaneTest, public ::testing::WithParamInterface<USAGE_CASE> {};

// One run per case: the exit code has to match exactly, while the texts are looked for as parts of
// the output, so that wording around them can change. Both streams are printed when the exit code
// is wrong.
TEST_P(TvaneUsage, ExitCodeAndMessage) {
    const USAGE_CASE& c = GetParam();
    TVANE_RUN r = Run(c.pszArgs);
    EXPECT_EQ(r.rc, c.nRc) << r.out << r.err;
    // A null text leaves that stream unchecked; it does not demand that the stream be empty.
    if (c.pszOut) {
        EXPECT_TRUE(Has(r.out, c.pszOut)) << r.out;
    }
    if (c.pszErr) {
        EXPECT_TRUE(Has(r.err, c.pszErr)) << r.err;
    }
}

// The help cases end with 0 and the wrong command lines with 2. No simulator is started here, so a
// wrong argument has to be found before the program looks for a device; otherwise the result would
// be the 3 of TvaneNoDevice. Limits are tried just past the edge or well beyond it: seven
// characters for a serial number of six, 70000 for a TCP port that ends at 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, TvaneUsage,
    ::testing::Values(
        USAGE_CASE{"Help", "--help", 0, "Exit codes: 0 done", nullptr},
        USAGE_CASE{"SetHelpSaysWhatItDoes", "config set --help", 0,
                   "read the configuration from the device", nullptr},
        USAGE_CASE{"SetHelpListsKeys", "config set --help", 0, "baud=57600|115200", nullptr},
        USAGE_CASE{"NoCommand", "", 2, nullptr, "tvane: a command is needed"},
        USAGE_CASE{"UnknownCommand", "frobnicate", 2, nullptr, "unknown command 'frobnicate'"},
        USAGE_CASE{"MistypedCommand", "stauts", 2, nullptr,
                   "unknown command 'stauts'; did you mean 'status'?"},
        // --port takes one value each time it is given: the next word is the command.
        USAGE_CASE{"MistypedCommandAfterPort", "--port COM3 stauts", 2, nullptr,
                   "unknown command 'stauts'; did you mean 'status'?"},
        USAGE_CASE{"MistypedCommandAfterPorts", "-p COM3 --port COM4 stauts", 2, nullptr,
                   "unknown command 'stauts'; did you mean 'status'?"},
        USAGE_CASE{"MistypedSubcommand", "config shwo", 2, nullptr,
                   "unknown command 'shwo'; did you mean 'show'?"},
        USAGE_CASE{"MistypedOption", "--jsno status", 2, nullptr,
                   "unknown option '--jsno'; did you mean '--json'?"},
        // A command's own option before the command is not a typing slip of itself.
        USAGE_CASE{"CommandOptionBeforeCommand", "--all --verify config set server_port=4555", 2,
                   nullptr,
                   "the option '--verify' goes after its command ('config set ... --verify')"},
        USAGE_CASE{"MistypedKey", "config set buad=9600", 2, nullptr,
                   "buad: not a configuration key; did you mean 'baud'?"},
        USAGE_CASE{"SetWithoutItems", "config set", 2, nullptr, "items"},
        USAGE_CASE{"ConfigWithoutAction", "config", 2, nullptr, "a command after 'config'"},
        USAGE_CASE{"BadPortName", "--port bogus status", 2, nullptr, "name the port as COMn"},
        USAGE_CASE{"BadTcpSpec", "--port tcp:1.2.3:5 status", 2, nullptr, "tcp:ADDRESS:PORT"},
        USAGE_CASE{"TcpPortOutOfRange", "--port tcp:127.0.0.1:70000 status", 2, nullptr,
                   "tcp:ADDRESS:PORT"},
        USAGE_CASE{"NegativeWait", "--wait -1 status", 2, nullptr, "wait"},
        USAGE_CASE{"LongSerialNumber", "sn set 1234567", 2, nullptr, "at most 6 characters"},
        USAGE_CASE{"WatchTakesNoPort", "--port COM3 watch", 2, nullptr, "takes no --port"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// ---- finding the device -----------------------------------------------------------------

class TvaneNoDevice : public CTvaneTest, public ::testing::WithParamInterface<USAGE_CASE> {};

// Exit code 3 stands for a device that could not be reached. Standard output has to stay empty, so
// a script that reads it gets no half answer; the explanation goes to standard error.
TEST_P(TvaneNoDevice, SaysWhatWasLookedAt) {
    const USAGE_CASE& c = GetParam();
    TVANE_RUN r = Run(std::string("--wait 0 ") + c.pszArgs);
    EXPECT_EQ(r.rc, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.pszErr)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// The first two cases let the program search, the others name a port. The paths differ in kind
// because each kind has its own message: nothing there, a character device that is no serial line
// (/dev/null), and a regular file (/proc/self/status).
INSTANTIATE_TEST_SUITE_P(
    Cases, TvaneNoDevice,
    ::testing::Values(USAGE_CASE{"Search", "status", 3, nullptr, "Plug the device in"},
                      USAGE_CASE{"SearchBeforeConfig", "config show", 3, nullptr,
                                 "no T-Vane found"},
                      USAGE_CASE{"UnknownCom", "--port COM99 status", 3, nullptr, "COM99"},
                      USAGE_CASE{"MissingPath", "--port /dev/tvane-does-not-exist sn get", 3,
                                 nullptr, "does not exist"},
                      USAGE_CASE{"DevNull", "--port /dev/null status", 3, nullptr,
                                 "/dev/null is not a serial device"},
                      USAGE_CASE{"RegularFile", "--port /proc/self/status status", 3, nullptr,
                                 "is not a serial device (it is a regular file)"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Starting a simulator and stopping it again gives a TCP port number that was free a moment ago
// and that nobody should be listening on now, which is surer than a fixed number.
TEST_F(TvaneNoDevice, ClosedTcpPortIsNoDevice) {
    SIM_OPTIONS opt = QuickOptions();
    opt.nTransport = SIM_TRANSPORT_TCP;
    StartSim(opt);
    // Taken before Stop, while the simulator still has its port.
    std::string strPort = PortArg();
    Sim().Stop();
    TVANE_RUN r = Run("--wait 0 " + strPort + " status");
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(Has(r.err, "could not connect to 127.0.0.1")) << r.err;
}

// The test itself plays the other program: it holds the simulator's port open while tvane runs.
TEST_F(TvaneNoDevice, ABusyPortSaysAnotherProgramHoldsIt) {
    StartSim();
    plat::HSERIAL h = plat::SerialOpen(Sim().GetDevicePath().c_str());
    ASSERT_NE(h, nullptr);
    // Once with the port named and once through the search: the search has to report the busy port
    // too, not just say that no device was found.
    for (const std::string& strArgs : {PortArg() + " status", std::string("status")}) {
        TVANE_RUN r = Run("--wait 0 " + strArgs);
        EXPECT_EQ(r.rc, 3) << strArgs;
        EXPECT_TRUE(Has(r.err, "busy: another program holds it")) << r.err;
        EXPECT_TRUE(Has(r.err, Sim().GetDevicePath())) << r.err;
    }
    plat::SerialClose(h);
    // Neither run may have got a request through to the device while the port was held by the
    // test.
    EXPECT_TRUE(Sim().Model().GetRequestLog().empty());
}

// Permission bits do not stop root, so tvane runs as a user created for the test, against device
// nodes whose owner, group and mode are chosen case by case.
TEST_F(TvaneNoDevice, PermissionAdviceFollowsTheNodesMode) {
    // A user who may not open the device node is told to join its group only where that group
    // may read and write it; otherwise that only the owner may, and where access comes from.
    CTestUsers users;
    std::string strWhy;
    if (!users.Create(2, &strWhy)) {
        GTEST_SKIP() << strWhy << " (the permission bits do not bind root)";
    }
    // The first user runs tvane. The second one just owns the terminal node, so that the runner
    // meets it as a stranger.
    const CTestUsers::USER& user = users[0];
    const CTestUsers::USER& owner = users[1];
    const group* pgr = ::getgrnam("dialout");  // the answer lives until the next call
    // The group number is copied at once because the next getgrnam may overwrite the record. 0
    // marks a missing group: it is the number of root's group, so neither of these two should have
    // it.
    const gid_t nDialout = pgr ? pgr->gr_gid : 0;
    pgr = ::getgrnam("tty");
    const gid_t nTty = pgr ? pgr->gr_gid : 0;
    if (nDialout == 0 || nTty == 0) {
        GTEST_SKIP() << "this system has no dialout or tty group";
    }
    // The nodes are /dev/null's: the refusal comes before the device is reached (and a node
    // of a pseudo-terminal opens only on its own file system).
    struct stat st {};
    // The device number in st_rdev is what the nodes made below are given.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // The user's files live in a folder it may write, its settings store among them; the nodes
    // and the program it runs in folders it may enter.
    char szDir[] = "/tmp/tvane-other-user-XXXXXX";
    // mkdtemp writes the final name over the X's, so the path has to be a writable array. The
    // folder is made with mode 0700.
    ASSERT_NE(::mkdtemp(szDir), nullptr);
    const std::filesystem::path dir = szDir;
    // With mode 0700 just the owner may enter, so the folder is handed to the user. It also has to
    // create the output, error and settings files in it.
    ASSERT_EQ(::chown(szDir, user.nUid, user.nGid), 0);
    const std::string strExe = CTestUsers::CopyProgram(TVANE_EXE, (dir / "bin").string(), &strWhy);
    ASSERT_FALSE(strExe.empty()) << strWhy;
    std::filesystem::create_directory(dir / "dev");
    // The mode given by create_directory is cut by the umask; chmod is not, so the user can enter
    // the folder whatever umask the tests run under.
    ASSERT_EQ(::chmod((dir / "dev").c_str(), 0755), 0);

    struct NODE_CASE {
        const char* pszName;
        uid_t nUid;
        gid_t nGid;
        mode_t nMode;
        // The text that has to follow the node's path directly in the message. It is a std::string
        // because the terminal case is put together from the owner's name.
        std::string strSays;
    };
    // The mode decides the advice. 0600 gives the group nothing, 0660 lets it read and write, so
    // joining helps. 0620, shown as crw--w----, lets the group write but not read: joining tty
    // would not be enough to open the port, and the advice has to name the owner instead.
    const NODE_CASE cases[] = {
        {"root-only", 0, 0, 0600,
         ": only its owner (root) may open it (crw------- root root); at the seat, the tvane "
         "package's udev rules give you access (uaccess, 60-tvane.rules); otherwise ask the "
         "administrator"},
        {"dialout", 0, nDialout, 0660,
         ": join the group that owns the device (dialout: sudo usermod -aG dialout $USER, then "
         "log in again)"},
        {"terminal", owner.nUid, nTty, 0620,
         ": only its owner (" + owner.strName + ") may open it (crw--w---- " + owner.strName +
             " tty)"},
    };
    for (const NODE_CASE& c : cases) {
        const std::string strNode = (dir / "dev" / c.pszName).string();
        // Making device nodes can be forbidden even to root, in a container for instance, so a
        // failure skips the test. GTEST_SKIP returns from the function, hence the folder is
        // removed first.
        if (!CTestUsers::MakeDeviceNode(strNode, st.st_rdev, c.nUid, c.nGid, c.nMode, &strWhy)) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << strWhy;
        }
        // The shell that opens the redirected files runs as the user too, so they lie in the
        // user's folder. YDSTACK_SETTINGS points the program at a settings file there, and the
        // single quotes keep each path one word.
        const std::string cmd = "env YDSTACK_SETTINGS='" + (dir / "settings.ini").string() + "' '" +
                                strExe + "' --wait 0 --port '" + strNode + "' status > '" +
                                (dir / "out").string() + "' 2> '" + (dir / "err").string() +
                                "' < /dev/null";
        // std::system returns a wait status, not the exit code: an exit with 3 arrives as 768 on
        // Linux, and WEXITSTATUS turns it back into 3. 99 stands for a command that did not end by
        // itself and cannot be taken for the expected 3.
        const int rc = CTestUsers::RunAs(user, [&] {
            const int n = std::system(cmd.c_str());
            return WIFEXITED(n) ? WEXITSTATUS(n) : 99;
        });
        const std::string err = ReadAll(dir / "err");
        EXPECT_EQ(rc, 3) << c.pszName << ": " << err;
        // Path and advice are searched as one string, so advice meant for another case cannot
        // pass.
        EXPECT_TRUE(Has(err, "permission denied on " + strNode + c.strSays))
            << c.pszName << ": " << err;
        // A user sent into a group that cannot open the node would gain nothing, so the usermod
        // hint must be absent for the root and tty nodes.
        if (c.nGid != nDialout) {
            EXPECT_FALSE(Has(err, "usermod")) << c.pszName << ": " << err;
        }
    }
    std::filesystem::remove_all(dir);
}

// The port exists and opens, but no reply comes. That counts as no device, exit code 3, and the
// message has to name the COM port that was tried.
TEST_F(TvaneNoDevice, ASilentDeviceIsReportedAsNotAnswering) {
    StartSim();
    SIM_FAULTS f;
    f.bSilent = true;
    Sim().SetFaults(f);
    TVANE_RUN r = Run("--wait 0 status");
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(Has(r.err, "COM" + std::to_string(Sim().GetComNumber()))) << r.err;
    EXPECT_TRUE(Has(r.err, "no T-Vane answered")) << r.err;
}

// ---- status and ports -------------------------------------------------------------------

class TvaneStatus : public CTvaneTest, public ::testing::WithParamInterface<SIM_TRANSPORT> {};

// Runs over both transports. The text form is checked first, then the device's state is changed
// and the JSON form is read, so the second run also shows that the status is fetched anew.
TEST_P(TvaneStatus, IdentityLinkAndConfiguration) {
    SIM_OPTIONS opt = QuickOptions();
    opt.nTransport = GetParam();
    StartSim(opt);
    // Serial: found by the search; TCP: named.
    std::string strPort = GetParam() == SIM_TRANSPORT_TCP ? PortArg() : "";
    TVANE_RUN r = Run(strPort + " status");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Device: CONNECTED (SN:SIM001 Ver. 1.0 01/01/2026)")) << r.out;
    EXPECT_TRUE(Has(r.out, "Link:   Link active - IP:192.168.1.100")) << r.out;
    EXPECT_TRUE(Has(r.out, "interface       wifi\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "extra1          4444\n")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // Link and address change together: the address must still be shown when the link is down.
    Sim().Model().SetLink(false, {10, 0, 0, 7});
    r = Run(strPort + " --json status");
    ASSERT_EQ(r.rc, 0) << r.err;
    // json::parse throws on any text before or after the document, so this also checks that
    // nothing else went to standard output.
    json j = json::parse(r.out);
    EXPECT_EQ(j["serial_number"], "SIM001");
    // The date is an array of three numbers here, where the text form has 01/01/2026.
    EXPECT_EQ(j["firmware"]["date"], json({1, 1, 2026}));
    EXPECT_EQ(j["link"]["up"], false);
    EXPECT_EQ(j["link"]["text"], "No Link - IP:10.0.0.7");
    EXPECT_EQ(j["config"]["port"], 5555);
    // Just the serial transport has a COM name and a device path to show together.
    if (GetParam() == SIM_TRANSPORT_PTY) {
        EXPECT_EQ(j["port"], "COM" + std::to_string(Sim().GetComNumber()) + " (" +
                                 Sim().GetDevicePath() + ")");
    }
}

// The generator gives the tests readable endings, Pty and Tcp, in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Transports, TvaneStatus,
                         ::testing::Values(SIM_TRANSPORT_PTY, SIM_TRANSPORT_TCP),
                         [](const auto& info) {
                             return std::string(info.param == SIM_TRANSPORT_TCP ? "Tcp" : "Pty");
                         });

TEST_F(TvaneStatus, ADevicePathIsOpenedLikeItsComName) {
    StartSim();
    TVANE_RUN r = Run("--port '" + Sim().GetDevicePath() + "' sn get");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "SIM001\n");
}

// The names tvane ports prints and users type reach the same port: any case, the device
// namespace's \\.\COMn, and a number padded to two digits.
TEST_F(TvaneStatus, EverySpellingOfTheComNameOpensThePort) {
    StartSim();
    const int nCom = Sim().GetComNumber();
    std::vector<std::string> aNames = {"COM" + std::to_string(nCom), "com" + std::to_string(nCom),
                                       "\\\\.\\COM" + std::to_string(nCom)};
    // Padding to two digits changes a one-digit number and no other: port 3 gets COM03 as well,
    // while port 12 is already as long as that.
    if (nCom < 10) {
        aNames.push_back("COM0" + std::to_string(nCom));
        aNames.push_back("\\\\.\\COM0" + std::to_string(nCom));
    }
    for (const std::string& strName : aNames) {
        // The single quotes keep the shell from eating the backslashes of the \\.\COMn form.
        TVANE_RUN r = Run("--port '" + strName + "' sn get");
        EXPECT_EQ(r.rc, 0) << strName << ": " << r.err;
        EXPECT_EQ(r.out, "SIM001\n") << strName;
    }
    // What is no COM name is still refused as one.
    TVANE_RUN r = Run("--port 'COM" + std::to_string(nCom) + "00' sn get");
    EXPECT_EQ(r.rc, 2) << r.err;
}

TEST_F(TvaneStatus, PortsListsTheDeclaredPort) {
    StartSim();
    const std::string strCom = "COM" + std::to_string(Sim().GetComNumber());
    TVANE_RUN r = Run("ports");
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(Has(r.out, "PORT  PATH")) << r.out;
    std::string strLine;
    std::istringstream is(r.out);
    // Stops at the line of the simulator's port. The space after the name matters: without it COM1
    // would also match the line of COM10. If there is no such line, the loop runs to the end of
    // the output and the checks below fail.
    while (std::getline(is, strLine) && strLine.rfind(strCom + " ", 0) != 0) {
    }
    EXPECT_TRUE(Has(strLine, Sim().GetDevicePath())) << r.out;
    EXPECT_TRUE(Has(strLine, " USB ")) << strLine;
    EXPECT_TRUE(Has(strLine, " yes ")) << strLine;
    EXPECT_TRUE(Has(strLine, "T-Vane USB Serial Port")) << strLine;

    r = Run("--json ports");
    ASSERT_EQ(r.rc, 0);
    bool bFound = false;
    // The machine may have other serial ports, so the entry is searched by name and not taken by
    // position; bFound turns a missing entry into a failure.
    for (const auto& p : json::parse(r.out)) {
        if (p["port"] == strCom) {
            bFound = true;
            EXPECT_EQ(p["path"], Sim().GetDevicePath());
            EXPECT_EQ(p["bus"], "USB");
            EXPECT_EQ(p["present"], true);
        }
    }
    EXPECT_TRUE(bFound) << r.out;
}

// ---- configuration ----------------------------------------------------------------------

SIM_CONFIG RichConfig() {
    // A configuration for the round trips, with values at the edges where a conversion would go
    // wrong: port 1, 65535 as the largest 16-bit value, and a name of full length.
    SIM_CONFIG c;
    c.bEthernet = true;
    c.bClient = true;
    c.bStaticIP = true;
    c.bStation = true;
    c.nBaudRate = 57600;
    c.wPort = 1;
    c.wExtra1 = 1234;
    c.wExtra2 = 65535;
    c.abServerIP = {10, 20, 30, 40};
    c.wServerPort = 8080;
    c.abIP = {192, 168, 7, 9};
    c.abGateway = {192, 168, 7, 1};
    c.abMask = {255, 255, 255, 0};
    // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so a conversion
    // that mixes up the two is caught. In UTF-8 the two characters take two and three bytes, c3 a9
    // and e2 82 ac.
    c.strApSSID = "Caf\xe9 \x80";  // Windows-1252: "Café €"
    // Both passphrases contain SeCrEt, so one search of the output finds a leak of either.
    c.strApPassword = "apSeCrEt1";
    c.strStaSSID = std::string(32, 'Z');  // the longest name
    c.strStaPassword = "staSeCrEt2";
    c.nProtocol = 1;
    return c;
}

class TvaneConfig : public CTvaneTest {};

// The file is the reference: show with its secrets has to equal it, import has to bring back the
// configuration it came from, and a second export has to repeat it.
TEST_F(TvaneConfig, ExportImportAndShowRoundTrip) {
    StartSim();
    const SIM_CONFIG rich = RichConfig();
    Sim().Model().SetStoredConfig(rich);
    const std::string strFile = File("config.json").string();

    TVANE_RUN r = Run(PortArg() + " config export '" + strFile + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    json file = json::parse(ReadAll(strFile));
    EXPECT_EQ(file["extra1"], 1234);
    EXPECT_EQ(file["extra2"], 65535);
    EXPECT_EQ(file["ap_ssid"], "Caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(file["sta_passphrase"], "staSeCrEt2");
    // The file holds the passphrases in clear text, so it has to be readable and writable by its
    // owner and by nobody else (0600).
    EXPECT_EQ(std::filesystem::status(strFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    r = Run(PortArg() + " --json --show-secrets config show");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(json::parse(r.out), file);
    r = Run(PortArg() + " --json config show");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(json::parse(r.out)["sta_passphrase"], "**********");
    r = Run(PortArg() + " config show");
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(Has(r.out, "ap_ssid         Caf\xc3\xa9 \xe2\x82\xac\n")) << r.out;
    // Standard error is searched as well, since a message could give away a passphrase just as the
    // listing could.
    EXPECT_FALSE(Has(r.out + r.err, "SeCrEt")) << r.out;

    // Back to the defaults, then the file restores every field, the device values included.
    Sim().Model().SetStoredConfig(SIM_CONFIG());
    Sim().Model().ClearRequestLog();
    r = Run(PortArg() + " config import '" + strFile + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    // The simulator keeps the stored and the applied configuration apart. Import has to change
    // both: a write without an apply would leave the second one at its old value.
    EXPECT_EQ(Sim().Model().GetStoredConfig(), rich);
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), rich);
    std::vector<unsigned char> log = Sim().Model().GetRequestLog();
    // Keeps the index log.size() - 2 from wrapping around when the log is too short. Just the last
    // two requests are pinned, so what the program asks before them may change.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], SIM_CMD_WRITE_CONFIG);
    EXPECT_EQ(log.back(), SIM_CMD_APPLY);
    EXPECT_FALSE(Has(r.out + r.err, "SeCrEt"));

    r = Run(PortArg() + " config export '" + File("again.json").string() + "'");
    ASSERT_EQ(r.rc, 0);
    // Compared as text and not as parsed JSON, so the order of the keys and the layout have to be
    // stable too.
    EXPECT_EQ(ReadAll(File("again.json")), ReadAll(strFile));
}

TEST_F(TvaneConfig, ImportReadsStandardInputAsExportWritesStandardOutput) {
    StartSim();
    const SIM_CONFIG rich = RichConfig();
    Sim().Model().SetStoredConfig(rich);
    TVANE_RUN r = Run(PortArg() + " config export -");
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string strExported = r.out;
    { std::ofstream(File("piped.json"), std::ios::binary) << strExported; }

    // export - | import -: the device gets back every field.
    Sim().Model().SetStoredConfig(SIM_CONFIG());
    // A pipe needs a shell. The double quotes enclose the whole script for sh -c, and the single
    // quotes inside it protect the paths.
    const std::string strImport = "-c \"cat '" + File("piped.json").string() +
                                  "' | '" TVANE_EXE "' " + PortArg() +
                                  " config import --verify -\"";
    r = RunProgram("sh", strImport);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Sim().Model().GetStoredConfig(), rich);
    EXPECT_TRUE(Has(r.out, "Configuration verified")) << r.out;

    // What is wrong with it is said of standard input, and nothing is sent.
    const struct {
        const char* pszInput;
        const char* pszErr;
    } bad[] = {
        {"not json", "tvane: standard input is not valid JSON\n"},
        {"{}", "tvane: standard input is not a configuration; nothing was sent:"},
        {"", "tvane: standard input is not valid JSON\n"},
    };
    for (const auto& c : bad) {
        { std::ofstream(File("bad.json"), std::ios::binary) << c.pszInput; }
        // Cleared for each input, so that an empty log afterwards speaks of this run alone.
        Sim().Model().ClearRequestLog();
        r = RunProgram("sh", "-c \"'" TVANE_EXE "' " + PortArg() + " config import - < '" +
                                 File("bad.json").string() + "'\"");
        EXPECT_EQ(r.rc, 6) << c.pszInput;
        // rfind with position 0 compares just the start of the text, so the message has to come
        // first and may be followed by details.
        EXPECT_EQ(r.err.rfind(c.pszErr, 0), 0u) << r.err;
        EXPECT_TRUE(Sim().Model().GetRequestLog().empty()) << c.pszInput;
    }
    // More than a configuration file can be.
    { std::ofstream(File("big.json"), std::ios::binary) << std::string(70000, ' ') << "{}"; }
    // Blanks before a value are valid JSON, so a parser would accept these 70002 bytes and the
    // complaint would be the one for {} above. The expected message shows that the size is checked
    // first.
    r = RunProgram("sh", "-c \"cat '" + File("big.json").string() + "' | '" TVANE_EXE "' " +
                             PortArg() + " config import -\"");
    EXPECT_EQ(r.rc, 6);
    EXPECT_EQ(r.err, "tvane: standard input is too large for a configuration file\n");
}

// The user's file and the prepared temporary name must come through unchanged, and the result must
// be a new private file in place of the link.
TEST_F(TvaneConfig, ExportWritesNoKnownNameAndFollowsNoLink) {
    namespace fs = std::filesystem;
    StartSim();
    const fs::path own = File("own.txt");
    { std::ofstream(own) << "mine\n"; }
    const fs::path target = File("exp.json");
    // Names prepared before the export: the old temporary name as a link and as a file open to
    // everybody, and the target itself as a link to a file of the user's.
    fs::create_symlink(own, target);
    { std::ofstream(File("exp.json.tmp")) << ""; }
    fs::permissions(File("exp.json.tmp"), fs::perms::all);
    TVANE_RUN r = Run(PortArg() + " config export '" + target.string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    // Had the export written through the link, the configuration and its passphrases would now be
    // in this file.
    EXPECT_EQ(ReadAll(own), "mine\n");
    EXPECT_EQ(ReadAll(File("exp.json.tmp")), "");
    // symlink_status looks at the name itself; status would follow a link and report a regular
    // file even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NO_THROW(json::parse(ReadAll(target)));

    // A folder that is not there: the failing step is named and nothing is left behind.
    r = Run(PortArg() + " config export '" + File("missing/exp.json").string() + "'");
    EXPECT_EQ(r.rc, 6);
    EXPECT_TRUE(Has(r.err, "cannot write")) << r.err;
    EXPECT_TRUE(Has(r.err, "No such file or directory")) << r.err;
}

TEST_F(TvaneConfig, SetReadsChangesWritesAndApplies) {
    StartSim();
    SIM_CONFIG before = RichConfig();
    Sim().Model().SetStoredConfig(before);
    Sim().Model().ClearRequestLog();
    TVANE_RUN r = Run(PortArg() +
                      " config set baud=115200 'sta_ssid=Lab 2' sta_passphrase=n3wPa55 "
                      "ip=10.0.0.9 mode=server protocol=none");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Configuration written\nSettings applied successfully\n");
    // Starts as a copy of the old configuration, so a field that the command did not name and that
    // changed all the same makes the comparison fail.
    SIM_CONFIG expect = before;
    expect.nBaudRate = 115200;
    expect.strStaSSID = "Lab 2";
    expect.strStaPassword = "n3wPa55";
    expect.abIP = {10, 0, 0, 9};
    expect.bClient = false;
    expect.nProtocol = 0;
    EXPECT_EQ(Sim().Model().GetStoredConfig(), expect);
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), expect);
    // The whole configuration is written at once, so it has to be read first or the fields not
    // named would be lost. The last three requests are therefore read, write and apply, in this
    // order.
    std::vector<unsigned char> log = Sim().Model().GetRequestLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], SIM_CMD_READ_CONFIG);
    EXPECT_EQ(log[log.size() - 2], SIM_CMD_WRITE_CONFIG);
    EXPECT_EQ(log.back(), SIM_CMD_APPLY);

    r = Run(PortArg() + " config set --no-apply port=6000");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Sim().Model().GetStoredConfig().wPort, 6000);
    // Still 1, the port number applied by the first command: --no-apply stores 6000 but leaves the
    // running settings alone.
    EXPECT_EQ(Sim().Model().GetAppliedConfig().wPort, 1);
}

struct REFUSAL {
    const char* pszName;
    // An @ stands for the test's folder and a slash. The folder is not known when the cases are
    // built, so the test puts it in at run time.
    std::string strArgs;
    int nRc;
    const char* pszErr;
};

void PrintTo(const REFUSAL& c, std::ostream* os) {
    *os << c.pszName;
}

class TvaneRefusal : public CTvaneTest, public ::testing::WithParamInterface<REFUSAL> {};

// Nothing reaches the device: not even the identity request.
TEST_P(TvaneRefusal, LeavesTheDeviceUntouched) {
    // The simulator runs and its port is named, so a refusal cannot come from a missing device: it
    // has to come from the arguments or the file.
    StartSim();
    const SIM_CONFIG before = RichConfig();
    Sim().Model().SetStoredConfig(before);
    Sim().Model().ClearRequestLog();
    std::filesystem::create_directories(File("dir"));
    // Each of these streams is a temporary that ends with its statement, so the file is written
    // out and closed before tvane reads it.
    std::ofstream(File("notjson.json")) << "{ \"interface\": ";
    std::ofstream(File("array.json")) << "[1, 2]";
    // A complete configuration whose one mistake is the rate, 9600, so that the message can be
    // about nothing else.
    json j = json::parse(R"({"interface":"wifi","mode":"server","addressing":"dhcp",
        "wifi_mode":"station","baud":9600,"ip":"1.2.3.4","gateway":"1.2.3.4","mask":"1.2.3.4",
        "port":1,"server_ip":"1.2.3.4","server_port":1,"ap_ssid":"","ap_passphrase":"",
        "sta_ssid":"","sta_passphrase":"","protocol":0,"extra1":1,"extra2":2})");
    std::ofstream(File("rate.json")) << j.dump();
    j.erase("extra2");
    // The rate is put right before the second file is written, which leaves the missing extra2 as
    // its single mistake.
    j["baud"] = 115200;
    std::ofstream(File("short.json")) << j.dump();

    std::string strArgs = GetParam().strArgs;
    // Turns @dir into the folder's path followed by /dir, and goes on until no @ is left; a case
    // therefore cannot use the character for itself.
    for (std::size_t n; (n = strArgs.find("@")) != std::string::npos;) {
        strArgs.replace(n, 1, m_dir.string() + "/");
    }
    TVANE_RUN r = Run(PortArg() + " " + strArgs);
    EXPECT_EQ(r.rc, GetParam().nRc) << r.err;
    EXPECT_TRUE(Has(r.err, GetParam().pszErr)) << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "SeCrEt")) << r.err;
    EXPECT_TRUE(Sim().Model().GetRequestLog().empty());
    EXPECT_EQ(Sim().Model().GetStoredConfig(), before);
}

// What is wrong on the command line gives 2, what is wrong with a file gives 6. The passphrase
// case ends in a check mark, which Windows-1252 does not have, and contains SeCrEt, so the message
// must name the key without repeating the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TvaneRefusal,
    ::testing::Values(
        REFUSAL{"Baud9600", "config set baud=9600", 2, "baud: must be 57600 or 115200"},
        REFUSAL{"Baud38400", "config set ip=1.2.3.4 baud=38400", 2, "baud:"},
        REFUSAL{"PortTooLarge", "config set port=65536", 2, "port: must be a port number"},
        REFUSAL{"ServerPortWord", "config set server_port=http", 2, "server_port:"},
        REFUSAL{"AddressFiveParts", "config set ip=1.2.3.4.5", 2, "ip: must be a dotted IPv4"},
        REFUSAL{"AddressOctet", "config set gateway=300.1.1.1", 2, "gateway:"},
        REFUSAL{"ModeWord", "config set mode=master", 2, "mode: must be client or server"},
        REFUSAL{"LongSsid", "config set sta_ssid=" + std::string(33, 'x'), 2, "at most 32"},
        REFUSAL{"PassphraseCodePage", "config set 'sta_passphrase=SeCrEt\xe2\x9c\x93'", 2,
                "sta_passphrase:"},
        REFUSAL{"DeviceValue", "config set extra1=1", 2, "not set by hand"},
        REFUSAL{"ImportMissing", "config import @missing.json", 6, "not a readable file"},
        REFUSAL{"ImportDirectory", "config import @dir", 6, "not a readable file"},
        REFUSAL{"ImportNotJson", "config import @notjson.json", 6, "not valid JSON"},
        REFUSAL{"ImportArray", "config import @array.json", 6, "one JSON object"},
        REFUSAL{"ImportRate", "config import @rate.json", 6, "baud:"},
        REFUSAL{"ImportMissingKey", "config import @short.json", 6, "extra2: missing"},
        REFUSAL{"SerialNumberTooLong", "sn set ABCDEFG", 2, "at most 6"},
        REFUSAL{"FlashMissingFile", "flash @missing.bin", 6, "cannot read"},
        REFUSAL{"FlashDirectory", "flash @dir", 6, "cannot read"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(TvaneConfig, ApplyDefaultsAndARefusal) {
    StartSim();
    Sim().Model().SetStoredConfig(RichConfig());
    TVANE_RUN r = Run(PortArg() + " defaults");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "Default configuration restored\nSettings applied successfully\n");
    EXPECT_EQ(Sim().Model().GetStoredConfig(), Sim().Model().GetDefaultConfig());
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), Sim().Model().GetDefaultConfig());

    // The applied configuration is still the default one here, so the next check can pass only if
    // apply really takes over the stored one.
    Sim().Model().SetStoredConfig(RichConfig());
    r = Run(PortArg() + " apply");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Sim().Model().GetAppliedConfig(), RichConfig());

    Sim().Model().SetNak(SIM_CMD_APPLY, 5);
    r = Run(PortArg() + " apply");
    EXPECT_EQ(r.rc, 4);
    EXPECT_TRUE(Has(r.err, "the device refused applying the settings (refusal code 5)")) << r.err;
    // config set begins by reading. When the device refuses that, the command has to stop there:
    // the stored configuration stays as it was.
    Sim().Model().SetNak(SIM_CMD_READ_CONFIG, 7);
    r = Run(PortArg() + " config set port=1");
    EXPECT_EQ(r.rc, 4);
    EXPECT_TRUE(Has(r.err, "refusal code 7")) << r.err;
    EXPECT_EQ(Sim().Model().GetStoredConfig(), RichConfig());

    // Refusal code 2: the device saw a damaged request on every try, a failure of the line.
    Sim().Model().SetNak(SIM_CMD_APPLY, 2);
    r = Run(PortArg() + " apply");
    // 5 and not 4, since the device did not turn the request down but failed to receive it whole;
    // the word "refused" would send the user looking in the wrong place.
    EXPECT_EQ(r.rc, 5) << r.err;
    EXPECT_TRUE(Has(r.err, "damaged on every try (refusal code 2, checksum)")) << r.err;
    EXPECT_FALSE(Has(r.err, "refused")) << r.err;
}

TEST_F(TvaneConfig, SerialNumber) {
    StartSim();
    TVANE_RUN r = Run(PortArg() + " sn set T1");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(SerialToText(Sim().Model().GetSerialNumber()), "T1");
    r = Run(PortArg() + " sn get");
    EXPECT_EQ(r.out, "T1\n");
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // written in one piece, \xa9 would swallow the 123. The text is seven bytes of UTF-8 but six
    // characters, so the limit has to count characters.
    r = Run(PortArg() +
            " sn set 'AB\xc3\xa9"
            "123'");  // six characters, one of them é
    ASSERT_EQ(r.rc, 0) << r.err;
    // On the device the é is the single byte e9, which makes six bytes in all.
    EXPECT_EQ(SerialToText(Sim().Model().GetSerialNumber()),
              "AB\xe9"
              "123");
    r = Run(PortArg() + " --json sn get");
    EXPECT_EQ(json::parse(r.out), json({{"serial_number",
                                         "AB\xc3\xa9"
                                         "123"}}));
}

// ---- Wi-Fi scan -------------------------------------------------------------------------

TEST_F(TvaneConfig, ScanListsAtMostTwentyAccessPoints) {
    StartSim();
    std::vector<SIM_AP> aps;
    for (int i = 0; i < 22; ++i) {
        SIM_AP ap;
        // The first name has the full length of 32, the others are AP1 to AP21. Entry 3 gets the
        // signal -40 - 3 = -43 and auth 3, which the checks below read back.
        ap.strSsid = i == 0 ? std::string(32, 'L') : "AP" + std::to_string(i);
        ap.nChannel = static_cast<std::uint8_t>(1 + i % 13);
        ap.nRssi = static_cast<std::int8_t>(-40 - i);
        ap.nAuth = static_cast<std::uint8_t>(i % 6);
        aps.push_back(ap);
    }
    Sim().Model().SetAccessPoints(aps, 100);
    TVANE_RUN r = Run(PortArg() + " --json scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 20u);
    EXPECT_EQ(j[0]["ssid"], std::string(32, 'L'));
    EXPECT_EQ(j[0]["channel"], 1);
    EXPECT_EQ(j[3]["signal"], -43);
    EXPECT_EQ(j[3]["auth_text"], "WPA2 PSK");
    // The last of the twenty is AP19, so the list was cut at its end and the device's order was
    // kept.
    EXPECT_EQ(j[19]["ssid"], "AP19");

    r = Run(PortArg() + " scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "SSID")) << r.out;
    EXPECT_TRUE(Has(r.out, "AP4 ")) << r.out;
    EXPECT_TRUE(Has(r.out, "(22 found; the first 20 are listed)")) << r.out;
    // AP20 is the first name past the limit. It must not appear, while the line above still gives
    // the full number found.
    EXPECT_FALSE(Has(r.out, "AP20")) << r.out;
}

TEST_F(TvaneConfig, ScanThatFindsNothingEndsAtItsTimeOut) {
    StartSim();
    Sim().Model().SetAccessPoints({}, 100);
    TVANE_RUN r = Run(PortArg() + " scan --timeout 3");
    EXPECT_EQ(r.rc, 5);
    EXPECT_TRUE(Has(r.err, "found no access point within 3 s")) << r.err;
    std::vector<unsigned char> log = Sim().Model().GetRequestLog();
    // The scan is started once and then asked for its count. Starting it again while waiting would
    // show up here as a second request, and with a count of zero there is no entry to fetch.
    EXPECT_EQ(std::count(log.begin(), log.end(), SIM_CMD_WIFI_SCAN), 1);
    EXPECT_GE(std::count(log.begin(), log.end(), SIM_CMD_WIFI_SCAN_COUNT), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), SIM_CMD_WIFI_SCAN_ENTRY), 0);
}

TEST_F(TvaneConfig, SimulatorsAccessPointNamesArriveAsTheDeviceSendsThem) {
    // The program's --ap names go out in Windows-1252, as the device sends them, and their
    // limit counts characters: 32 accented ones are a name of 32 bytes.
    std::string strLong;
    // 64 bytes in UTF-8, 32 in Windows-1252: a limit that counted the bytes of the argument would
    // refuse this name.
    for (int i = 0; i < 32; ++i) {
        strLong += "\xc3\xa9";
    }
    const std::string strPid = File("sim.pid").string();
    // The simulator is put in the background inside the subshell, so std::system returns at once.
    // echo $! saves its process number, which is needed to stop it later.
    const std::string cmd =
        std::string("( '") + TVANE_SIM_EXE +
        "' --no-test-port --scan-ms 100 --ap 'Gamma Caf\xc3\xa9,6,-70,3' --ap '" + strLong +
        ",1,-50,0' > '" + File("sim.out").string() + "' 2>&1 & echo $! > '" + strPid + "' )";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A failed ASSERT leaves the function early. The destructor runs on that way out too, so the
    // simulator does not outlive the test.
    struct STOP {
        std::string strPid;
        ~STOP() { std::system(("kill $(cat '" + strPid + "') 2>/dev/null").c_str()); }
    } stop{strPid};
    // The port can be used once the simulator has announced it; a run started earlier could find
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return Has(ReadAll(File("sim.out")), "serving COM"); }))
        << ReadAll(File("sim.out"));
    const std::string strSaid = ReadAll(File("sim.out"));
    // "serving COM" is 11 characters long, so the text from there on begins with the port's
    // number, and atoi stops at the first character that is no digit.
    const std::string strPort =
        "--port COM" +
        std::to_string(std::atoi(strSaid.c_str() + strSaid.find("serving COM") + 11));

    TVANE_RUN r = Run(strPort + " --json scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 2u) << r.out;
    EXPECT_EQ(j[0]["ssid"], "Gamma Caf\xc3\xa9");
    EXPECT_EQ(j[1]["ssid"], strLong);
    // The columns line up by characters, not bytes.
    r = Run(strPort + " scan");
    ASSERT_EQ(r.rc, 0) << r.err;
    // The name column is 32 characters and one blank: SSID and 29 blanks make 33, and so do the
    // ten characters of Gamma Café with 23. Padding counted in bytes would put that line one place
    // off, and the name of 32 é far more.
    EXPECT_TRUE(Has(r.out, "SSID" + std::string(29, ' ') + "CHANNEL SIGNAL AUTH\n")) << r.out;
    EXPECT_TRUE(
        Has(r.out, "\nGamma Caf\xc3\xa9" + std::string(23, ' ') + "6       -70    WPA2 PSK\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\n" + strLong + " 1       -50    OPEN\n")) << r.out;
}

// ---- watch ------------------------------------------------------------------------------

class TvaneWatch : public CTvaneTest, public ::testing::WithParamInterface<const char*> {};

// Runs watch beside the test, waits until it has shown the connection, sends the signal and then
// checks the output as a whole.
TEST_P(TvaneWatch, FollowsTheConnectionUntilASignal) {
    StartSim();
    // Two cases cover both signals and both forms of output: TERM with JSON, INT with text.
    const bool bJson = std::string(GetParam()) == "TERM";
    Spawn(bJson ? "--json watch" : "watch");
    // The signal must not be sent before the connection has been printed, or the last state
    // checked below would depend on timing.
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "Link active - IP:192.168.1.100"); }))
        << Output();
    Signal(GetParam());
    TVANE_RUN r = WaitExit();
    // Exit code 0 means that the program took the signal as a request to end and closed down by
    // itself.
    EXPECT_EQ(r.rc, 0) << r.err;
    if (bJson) {
        std::istringstream is(r.out);
        std::string strLine;
        std::vector<json> lines;
        while (std::getline(is, strLine)) {
            // Every line has to be a complete JSON document, so that a reader can take the output
            // line by line while watch is still running.
            lines.push_back(json::parse(strLine));
        }
        ASSERT_FALSE(lines.empty());
        // Waiting comes first even though the simulator is already there, and the last line
        // carries state 2 together with the connected text.
        EXPECT_EQ(lines.front()["device"], "WAIT CONNECTION...");
        EXPECT_EQ(lines.back()["state"], 2);
        EXPECT_EQ(lines.back()["device"], "CONNECTED (SN:SIM001 Ver. 1.0 01/01/2026)");
    } else {
        std::size_t nWait = r.out.find("Device: WAIT CONNECTION...");
        std::size_t nConn = r.out.find("Device: CONNECTED (SN:SIM001");
        ASSERT_NE(nWait, std::string::npos) << r.out;
        ASSERT_NE(nConn, std::string::npos) << r.out;
        // Finding both texts is not enough: waiting has to be printed before connected.
        EXPECT_LT(nWait, nConn);
        EXPECT_TRUE(Has(r.out, "Stopped.\n")) << r.out;
    }
    // The port is free again: the program closed it.
    plat::HSERIAL h = plat::SerialOpen(Sim().GetDevicePath().c_str());
    EXPECT_NE(h, nullptr);
    if (h) {
        plat::SerialClose(h);
    }
}

// The value serves twice, as the signal's name for Signal and as the ending of the test's name.
INSTANTIATE_TEST_SUITE_P(Signals, TvaneWatch, ::testing::Values("INT", "TERM"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
