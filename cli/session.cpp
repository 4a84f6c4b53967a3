#include "session.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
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
#include "records/unitnotes.h"
#include "ydstack/cliser.h"

namespace tvcli {

namespace {

constexpr int PASS_PAUSE_MS = 250;
constexpr int SERIAL_PASS_PAUSE_MS = 50;

std::string Narrow(const std::wstring& w) {
    return plat::WideToUtf8(w);
}

// Between two passes: the pause, cut to the time left. False when the time is up or a stop
// request came.
bool NextPass(std::int64_t nDeadline, int nPauseMs = PASS_PAUSE_MS) {
    const std::int64_t nLeft = nDeadline - plat::ClockMs();
    if (nLeft <= 0 ||
        plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(nPauseMs, nLeft)))) {
        return false;
    }
    return plat::ClockMs() < nDeadline;
}

// The requests of a search end by its deadline; the command object is left without one.
class CDeadlineScope {
public:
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

int RequestResult(const CTVaneCmd& cmd, int nResult, const std::string& strWhat,
                  std::ostream& err) {
    switch (nResult) {
        case CR_OK:
            return EXIT_DONE;
        case CR_NAK:
            if (cmd.m_nLastNak == PCS_NAK_CHECKSUM) {
                // The device saw a damaged request on every try: the line failed, not the
                // request.
                err << "tvane: the device received " << strWhat
                    << " damaged on every try (refusal code 2, checksum): the line is disturbed "
                       "(check the cable)\n";
                return EXIT_COMM;
            }
            err << "tvane: the device refused " << strWhat << " (refusal code "
                << static_cast<int>(cmd.m_nLastNak) << ")\n";
            return EXIT_REFUSED;
        default:
            err << "tvane: no valid answer from the device to " << strWhat
                << " (check the cable and that the device is powered)\n";
            return EXIT_COMM;
    }
}

namespace {

// The node as ls shows it: "crw-rw---- root dialout".
std::string NodeText(const plat::SERIAL_ERROR& e) {
    std::string str = (e.nMode & 0170000) == 0020000 ? "c" : "-";
    const char* pszBits = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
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
        default:
            return strDenied +
                   ": join the group that owns the device (usually dialout: "
                   "sudo usermod -aG dialout $USER, then log in again)";
    }
}

}  // namespace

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

void CDeviceSession::Close() {
    {
        plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
        m_cmd.Close();
    }
    if (m_nDeclared) {
        plat::UndeclarePort(m_nDeclared);
        m_nDeclared = 0;
    }
}

namespace {
thread_local std::string t_strThreadSerial;
}  // namespace

std::string ThreadDeviceSerial() {
    return t_strThreadSerial;
}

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

int CDeviceSession::Settle(PORT_VERDICT eVerdict, const DEVICE_FOUND& found,
                           std::string& strProblem) {
    switch (eVerdict) {
        case PV_TVANE:
            m_id = found.id;
            std::copy(found.sn, found.sn + 7, m_sn);
            m_sn[6] = 0;
            t_strThreadSerial = SerialText();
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
    return Settle(IdentifyOpenDevice(m_cmd, found), found, strProblem);
}

bool CDeviceSession::TryCom(int nCom, const std::string& strPath, std::string& strProblem) {
    DEVICE_FOUND found;
    return TakeVerdict(ProbeSerialPort(m_cmd, nCom - 1, found), found, nCom, strPath, strProblem);
}

std::string CDeviceSession::ShownProblem(const std::string& strProblem) const {
    if (strProblem.empty() || strProblem != m_strOpenProblem) {
        return strProblem;
    }
    return SerialOpenProblem(m_strOpenFailed, m_openError, true);
}

bool CDeviceSession::TakeVerdict(PORT_VERDICT eVerdict, const DEVICE_FOUND& found, int nCom,
                                 const std::string& strPath, std::string& strProblem) {
    if (eVerdict == PV_OPEN_FAILED) {
        // Who holds a busy port is looked for only if the problem is shown (ShownProblem).
        m_strOpenFailed = strPath.empty() ? "COM" + std::to_string(nCom) : strPath;
        m_openError = plat::SerialLastError();
        strProblem = SerialOpenProblem(m_strOpenFailed, m_openError, false);
        m_strOpenProblem = strProblem;
        m_nProblemExit = EXIT_NO_DEVICE;
        return false;
    }
    m_strOpenProblem.clear();
    if ((m_nProblemExit = Settle(eVerdict, found, strProblem)) != EXIT_DONE) {
        plat::CScopedLock<plat::CMutex> lock(m_cmd.m_mutex);
        m_cmd.Close();
        return false;
    }
    m_nCom = nCom;
    m_strWhere = "COM" + std::to_string(nCom) + (strPath.empty() ? "" : " (" + strPath + ")");
    NoteDeviceFound(m_strWhere, SerialText(), m_id);
    return true;
}

int CDeviceSession::ConnectTcp(const std::string& strSpec, std::int64_t nDeadline,
                               std::ostream& err) {
    std::string strRest = strSpec.substr(4);
    unsigned char ab[4];
    int nPort = 0;
    if (!ParseTcpPort(strSpec, ab, nPort)) {
        err << "tvane: --port " << strSpec
            << ": a network device is named tcp:ADDRESS:PORT, e.g. tcp:127.0.0.1:5000\n";
        return EXIT_USAGE;
    }
    m_strWhere = strSpec;
    // Tried again until the deadline, as a serial port is: a restarting device refuses
    // connections for a while.
    std::string strProblem;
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
            NoteDeviceFound(m_strWhere, SerialText(), m_id);
            return EXIT_DONE;
        } else {
            strProblem = strRest + ": " + strProblem;
            Close();
        }
        // Short pauses: the ports the other devices' threads hold are free again soon.
        if (!NextPass(nDeadline, SERIAL_PASS_PAUSE_MS)) {
            break;
        }
    }
    if (plat::StopRequested()) {
        err << "tvane: interrupted\n";
        return EXIT_INTERRUPTED;
    }
    err << "tvane: " << strProblem << "\n";
    return m_nProblemExit;
}

int CDeviceSession::Connect(const std::string& strPort, int nWaitMs, std::ostream& err) {
    Close();
    m_strPort = strPort;
    m_nProblemExit = EXIT_NO_DEVICE;
    const std::int64_t nDeadline = plat::ClockMs() + (nWaitMs > 0 ? nWaitMs : 0);
    // Without a wait the one pass is made in full.
    CDeadlineScope deadline(m_cmd, nWaitMs > 0 ? nDeadline : 0);
    if (strPort.rfind("tcp:", 0) == 0) {
        return ConnectTcp(strPort, nDeadline, err);
    }

    if (!strPort.empty()) {
        int nCom = ComNumber(strPort);
        std::string strPath;
        if (!nCom) {
            if (strPort[0] != '/') {
                err << "tvane: --port " << strPort
                    << ": name the port as COMn (see tvane ports), a device path such as "
                       "/dev/ttyUSB0, or tcp:ADDRESS:PORT\n";
                return EXIT_USAGE;
            }
            strPath = strPort;
            std::error_code ec;
            if (!std::filesystem::exists(strPath, ec)) {
                err << "tvane: " << strPath << " does not exist (unplugged? see tvane ports)\n";
                return EXIT_NO_DEVICE;
            }
            for (const plat::SERIAL_PORT_INFO& info : plat::ListPorts()) {
                if (info.strPath == strPath) {
                    nCom = info.nCom;
                    break;
                }
            }
            if (!nCom) {
                // An unlisted device path gets a number for this run only.
                nCom = plat::DeclarePort(strPath, "USB", "tvane --port");
                if (!nCom) {
                    err << "tvane: " << strPath
                        << ": no free COM number to open it under (see tvane ports)\n";
                    return EXIT_NO_DEVICE;
                }
                m_nDeclared = nCom;
            }
        } else {
            strPath = plat::ResolvePortName("COM" + std::to_string(nCom));
        }
        std::string strProblem;
        for (;;) {
            if (TryCom(nCom, strPath, strProblem)) {
                return EXIT_DONE;
            }
            if (!NextPass(nDeadline)) {
                break;
            }
        }
        Close();
        if (plat::StopRequested()) {
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
        err << "tvane: COM" << nCom << (strPath.empty() ? "" : " (" + strPath + ")") << ": "
            << ShownProblem(strProblem) << "\n";
        return m_nProblemExit;
    }

    // The connection manager's rule (connect/devicesearch.h): every listed port, in order, until
    // one holds a T-Vane.
    // Each port's label and problem; a busy port's holder is named when the list is shown.
    std::vector<LOOKED> astrLooked;
    for (;;) {
        astrLooked.clear();
        CEnumCom enumCom;
        enumCom.Enumerate();
        for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
            const CEnumCom::PORT& port = enumCom.m_ports[i];
            std::string strName = Narrow(port.strPort);
            std::string strPath = plat::ResolvePortName(strName);
            std::string strLabel = strName + (strPath.empty() ? "" : " (" + strPath + ")");
            DEVICE_FOUND found;
            const PORT_VERDICT eVerdict =
                ProbeListedPort(m_cmd, port, nWaitMs > 0 ? nDeadline : 0, found);
            if (!PortWasTried(eVerdict)) {
                astrLooked.push_back({strLabel + ": " + PassedOverText(eVerdict, port)});
                continue;
            }
            std::string strProblem;
            if (TakeVerdict(eVerdict, found, port.nPort + 1, strPath, strProblem)) {
                return EXIT_DONE;
            }
            LOOKED looked{strLabel + ": " + strProblem};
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
        err << "tvane: interrupted\n";
        return EXIT_INTERRUPTED;
    }
    err << "tvane: no T-Vane found.";
    if (astrLooked.empty()) {
        err << " No serial port is listed at all.\n";
    } else {
        err << " Looked at:\n";
        for (const LOOKED& looked : astrLooked) {
            err << "  "
                << (looked.strPort.empty()
                        ? looked.strText
                        : looked.strLabel + ": " +
                              SerialOpenProblem(looked.strPort, looked.err, true))
                << "\n";
        }
    }
    err << "Plug the device in, or name it with --port COMn, a device path or tcp:ADDRESS:PORT "
           "(tvane ports lists the serial ports).\n";
    return EXIT_NO_DEVICE;
}

namespace {

// Which serial number was last seen on which serial port (zero-based), shared by the threads that
// look for their devices after a restart: each tries where its own was seen first, and where
// another one was seen last, so that they hold each other's ports as little as they can.
std::mutex g_seenMutex;
std::map<int, std::string> g_seenSerial;

int SeenRank(int nPort, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    const auto it = g_seenSerial.find(nPort);
    return it == g_seenSerial.end() ? 1 : it->second == strSerial ? 0 : 2;
}

void SetSeen(int nPort, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seenSerial[nPort] = strSerial;
}

}  // namespace

int CDeviceSession::ConnectSerial(const std::string& strSerial, int nWaitMs, std::ostream& err) {
    const std::int64_t nDeadline = plat::ClockMs() + nWaitMs;
    for (;;) {
        CEnumCom enumCom;
        enumCom.Enumerate();
        std::vector<int> anOrder;
        for (int i = 0; i < enumCom.m_ports.GetSize(); ++i) {
            anOrder.push_back(i);
        }
        std::stable_sort(anOrder.begin(), anOrder.end(), [&](int a, int b) {
            return SeenRank(enumCom.m_ports[a].nPort, strSerial) <
                   SeenRank(enumCom.m_ports[b].nPort, strSerial);
        });
        for (int i : anOrder) {
            const CEnumCom::PORT& port = enumCom.m_ports[i];
            DEVICE_FOUND found;
            const PORT_VERDICT eVerdict = ProbeListedPort(m_cmd, port, 0, found);
            if (eVerdict == PV_TVANE) {
                SetSeen(port.nPort, SerialOf(found.sn));
            }
            if (eVerdict == PV_TVANE && SerialOf(found.sn) == strSerial) {
                std::string strProblem;
                const std::string strPath = plat::ResolvePortName(Narrow(port.strPort));
                if (TakeVerdict(PV_TVANE, found, port.nPort + 1, strPath, strProblem)) {
                    m_strPort = "COM" + std::to_string(port.nPort + 1);
                    return EXIT_DONE;
                }
            }
            Close();
        }
        // Short pauses: the ports the other devices' threads hold are free again soon.
        if (!NextPass(nDeadline, SERIAL_PASS_PAUSE_MS)) {
            break;
        }
    }
    if (plat::StopRequested()) {
        err << "tvane: interrupted\n";
        return EXIT_INTERRUPTED;
    }
    err << "tvane: no T-Vane with serial number '" << strSerial << "' found\n";
    return EXIT_NO_DEVICE;
}

}  // namespace tvcli
