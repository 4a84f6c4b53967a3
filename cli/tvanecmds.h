// The commands of tvane. Each returns its exit code (session.h) and writes its result to out and
// its problems to err.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "device/wifiscanentry.h"

namespace tvcli {

struct OPTIONS {
    std::string strPort;   // --port; empty: search
    int nWaitSeconds = 5;  // --wait
    int nWaitMs = 5000;
    bool bJson = false;      // --json
    bool bSecrets = false;   // --show-secrets
    bool bNoApply = false;   // --no-apply
    bool bVerify = false;    // --verify: read back what was written and compare
    bool bMany = false;      // one of several devices at once: plain progress lines, and a
                             // device is found again after a restart by its serial number
    int nScanSeconds = 30;   // scan --timeout
    std::string strRecords;  // --records: where the production records are (recordstore.h)
    bool bRecord = false;    // --record: a production record of this run
    std::string strStation;  // --station: the station's name in records (default: host name)
    bool bCsv = false;       // records export --csv
    std::string strFile;
    std::string strValue;
    std::vector<std::string> astrItems;
};

// A command's handler, bound to its subcommand in tvane.cpp.
using COMMAND_FN = int (*)(const OPTIONS& opt, std::ostream& out, std::ostream& err);

int CmdPorts(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdStatus(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdWatch(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdConfigShow(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdConfigExport(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdConfigImport(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// config import's work once its file is read: writes cfg, applies it (unless opt.bNoApply) and
// reads it back (opt.bVerify).
int CmdConfigWrite(const OPTIONS& opt, const DEVICE_CONFIG& cfg, std::ostream& out,
                   std::ostream& err);
int CmdConfigSet(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdApply(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdDefaults(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdSnGet(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// bTestLog: the production test's wording ("Set SN OK").
int CmdSnSet(const OPTIONS& opt, std::ostream& out, std::ostream& err, bool bTestLog);
int CmdScan(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdFlash(const OPTIONS& opt, std::ostream& out, std::ostream& err);
// bWifi: the Wi-Fi step, else the LAN step.
int CmdTestNetwork(const OPTIONS& opt, std::ostream& out, std::ostream& err, bool bWifi);
int CmdTestTcp(const OPTIONS& opt, std::ostream& out, std::ostream& err);
int CmdTestFinish(const OPTIONS& opt, std::ostream& out, std::ostream& err);

// The flash progress bar's line for a terminal nColumns wide: it never reaches the last column
// (so it never wraps) and is padded to cover the line before it; the bar narrows, then goes,
// and then the byte counts go, as the terminal narrows.
std::string ProgressBarLine(int nColumns, int nPercent, std::int64_t nDone, std::int64_t nTotal,
                            double dSpeed, const std::string& strLeft);

// Access-point entries of a scan, as the device sends them.
struct ACCESS_POINT {
    std::string strName;  // UTF-8
    int nChannel = 0;
    int nRssi = 0;
    int nAuth = 0;
};
// An entry as CTVaneCmd::ReadScanEntry reads it, its name in UTF-8.
ACCESS_POINT AccessPointOf(const WIFI_AP& entry);
// The mode's name without its padding ("OPEN", "WPA2 PSK", ...), or "mode N" for one without.
std::string AuthText(int nAuth);

// The serial number from a UTF-8 text: at most 6 characters of the device's code page; false
// (strError why) otherwise.
bool SerialFromText(const std::string& str, unsigned char sn[7], std::string& strError);

}  // namespace tvcli
