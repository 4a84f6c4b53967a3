// The presence test of the connection manager's search over declared pseudo-terminals: a port
// counts as present exactly while the serial-port map lists it, also when the map's reading is
// kept between lookups and the ports come and go between them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "connect/devicesearch.h"
#include "platform/portnames.h"
#include "platform/pty.h"
#include "settings_sandbox.h"

namespace {

std::wstring ComName(int n) {
    return L"COM" + std::to_wstring(n);
}

TEST(DeviceSearchPresence, FollowsPortsThatComeAndGo) {
    CSettingsSandbox sandbox;
    std::vector<std::unique_ptr<plat::CPty>> apPty;
    std::vector<int> anCom;
    for (int i = 0; i < 12; ++i) {
        apPty.push_back(std::make_unique<plat::CPty>());
        ASSERT_TRUE(apPty.back()->Open());
        anCom.push_back(plat::DeclarePort(apPty.back()->SlavePath(), "USB", "presence"));
        ASSERT_GT(anCom.back(), 0);
    }
    for (int nRound = 0; nRound < 2; ++nRound) {  // the second is served from what was kept
        for (int n : anCom) {
            EXPECT_TRUE(IsSerialPortPresent(ComName(n))) << n << " round " << nRound;
        }
        EXPECT_FALSE(IsSerialPortPresent(L"COM99"));
        EXPECT_FALSE(IsSerialPortPresent(L"com" + std::to_wstring(anCom[0])));  // exact name
    }
    // One port's other side closes and another's declaration goes.
    const std::string strClosed = apPty[3]->SlavePath();
    apPty[3]->Close();
    ASSERT_TRUE(plat::UndeclarePort(anCom[7]));
    for (std::size_t i = 0; i < anCom.size(); ++i) {
        if (i != 3) {
            EXPECT_EQ(IsSerialPortPresent(ComName(anCom[i])), i != 7) << anCom[i];
            continue;
        }
        // Any other process on the machine may open a pseudo-terminal and take the freed number,
        // and the port is then rightly there again: judge it only while the path stays as it was.
        for (int nTry = 0; nTry < 100; ++nTry) {
            struct stat st {};
            const bool bBefore = ::stat(strClosed.c_str(), &st) == 0;
            const bool bPresent = IsSerialPortPresent(ComName(anCom[i]));
            const bool bAfter = ::stat(strClosed.c_str(), &st) == 0;
            if (bBefore == bAfter) {
                EXPECT_EQ(bPresent, bBefore) << anCom[i];
                break;
            }
        }
    }
    // A new one is declared, under the number freed.
    plat::CPty extra;
    ASSERT_TRUE(extra.Open());
    const int nExtra = plat::DeclarePort(extra.SlavePath(), "USB", "presence");
    ASSERT_EQ(nExtra, anCom[7]);
    EXPECT_TRUE(IsSerialPortPresent(ComName(nExtra)));
}

}  // namespace
