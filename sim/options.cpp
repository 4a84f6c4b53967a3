#include "options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace sim {

namespace {

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool ToInt(const std::string& str, long long nMin, long long nMax, long long& v) {
    const char* p = str.data();
    const char* end = p + str.size();
    int base = 10;
    bool bNeg = false;
    if (p != end && *p == '-') {
        bNeg = true;
        ++p;
    }
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end) {
        return false;
    }
    unsigned long long u = 0;
    auto [next, ec] = std::from_chars(p, end, u, base);
    if (ec != std::errc() || next != end || u > 0x7FFFFFFFFFFFFFFFull) {
        return false;
    }
    long long n = bNeg ? -static_cast<long long>(u) : static_cast<long long>(u);
    if (n < nMin || n > nMax) {
        return false;
    }
    v = n;
    return true;
}

bool ToRate(const std::string& str, double& d) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(str.c_str(), &end);
    if (str.empty() || errno != 0 || end != str.c_str() + str.size() || !(v >= 0.0 && v <= 1.0)) {
        return false;
    }
    d = v;
    return true;
}

std::vector<std::string> Split(const std::string& str, char c) {
    std::vector<std::string> a;
    std::string cur;
    for (char ch : str) {
        if (ch == c) {
            a.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    a.push_back(cur);
    return a;
}

// \r, \n, \t, \\ and \xHH, so that a shell can pass control characters.
bool Unescape(const std::string& str, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '\\') {
            out.push_back(str[i]);
            continue;
        }
        if (++i == str.size()) {
            return false;
        }
        switch (str[i]) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x': {
                long long v;
                if (i + 2 >= str.size() || !ToInt("0x" + str.substr(i + 1, 2), 0, 255, v)) {
                    return false;
                }
                out.push_back(static_cast<char>(v));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool Direction(const std::string& str, SIM_FAULTS& f, std::vector<SIM_DIR_FAULTS*>& a) {
    a.clear();
    if (str == "in" || str == "both") {
        a.push_back(&f.inbound);
    }
    if (str == "out" || str == "both") {
        a.push_back(&f.outbound);
    }
    return !a.empty();
}

}  // namespace

SIM_OPTIONS ProgramDefaults() {
    SIM_OPTIONS opt;
    opt.nTestPort = 5555;
    return opt;
}

std::string HelpText() {
    return "Usage: tvane-sim [options]\n"
           "A simulated T-Vane gateway. It serves the device's CliSer commands on a "
           "pseudo-terminal\n"
           "declared as a USB serial port (or on a loopback TCP port) and answers the production\n"
           "test text on a loopback test port. It runs until SIGINT or SIGTERM.\n"
           "\n"
           "Port:\n"
           "  --tcp PORT               serve on 127.0.0.1:PORT instead of a pseudo-terminal\n"
           "                           (0 picks a free port)\n"
           "  --name TEXT              friendly name of the declared serial port\n"
           "                           (default \"T-Vane USB Serial Port\")\n"
           "  --test-port PORT         production test port on 127.0.0.1 (default 5555, 0 any "
           "free)\n"
           "  --no-test-port           no production test port\n"
           "  --test-reply TEXT        answer to \"TVANE TEST\" (default \"TVANE TEST OK\")\n"
           "  --reset-down-ms MS       how long the port stays away after a reset (default 2000)\n"
           "\n"
           "Device:\n"
           "  --serial TEXT            serial number, at most 6 characters (default SIM001)\n"
           "  --no-serial              no serial number (identical units straight from "
           "production)\n"
           "  --version MAJOR.MINOR    firmware version (default 1.0)\n"
           "  --date D1.D2.YEAR        firmware date numbers; YEAR 0..255 or 2000..2255\n"
           "                           (default 1.1.2026)\n"
           "  --identity-length N      send identity answers of N bytes (real: 177; 0..1024)\n"
           "  --link up|down           network link flag (default up)\n"
           "  --dhcp-ip A.B.C.D        address reported while the device uses DHCP\n"
           "                           (default 192.168.1.100)\n"
           "  --ap SSID,CH,RSSI,AUTH   an access point the scan finds; repeat for more (the first\n"
           "                           one replaces the built-in list; AUTH 0..4)\n"
           "  --no-aps                 the scan finds nothing\n"
           "  --scan-ms MS             duration of a Wi-Fi scan (default 1500)\n"
           "  --firmware-out PATH      file that receives a programmed image (default: kept in\n"
           "                           memory only)\n"
           "  --device-baud RATE       serial rate in the default configuration (default 115200)\n"
           "  --ethernet               the default configuration uses Ethernet (default Wi-Fi)\n"
           "\n"
           "Faults:\n"
           "  --nak CMD:CODE[:COUNT]   refuse command CMD with refusal code CODE, COUNT times\n"
           "                           (default always); numbers may be 0x hexadecimal; "
           "repeatable\n"
           "  --answer-length CMD:LEN  acknowledge command CMD with answers of LEN bytes (the "
           "real\n"
           "                           answer cut, or padded with zeros; 0..1024); repeatable\n"
           "  --silent                 never answer\n"
           "  --latency MS             delay before each answer (an FTDI adapter: 16)\n"
           "  --baud RATE              pace the line at RATE bit/s, 8N1, both directions\n"
           "  --lose-rate R            lose each byte with probability R (0..1)\n"
           "  --corrupt-rate R         corrupt each byte with probability R\n"
           "  --late-rate R            delay each byte with probability R\n"
           "  --fault-dir in|out|both  direction the rates apply to (default both; in = to the\n"
           "                           device)\n"
           "  --lose-at DIR:N[,N...]   lose the bytes at these positions (from 0) of direction "
           "DIR\n"
           "  --corrupt-at DIR:N[,N...] corrupt them\n"
           "  --late-at DIR:N[,N...]   delay them\n"
           "  --late-ms MS             delay of a late byte (default 50)\n"
           "  --seed N                 seed of the fault random streams (default 1)\n"
           "  --stray TEXT             send TEXT before every answer frame (\\r \\n \\t \\\\ "
           "\\xHH)\n"
           "\n"
           "Other:\n"
           "  --quiet                  print nothing but errors\n"
           "  -h, --help               this text\n";
}

SIM_PARSE ParseOptions(int argc, const char* const* argv, SIM_OPTIONS& opt, std::string& strError) {
    strError.clear();
    SIM_OPTIONS o = opt;
    std::string strFaultDir = "both";
    double dLose = -1, dCorrupt = -1, dLate = -1;
    bool bApsGiven = false;

    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i] ? argv[i] : "";
        std::string strValue;
        bool bHasValue = false;
        if (strArg.rfind("--", 0) == 0) {
            auto eq = strArg.find('=');
            if (eq != std::string::npos) {
                strValue = strArg.substr(eq + 1);
                strArg = strArg.substr(0, eq);
                bHasValue = true;
            }
        }
        auto value = [&](std::string& out) {
            if (bHasValue) {
                out = strValue;
                return true;
            }
            if (i + 1 >= argc || !argv[i + 1]) {
                strError = "option " + strArg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto number = [&](long long nMin, long long nMax, long long& v) {
            std::string s;
            if (!value(s)) {
                return false;
            }
            if (!ToInt(s, nMin, nMax, v)) {
                strError = "option " + strArg + ": \"" + s + "\" is not a number from " +
                           std::to_string(nMin) + " to " + std::to_string(nMax);
                return false;
            }
            return true;
        };
        auto rate = [&](double& d) {
            std::string s;
            if (!value(s)) {
                return false;
            }
            if (!ToRate(s, d)) {
                strError = "option " + strArg + ": \"" + s + "\" is not a rate from 0 to 1";
                return false;
            }
            return true;
        };
        auto noValue = [&]() {
            if (bHasValue) {
                strError = "option " + strArg + " takes no value";
                return false;
            }
            return true;
        };
        auto positions = [&](std::vector<std::int64_t> SIM_DIR_FAULTS::*pList) {
            std::string s;
            if (!value(s)) {
                return false;
            }
            auto colon = s.find(':');
            std::vector<SIM_DIR_FAULTS*> dirs;
            if (colon == std::string::npos || !Direction(s.substr(0, colon), o.faults, dirs)) {
                strError = "option " + strArg + ": \"" + s +
                           "\" is not DIR:N[,N...] (DIR in, out or both)";
                return false;
            }
            std::vector<std::int64_t> a;
            for (const auto& part : Split(s.substr(colon + 1), ',')) {
                long long v;
                if (!ToInt(part, 0, 0x7FFFFFFFFFFFFFFFll, v)) {
                    strError = "option " + strArg + ": \"" + part + "\" is not a byte position";
                    return false;
                }
                a.push_back(v);
            }
            for (auto* d : dirs) {
                auto& list = d->*pList;
                list.insert(list.end(), a.begin(), a.end());
            }
            return true;
        };

        long long v = 0;
        std::string s;
        if (strArg == "-h" || strArg == "--help") {
            return SIM_PARSE_HELP;
        } else if (strArg == "--tcp") {
            if (!number(0, 65535, v))
                return SIM_PARSE_ERROR;
            o.nTransport = SIM_TRANSPORT_TCP;
            o.nTcpPort = static_cast<int>(v);
        } else if (strArg == "--name") {
            if (!value(o.strFriendlyName))
                return SIM_PARSE_ERROR;
            if (o.strFriendlyName.empty() || o.strFriendlyName.size() > 200) {
                strError = "option --name: the name must have 1 to 200 characters";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--test-port") {
            if (!number(0, 65535, v))
                return SIM_PARSE_ERROR;
            o.nTestPort = static_cast<int>(v);
        } else if (strArg == "--no-test-port") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.nTestPort = -1;
        } else if (strArg == "--test-reply") {
            if (!value(s) || !Unescape(s, o.strTestReply)) {
                if (strError.empty())
                    strError = "option --test-reply: bad escape in \"" + s + "\"";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--reset-down-ms") {
            if (!number(0, 600000, v))
                return SIM_PARSE_ERROR;
            o.nResetDownMs = static_cast<int>(v);
        } else if (strArg == "--serial") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            if (s.size() > SIM_SN_LEN - 1 || s.find('\0') != std::string::npos) {
                strError = "option --serial: at most 6 characters";
                return SIM_PARSE_ERROR;
            }
            o.device.sn = SerialFromText(s);
        } else if (strArg == "--no-serial") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.device.sn = SIM_SN{};
        } else if (strArg == "--version") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            auto a = Split(s, '.');
            long long nMaj, nMin;
            if (a.size() != 2 || !ToInt(a[0], 0, 255, nMaj) || !ToInt(a[1], 0, 255, nMin)) {
                strError = "option --version: \"" + s + "\" is not MAJOR.MINOR (0..255 each)";
                return SIM_PARSE_ERROR;
            }
            o.device.identity.nVerMajor = static_cast<std::uint8_t>(nMaj);
            o.device.identity.nVerMinor = static_cast<std::uint8_t>(nMin);
        } else if (strArg == "--date") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            auto a = Split(s, '.');
            long long d1, d2, y;
            if (a.size() != 3 || !ToInt(a[0], 0, 255, d1) || !ToInt(a[1], 0, 255, d2) ||
                !ToInt(a[2], 0, 2255, y) || (y > 255 && y < 2000)) {
                strError = "option --date: \"" + s + "\" is not D1.D2.YEAR";
                return SIM_PARSE_ERROR;
            }
            o.device.identity.nDate1 = static_cast<std::uint8_t>(d1);
            o.device.identity.nDate2 = static_cast<std::uint8_t>(d2);
            o.device.identity.nYear = static_cast<std::uint8_t>(y >= 2000 ? y - 2000 : y);
        } else if (strArg == "--identity-length") {
            if (!number(0, 1024, v))
                return SIM_PARSE_ERROR;
            o.device.nIdentityLen = static_cast<int>(v);
        } else if (strArg == "--link") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            if (s != "up" && s != "down") {
                strError = "option --link: \"" + s + "\" is neither up nor down";
                return SIM_PARSE_ERROR;
            }
            o.device.bLinkUp = s == "up";
        } else if (strArg == "--dhcp-ip") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            if (!ParseIp(s, o.device.abDhcpIP)) {
                strError = "option --dhcp-ip: \"" + s + "\" is not a dotted IPv4 address";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--ap") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            auto a = Split(s, ',');
            long long ch, rssi, auth;
            if (a.size() != 4 || a[0].size() > SIM_TEXT_MAX ||
                a[0].find('\0') != std::string::npos || !ToInt(a[1], 0, 255, ch) ||
                !ToInt(a[2], -128, 127, rssi) || !ToInt(a[3], 0, 4, auth)) {
                strError = "option --ap: \"" + s +
                           "\" is not SSID,CHANNEL,RSSI,AUTH (SSID up to 32 characters, "
                           "CHANNEL 0..255, RSSI -128..127, AUTH 0..4)";
                return SIM_PARSE_ERROR;
            }
            if (!bApsGiven) {
                o.device.aAccessPoints.clear();
                bApsGiven = true;
            }
            if (o.device.aAccessPoints.size() >= 255) {
                strError = "option --ap: at most 255 access points";
                return SIM_PARSE_ERROR;
            }
            o.device.aAccessPoints.push_back({a[0], static_cast<std::uint8_t>(ch),
                                              static_cast<std::int8_t>(rssi),
                                              static_cast<std::uint8_t>(auth)});
        } else if (strArg == "--no-aps") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.device.aAccessPoints.clear();
            bApsGiven = true;
        } else if (strArg == "--scan-ms") {
            if (!number(0, 600000, v))
                return SIM_PARSE_ERROR;
            o.device.nScanTimeMs = static_cast<int>(v);
        } else if (strArg == "--firmware-out") {
            if (!value(o.device.strFirmwarePath))
                return SIM_PARSE_ERROR;
            if (o.device.strFirmwarePath.empty()) {
                strError = "option --firmware-out: the path is empty";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--device-baud") {
            if (!number(0, 0xFFFFFFFFll, v))
                return SIM_PARSE_ERROR;
            o.device.defaults.nBaudRate = static_cast<std::uint32_t>(v);
        } else if (strArg == "--ethernet") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.device.defaults.bEthernet = true;
        } else if (strArg == "--nak") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            auto a = Split(s, ':');
            long long nCmd, nCode, nCount = -1;
            if ((a.size() != 2 && a.size() != 3) || !ToInt(a[0], 0, 255, nCmd) ||
                !ToInt(a[1], 0, 255, nCode) ||
                (a.size() == 3 && !ToInt(a[2], 1, 1000000000, nCount))) {
                strError = "option --nak: \"" + s + "\" is not CMD:CODE[:COUNT]";
                return SIM_PARSE_ERROR;
            }
            o.device.aNaks.push_back({static_cast<unsigned char>(nCmd),
                                      static_cast<unsigned char>(nCode), static_cast<int>(nCount)});
        } else if (strArg == "--answer-length") {
            if (!value(s))
                return SIM_PARSE_ERROR;
            auto a = Split(s, ':');
            long long nCmd, nLen;
            if (a.size() != 2 || !ToInt(a[0], 0, 255, nCmd) || !ToInt(a[1], 0, 1024, nLen)) {
                strError = "option --answer-length: \"" + s + "\" is not CMD:LEN (LEN 0..1024)";
                return SIM_PARSE_ERROR;
            }
            std::erase_if(o.device.aLengths,
                          [nCmd](const SIM_LENGTH_RULE& r) { return r.nCmd == nCmd; });
            o.device.aLengths.push_back({static_cast<unsigned char>(nCmd), static_cast<int>(nLen)});
        } else if (strArg == "--silent") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.faults.bSilent = true;
        } else if (strArg == "--latency") {
            if (!number(0, 10000, v))
                return SIM_PARSE_ERROR;
            o.faults.nLatencyMs = static_cast<int>(v);
        } else if (strArg == "--baud") {
            if (!number(50, 4000000, v))
                return SIM_PARSE_ERROR;
            o.faults.nBaud = static_cast<int>(v);
        } else if (strArg == "--lose-rate") {
            if (!rate(dLose))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--corrupt-rate") {
            if (!rate(dCorrupt))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--late-rate") {
            if (!rate(dLate))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--fault-dir") {
            if (!value(strFaultDir))
                return SIM_PARSE_ERROR;
            std::vector<SIM_DIR_FAULTS*> dirs;
            if (!Direction(strFaultDir, o.faults, dirs)) {
                strError = "option --fault-dir: \"" + strFaultDir + "\" is not in, out or both";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--lose-at") {
            if (!positions(&SIM_DIR_FAULTS::aLoseAt))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--corrupt-at") {
            if (!positions(&SIM_DIR_FAULTS::aCorruptAt))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--late-at") {
            if (!positions(&SIM_DIR_FAULTS::aLateAt))
                return SIM_PARSE_ERROR;
        } else if (strArg == "--late-ms") {
            if (!number(0, 60000, v))
                return SIM_PARSE_ERROR;
            o.faults.nLateMs = static_cast<int>(v);
        } else if (strArg == "--seed") {
            if (!number(0, 0x7FFFFFFFFFFFFFFFll, v))
                return SIM_PARSE_ERROR;
            o.faults.nSeed = static_cast<std::uint64_t>(v);
        } else if (strArg == "--stray") {
            if (!value(s) || !Unescape(s, o.faults.strStray)) {
                if (strError.empty())
                    strError = "option --stray: bad escape in \"" + s + "\"";
                return SIM_PARSE_ERROR;
            }
            if (o.faults.strStray.size() > 256) {
                strError = "option --stray: at most 256 bytes";
                return SIM_PARSE_ERROR;
            }
        } else if (strArg == "--quiet") {
            if (!noValue())
                return SIM_PARSE_ERROR;
            o.bQuiet = true;
        } else {
            strError = "unknown option \"" + strArg + "\" (see --help)";
            return SIM_PARSE_ERROR;
        }
    }
    double dSum = (dLose > 0 ? dLose : 0) + (dCorrupt > 0 ? dCorrupt : 0) + (dLate > 0 ? dLate : 0);
    if (dSum > 1.0) {
        strError = "the fault rates add up to more than 1";
        return SIM_PARSE_ERROR;
    }
    std::vector<SIM_DIR_FAULTS*> dirs;
    Direction(strFaultDir, o.faults, dirs);
    for (auto* d : dirs) {
        if (dLose >= 0)
            d->dLoseRate = dLose;
        if (dCorrupt >= 0)
            d->dCorruptRate = dCorrupt;
        if (dLate >= 0)
            d->dLateRate = dLate;
    }
    opt = o;
    return SIM_PARSE_OK;
}

}  // namespace sim
