// The production test's steps over the device command object and the test station settings.
#include "ops/teststeps.h"

#include <cstring>

#include "configtext.h"
#include "device/testsettings.h"
#include "device/ydtcpclientphl.h"
#include "ops/opreport.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "session.h"

namespace tvcli {

namespace {

// One request of a step: logged with its outcome; a failure is kept and the step goes on.
template <class REQUEST>
bool TestRequest(COpReport& report, TEST_RESULT& r, const CTVaneCmd& cmd, OP_STEP eStep, bool bWifi,
                 const char* pszWhat, REQUEST request) {
    // The request runs exactly once and its result feeds both the log line and the report. The
    // returned flag says whether it succeeded; callers may ignore it, since the failure is already
    // kept in the report.
    report.Observer().StepStart(eStep);
    const int nResult = request();
    // eStep must be one that TestStepLabel has words for: a null label cannot be made into a
    // std::string.
    r.astrLog.push_back(std::string(TestStepLabel(eStep, bWifi)) +
                        TestStepWord(nResult == CR_OK ? EXIT_DONE : EXIT_FAILED));
    return report.Request(cmd, nResult, eStep, pszWhat);
}

}  // namespace

// Each label ends in a blank because the word is appended directly: "Set LAN " and "OK" give "Set
// LAN OK". Only OS_WRITE_CONFIG looks at bWifi.
const char* TestStepLabel(OP_STEP eStep, bool bWifi) {
    switch (eStep) {
        case OS_WRITE_CONFIG:
            return bWifi ? "Set Wifi " : "Set LAN ";
        case OS_APPLY:
            return "Apply settings ";
        case OS_DEFAULTS:
            return "Set Default Config ";
        case OS_WRITE_SN:
            return "Set SN ";
        case OS_TEST_CONNECT:
            return "Open TCP Connection ";
        default:
            return nullptr;
    }
}

const char* TestStepWord(int nExit) {
    return nExit == EXIT_DONE ? "OK" : "ERROR";
}

// Everything that can be checked without the device is checked before Connect, so missing settings
// leave it untouched. The report works on r, so each early return carries the failure recorded
// last before it.
TEST_RESULT TestNetwork(const OP_TARGET& target, bool bWifi, CVOpObserver* pObserver) {
    TEST_RESULT r;
    COpReport report(r, pObserver);
    // The device's address is the test host's, as in the test dialog: both steps need the
    // settings.
    TEST_SETTINGS ts;
    std::string strError;
    if (ReadTestSettings(ts, &strError) != TEST_SETTINGS_OK) {
        report.Fail(EXIT_USAGE, strError + "; nothing was sent");
        return r;
    }
    if (bWifi && !ts.bPassphrase) {
        report.Fail(EXIT_USAGE, TestPassphraseMissingText() + "; nothing was sent");
        return r;
    }
    // The record is the device's own, changed only where the step says.
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    // The whole record is read, changed and written back. A failed read ends the step here: going
    // on would overwrite the device's own values with those of InitialDeviceConfig.
    report.Observer().StepStart(OS_READ_CONFIG);
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    if (!report.Request(s.m_cmd, s.m_cmd.ReadConfig(cfg), OS_READ_CONFIG,
                        "reading the configuration")) {
        return r;
    }
    SetTestNetwork(cfg, ts, bWifi);
    // The result only decides whether cfgWritten is filled. Apply below is sent either way, so a
    // failed write still gives two log lines, "Set LAN ERROR" and the one for applying.
    if (TestRequest(report, r, s.m_cmd, OS_WRITE_CONFIG, bWifi, "writing the configuration",
                    [&] { return s.m_cmd.WriteConfig(cfg); })) {
        r.cfgWritten = cfg;
    }
    TestRequest(report, r, s.m_cmd, OS_APPLY, bWifi, "applying the settings",
                [&] { return s.m_cmd.Apply(); });
    return r;
}

// Uses no serial session; the host and port come from the test settings alone. The connection's
// outcome is logged and reported before a failure returns, so the log has its line in both cases.
TEST_RESULT TestTcp(CVOpObserver* pObserver) {
    TEST_RESULT r;
    COpReport report(r, pObserver);
    TEST_SETTINGS ts;
    std::string strError;
    if (ReadTestSettings(ts, &strError) != TEST_SETTINGS_OK) {
        report.Fail(EXIT_USAGE, strError);
        return r;
    }
    report.Observer().StepStart(OS_TEST_CONNECT);
    CYDTCPClientPhL tcp;
    r.bOpen = tcp.Open(ts.strHost.c_str(), ts.nPort) == PHL_OK;
    const int nConnect = r.bOpen ? EXIT_DONE : EXIT_COMM;
    r.astrLog.push_back(std::string(TestStepLabel(OS_TEST_CONNECT, false)) +
                        TestStepWord(nConnect));
    report.Observer().StepEnd(OS_TEST_CONNECT, nConnect);
    if (!r.bOpen) {
        // Where the address came from, so that a stale setting is found where it lives.
        report.Fail(EXIT_COMM,
                    "could not connect to the device's network side at " + ts.strHost + ":" +
                        std::to_string(ts.nPort) + " (address from the " +
                        TestSettingsSourceText(ts.nHostSource, "TVANE_TEST_HOST", "Host") +
                        ", port from the " +
                        TestSettingsSourceText(ts.nPortSource, "TVANE_TEST_PORT", "Port") + ")",
                    "connecting to the device's network side");
        return r;
    }
    // TEST_TEXT must fit these 16 bytes. It is copied and sent without its closing zero.
    unsigned char abText[16];
    std::memcpy(abText, TEST_TEXT, std::strlen(TEST_TEXT));
    tcp.PutBuffer(abText, static_cast<int>(std::strlen(TEST_TEXT)), 0);
    // Gives the device time to answer before the first byte is read. A stop request during the
    // wait ends the step as interrupted, with bOpen already true and no RESPONSE line.
    if (plat::WaitStopRequest(TEST_RESPONSE_WAIT_MS)) {
        report.Fail(EXIT_INTERRUPTED, "interrupted");
        return r;
    }
    // Reading ends at TEST_RESPONSE_MAX bytes or at the first byte that does not come in time. No
    // answer at all is not reported as a failure: the log then shows an empty RESPONSE.
    std::string strResponse;
    unsigned char c = 0;
    while (static_cast<int>(strResponse.size()) < TEST_RESPONSE_MAX &&
           tcp.GetByte(&c, TEST_BYTE_TIMEOUT_MS) == PHL_OK) {
        strResponse.push_back(static_cast<char>(c));
    }
    // A zero byte ends the text, as in the test dialog's log.
    r.strResponse = plat::Cp1252ToUtf8(strResponse.substr(0, strResponse.find('\0')));
    r.astrLog.push_back("RESPONSE: " + r.strResponse);
    return r;
}

TEST_RESULT TestFinish(const OP_TARGET& target, CVOpObserver* pObserver) {
    TEST_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    // Neither label depends on bWifi, so false is passed for form only. As in TestNetwork, the
    // settings are applied even when the request before failed.
    TestRequest(report, r, s.m_cmd, OS_DEFAULTS, false, "restoring the default configuration",
                [&] { return s.m_cmd.DefaultConfig(); });
    TestRequest(report, r, s.m_cmd, OS_APPLY, false, "applying the settings",
                [&] { return s.m_cmd.Apply(); });
    return r;
}

}  // namespace tvcli
