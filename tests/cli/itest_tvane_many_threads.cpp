// tvane on several simulators at once (--all, --port more than once): each device is worked on
// in its own thread, its lines named by port and serial number, a table at the end, and the
// exit code is the worst device's. Under TSan this also runs the tool's threads.
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "cli_fixture.h"

using namespace sim;

namespace {

// Some tests spell out the serial numbers SIM100 to SIM103; they must change along with this
// count.
const int DEVICES = 4;

// Runs its own simulators in m_apSims. The one at index i has the serial number SIM10 followed by
// i, and the tests rely on this to match output lines to devices.
class TvaneMany : public CTvaneTest {
protected:
    // The simulators are stopped before the base class clears up, also after a test that ended
    // early on a failed ASSERT.
    void TearDown() override {
        for (auto& p : m_apSims) {
            p->Stop();
        }
        m_apSims.clear();
        CTvaneTest::TearDown();
    }
    // A failed ASSERT here leaves only this function, not the calling test. The simulator is put
    // in the list before it is started, so TearDown stops it even if Start failed.
    void StartSims(int n) {
        for (int i = 0; i < n; ++i) {
            SIM_OPTIONS opt = QuickOptions();
            opt.device.sn = SerialFromText("SIM10" + std::to_string(i));
            m_apSims.push_back(std::make_unique<CSimulator>(opt));
            ASSERT_EQ(m_apSims.back()->Start(), 0) << m_apSims.back()->GetLastError();
        }
    }
    // Each option begins with a space, so the result can directly follow the quoted program name
    // in the shell commands below.
    std::string PortArgs() const {
        std::string str;
        for (const auto& p : m_apSims) {
            str += " --port COM" + std::to_string(p->GetComNumber());
        }
        return str;
    }
    std::vector<std::unique_ptr<CSimulator>> m_apSims;
};

TEST_F(TvaneMany, StatusOnAllNamesEveryDeviceAndSummarises) {
    StartSims(DEVICES);
    TVANE_RUN r = Run("--all status");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // The text is searched for per device and not compared as a whole, as the order of the
    // devices' output is not fixed by this test.
    for (int i = 0; i < DEVICES; ++i) {
        const std::string strCom = "COM" + std::to_string(m_apSims[i]->GetComNumber());
        const std::string strSn = "SIM10" + std::to_string(i);
        // Every line of a device's block carries its port and serial number.
        EXPECT_TRUE(Has(r.out, strCom + " " + strSn + "  ")) << r.out;
        EXPECT_TRUE(Has(r.out, strCom + " " + strSn + "  0     done")) << r.out;
    }
    EXPECT_TRUE(Has(r.out, std::to_string(DEVICES) + " devices, 0 failed")) << r.out;
}

TEST_F(TvaneMany, JsonOnAllIsOneObjectPerDevice) {
    StartSims(DEVICES);
    TVANE_RUN r = Run("--json --all status");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    std::istringstream in(r.out);
    std::set<std::string> setSerials;
    for (std::string str; std::getline(in, str);) {
        const nlohmann::json j = nlohmann::json::parse(str);
        EXPECT_EQ(j["exit"], 0);
        // The serial number inside the command's own output must match the one in the line around
        // it: this catches a result filed under the wrong device.
        EXPECT_EQ(j["output"]["serial_number"], j["serial"]);
        setSerials.insert(j["serial"].get<std::string>());
    }
    // A set makes the check independent of the order in which the devices' lines appear.
    EXPECT_EQ(setSerials, (std::set<std::string>{"SIM100", "SIM101", "SIM102", "SIM103"}));
}

TEST_F(TvaneMany, ConfigSetVerifiedOnEachAndWorstExitWins) {
    StartSims(DEVICES);
    // The last device refuses the write: it alone fails, with the refusal's code.
    m_apSims.back()->Model().SetNak(0x10, 1);  // the configuration write
    TVANE_RUN r = Run(PortArgs() + " config set --verify server_port=4321");
    EXPECT_EQ(r.rc, 4) << r.out << r.err;
    // Stops before the last device, which refused the write. The others must have the new port
    // applied: one refusal must not hold them back.
    for (int i = 0; i + 1 < DEVICES; ++i) {
        EXPECT_EQ(m_apSims[i]->Model().GetAppliedConfig().wServerPort, 4321) << i;
        const std::string strSn = "SIM10" + std::to_string(i);
        EXPECT_TRUE(Has(r.out, strSn + "  Configuration verified")) << r.out;
    }
    EXPECT_TRUE(Has(r.out, "SIM103  4     refused")) << r.out;
    EXPECT_TRUE(Has(r.out, std::to_string(DEVICES) + " devices, 1 failed")) << r.out;
}

TEST_F(TvaneMany, ImportFromStandardInputReachesEveryDevice) {
    StartSims(DEVICES);
    // Only the first device is exported; its file, with another server port, then serves all of
    // them.
    TVANE_RUN r = Run("--port COM" + std::to_string(m_apSims[0]->GetComNumber()) +
                      " config export '" + File("cfg.json").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(ReadAll(File("cfg.json")));
    j["server_port"] = 4777;
    { std::ofstream(File("cfg.json")) << j.dump(); }
    // Standard input is read once, for all of them.
    r = RunProgram("sh", "-c \"cat '" + File("cfg.json").string() + "' | '" TVANE_EXE "'" +
                             PortArgs() + " config import -\"");
    // The shell returns the status of the last program in the pipe, so this is the exit code of
    // tvane and not of cat.
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // Standard input can be consumed only once. If each device's thread read it for itself, the
    // later ones would find it empty and miss the new port.
    for (int i = 0; i < DEVICES; ++i) {
        EXPECT_EQ(m_apSims[i]->Model().GetAppliedConfig().wServerPort, 4777) << i;
    }
    EXPECT_TRUE(Has(r.out, std::to_string(DEVICES) + " devices, 0 failed")) << r.out;
}

TEST_F(TvaneMany, FlashEachDeviceAtOnceInPlainLines) {
    StartSims(DEVICES);
    // 2053 bytes, so the image does not end on a whole KiB. Two of three bytes stay 0x10, the
    // value the framing doubles; each third one takes the low byte of its index, 2 at index 258,
    // so that misplaced data shows.
    std::vector<char> image(2048 + 5, '\x10');
    for (std::size_t i = 0; i < image.size(); i += 3) {
        image[i] = static_cast<char>(i);
    }
    {
        // The scope closes the file, and so writes out its buffer, before the program opens it.
        std::ofstream f(File("fw.bin"), std::ios::binary);
        f.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    TVANE_RUN r = Run(PortArgs() + " flash '" + File("fw.bin").string() + "'");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "\r")) << r.out;
    for (int i = 0; i < DEVICES; ++i) {
        // The model holds unsigned bytes; they are copied to char so that the whole image can be
        // compared at once.
        const BYTES got = m_apSims[i]->Model().GetFirmwareImage();
        EXPECT_EQ(std::vector<char>(got.begin(), got.end()), image) << i;
        EXPECT_EQ(m_apSims[i]->Model().GetResetCount(), 1) << i;
        EXPECT_TRUE(Has(r.out, "SIM10" + std::to_string(i) + "  Device found again")) << r.out;
    }
}

TEST_F(TvaneMany, FlashOnATerminalRedrawsInPlaceUnlessItIsDumb) {
    StartSims(2);
    { std::ofstream(File("fw.bin"), std::ios::binary) << std::string(4096, 'x'); }
    // A terminal of its own (script(1)); the same run with TERM=dumb and with a real one.
    const std::string strArgs = "-q -e -c \"'" TVANE_EXE "'" + PortArgs() + " flash '" +
                                File("fw.bin").string() + "'\" /dev/null";
    // script runs the command on a pseudo-terminal; -e makes it return the command's exit code, -q
    // drops its own messages, and its transcript goes to /dev/null.
    TVANE_RUN dumb = RunProgram("script", strArgs, "TERM=dumb");
    ASSERT_EQ(dumb.rc, 0) << dumb.out << dumb.err;
    // ESC [ starts the control sequences that move the cursor, which a dumb terminal cannot
    // follow; the same progress has to come as plain lines with the serial number.
    EXPECT_FALSE(Has(dumb.out, "\x1b[")) << dumb.out;
    for (const auto& p : m_apSims) {
        const std::string strSerial = SerialToText(p->Model().GetSerialNumber());
        EXPECT_TRUE(Has(dumb.out, strSerial + "  Device found again")) << dumb.out;
        EXPECT_TRUE(Has(dumb.out, strSerial + "  4096/4096 bytes (100%)")) << dumb.out;
    }
    EXPECT_TRUE(Has(dumb.out, "2 devices, 0 failed")) << dumb.out;
    // The same two devices are flashed a second time, which works only because the first run ended
    // with both found again.
    TVANE_RUN term = RunProgram("script", strArgs, "TERM=xterm");
    ASSERT_EQ(term.rc, 0) << term.out << term.err;
    EXPECT_TRUE(Has(term.out, "\x1b[")) << term.out;
}

TEST_F(TvaneMany, CommandsThatCannotRunOnManyAreRefused) {
    StartSims(2);
    // Exit code 2 stands for arguments that do not fit: here a command that does not take several
    // devices, below --all together with --port.
    TVANE_RUN r = Run(PortArgs() + " scan");
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(Has(r.err, "work with status")) << r.err;
    r = Run("--all --port COM1 status");
    EXPECT_EQ(r.rc, 2);
}

// One device named twice, by the same name or as COMn and its path, is refused before anything
// is sent: it would be flashed twice, and counted as two devices.
TEST_F(TvaneMany, OneDeviceNamedTwiceIsRefused) {
    StartSims(2);
    const std::string strCom = "COM" + std::to_string(m_apSims[0]->GetComNumber());
    const std::string strOther = "COM" + std::to_string(m_apSims[1]->GetComNumber());
    // A usable image, so that the refusal can come only from the ports: an empty file would be
    // refused too, with another code.
    std::ofstream(File("fw.bin"), std::ios::binary) << std::string(2000, 'x');
    // The first case repeats a name with another port in between, so comparing neighbours would
    // not be enough; the second needs COMn resolved to its device path.
    for (const std::string& strArgs :
         {"--port " + strCom + " --port " + strOther + " --port " + strCom,
          "--port " + strCom + " --port " + m_apSims[0]->GetDevicePath()}) {
        SCOPED_TRACE(strArgs);
        TVANE_RUN r = Run(strArgs + " flash '" + File("fw.bin").string() + "'");
        EXPECT_EQ(r.rc, 2) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "names the same port as --port " + strCom)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Not even an identity request may have been sent, neither to the device named twice nor to
    // the other one.
    for (const auto& p : m_apSims) {
        EXPECT_TRUE(p->Model().GetRequestLog().empty());
    }
}

}  // namespace
