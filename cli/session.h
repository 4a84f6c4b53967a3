// Finding and opening the device for one operation of tvane, and the words and exit codes of
// everything that can go wrong on the way. Nothing here prints: the problems are handed back.
#pragma once

#include <cstdint>
#include <string>

#include "connect/devicesearch.h"
#include "device/tvanecmd.h"
#include "ops/opdevice.h"
#include "platform/portnames.h"
#include "platform/serial.h"
#include "portclaims.h"

namespace tvcli {

// Exit codes of tvane (docs/tvane.md).
enum TVANE_EXIT {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,         // anything not covered below
    EXIT_USAGE = 2,          // bad arguments or missing settings
    EXIT_NO_DEVICE = 3,      // no device found, the port missing, busy or not allowed
    EXIT_REFUSED = 4,        // the device refused a request (NAK)
    EXIT_COMM = 5,           // no valid answer, or the link broke
    EXIT_FILE = 6,           // a file could not be read, written or understood
    EXIT_VERIFY = 7,         // what was read back differs from what was written or expected
    EXIT_INTERRUPTED = 130,  // Ctrl-C or SIGTERM ended a command before it was done
};

// The result of a CTVaneCmd request as an exit code; strProblem says why when it is not CR_OK
// (strWhat names the request: "writing the configuration").
int RequestResult(const CTVaneCmd& cmd, int nResult, const std::string& strWhat,
                  std::string& strProblem);

// Why a serial device could not be opened, with what to do about it; from the calling thread's
// last serial error, or from e.
std::string SerialOpenProblem(const std::string& strPort);
// bNameHolder: who holds a busy port is looked for (it walks every process's open files, so only
// for a problem that is shown).
std::string SerialOpenProblem(const std::string& strPort, const plat::SERIAL_ERROR& e,
                              bool bNameHolder = true);

// A port's number from its name: the platform's one reading of "COMn" and "\\.\COMn".
using plat::ComNumber;

// "tcp:ADDRESS:PORT" into its address and port (1 to 65535); false when it is not one.
bool ParseTcpPort(const std::string& strSpec, unsigned char ab[4], int& nPort);

// The serial number's text (UTF-8) from its 7 bytes as the device sends them.
std::string SerialOf(const unsigned char* pSn);

// What TakeListedPort found on a port.
enum PORT_TAKEN {
    PT_TAKEN,    // the T-Vane looked for: kept
    PT_CLAIMED,  // another thread of this process has the port: not opened
    PT_OTHER,    // another T-Vane
    PT_NONE,     // no T-Vane
};

class CDeviceSession {
public:
    CDeviceSession() = default;
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;
    ~CDeviceSession();

    // strPort: empty to search the USB serial ports as the connection manager does, "COMn", a
    // device path, or "tcp:ADDRESS:PORT"; whichever, it is tried pass after pass for up to
    // nWaitMs. Opens the link and reads the identity and serial number. EXIT_DONE, or the exit
    // code with strProblem saying why (its lines after the first indented or advice).
    int Connect(const std::string& strPort, int nWaitMs, std::string& strProblem);
    void Close();
    // One listed serial port: when no other thread of this process has claimed it, it is probed,
    // and the device on it kept when it is the T-Vane with serial number strSerial. Otherwise
    // the port is closed again; strSeen gets the serial number of any other T-Vane on it.
    PORT_TAKEN TakeListedPort(const CEnumCom::PORT& port, const std::string& strSerial,
                              std::string& strSeen);

    // What the device said about itself when it was found, and where.
    DEVICE_IDENTITY Identity() const;

    // The text the main window shows: "CONNECTED (SN:... Ver. ...)".
    std::string DeviceText() const;
    std::string SerialText() const;

    CTVaneCmd m_cmd;
    IDENTITY m_id{};
    unsigned char m_sn[7]{};
    std::string m_strWhere;  // "COM3 (/dev/ttyUSB0)" or "tcp:127.0.0.1:5000"
    std::string m_strPort;   // what Connect was given, to find the device again
    int m_nCom = 0;          // serial: COM number

private:
    // Opens a COM number and identifies the device; strProblem says why not.
    bool TryCom(int nCom, const std::string& strPath, std::string& strProblem);
    // A serial port's verdict: the device kept, or the port closed and strProblem saying why.
    bool TakeVerdict(PORT_VERDICT eVerdict, const DEVICE_FOUND& found, int nCom,
                     const std::string& strPath, std::string& strProblem);
    // An opened link's verdict as an exit code; keeps the device's identity on EXIT_DONE.
    int Settle(PORT_VERDICT eVerdict, const DEVICE_FOUND& found, std::string& strProblem);
    int ConnectTcp(const std::string& strSpec, std::int64_t nDeadline, std::string& strProblem);
    int Identify(std::string& strProblem);

    // A port passed over in a search, as the list of them shows it.
    struct LOOKED {
        std::string strText;   // "COM3 (/dev/ttyUSB0): not on the USB bus"
        std::string strLabel;  // a port that did not open: its label, name and error
        std::string strPort;
        plat::SERIAL_ERROR err;
    };
    // strProblem as it is shown: the last port that did not open names who holds it.
    std::string ShownProblem(const std::string& strProblem) const;

    int m_nDeclared = 0;          // a device path declared for this run only
    CPortClaim m_claim;           // the serial port while it is being opened and while it is held
    std::string m_strOpenFailed;  // the last port that did not open, and why
    plat::SERIAL_ERROR m_openError;
    std::string m_strOpenProblem;
    // Exit code of the last port's problem: a named port that answered the identity but not
    // with a serial number is a failed read, any other problem means no device.
    int m_nProblemExit = EXIT_NO_DEVICE;
};

}  // namespace tvcli
