/*
 * Carries out the program's commands, most of them over a CDeviceSession that is opened, used for
 * a few requests and dropped on return. Each command returns an exit code: failures of device
 * requests become one through RequestResult, which also gets the stream for the problem text, and
 * the first code that is not EXIT_DONE normally ends the command. Input that can be checked
 * without the device, such as a file, a serial number or test settings, is checked before Connect,
 * so bad input sends nothing. Configuration writes from import and set go through WriteAndApply,
 * while the test commands run their requests through TestStep and carry on after a failure.
 * Results go to out, as text or JSON, and problems to err, so that out stays readable for a
 * script.
 */
#include "tvanecmds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "configtext.h"
#include "connect/connect.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "device/testsettings.h"
#include "device/wifiscanentry.h"
#include "device/ydtcpclientphl.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/portnames.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window.h"
#include "records/unitnotes.h"
#include "session.h"

namespace tvcli {

using json = nlohmann::ordered_json;

namespace {

constexpr int SCAN_POLL_MS = 2000;
// How long the count asked for at the scan's deadline may take to come.
constexpr int SCAN_LAST_ANSWER_MS = 150;
// watch wakes on the connection thread's notifications; this only bounds a sleep.
constexpr int WATCH_WAKE_MS = 10000;
// Limits the entry requests, not the count: with 35 access points found, entries 0 to 19 are read
// and the text output says that 35 were found.
constexpr int SCAN_MAX_ENTRIES = 20;
// 65536 bytes. A larger file makes ReadWholeFile answer EFBIG, and the import ends before any
// parsing.
constexpr std::uintmax_t MAX_CONFIG_FILE = 64 * 1024;

const char* OkText(int nResult) {
    return nResult == CR_OK ? "OK" : "ERROR";
}

// One step of a production test sequence: its log line ("Apply settings OK"), and why it failed
// on err. The first failure of a sequence decides the exit code; later steps still run.
template <class REQUEST>
void TestStep(CDeviceSession& s, int& rc, std::ostream& out, std::ostream& err,
              const char* pszLabel, const char* pszWhat, REQUEST request) {
    // Flushed so that the label is on screen while the request is still running; OK or ERROR then
    // completes the same line.
    out << pszLabel << std::flush;
    int r = request();
    out << OkText(r) << "\n";
    // Called even when an earlier step has failed, so that this step's problem still reaches err.
    // Only the assignment below depends on rc, which must therefore be EXIT_DONE before the first
    // step: if the write fails and the apply works, the write's code is kept.
    int nStep = RequestResult(s.m_cmd, r, pszWhat, err);
    if (rc == EXIT_DONE) {
        rc = nStep;
    }
}

// Pads to n characters: UTF-8 continuation bytes take no column.
std::string Pad(const std::string& str, std::size_t n) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9 in UTF-8: C3 & C0 is C0 and counts,
    // A9 & C0 is 80 and does not, so the letter takes one column.
    const std::size_t nChars =
        static_cast<std::size_t>(std::count_if(str.begin(), str.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    // Text that fills or exceeds its column still gets one space, so neighbouring columns never
    // run together: with n = 6, "COM3" gets two spaces, "COM12" one, and "COM123" one as well,
    // which shifts the rest of its row by one.
    return nChars >= n ? str + " " : str + std::string(n - nChars, ' ');
}

int ReadConfig(CDeviceSession& s, DEVICE_CONFIG& cfg, std::ostream& err) {
    return RequestResult(s.m_cmd, s.m_cmd.ReadConfig(cfg), "reading the configuration", err);
}

// Finds the device and reads its configuration.
int ConnectAndRead(CDeviceSession& s, const OPTIONS& opt, DEVICE_CONFIG& cfg, std::ostream& err) {
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    // Callers pass a cfg they have only declared, so it is given its initial values here, once the
    // device has answered and before the read.
    cfg = InitialDeviceConfig();
    return ReadConfig(s, cfg, err);
}

int ApplyOnDevice(CDeviceSession& s, std::ostream& out, std::ostream& err) {
    int rc = RequestResult(s.m_cmd, s.m_cmd.Apply(), "applying the settings", err);
    if (rc == EXIT_DONE) {
        out << "Settings applied successfully\n";
    }
    return rc;
}

// Reads the configuration back and names every field that is not what was written; the values
// are not shown, passphrases among them.
int VerifyConfig(CDeviceSession& s, const DEVICE_CONFIG& cfg, std::ostream& out,
                 std::ostream& err) {
    DEVICE_CONFIG back = InitialDeviceConfig();
    int rc = ReadConfig(s, back, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    // Compared with a fresh record read from the device, never with cfg itself, so a field the
    // device did not take over shows up by name. A failed read returns its own code above;
    // EXIT_VERIFY means that the read worked and the contents differ.
    const std::vector<std::string> astrDiff = ConfigDifferences(cfg, back);
    if (!astrDiff.empty()) {
        err << "tvane: verification failed: the device's configuration differs in";
        for (const std::string& str : astrDiff) {
            err << " " << str;
        }
        err << "\n";
        return EXIT_VERIFY;
    }
    out << "Configuration verified\n";
    return EXIT_DONE;
}

// Write, then apply unless told not to, then read back when told to.
int WriteAndApply(CDeviceSession& s, const DEVICE_CONFIG& cfg, const OPTIONS& opt,
                  std::ostream& out, std::ostream& err) {
    int rc = RequestResult(s.m_cmd, s.m_cmd.WriteConfig(cfg), "writing the configuration", err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    // Noted only after the device has accepted the write, and before the apply, so the note stands
    // even when applying or verifying fails afterwards.
    NoteConfigWritten(cfg);
    out << "Configuration written\n";
    rc = opt.bNoApply ? EXIT_DONE : ApplyOnDevice(s, out, err);
    // Verification depends on rc alone: with bNoApply set, rc is EXIT_DONE and the written
    // configuration is still read back, while a failed apply skips the reading and returns its own
    // code.
    return rc == EXIT_DONE && opt.bVerify ? VerifyConfig(s, cfg, out, err) : rc;
}

// With --json a writing command's text lines give way to one JSON result, printed when it is
// done; its problems still go to standard error.
class CResultLines {
public:
    // Binds m_out once, for the object's whole life: to the private buffer with --json, whose
    // contents are never printed, else to the caller's stream. Code such as WriteAndApply can then
    // write its lines without knowing the output form. The caller's stream must outlive this
    // object.
    CResultLines(const OPTIONS& opt, std::ostream& out) : m_out(opt.bJson ? m_quiet : out) {}
    std::ostream& Lines() { return m_out; }

private:
    // Must stay declared before m_out: members are initialised in order of declaration, and m_out
    // may refer to this one.
    std::ostringstream m_quiet;
    std::ostream& m_out;
};

// The common part of a write's JSON result; CmdConfigSet adds its keys to it. Callers build it
// only after EXIT_DONE, so bWritten is passed as true and bApplied tells whether the apply was
// left out by option.
json WriteResult(const CDeviceSession& s, bool bWritten, bool bApplied) {
    return json{{"port", s.m_strWhere}, {"written", bWritten}, {"applied", bApplied}};
}

// The json library makes an object of a brace list only when each element is a pair starting with
// a string. So "firmware" becomes an object, while "date", a list of three numbers, becomes an
// array in the order given. CmdStatus adds the link and the configuration to this object.
json IdentityJson(const CDeviceSession& s) {
    return json{{"port", s.m_strWhere},
                {"device", s.DeviceText()},
                {"serial_number", s.SerialText()},
                {"firmware",
                 {{"major", s.m_id.nVerMajor},
                  {"minor", s.m_id.nVerMinor},
                  {"date", {s.m_id.nDate1, s.m_id.nDate2, s.m_id.nYear}}}}};
}

}  // namespace

ACCESS_POINT AccessPointOf(const WIFI_AP& entry) {
    ACCESS_POINT ap;
    // The device text is Windows-1252. It has to become UTF-8 here because Pad counts UTF-8
    // characters and the json library's dump throws on bytes that are not valid UTF-8.
    ap.strName = plat::Cp1252ToUtf8(entry.szSsid);
    ap.nChannel = entry.nChannel;
    ap.nRssi = entry.nRssi;
    ap.nAuth = entry.nAuth;
    return ap;
}

std::string AuthText(int nAuth) {
    // Negative values are kept from the cast, which would turn -1 into a huge unsigned number.
    // They end up as "mode -1", in the same way as a number for which WifiAuthName has no name.
    const char* pszName = nAuth >= 0 ? WifiAuthName(static_cast<unsigned>(nAuth)) : nullptr;
    if (!pszName) {
        return "mode " + std::to_string(nAuth);
    }
    std::string str = pszName;
    // Cuts the trailing spaces of the name. If the name were nothing but spaces, find_last_not_of
    // would return npos, npos + 1 wraps to 0, and the whole string is erased.
    str.erase(str.find_last_not_of(' ') + 1);
    return str;
}

// Turns UTF-8 text into the device's 7-byte serial field: up to 6 characters and a closing zero.
// The text is converted in a local buffer first, so sn is left untouched when the function returns
// false; strError is set only then.
bool SerialFromText(const std::string& str, unsigned char sn[7], std::string& strError) {
    char sz[7] = {};
    if (str.empty()) {
        strError = "the serial number must not be empty";
        return false;
    }
    if (!StoreDeviceTextUtf8(sz, str)) {
        strError =
            "the serial number must be at most 6 characters, each one the device can "
            "store (Windows-1252)";
        return false;
    }
    std::memcpy(sn, sz, 7);
    return true;
}

int CmdPorts(const OPTIONS& opt, std::ostream& out, std::ostream&) {
    std::vector<plat::SERIAL_PORT_INFO> aPorts = plat::ListPorts();
    if (opt.bJson) {
        // Made an array explicitly, so that a machine without ports yields [] and not null.
        json j = json::array();
        for (const auto& p : aPorts) {
            j.push_back({{"port", "COM" + std::to_string(p.nCom)},
                         {"path", p.strPath},
                         {"bus", p.strBus},
                         {"friendly_name", p.strFriendlyName},
                         {"present", p.bPresent},
                         {"declared", p.bDeclared}});
        }
        out << j.dump(2) << "\n";
        return EXIT_DONE;
    }
    if (aPorts.empty()) {
        out << "No serial port found.\n";
        return EXIT_DONE;
    }
    // Starts at the length of the heading "PATH" and grows to the longest path; the + 1 below is
    // the gap. With "/dev/ttyUSB0" as the longest path, 12 characters, the column is 13 wide.
    std::size_t nPath = 4;
    for (const auto& p : aPorts) {
        nPath = std::max(nPath, p.strPath.size());
    }
    out << Pad("PORT", 6) << Pad("PATH", nPath + 1) << Pad("BUS", 6) << Pad("PRESENT", 8)
        << "NAME\n";
    for (const auto& p : aPorts) {
        out << Pad("COM" + std::to_string(p.nCom), 6) << Pad(p.strPath, nPath + 1)
            << Pad(p.strBus, 6) << Pad(p.bPresent ? "yes" : "no", 8) << p.strFriendlyName << "\n";
    }
    return EXIT_DONE;
}

int CmdStatus(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    unsigned char abLink[CMD_LINK_STATUS_ANSWER_LEN] = {};
    if ((rc = RequestResult(s.m_cmd, ReadLinkStatus(s.m_cmd, abLink), "the link-status request",
                            err)) != EXIT_DONE) {
        return rc;
    }
    const std::string strLink = plat::WideToUtf8(FormatLinkText(abLink));
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    if ((rc = ReadConfig(s, cfg, err)) != EXIT_DONE) {
        return rc;
    }
    if (opt.bJson) {
        json j = IdentityJson(s);
        // The answer holds the address last octet first.
        const unsigned char abIP[4] = {abLink[4], abLink[3], abLink[2], abLink[1]};
        j["link"] = {{"up", abLink[0] != 0}, {"ip", AddressText(abIP)}, {"text", strLink}};
        j["config"] = ConfigToJson(cfg, opt.bSecrets);
        out << j.dump(2) << "\n";
    } else {
        out << "Device: " << s.DeviceText() << "\n"
            << "Port:   " << s.m_strWhere << "\n"
            << "Link:   " << strLink << "\n\n"
            << ConfigToText(cfg, opt.bSecrets);
    }
    return EXIT_DONE;
}

// Follows the connection through a worker thread instead of a CDeviceSession. The thread's
// notification only wakes the loop and carries no data; the loop then fetches the current model
// and prints what differs from the last one shown. Changes that come faster than the loop wakes
// may therefore be seen as one.
int CmdWatch(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    if (!opt.strPort.empty()) {
        err << "tvane: watch follows the USB serial ports as T-Vane Config does; it takes no "
               "--port\n";
        return EXIT_USAGE;
    }
    CConnect connect;
    // The thread's notifications wake the loop; it sleeps otherwise.
    HWND hWnd = plat::CreateWindowHandle([](void*, UINT, WPARAM, LPARAM) { plat::WakeStopWait(); },
                                         nullptr);
    // Set before the thread starts, so the thread finds the handle from its first notification on.
    connect.m_hWndNotify = hWnd;
    if (!StartWorkerThread(CConnect::ThreadProc, &connect, connect.m_pThread, connect.m_bRunning)) {
        plat::DestroyWindowHandle(hWnd);
        err << "tvane: could not start the connection thread\n";
        return EXIT_FAILED;
    }
    if (!opt.bJson) {
        out << "Watching the connection (Ctrl-C ends)." << std::endl;
    }
    CConnect::MODEL last;
    bool bFirst = true;
    // Leaves the loop on a stop request. A wake or the end of the waiting time runs the body,
    // which prints nothing if the model is unchanged, so a needless wake does no harm.
    while (!plat::WaitStopOrWake(WATCH_WAKE_MS)) {
        CConnect::MODEL m = connect.GetModel();
        if (m.nState < 0 || m.strDevice.empty()) {
            continue;  // the thread has not said anything yet
        }
        bool bDevice = bFirst || m.strDevice != last.strDevice;
        bool bLink = bFirst || m.strLink != last.strLink;
        // A change of nState alone gives a JSON line but no text line, as the text form shows only
        // device and link. In JSON all three values are printed whichever one changed, one object
        // to a line and flushed, so a reading program can follow along.
        if (bDevice || bLink || m.nState != last.nState) {
            if (opt.bJson) {
                out << json{{"state", m.nState},
                            {"device", plat::WideToUtf8(m.strDevice)},
                            {"link", plat::WideToUtf8(m.strLink)}}
                           .dump()
                    << std::endl;
            } else {
                if (bDevice) {
                    out << "Device: " << plat::WideToUtf8(m.strDevice) << std::endl;
                }
                // A link text that has become empty is not printed, but it is kept in last, so the
                // same link coming back counts as a change and is shown again.
                if (bLink && !m.strLink.empty()) {
                    out << "Link:   " << plat::WideToUtf8(m.strLink) << std::endl;
                }
            }
        }
        last = m;
        bFirst = false;
    }
    // The thread is stopped before the window handle goes, because it sends its notifications to
    // that handle.
    connect.Stop();
    plat::DestroyWindowHandle(hWnd);
    if (!opt.bJson) {
        out << "Stopped." << std::endl;
    }
    return EXIT_DONE;
}

int CmdConfigShow(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    DEVICE_CONFIG cfg;
    int rc = ConnectAndRead(s, opt, cfg, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    if (opt.bJson) {
        out << ConfigToJson(cfg, opt.bSecrets).dump(2) << "\n";
    } else {
        out << ConfigToText(cfg, opt.bSecrets);
    }
    return EXIT_DONE;
}

int CmdConfigExport(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    DEVICE_CONFIG cfg;
    int rc = ConnectAndRead(s, opt, cfg, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    // With "-" the JSON goes to out and no closing message follows, so the output can be piped
    // straight into a file or a parser. Both forms of export pass true for the secrets, whatever
    // opt.bSecrets says; only show and status follow that option.
    if (opt.strFile == "-") {
        out << ConfigToJson(cfg, true).dump(2) << "\n";
        return EXIT_DONE;
    }
    // A private file of a random name beside the target, renamed over it: a failure never
    // leaves half a file, and nothing prepared under a known name sees the passphrases.
    std::string strWhy;
    if (plat::WriteFileAtomic(opt.strFile, ConfigToJson(cfg, true).dump(2) + "\n", &strWhy) != 0) {
        err << "tvane: cannot write " << opt.strFile << ": " << strWhy << "\n";
        return EXIT_FILE;
    }
    out << "Configuration exported to " << opt.strFile << "\n";
    return EXIT_DONE;
}

int CmdConfigImport(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    // Through the platform's file layer, which takes the UTF-8 path (a wide one on Windows).
    std::string strText;
    switch (plat::ReadWholeFile(opt.strFile, MAX_CONFIG_FILE, &strText)) {
        case 0:
            break;
        case ENOENT:
        case EINVAL:
        case EISDIR:
            err << "tvane: " << opt.strFile << " is not a readable file\n";
            return EXIT_FILE;
        case EFBIG:
            err << "tvane: " << opt.strFile << " is too large for a configuration file\n";
            return EXIT_FILE;
        default:
            err << "tvane: cannot read " << opt.strFile << "\n";
            return EXIT_FILE;
    }
    // The null is the unused parser callback, and false turns exceptions off: bad JSON comes back
    // as a discarded value, tested below, instead of being thrown.
    json j = json::parse(strText, nullptr, false);
    if (j.is_discarded()) {
        err << "tvane: " << opt.strFile << " is not valid JSON\n";
        return EXIT_FILE;
    }
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    std::vector<std::string> astrErrors;
    if (!ConfigFromJson(j, cfg, astrErrors)) {
        err << "tvane: " << opt.strFile << " is not a configuration; nothing was sent:\n";
        for (const auto& str : astrErrors) {
            err << "  " << str << "\n";
        }
        return EXIT_FILE;
    }
    // Only a file that was read, parsed and accepted gets this far. The connection is first made
    // in CmdConfigWrite, which is why the messages above can say that nothing was sent.
    return CmdConfigWrite(opt, cfg, out, err);
}

int CmdConfigWrite(const OPTIONS& opt, const DEVICE_CONFIG& cfg, std::ostream& out,
                   std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    CResultLines lines(opt, out);
    rc = WriteAndApply(s, cfg, opt, lines.Lines(), err);
    // The JSON result appears only when every step asked for has worked. After a failed apply or
    // verification out stays empty, and the exit code and err tell what happened, even though the
    // write itself went through.
    if (rc == EXIT_DONE && opt.bJson) {
        out << WriteResult(s, true, !opt.bNoApply).dump() << "\n";
    }
    return rc;
}

int CmdConfigSet(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    // Checked before the device is reached, so that a bad item sends nothing.
    DEVICE_CONFIG probe = InitialDeviceConfig();
    std::vector<std::string> astrErrors;
    if (!ApplySettings(opt.astrItems, probe, astrErrors)) {
        err << "tvane: nothing was sent:\n";
        for (const auto& str : astrErrors) {
            err << "  " << str << "\n";
        }
        return EXIT_USAGE;
    }
    CDeviceSession s;
    DEVICE_CONFIG cfg;
    int rc = ConnectAndRead(s, opt, cfg, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    // The items are applied a second time, now over the configuration just read from the device,
    // so fields that no item names go back with the device's own values. The probe above served
    // only to check the items.
    if (!ApplySettings(opt.astrItems, cfg, astrErrors)) {
        return EXIT_USAGE;  // cannot happen: the same checks passed above
    }
    CResultLines lines(opt, out);
    rc = WriteAndApply(s, cfg, opt, lines.Lines(), err);
    if (rc == EXIT_DONE && opt.bJson) {
        json j = WriteResult(s, true, !opt.bNoApply);
        json aKeys = json::array();
        for (const std::string& strItem : opt.astrItems) {
            // Takes the text before the first '=', so "key=a=b" gives "key". Only the keys are
            // reported and never the values, which may be passphrases.
            aKeys.push_back(strItem.substr(0, strItem.find('=')));
        }
        j["changed"] = aKeys;
        out << j.dump() << "\n";
    }
    return rc;
}

int CmdApply(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    CResultLines lines(opt, out);
    rc = ApplyOnDevice(s, lines.Lines(), err);
    if (rc == EXIT_DONE && opt.bJson) {
        out << json{{"port", s.m_strWhere}, {"applied", true}}.dump() << "\n";
    }
    return rc;
}

int CmdDefaults(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    rc =
        RequestResult(s.m_cmd, s.m_cmd.DefaultConfig(), "restoring the default configuration", err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    CResultLines lines(opt, out);
    lines.Lines() << "Default configuration restored\n";
    // Restoring and applying are two requests. With bNoApply the second is left out, the command
    // still succeeds, and the JSON says "applied": false.
    rc = opt.bNoApply ? EXIT_DONE : ApplyOnDevice(s, lines.Lines(), err);
    if (rc == EXIT_DONE && opt.bJson) {
        out << json{{"port", s.m_strWhere}, {"defaults_restored", true}, {"applied", !opt.bNoApply}}
                   .dump()
            << "\n";
    }
    return rc;
}

int CmdSnGet(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    if (opt.bJson) {
        out << json{{"serial_number", s.SerialText()}}.dump() << "\n";
    } else {
        out << s.SerialText() << "\n";
    }
    return EXIT_DONE;
}

int CmdSnSet(const OPTIONS& opt, std::ostream& out, std::ostream& err, bool bTestLog) {
    unsigned char sn[7] = {};
    std::string strError;
    // Checked before connecting; past this point sn holds the converted text with its closing
    // zero.
    if (!SerialFromText(opt.strValue, sn, strError)) {
        err << "tvane: " << strError << "; nothing was sent\n";
        return EXIT_USAGE;
    }
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    int r = s.m_cmd.WriteSerialNumber(sn);
    // The test log has its own form, "Set SN OK" or "Set SN ERROR", printed for either outcome and
    // in place of both the usual line and the JSON result. The exit code is worked out the same
    // way in both forms.
    if (bTestLog) {
        out << "Set SN " << OkText(r) << "\n";
    }
    rc = RequestResult(s.m_cmd, r, "writing the serial number", err);
    if (rc == EXIT_DONE && !bTestLog) {
        if (opt.bJson) {
            out << json{{"port", s.m_strWhere}, {"serial_number", opt.strValue}, {"written", true}}
                       .dump()
                << "\n";
        } else {
            out << "Serial number written\n";
        }
    }
    return rc;
}

int CmdScan(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    if ((rc = RequestResult(s.m_cmd, s.m_cmd.ScanWifi(), "the Wi-Fi scan", err)) != EXIT_DONE) {
        return rc;
    }
    // As the Wi-Fi dialog: ask for the count every 2 s until the device has found something.
    // The last pause is cut to the time left, and the count requests end shortly after it.
    const std::int64_t nDeadline = plat::ClockMs() + std::int64_t(opt.nScanSeconds) * 1000;
    // With 5 seconds and quick answers the pauses are 2000, 2000 and 1000 ms, so the count is
    // asked for at 2, 4 and 5 s, and the last answer may come until 5.15 s.
    s.m_cmd.SetDeadline(nDeadline + SCAN_LAST_ANSWER_MS);
    int nCount = 0;
    while (nCount == 0) {
        // Held at 0 because the deadline can pass between the check at the end of one round and
        // this line; the next request then goes out at once instead of after a negative wait.
        const std::int64_t nLeft = std::max<std::int64_t>(nDeadline - plat::ClockMs(), 0);
        if (plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(SCAN_POLL_MS, nLeft)))) {
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
        // The result is not looked at: the loop goes by nCount alone, and while that is 0 it asks
        // again until the deadline.
        s.m_cmd.ReadScanCount(nCount);
        // Tested after the request, so a count that arrives with the last answer is still used.
        // With --json an empty array is printed as well, which leaves out parseable although the
        // command ends with EXIT_COMM.
        if (nCount == 0 && plat::ClockMs() >= nDeadline) {
            err << "tvane: the device found no access point within " << opt.nScanSeconds << " s\n";
            if (opt.bJson) {
                out << "[]\n";
            }
            return EXIT_COMM;
        }
    }
    // The limit was meant for the count requests; the entry requests below must not be cut off by
    // it.
    s.m_cmd.SetDeadline(0);
    std::vector<ACCESS_POINT> aAps;
    const int nTake = std::min(nCount, SCAN_MAX_ENTRIES);
    for (int i = 0; i < nTake; ++i) {
        WIFI_AP entry{};
        if (s.m_cmd.ReadScanEntry(i, entry) == CR_OK) {
            aAps.push_back(AccessPointOf(entry));
        }  // an entry that fails is left out, as in the dialog
    }
    if (opt.bJson) {
        json j = json::array();
        for (const auto& ap : aAps) {
            j.push_back({{"ssid", ap.strName},
                         {"channel", ap.nChannel},
                         {"signal", ap.nRssi},
                         {"auth", ap.nAuth},
                         {"auth_text", AuthText(ap.nAuth)}});
        }
        out << j.dump(2) << "\n";
    } else {
        // An SSID has at most 32 bytes, so 33 columns hold the longest one and a space.
        out << Pad("SSID", 33) << Pad("CHANNEL", 8) << Pad("SIGNAL", 7) << "AUTH\n";
        for (const auto& ap : aAps) {
            out << Pad(ap.strName, 33) << Pad(std::to_string(ap.nChannel), 8)
                << Pad(std::to_string(ap.nRssi), 7) << AuthText(ap.nAuth) << "\n";
        }
        if (nCount > SCAN_MAX_ENTRIES) {
            out << "(" << nCount << " found; the first " << SCAN_MAX_ENTRIES << " are listed)\n";
        }
    }
    return EXIT_DONE;
}

int CmdTestNetwork(const OPTIONS& opt, std::ostream& out, std::ostream& err, bool bWifi) {
    // The device's address is the test host's, as in the test dialog: both steps need the
    // settings.
    TEST_SETTINGS ts;
    std::string strError;
    if (ReadTestSettings(ts, &strError) != TEST_SETTINGS_OK) {
        err << "tvane: " << strError << "; nothing was sent\n";
        return EXIT_USAGE;
    }
    // Only the Wi-Fi step needs the passphrase; the LAN step runs without it.
    if (bWifi && !ts.bPassphrase) {
        err << "tvane: " << TestPassphraseMissingText() << "; nothing was sent\n";
        return EXIT_USAGE;
    }
    // The record is the device's own, changed only where the step says.
    CDeviceSession s;
    DEVICE_CONFIG cfg;
    int rc = ConnectAndRead(s, opt, cfg, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    SetTestNetwork(cfg, ts, bWifi);

    // rc is EXIT_DONE here, as TestStep needs it. The apply below is sent even if this write
    // fails, and the write's code is then the one returned.
    TestStep(s, rc, out, err, bWifi ? "Set Wifi " : "Set LAN ", "writing the configuration",
             [&] {
                 const int r = s.m_cmd.WriteConfig(cfg);
                 if (r == CR_OK) {
                     NoteConfigWritten(cfg);
                 }
                 return r;
             });
    TestStep(s, rc, out, err, "Apply settings ", "applying the settings",
             [&] { return s.m_cmd.Apply(); });
    return rc;
}

int CmdTestTcp(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    TEST_SETTINGS ts;
    std::string strError;
    if (ReadTestSettings(ts, &strError) != TEST_SETTINGS_OK) {
        err << "tvane: " << strError << "\n";
        return EXIT_USAGE;
    }
    CYDTCPClientPhL tcp;
    bool bOpen = tcp.Open(ts.strHost.c_str(), ts.nPort) == PHL_OK;
    if (!opt.bJson) {
        out << (bOpen ? "Open TCP Connection OK\n" : "Open TCP Connection ERROR\n");
    }
    if (!bOpen) {
        // Where the address came from, so that a stale setting is found where it lives.
        err << "tvane: could not connect to the device's network side at " << ts.strHost << ":"
            << ts.nPort << " (address from the "
            << TestSettingsSourceText(ts.nHostSource, "TVANE_TEST_HOST", "Host")
            << ", port from the "
            << TestSettingsSourceText(ts.nPortSource, "TVANE_TEST_PORT", "Port") << ")\n";
        if (opt.bJson) {
            out << json{{"open", false}, {"response", ""}}.dump() << "\n";
        }
        return EXIT_COMM;
    }
    // Only the characters are copied and sent, without a closing zero, so TEST_TEXT must not be
    // longer than this buffer.
    unsigned char abText[16];
    std::memcpy(abText, TEST_TEXT, std::strlen(TEST_TEXT));
    tcp.PutBuffer(abText, static_cast<int>(std::strlen(TEST_TEXT)), 0);
    if (plat::WaitStopRequest(TEST_RESPONSE_WAIT_MS)) {
        err << "tvane: interrupted\n";
        return EXIT_INTERRUPTED;
    }
    std::string strResponse;
    unsigned char c = 0;
    // Reading ends at TEST_RESPONSE_MAX bytes or at the first byte that does not come within
    // TEST_BYTE_TIMEOUT_MS. No answer at all leaves an empty response, which is printed as such
    // and still ends with EXIT_DONE: the exit code speaks for the connection.
    while (static_cast<int>(strResponse.size()) < TEST_RESPONSE_MAX &&
           tcp.GetByte(&c, TEST_BYTE_TIMEOUT_MS) == PHL_OK) {
        strResponse.push_back(static_cast<char>(c));
    }
    // A zero byte ends the text, as in the test dialog's log.
    strResponse = plat::Cp1252ToUtf8(strResponse.substr(0, strResponse.find('\0')));
    if (opt.bJson) {
        out << json{{"open", true}, {"response", strResponse}}.dump() << "\n";
    } else {
        out << "RESPONSE: " << strResponse << "\n";
    }
    return EXIT_DONE;
}

// Ends a test sequence by putting the default configuration back and applying it. Unlike
// CmdDefaults it applies even when restoring has failed, pays no heed to bNoApply, and returns the
// code of the first step that failed.
int CmdTestFinish(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    CDeviceSession s;
    int rc = s.Connect(opt.strPort, opt.nWaitMs, err);
    if (rc != EXIT_DONE) {
        return rc;
    }
    TestStep(s, rc, out, err, "Set Default Config ", "restoring the default configuration",
             [&] { return s.m_cmd.DefaultConfig(); });
    TestStep(s, rc, out, err, "Apply settings ", "applying the settings",
             [&] { return s.m_cmd.Apply(); });
    return rc;
}

}  // namespace tvcli
