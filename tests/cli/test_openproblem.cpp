// What tvane advises when a serial device may not be opened: joining the node's group only where
// that group may read and write it, never root's group.
#include <gtest/gtest.h>

#include <string>

#include "session.h"

using namespace tvcli;

namespace {

struct NODE_CASE {
    const char* pszName;
    unsigned int nMode;  // 0: the node was not looked at
    const char* pszOwner;
    const char* pszGroup;
    const char* pszSays;  // after "permission denied on /dev/ttyUSB0"
};

void PrintTo(const NODE_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class OpenProblem : public ::testing::TestWithParam<NODE_CASE> {};

TEST_P(OpenProblem, PermissionAdviceFollowsTheNode) {
    const NODE_CASE& c = GetParam();
    plat::SERIAL_ERROR e;
    e.eErr = plat::SERIAL_ERR_ACCESS_DENIED;
    e.nMode = c.nMode;
    e.strOwner = c.pszOwner;
    e.strGroup = c.pszGroup;
    EXPECT_EQ(SerialOpenProblem("/dev/ttyUSB0", e),
              std::string("permission denied on /dev/ttyUSB0") + c.pszSays);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, OpenProblem,
    ::testing::Values(
        NODE_CASE{"OwnerOnly", 020600, "root", "root",
                  ": only its owner (root) may open it (crw------- root root); at the seat, the "
                  "tvane package's udev rules give you access (uaccess, 60-tvane.rules); "
                  "otherwise ask the administrator"},
        NODE_CASE{"Dialout", 020660, "root", "dialout",
                  ": join the group that owns the device (dialout: sudo usermod -aG dialout "
                  "$USER, then log in again)"},
        NODE_CASE{"GroupMayOnlyRead", 020640, "root", "uucp",
                  ": only its owner (root) may open it (crw-r----- root uucp); at the seat, the "
                  "tvane package's udev rules give you access (uaccess, 60-tvane.rules); "
                  "otherwise ask the administrator"},
        NODE_CASE{"AnotherUsersTerminal", 020620, "alice", "tty",
                  ": only its owner (alice) may open it (crw--w---- alice tty); at the seat, the "
                  "tvane package's udev rules give you access (uaccess, 60-tvane.rules); "
                  "otherwise ask the administrator"},
        NODE_CASE{"RootsGroupIsNeverAdvised", 020660, "root", "root",
                  ": only its owner (root) may open it (crw-rw---- root root); at the seat, the "
                  "tvane package's udev rules give you access (uaccess, 60-tvane.rules); "
                  "otherwise ask the administrator"},
        NODE_CASE{"ModeLetsEveryone", 020666, "root", "root",
                  " though its mode lets everyone open it (crw-rw-rw- root root): a mount "
                  "without device access or a security policy refuses it; ask the "
                  "administrator"},
        NODE_CASE{"NodeNotLookedAt", 0, "", "",
                  ": join the group that owns the device (usually dialout: sudo usermod -aG "
                  "dialout $USER, then log in again)"}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
