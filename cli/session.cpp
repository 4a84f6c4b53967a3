/*
 * Finds a T-Vane on a serial port or over TCP, keeps the link open for the command, and words
 * failures as a message with an exit code. Connect drops the earlier session, then takes one of
 * three ways: a TCP address, one named port, or a walk through the listed ports. Both serial ways
 * end in TakeVerdict, which either keeps the open port and its claim or gives both up. The last
 * failure stays in members, so that the costlier search for a busy port's holder waits until the
 * message is really shown.
 */
#include "session.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "configtext.h"
#include "connect/connect.h"
#include "connect/devicesearch.h"
#include "connect/enumcom.h"
#include "platform/clock.h"
#include "platform/portnames.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "ydstack/cliser.h"

namespace tvcli {

namespace {

constexpr int PASS_PAUSE_MS = 250;
// Used by ConnectTcp; the serial passes take the longer default.
constexpr int SERIAL_PASS_PAUSE_MS = 50;

std::string Narrow(const std::wstring& w) {
    return plat::WideToUtf8(w);
}

// Between two passes: the pause, cut to the time left. False when the time is up or a stop
// request came.
bool NextPass(std::int64_t nDeadline, int nPauseMs = PASS_PAUSE_MS) {
    // With 100 ms left, a pause of 250 ms is cut to 100. A search without a wait has its deadline
    // at its start, so this ends it after one pass.
    const std::int64_t nLeft = nDeadline - plat::ClockMs();
    if (nLeft <= 0 ||
        plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(nPauseMs, nLeft)))) {
        return false;
    }
    // Asked again after the pause, so that no pass starts once the time is up.
    return plat::ClockMs() < nDeadline;
}

// The requests of a search end by its deadline; the command object is left without one.
class CDeadlineScope {
public:
    // Being a scope object, it clears the deadline on every return from Connect. Otherwise later
    // requests on the opened device would still be bound by the search's time limit.
    CDeadlineScope(CTVaneCmd& cmd, std::int64_t nDeadline) : m_cmd(cmd) {
        m_cmd.SetDeadline(nDeadline);
    }
    ~CDeadlineScope() { m_cmd.SetDeadline(0); }
    CDeadlineScope(const CDeadlineScope&) = delete;
    CDeadlineScope& operator=(const CDeadlineScope&) = delete;

private:
    CTVaneCmd& m_cmd;
};

// Why a listed port was not opened. A missing port is named so before its bus, so a port off
// the USB bus is looked up for presence here.
std::string PassedOverText(PORT_VERDICT eVerdict, const CEnumCom::PORT& port) {
    if (eVerdict == PV_TIME_UP) {
        return "not tried, the time to wait was up";
    }
    if (eVerdict == PV_NOT_USB && IsSerialPortPresent(port.strPort)) {
        return "not a USB port (bus " + Narrow(port.strEnumerator) + ")";
    }
    return "not present";
}

}  // namespace

bool ParseTcpPort(const std::string& strSpec, unsigned char ab[4], int& nPort) {
    if (strSpec.rfind("tcp:", 0) != 0) {
        return false;
    }
    std::string strRest = strSpec.substr(4);
    std::size_t nColon = strRest.rfind(':');
    if (nColon == std::string::npos) {
        return false;
    }
    std::string strPort = strRest.substr(nColon + 1);
    // At most five characters, all digits, so stol below can neither throw nor overflow. "99999"
    // passes here and is refused by the range check.
    if (strPort.empty() || strPort.size() > 5 ||
        strPort.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long n = std::stol(strPort);
    if (n < 1 || n > 65535 || !ParseAddress(strRest.substr(0, nColon), ab)) {
        return false;
    }
    nPort = static_cast<int>(n);
    return true;
}

// strWhat is a noun phrase that is set into the sentences below. strProblem is written only on
// failure. cmd must still hold the refusal code of the request that gave nResult, so call this
// before sending another.
int RequestResult(const CTVaneCmd& cmd, int nResult, const std::string& strWhat,
                  std::string& strProblem) {
    switch (nResult) {
        case CR_OK:
            return EXIT_DONE;
        case CR_NAK:
            if (cmd.m_nLastNak == PCS_NAK_CHECKSUM) {
                // The device saw a damaged request on every try: the line failed, not the
                // request.
                strProblem = "the device received " + strWhat +
                             " damaged on every try (refusal code 2, checksum): the line is "
                             "disturbed (check the cable)";
                return EXIT_COMM;
            }
            strProblem = "the device refused " + strWhat + " (refusal code " +
                         std::to_string(static_cast<int>(cmd.m_nLastNak)) + ")";
            return EXIT_REFUSED;
        default:
            strProblem = "no valid answer from the device to " + strWhat +
                         " (check the cable and that the device is powered)";
            return EXIT_COMM;
    }
}

namespace {

// The node as ls shows it: "crw-rw---- root dialout".
std::string NodeText(const plat::SERIAL_ERROR& e) {
    // The mask picks the file type out of the mode, and 0020000 is a character device. Other types
    // show as "-".
    std::string str = (e.nMode & 0170000) == 0020000 ? "c" : "-";
    const char* pszBits = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // The mask moves from the owner's read bit to the others' execute bit: mode 0660 gives
        // "rw-rw----".
        str += (e.nMode & (0400u >> i)) ? pszBits[i] : '-';
    }
    return str + " " + e.strOwner + " " + e.strGroup;
}

// Joining a group helps only when that group may read and write the node.
std::string PermissionProblem(const std::string& strPort, const plat::SERIAL_ERROR& e) {
    const std::string strDenied = "permission denied on " + strPort;
    switch (plat::SerialNodeAccess(e)) {
        case plat::SERIAL_NODE_GROUP:
            return strDenied + ": join the group that owns the device (" + e.strGroup +
                   ": sudo usermod -aG " + e.strGroup + " $USER, then log in again)";
        case plat::SERIAL_NODE_OWNER:
            return strDenied + ": only its owner (" + e.strOwner + ") may open it (" + NodeText(e) +
                   "); at the seat, the tvane package's udev rules give you access (uaccess, "
                   "60-tvane.rules); otherwise ask the administrator";
        case plat::SERIAL_NODE_ANYONE:
            return strDenied + " though its mode lets everyone open it (" + NodeText(e) +
                   "): a mount without device access or a security policy refuses it; ask the "
                   "administrator";
        // No usable group is known in this case, so the advice names the usual one.
        default:
            return strDenied +
                   ": join the group that owns the device (usually dialout: "
                   "sudo usermod -aG dialout $USER, then log in again)";
    }
}

}  // namespace

// Reads the platform's last serial error, so call it right after the failed open, before other
// serial work.
std::string SerialOpenProblem(const std::string& strPort) {
    return SerialOpenProblem(strPort, plat::SerialLastError());
}

std::string SerialOpenProblem(const std::string& strPort, const plat::SERIAL_ERROR& e,
                              bool bNameHolder) {
    switch (e.eErr) {
        case plat::SERIAL_ERR_ACCESS_DENIED:
            return PermissionProblem(strPort, e);
        case plat::SERIAL_ERR_NOT_SERIAL:
            return e.strText;
        case plat::SERIAL_ERR_BUSY: {
            // Without bNameHolder, only a holder already noted in the error is named and no search
            // is made. If none is known, the text says "another program holds it".
            const std::string strHolder =
                bNameHolder ? plat::SerialHolderText(e, strPort.c_str()) : e.strHolder;
            return strPort +
                   " is busy: " + (strHolder.empty() ? "another program holds it" : strHolder) +
                   " (close T-Vane Config, a terminal "
                   "program, ModemManager, brltty or another tvane using the port)";
        }
        case plat::SERIAL_ERR_NO_DEVICE:
            return strPort + " is not there (unplugged?)";
        default:
            return "could not open " + strPort + (e.strText.empty() ? "" : ": " + e.strText);
    }
}

CDeviceSession::~CDeviceSession() {
    Close();
}

// The link is closed before the claim is released, so that another thread that gets the claim does
// not find the port still open here. A number declared for this run is given back last, once
// nothing uses it. Calling this again is harmless: m_nDeclared is zeroed, and the failure paths
// below do call it after a release.
void CDeviceSession::Close() {
    {
        plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
        m_cmd.Close();
    }
    m_claim.Release();
    if (m_nDeclared) {
        plat::UndeclarePort(m_nDeclared);
        m_nDeclared = 0;
    }
}

// Reads at most six bytes and stops at a zero, so a full six-character serial needs no terminator.
std::string SerialOf(const unsigned char* pSn) {
    std::string str;
    for (int i = 0; i < 6 && pSn[i] != 0; ++i) {
        str.push_back(static_cast<char>(pSn[i]));
    }
    return plat::Cp1252ToUtf8(str);
}

std::string CDeviceSession::SerialText() const {
    return SerialOf(m_sn);
}

std::string CDeviceSession::DeviceText() const {
    return plat::WideToUtf8(FormatDeviceText(m_sn, m_id));
}

// Meaningful only after a successful connect, as bFound is set without a check. m_nCom is 0 for a
// network device, which then has its "tcp:" text as port. A serial one has "COM3" as port and,
// say, "COM3 (/dev/ttyUSB0)" as its place.
DEVICE_IDENTITY CDeviceSession::Identity() const {
    DEVICE_IDENTITY dev;
    dev.bFound = true;
    dev.strPort = m_nCom ? "COM" + std::to_string(m_nCom) : m_strWhere;
    dev.strWhere = m_strWhere;
    dev.nCom = m_nCom;
    dev.id = m_id;
    std::copy(m_sn, m_sn + CMD_SN_LEN, dev.sn);
    return dev;
}

// Only PV_TVANE changes the session's identity and serial number. The messages start with "opened,
// but" because the callers put the port's name in front.
int CDeviceSession::Settle(PORT_VERDICT eVerdict, const DEVICE_FOUND& found,
                           std::string& strProblem) {
    switch (eVerdict) {
        case PV_TVANE:
            m_id = found.id;
            std::copy(found.sn, found.sn + 7, m_sn);
            // Forces the terminator, whatever the seventh byte copied from the device was.
            m_sn[6] = 0;
            return EXIT_DONE;
        case PV_SN_REFUSED:
            strProblem = "opened, but the device did not give its serial number";
            return EXIT_NO_DEVICE;
        case PV_SN_FAILED:
            // A T-Vane answered the identity: an answer that is not a serial number is a failed
            // read.
            strProblem = "opened, but no valid answer from the device to the serial-number request";
            return EXIT_COMM;
        default:
            strProblem = "opened, but no T-Vane answered the identity request";
            return EXIT_NO_DEVICE;
    }
}

int CDeviceSession::Identify(std::string& strProblem) {
    DEVICE_FOUND found;
    // found is passed by reference and IdentifyOpenDevice returns before Settle runs, so Settle
    // sees it filled in.
    return Settle(IdentifyOpenDevice(m_cmd, found), found, strProblem);
}

// One attempt at one port. On success the claim stays held along with the open port; on failure
// m_nProblemExit holds the code that Connect returns if no later pass does better.
bool CDeviceSession::TryCom(int nCom, const std::string& strPath, std::string& strProblem) {
    DEVICE_FOUND found;
    if (!m_claim.TryClaim(nCom)) {
        // Another device's thread of this process is looking at the port: it is free again
        // soon, and opening it now would only find it locked.
        strProblem = (strPath.empty() ? "COM" + std::to_string(nCom) : strPath) +
                     " is busy: this tvane is looking at it for another device";
        m_nProblemExit = EXIT_NO_DEVICE;
        return false;
    }
    // The probe counts ports from 0: COM3 is passed as 2.
    return TakeVerdict(ProbeSerialPort(m_cmd, nCom - 1, found), found, nCom, strPath, strProblem);
}

// Comparing the texts tells whether strProblem is still the stored open failure. If so, it is
// worded again from the saved error, this time with a search for the holder; other problems are
// returned unchanged.
std::string CDeviceSession::ShownProblem(const std::string& strProblem) const {
    if (strProblem.empty() || strProblem != m_strOpenProblem) {
        return strProblem;
    }
    return SerialOpenProblem(m_strOpenFailed, m_openError, true);
}

// Expects the port's claim to be held. On true, the link stays open and the claim held until
// Close; on false, both are given up and m_nProblemExit says why.
bool CDeviceSession::TakeVerdict(PORT_VERDICT eVerdict, const DEVICE_FOUND& found, int nCom,
                                 const std::string& strPath, std::string& strProblem) {
    if (eVerdict == PV_OPEN_FAILED) {
        // Who holds a busy port is looked for only if the problem is shown (ShownProblem).
        m_strOpenFailed = strPath.empty() ? "COM" + std::to_string(nCom) : strPath;
        // Copied now, since later attempts may replace the platform's last error before the
        // message is shown.
        m_openError = plat::SerialLastError();
        strProblem = SerialOpenProblem(m_strOpenFailed, m_openError, false);
        m_strOpenProblem = strProblem;
        m_nProblemExit = EXIT_NO_DEVICE;
        m_claim.Release();
        return false;
    }
    // The port did open, so an earlier open failure must no longer match in ShownProblem.
    m_strOpenProblem.clear();
    if ((m_nProblemExit = Settle(eVerdict, found, strProblem)) != EXIT_DONE) {
        {
            plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
            m_cmd.Close();
        }
        m_claim.Release();
        return false;
    }
    m_nCom = nCom;
    m_strWhere = "COM" + std::to_string(nCom) + (strPath.empty() ? "" : " (" + strPath + ")");
    return true;
}

// strSpec must start with "tcp:", which Connect has checked. A malformed address ends at once with
// the usage code, as waiting would not mend it.
int CDeviceSession::ConnectTcp(const std::string& strSpec, std::int64_t nDeadline,
                               std::string& strProblem) {
    std::string strRest = strSpec.substr(4);
    unsigned char ab[4];
    int nPort = 0;
    if (!ParseTcpPort(strSpec, ab, nPort)) {
        strProblem = "--port " + strSpec +
                     ": a network device is named tcp:ADDRESS:PORT, e.g. tcp:127.0.0.1:5000";
        return EXIT_USAGE;
    }
    m_strWhere = strSpec;
    // Tried again until the deadline, as a serial port is: a restarting device refuses
    // connections for a while.
    for (;;) {
        int r;
        {
            plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
            r = m_cmd.Open(LINK::Tcp(ab[0], ab[1], ab[2], ab[3], nPort));
        }
        if (r != CR_OK) {
            strProblem = "could not connect to " + strRest +
                         " (is the device on, and the address and port right?)";
            m_nProblemExit = EXIT_NO_DEVICE;
        } else if ((m_nProblemExit = Identify(strProblem)) == EXIT_DONE) {
            return EXIT_DONE;
        } else {
            strProblem = strRest + ": " + strProblem;
            // The link opened but gave no usable identity, so it is dropped and the next pass
            // connects afresh.
            Close();
        }
        // Short pauses: the ports the other devices' threads hold are free again soon.
        if (!NextPass(nDeadline, SERIAL_PASS_PAUSE_MS)) {
            break;
        }
    }
    // A stop request wins over the last pass's problem, which would otherwise blame the device for
    // the user's interruption.
    if (plat::StopRequested()) {
        strProblem = "interrupted";
        return EXIT_INTERRUPTED;
    }
    return m_nProblemExit;
}

// With nWaitMs of 0 or less, there is exactly one pass, and its requests run without a deadline.
// With a wait, passes repeat until a device is found, the time is up or a stop request comes.
// strProblem is empty on success.
int CDeviceSession::Connect(const std::string& strPort, int nWaitMs, std::string& strProblem) {
    Close();
    m_strPort = strPort;
    m_nCom = 0;
    m_nProblemExit = EXIT_NO_DEVICE;
    const std::int64_t nDeadline = plat::ClockMs() + (nWaitMs > 0 ? nWaitMs : 0);
    // Without a wait the one pass is made in full.
    CDeadlineScope deadline(m_cmd, nWaitMs > 0 ? nDeadline : 0);
    strProblem.clear();
    if (strPort.rfind("tcp:", 0) == 0) {
        return ConnectTcp(strPort, nDeadline, strProblem);
    }

    if (!strPort.empty()) {
        int nCom = ComNumber(strPort);
        std::string strPath;
        if (!nCom) {
            if (strPort[0] != '/') {
                strProblem = "--port " + strPort +
                             ": name the port as COMn (see tvane ports), a device path such as "
                             "/dev/ttyUSB0, or tcp:ADDRESS:PORT";
                return EXIT_USAGE;
            }
            strPath = strPort;
            std::error_code ec;
            // The error_code form does not throw: a path that cannot be examined counts as
            // missing.
            if (!std::filesystem::exists(strPath, ec)) {
                strProblem = strPath + " does not exist (unplugged? see tvane ports)";
                return EXIT_NO_DEVICE;
            }
            // A declaration that is not present (its owner died) does not name the path any
            // more: its number no longer opens it.
            for (const plat::SERIAL_PORT_INFO& info : plat::ListPorts()) {
                if (info.bPresent && info.strPath == strPath) {
                    nCom = info.nCom;
                    break;
                }
            }
            if (!nCom) {
                // An unlisted device path gets a number for this run only.
                nCom = plat::DeclarePort(strPath, "USB", "tvane --port");
                if (!nCom) {
                    strProblem =
                        strPath + ": no free COM number to open it under (see tvane ports)";
                    return EXIT_NO_DEVICE;
                }
                // Remembered so that Close gives the number back, also when no device is found.
                m_nDeclared = nCom;
            }
        } else {
            strPath = plat::ResolvePortName("COM" + std::to_string(nCom));
        }
        std::string strWhy;
        for (;;) {
            if (TryCom(nCom, strPath, strWhy)) {
                return EXIT_DONE;
            }
            if (!NextPass(nDeadline)) {
                break;
            }
        }
        // Also undeclares a number made above. The message below can still name it, because nCom
        // is a local copy.
        Close();
        if (plat::StopRequested()) {
            strProblem = "interrupted";
            return EXIT_INTERRUPTED;
        }
        strProblem = "COM" + std::to_string(nCom) + (strPath.empty() ? "" : " (" + strPath + ")") +
                     ": " + ShownProblem(strWhy);
        return m_nProblemExit;
    }

    // The connection manager's rule (connect/devicesearch.h): every listed port, in order, until
    // one holds a T-Vane.
    // Each port's label and problem; a busy port's holder is named when the list is shown.
    std::vector<LOOKED> astrLooked;
    for (;;) {
        // Each pass lists the ports afresh, so a device plugged in during the wait is found, and
        // the final message describes the last pass only.
        astrLooked.clear();
        CEnumCom enumCom;
        enumCom.Enumerate();
        for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
            const CEnumCom::PORT& port = enumCom.m_ports[i];
            std::string strName = Narrow(port.strPort);
            std::string strPath = plat::ResolvePortName(strName);
            std::string strLabel = strName + (strPath.empty() ? "" : " (" + strPath + ")");
            DEVICE_FOUND found;
            // nPort counts from 0 and claims use COM numbers, hence the added 1.
            m_claim.Claim(port.nPort + 1);
            const PORT_VERDICT eVerdict =
                ProbeListedPort(m_cmd, port, nWaitMs > 0 ? nDeadline : 0, found);
            if (!PortWasTried(eVerdict)) {
                // TakeVerdict never sees a port that was passed over, so its claim has to be
                // released here.
                m_claim.Release();
                astrLooked.push_back({strLabel + ": " + PassedOverText(eVerdict, port)});
                continue;
            }
            std::string strWhy;
            if (TakeVerdict(eVerdict, found, port.nPort + 1, strPath, strWhy)) {
                return EXIT_DONE;
            }
            LOOKED looked{strLabel + ": " + strWhy};
            // Keeps the port and its error so that the holder is searched for once, when the list
            // is shown, and not on every pass. A filled strPort marks such an entry below.
            if (eVerdict == PV_OPEN_FAILED) {
                looked.strLabel = strLabel;
                looked.strPort = m_strOpenFailed;
                looked.err = m_openError;
            }
            astrLooked.push_back(std::move(looked));
        }
        if (!NextPass(nDeadline)) {
            break;
        }
    }
    if (plat::StopRequested()) {
        strProblem = "interrupted";
        return EXIT_INTERRUPTED;
    }
    strProblem = "no T-Vane found.";
    if (astrLooked.empty()) {
        strProblem += " No serial port is listed at all.\n";
    } else {
        strProblem += " Looked at:\n";
        for (const LOOKED& looked : astrLooked) {
            strProblem +=
                "  " +
                (looked.strPort.empty() ? looked.strText
                                        : looked.strLabel + ": " +
                                              SerialOpenProblem(looked.strPort, looked.err, true)) +
                "\n";
        }
    }
    strProblem +=
        "Plug the device in, or name it with --port COMn, a device path or tcp:ADDRESS:PORT "
        "(tvane ports lists the serial ports).";
    return EXIT_NO_DEVICE;
}

// Makes one attempt without waiting and keeps the port only if its device has the serial number
// strSerial. PT_CLAIMED means that the port is claimed elsewhere, PT_NONE that no T-Vane was
// identified, and PT_OTHER that a different one answered, with its number in strSeen.
PORT_TAKEN CDeviceSession::TakeListedPort(const CEnumCom::PORT& port, const std::string& strSerial,
                                          std::string& strSeen) {
    Close();
    strSeen.clear();
    if (!m_claim.TryClaim(port.nPort + 1)) {
        return PT_CLAIMED;
    }
    DEVICE_FOUND found;
    const PORT_VERDICT eVerdict = ProbeListedPort(m_cmd, port, 0, found);
    // Compared as SerialOf text, so strSerial must be in that form: UTF-8 and at most six
    // characters of the device's number.
    if (eVerdict == PV_TVANE && SerialOf(found.sn) == strSerial) {
        std::string strProblem;
        const std::string strPath = plat::ResolvePortName(Narrow(port.strPort));
        if (TakeVerdict(PV_TVANE, found, port.nPort + 1, strPath, strProblem)) {
            m_strPort = "COM" + std::to_string(port.nPort + 1);
            return PT_TAKEN;
        }
    }
    // A T-Vane with another number was left open by the probe; this closes it and releases the
    // claim, so that the thread looking for it can take the port.
    Close();
    if (eVerdict != PV_TVANE) {
        return PT_NONE;
    }
    strSeen = SerialOf(found.sn);
    return PT_OTHER;
}

}  // namespace tvcli
