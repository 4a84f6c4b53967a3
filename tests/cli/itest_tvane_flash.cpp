// tvane flash against the simulator: the image arrives byte for byte and the device is found
// again after its restart; the progress tells the rate from the start; Ctrl-C aborts without
// the reset; refusals end with their codes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "cli_fixture.h"
#include "platform/pty.h"

using namespace sim;

namespace {

class TvaneFlash : public CTvaneTest {
protected:
    // A random image with plenty of DLE bytes (0x10), which the framing must double.
    std::vector<std::uint8_t> WriteImage(const std::string& strName, std::size_t nSize) {
        std::mt19937 rng(static_cast<unsigned>(nSize));
        std::vector<std::uint8_t> image(nSize);
        for (std::size_t i = 0; i < nSize; ++i) {
            image[i] = i % 7 == 0 ? 0x10 : static_cast<std::uint8_t>(rng());
        }
        std::ofstream f(File(strName), std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
        return image;
    }
};

TEST_F(TvaneFlash, ImageReceivedWholeAndDeviceFoundAgain) {
    StartSim();
    const std::vector<std::uint8_t> image = WriteImage("fw.bin", 3 * 1024 + 17);
    TVANE_RUN r = Run("flash '" + File("fw.bin").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Sim().Model().GetFirmwareImage(), image);
    EXPECT_EQ(Sim().Model().GetResetCount(), 1);
    // Output is not a terminal here: plain lines, no bar redrawn with carriage returns.
    EXPECT_FALSE(Has(r.out, "\r")) << r.out;
    const char* const apszInOrder[] = {"Opening file ",
                                       "Enter program mode...",
                                       "Write bin file...",
                                       "3089/3089 bytes (100%)",
                                       "Reset Target...",
                                       "Reset ok",
                                       "Session succesfully completed",
                                       "Device found again: CONNECTED (SN:SIM001"};
    std::size_t nAt = 0;
    for (const char* psz : apszInOrder) {
        std::size_t n = r.out.find(psz, nAt);
        ASSERT_NE(n, std::string::npos) << psz << "\n" << r.out;
        nAt = n;
    }
    EXPECT_GE(Sim().GetAppearCount(), 2);  // the port went away and came back
}

TEST_F(TvaneFlash, AFastDeviceShowsItsRateAndTimeLeftFromTheFirstLines) {
    StartSim();  // unpaced: the whole image in a fraction of a second
    WriteImage("fw.bin", 64 * 1024);
    TVANE_RUN r = Run("flash '" + File("fw.bin").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    std::istringstream in(r.out);
    int nLines = 0;
    for (std::string str; std::getline(in, str);) {
        if (!Has(str, " bytes (")) {
            continue;
        }
        if (nLines++ == 0) {
            EXPECT_EQ(str, "0/65536 bytes (0%), 0.0 KiB/s, -:-- left");  // nothing known yet
            continue;
        }
        EXPECT_FALSE(Has(str, " 0.0 KiB/s")) << str;
        EXPECT_FALSE(Has(str, "-:--")) << str;
    }
    EXPECT_EQ(nLines, 11) << r.out;
}

TEST_F(TvaneFlash, NetworkDeviceIsWaitedForWhileItRestarts) {
    SIM_OPTIONS opt = QuickOptions();
    opt.nTransport = SIM_TRANSPORT_TCP;
    opt.nResetDownMs = 4000;  // longer than the pauses after the update
    StartSim(opt);
    const std::vector<std::uint8_t> image = WriteImage("fw.bin", 1024 + 1);
    TVANE_RUN r = Run(PortArg() + " flash '" + File("fw.bin").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Sim().Model().GetFirmwareImage(), image);
    EXPECT_TRUE(Has(r.out, "Device found again: CONNECTED (SN:SIM001")) << r.out;
    EXPECT_GE(Sim().GetAppearCount(), 2);
}

TEST_F(TvaneFlash, CtrlCWhileWaitingForTheRestartStillReportsSuccess) {
    SIM_OPTIONS opt = QuickOptions();
    opt.nResetDownMs = 60000;  // the device stays away until the test ends
    StartSim(opt);
    WriteImage("fw.bin", 100);
    Spawn("flash '" + File("fw.bin").string() + "'");
    ASSERT_TRUE(WaitFor([&] { return Has(Output(), "Waiting for the device to restart"); }))
        << Output();
    Signal("INT");
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Session succesfully completed")) << r.out;
    EXPECT_EQ(Sim().Model().GetResetCount(), 1);
}

TEST_F(TvaneFlash, TerminalGetsOneRedrawnProgressBar) {
    StartSim();
    WriteImage("fw.bin", 4 * 1024 + 100);
    plat::CPty terminal;  // raw: what the program writes arrives unchanged
    ASSERT_TRUE(terminal.Open());
    const std::string cmd = std::string("'") + TVANE_EXE + "' flash '" + File("fw.bin").string() +
                            "' > '" + terminal.SlavePath() + "' 2> '" + Err().string() +
                            "' < /dev/null";
    const int nStatus = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(nStatus));
    ASSERT_EQ(WEXITSTATUS(nStatus), 0) << ReadAll(Err());
    std::string out;
    char buf[4096];
    while (terminal.WaitReadable(200)) {
        const int n = terminal.Read(buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The bar is redrawn in place and ends full, with bytes, percent, speed and time left.
    EXPECT_TRUE(Has(out, "\r[")) << out;
    EXPECT_TRUE(Has(out, "[" + std::string(30, '#') + "] 100%  4196/4196 bytes  ")) << out;
    EXPECT_TRUE(Has(out, " KiB/s  ")) << out;
    EXPECT_TRUE(Has(out, " left")) << out;
    EXPECT_FALSE(Has(out, "bytes (")) << out;  // none of the plain progress lines
    // Status lines start on a line of their own, after the bar.
    const std::size_t nReset = out.find("\nReset Target...");
    ASSERT_NE(nReset, std::string::npos) << out;
    EXPECT_EQ(out.find_last_not_of(' ', nReset - 1), out.rfind(" left", nReset) + 4) << out;
    // No drawing of the bar reaches the 80th column of the terminal (whose size reads as 80 or
    // unknown).
    std::size_t nFrom = 0;
    for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i == out.size() || out[i] == '\r' || out[i] == '\n') {
            const std::string strPart = out.substr(nFrom, i - nFrom);
            if (Has(strPart, " left")) {
                EXPECT_LT(strPart.size(), 80u) << strPart;
            }
            nFrom = i + 1;
        }
    }
    EXPECT_TRUE(Has(out, "Session succesfully completed")) << out;
}

TEST_F(TvaneFlash, CtrlCAbortsWithoutReset) {
    SIM_OPTIONS opt = QuickOptions();
    opt.faults.nLatencyMs = 30;  // about 30 ms per block: the transfer takes seconds
    StartSim(opt);
    const std::vector<std::uint8_t> image = WriteImage("big.bin", 256 * 1024);
    Spawn("flash '" + File("big.bin").string() + "'");
    ASSERT_TRUE(WaitFor([&] { return Sim().Model().GetFirmwareImage().size() >= 4096; }))
        << Output();
    Signal("INT");
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 130) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Session aborted by the user")) << r.out;
    EXPECT_EQ(Sim().Model().GetResetCount(), 0);
    std::vector<unsigned char> log = Sim().Model().GetRequestLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), SIM_CMD_PROG_RESET), 0);
    const std::vector<std::uint8_t> got = Sim().Model().GetFirmwareImage();
    EXPECT_LT(got.size(), image.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()));  // a prefix, in order
}

TEST_F(TvaneFlash, EmptyImageIsRefusedBeforeTheDeviceIsTouched) {
    StartSim();
    WriteImage("empty.bin", 0);
    Sim().Model().ClearRequestLog();
    TVANE_RUN r = Run("flash '" + File("empty.bin").string() + "'");
    EXPECT_EQ(r.rc, 6) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "is empty: there is nothing to program")) << r.err;
    std::vector<unsigned char> log = Sim().Model().GetRequestLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), SIM_CMD_PROG_ENTER), 0);
    EXPECT_EQ(Sim().Model().GetResetCount(), 0);
}

TEST_F(TvaneFlash, ImageChangedInPlaceDuringTheUpdateFailsWithoutReset) {
    SIM_OPTIONS opt = QuickOptions();
    opt.faults.nLatencyMs = 30;
    StartSim(opt);
    const std::vector<std::uint8_t> image = WriteImage("fw.bin", 64 * 1024);
    Spawn("flash '" + File("fw.bin").string() + "'");
    ASSERT_TRUE(WaitFor([&] { return Sim().Model().GetFirmwareImage().size() >= 4096; }))
        << Output();
    {
        // As dd conv=notrunc does: same file, same size, other bytes further on.
        std::fstream f(File("fw.bin"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(32 * 1024);
        f << std::string(1024, 'X');
    }
    TVANE_RUN r = WaitExit();
    EXPECT_EQ(r.rc, 6) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "changed during the update; the device was not reset")) << r.err;
    EXPECT_TRUE(Has(r.out, "ERROR !")) << r.out;
    EXPECT_FALSE(Has(r.out, "Session succesfully completed")) << r.out;
    EXPECT_EQ(Sim().Model().GetResetCount(), 0);
    const std::vector<std::uint8_t> got = Sim().Model().GetFirmwareImage();
    EXPECT_LT(got.size(), image.size());
}

TEST_F(TvaneFlash, ProgressShowsTheSizeActuallySent) {
    // Cut to 1000 bytes after the tool looked at it and before the engine opens it: the tool
    // waits for the device meanwhile.
    WriteImage("fw.bin", 64 * 1024);
    Spawn("--wait 30 flash '" + File("fw.bin").string() + "'");
    std::filesystem::resize_file(File("fw.bin"), 1000);
    StartSim();
    TVANE_RUN r = WaitExit();
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Sim().Model().GetFirmwareImage().size(), 1000u);
    EXPECT_TRUE(Has(r.out, "1000/1000 bytes (100%)")) << r.out;
    EXPECT_FALSE(Has(r.out, "65536")) << r.out;
}

struct FLASH_REFUSAL {
    const char* pszName;
    unsigned char nCmd;
    int nRc;
    const char* pszOut;
};

void PrintTo(const FLASH_REFUSAL& c, std::ostream* os) {
    *os << c.pszName;
}

class TvaneFlashRefusal : public TvaneFlash, public ::testing::WithParamInterface<FLASH_REFUSAL> {};

TEST_P(TvaneFlashRefusal, EndsWithTheReasonAndNoRestart) {
    StartSim();
    Sim().Model().SetNak(GetParam().nCmd, 9);
    WriteImage("fw.bin", 2048);
    TVANE_RUN r = Run("flash '" + File("fw.bin").string() + "'");
    EXPECT_EQ(r.rc, GetParam().nRc) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, GetParam().pszOut)) << r.out;
    EXPECT_TRUE(Has(r.out, "ERROR !")) << r.out;
    EXPECT_TRUE(Has(r.err, "refusal code 9")) << r.err;
    EXPECT_FALSE(Has(r.out, "Device found again")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TvaneFlashRefusal,
    ::testing::Values(FLASH_REFUSAL{"Enter", SIM_CMD_PROG_ENTER, 4, "Communication error"},
                      FLASH_REFUSAL{"Block", SIM_CMD_PROG_BLOCK, 4, "Communication error"},
                      FLASH_REFUSAL{"Reset", SIM_CMD_PROG_RESET, 4, "*ERROR* Reset command"}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
