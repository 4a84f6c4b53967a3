// tvane beside a modem prober that holds the device's port without a lock, and beside another
// program that locked it: the port is not used, and the message names the holder.
#include <string>

#include "cli_fixture.h"

namespace {

class TvaneBusy : public CTvaneTest {};

TEST_F(TvaneBusy, ProberHoldingThePortIsNamed) {
    StartSim();
    const std::filesystem::path exe = File("ModemManager");
    std::filesystem::copy_file("/bin/sleep", exe);
    const std::string cmd = "sh -c 'exec 3<>" + Sim().GetDevicePath() +
                            "; printf \"AT\\r\" >&3; exec \"" + exe.string() +
                            "\" 60' < /dev/null > /dev/null 2>&1 & echo $! > '" +
                            File("prober").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string strPid = ReadAll(File("prober"));
    strPid = strPid.substr(0, strPid.find('\n'));
    ASSERT_FALSE(strPid.empty());
    const std::string strHeld = "held by ModemManager (pid " + strPid + ")";
    // The prober needs a moment to open the port; the search is repeated meanwhile.
    for (const std::string& strArgs : {std::string("--wait 0"), "--wait 0 " + PortArg()}) {
        TVANE_RUN r;
        ASSERT_TRUE(WaitFor(
            [&] {
                r = Run(strArgs + " status");
                return Has(r.err, strHeld);
            },
            10000))
            << r.out << r.err;
        EXPECT_EQ(r.rc, 3) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    std::system(("kill " + strPid).c_str());
    TVANE_RUN r;
    EXPECT_TRUE(WaitFor(
        [&] {
            r = Run("status");
            return r.rc == 0;
        },
        10000))
        << r.err;
}

// A port another process has locked: the failed opens look for nobody, the message that is
// shown names the lock's holder, for a named port and in the search's list.
TEST_F(TvaneBusy, HolderOfTheLockIsNamedWhereTheProblemIsShown) {
    StartSim();
    const std::string cmd = "sh -c 'exec flock -o " + Sim().GetDevicePath() +
                            " sleep 60' < /dev/null > /dev/null 2>&1 & echo $! > '" +
                            File("holder").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string strPid = ReadAll(File("holder"));
    strPid = strPid.substr(0, strPid.find('\n'));
    ASSERT_FALSE(strPid.empty());
    const std::string strHeld = "is busy: held by flock (pid " + strPid + ")";
    for (const std::string& strArgs : {std::string("--wait 0"), "--wait 0 " + PortArg()}) {
        TVANE_RUN r;
        ASSERT_TRUE(WaitFor(
            [&] {
                r = Run(strArgs + " status");
                return Has(r.err, strHeld);
            },
            10000))
            << r.out << r.err;
        EXPECT_EQ(r.rc, 3) << r.err;
    }
    std::system(("kill " + strPid).c_str());
}

}  // namespace
