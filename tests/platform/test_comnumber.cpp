// The one reading of a port's name that the library, the window program and tvane share: every
// spelling a user or the system gives, and the names that are no port.
#include <gtest/gtest.h>

#include "platform/portnames.h"

namespace {

TEST(ComNumber, ReadsEverySpellingOfAPort) {
    struct CASE {
        const char* pszName;
        int nCom;
    };
    const CASE aCases[] = {
        {"COM1", 1},
        {"com7", 7},
        {"CoM99", 99},
        {"COM10", 10},
        {"COM01", 1},  // padded, as users write it
        {"COM09", 9},
        {"\\\\.\\COM5", 5},
        {"\\\\.\\com12", 12},
        {"\\\\.\\COM05", 5},
        // what is no port
        {"COM0", 0},
        {"COM00", 0},
        {"COM100", 0},
        {"COM001", 0},
        {"COM", 0},
        {"COM-1", 0},
        {"COM+1", 0},
        {"COM 1", 0},
        {"COM1 ", 0},
        {" COM1", 0},
        {"C0M1", 0},
        {"XCOM1", 0},
        {"LPT1", 0},
        {"\\\\.\\LPT1", 0},
        {"\\\\.\\COM", 0},
        {"\\\\.\\COM0", 0},
        {"\\\\.\\COM100", 0},
        {"\\\\.\\\\\\.\\COM1", 0},
        {"\\\\?\\COM1", 0},
        {"/dev/ttyS0", 0},
        {"", 0},
    };
    for (const CASE& c : aCases) {
        EXPECT_EQ(plat::ComNumber(c.pszName), c.nCom) << c.pszName;
    }
}

}  // namespace
