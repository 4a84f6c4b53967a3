/*
 * Turns the command line into SIM_OPTIONS and produces the help text, the version text and a table
 * of the options. DefineOptions describes the options once for CLI11, and ParseOptions, HelpText
 * and OptionTable each build a parser from it. The callbacks check values as they are read and
 * write into a PARSE_STATE; a bad value throws through Refuse, and ParseOptions turns that into an
 * error text. The fault rates wait in the PARSE_STATE until the whole line is read, and the
 * caller's options change when everything has succeeded.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/text.h"
#include "platform/version.h"
#include "tvane_version.h"

namespace sim {

namespace {

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool ToInt(const std::string& str, long long nMin, long long nMax, long long& v) {
    const char* p = str.data();
    const char* end = p + str.size();
    int base = 10;
    bool bNeg = false;
    // The sign is taken off here because the digits are read as unsigned, where from_chars accepts
    // no minus. A second minus or a plus is therefore refused.
    if (p != end && *p == '-') {
        bNeg = true;
        ++p;
    }
    // At least one character must follow the prefix; a bare "0x" stays decimal and fails at the x.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end) {
        return false;
    }
    unsigned long long u = 0;
    auto [next, ec] = std::from_chars(p, end, u, base);
    // The upper limit keeps the cast and the negation below from overflowing. Comparing next with
    // the end refuses trailing text such as "12ab".
    if (ec != std::errc() || next != end || u > 0x7FFFFFFFFFFFFFFFull) {
        return false;
    }
    long long n = bNeg ? -static_cast<long long>(u) : static_cast<long long>(u);
    if (n < nMin || n > nMax) {
        return false;
    }
    // Written on success alone, so callers may leave v unset as long as they stop on false.
    v = n;
    return true;
}

bool ToRate(const std::string& str, double& d) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(str.c_str(), &end);
    // An empty text needs its own test, since strtod would return 0 with end at the start, which
    // is also the end. The range is tested in negated form so that NaN, which fails each
    // comparison, is refused as well.
    if (str.empty() || errno != 0 || end != str.c_str() + str.size() || !(v >= 0.0 && v <= 1.0)) {
        return false;
    }
    d = v;
    return true;
}

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// number checks then refuse them instead of skipping over them.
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
        // A backslash at the very end has nothing to escape.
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
                // Exactly two digits are needed. For \x0D, i stands on the x, "0x0D" gives 13, and
                // i moves to the last digit so that the loop goes on behind it. A sign would stand
                // after the 0x and is refused.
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

// Fills a with pointers into f, so f must stay in place while they are used. An unknown word
// leaves the list empty and returns false; f itself is not changed.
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

// What the options collect before they are settled: the rates apply to the directions of
// --fault-dir wherever it stands on the line.
struct PARSE_STATE {
    // Starts as a copy of the caller's options, so what the line does not mention keeps its value.
    SIM_OPTIONS o;
    std::string strFaultDir = "both";
    // A negative rate means the option was not given, which keeps it apart from an explicit 0.
    double dLose = -1, dCorrupt = -1, dLate = -1;
    // Set once the built-in access points have been replaced, so that further --ap options add to
    // the list.
    bool bApsGiven = false;
};

// The exception passes through CLI11 to ParseOptions, which reports its text. As it never returns,
// callers may use the parsed values right after their check.
[[noreturn]] void Refuse(const std::string& strError) {
    throw CLI::ValidationError(strError);
}

// Names the option, the text and the permitted range in the message, so the callers need no checks
// of their own.
long long Number(const std::string& strFlag, const std::string& s, long long nMin, long long nMax) {
    long long v = 0;
    if (!ToInt(s, nMin, nMax, v)) {
        Refuse("option " + strFlag + ": \"" + s + "\" is not a number from " +
               std::to_string(nMin) + " to " + std::to_string(nMax));
    }
    return v;
}

double Rate(const std::string& strFlag, const std::string& s) {
    double d = 0;
    if (!ToRate(s, d)) {
        Refuse("option " + strFlag + ": \"" + s + "\" is not a rate from 0 to 1");
    }
    return d;
}

// The options of the program, each checking its own value as it is read. One definition gives
// both the parser and the help text.
void DefineOptions(CLI::App& app, PARSE_STATE& st) {
    // The callbacks keep references to st and its options, so st must live until parsing is done.
    SIM_OPTIONS& o = st.o;
    app.description(
        "A simulated T-Vane gateway. It serves the device's CliSer commands on a "
        "pseudo-terminal\n"
        "declared as a USB serial port (or on a loopback TCP port) and answers the production\n"
        "test text on a loopback test port. It runs until SIGINT or SIGTERM.");
    // Removes the help option CLI11 adds by itself; --help is defined with the others below and so
    // appears in their group.
    app.set_help_flag();
    auto pFormat = std::make_shared<CLI::Formatter>();
    pFormat->column_width(27);
    pFormat->label("OPTIONS", "options");
    app.formatter(pFormat);
    app.option_defaults()->always_capture_default(false);

    // Captured by reference in the helpers: each assignment below sets the heading for the options
    // defined after it.
    std::string strGroup;
    auto text = [&](const char* pszFlag, const char* pszType, const char* pszHelp,
                    std::function<void(const std::string&)> set) {
        // With trigger_on_parse the callback runs for each occurrence as it is read. Repeatable
        // options can thus collect their values one by one, and for a simple option given twice
        // the last one stands.
        app.add_option_function<std::string>(
               pszFlag, [set](const std::string& s) { set(s); }, pszHelp)
            ->type_name(pszType)
            ->trigger_on_parse()
            ->group(strGroup);
    };
    auto number = [&](const char* pszFlag, const char* pszType, const char* pszHelp, long long nMin,
                      long long nMax, std::function<void(long long)> set) {
        // Copied because the callback runs during the parse, long after this helper has returned.
        std::string strFlag = pszFlag;
        text(pszFlag, pszType, pszHelp, [strFlag, nMin, nMax, set](const std::string& s) {
            set(Number(strFlag, s, nMin, nMax));
        });
    };
    auto flag = [&](const char* pszFlag, const char* pszHelp, std::function<void()> set) {
        // Without the override a text such as "--silent=1" is an error, which ParseOptions words
        // as an option that takes no value.
        app.add_flag_callback(pszFlag, set, pszHelp)
            ->disable_flag_override()
            ->trigger_on_parse()
            ->group(strGroup);
    };
    // The member pointer picks which of the three position lists is filled, so one helper serves
    // losing, corrupting and delaying.
    auto positions = [&](const char* pszFlag, const char* pszHelp,
                         std::vector<std::int64_t> SIM_DIR_FAULTS::*pList) {
        std::string strFlag = pszFlag;
        text(pszFlag, "DIR:N[,N...]", pszHelp, [strFlag, pList, &o](const std::string& s) {
            auto colon = s.find(':');
            std::vector<SIM_DIR_FAULTS*> dirs;
            if (colon == std::string::npos || !Direction(s.substr(0, colon), o.faults, dirs)) {
                Refuse("option " + strFlag + ": \"" + s +
                       "\" is not DIR:N[,N...] (DIR in, out or both)");
            }
            // The whole list is read before the first direction is touched. "both:3,7" then
            // appends 3 and 7 to the inbound and the outbound list, behind positions from earlier
            // options.
            std::vector<std::int64_t> a;
            for (const auto& part : Split(s.substr(colon + 1), ',')) {
                long long v;
                if (!ToInt(part, 0, 0x7FFFFFFFFFFFFFFFll, v)) {
                    Refuse("option " + strFlag + ": \"" + part + "\" is not a byte position");
                }
                a.push_back(v);
            }
            for (auto* d : dirs) {
                auto& list = d->*pList;
                list.insert(list.end(), a.begin(), a.end());
            }
        });
    };

    strGroup = "Port";
    // Giving a port also selects the transport, so there is no separate switch for TCP.
    number("--tcp", "PORT",
           "serve on 127.0.0.1:PORT instead of a pseudo-terminal\n(0 picks a free port)", 0, 65535,
           [&o](long long v) {
               o.nTransport = SIM_TRANSPORT_TCP;
               o.nTcpPort = static_cast<int>(v);
           });
    text("--name", "TEXT",
         "friendly name of the declared serial port\n(default \"T-Vane USB Serial Port\")",
         [&o](const std::string& s) {
             if (s.empty() || s.size() > 200) {
                 Refuse("option --name: the name must have 1 to 200 characters");
             }
             o.strFriendlyName = s;
         });
    number("--test-port", "PORT", "production test port on 127.0.0.1 (default 5555, 0 any free)", 0,
           65535, [&o](long long v) { o.nTestPort = static_cast<int>(v); });
    // Turned off with -1, because 0 already stands for a free port. Of this option and --test-port
    // the later one on the line wins.
    flag("--no-test-port", "no production test port", [&o] { o.nTestPort = -1; });
    text("--test-reply", "TEXT", "answer to \"TVANE TEST\" (default \"TVANE TEST OK\")",
         [&o](const std::string& s) {
             if (!Unescape(s, o.strTestReply)) {
                 Refuse("option --test-reply: bad escape in \"" + s + "\"");
             }
         });
    number("--reset-down-ms", "MS", "how long the port stays away after a reset (default 2000)", 0,
           600000, [&o](long long v) { o.nResetDownMs = static_cast<int>(v); });

    strGroup = "Device";
    text("--serial", "TEXT", "serial number, at most 6 characters (default SIM001)",
         [&o](const std::string& s) {
             // Single-byte characters on the wire, as the device's other texts.
             const std::optional<std::string> sn = plat::Utf8ToCp1252(s);
             if (!sn) {
                 Refuse("option --serial: \"" + s +
                        "\" has a character the device cannot send (its texts are "
                        "Windows-1252)");
             }
             // Measured after the conversion, where a character takes one byte: six letters é are
             // 12 bytes in UTF-8 but fit here. One byte of SIM_SN_LEN stays outside the text.
             if (sn->size() > SIM_SN_LEN - 1 || sn->find('\0') != std::string::npos) {
                 Refuse("option --serial: at most 6 characters");
             }
             o.device.sn = SerialFromText(*sn);
         });
    flag("--no-serial", "no serial number (identical units straight from production)",
         [&o] { o.device.sn = SIM_SN{}; });
    text(
        "--firmware-version", "MAJOR.MINOR", "firmware version (default 1.0)",
        [&o](const std::string& s) {
            // The parts are two whole numbers and not a decimal fraction: "1.10" means minor
            // version 10.
            auto a = Split(s, '.');
            long long nMaj, nMin;
            if (a.size() != 2 || !ToInt(a[0], 0, 255, nMaj) || !ToInt(a[1], 0, 255, nMin)) {
                Refuse("option --firmware-version: \"" + s + "\" is not MAJOR.MINOR (0..255 each)");
            }
            o.device.identity.nVerMajor = static_cast<std::uint8_t>(nMaj);
            o.device.identity.nVerMinor = static_cast<std::uint8_t>(nMin);
        });
    text("--flashed-version", "MAJOR.MINOR",
         "the version reported after a programmed image's reset\n(default: unchanged)",
         [&o](const std::string& s) {
             auto a = Split(s, '.');
             long long nMaj, nMin;
             if (a.size() != 2 || !ToInt(a[0], 0, 255, nMaj) || !ToInt(a[1], 0, 255, nMin)) {
                 Refuse("option --flashed-version: \"" + s + "\" is not MAJOR.MINOR (0..255 each)");
             }
             // Stored for the model, which uses it at the reset after a programmed image. Major
             // version 0 counts as given, since the unset value is negative.
             o.device.nFlashedMajor = static_cast<int>(nMaj);
             o.device.nFlashedMinor = static_cast<int>(nMin);
         });
    text("--date", "D1.D2.YEAR",
         "firmware date numbers; YEAR 0..255 or 2000..2255\n(default 1.1.2026)",
         [&o](const std::string& s) {
             auto a = Split(s, '.');
             long long d1, d2, y;
             // The device holds the year in one byte counted from 2000, and both spellings lead
             // there: 2026 and 26 are stored as 26, 2255 as 255. Years between 256 and 1999 fit
             // neither form and are refused.
             if (a.size() != 3 || !ToInt(a[0], 0, 255, d1) || !ToInt(a[1], 0, 255, d2) ||
                 !ToInt(a[2], 0, 2255, y) || (y > 255 && y < 2000)) {
                 Refuse("option --date: \"" + s + "\" is not D1.D2.YEAR");
             }
             o.device.identity.nDate1 = static_cast<std::uint8_t>(d1);
             o.device.identity.nDate2 = static_cast<std::uint8_t>(d2);
             o.device.identity.nYear = static_cast<std::uint8_t>(y >= 2000 ? y - 2000 : y);
         });
    number("--identity-length", "N", "send identity answers of N bytes (real: 177; 0..1024)", 0,
           1024, [&o](long long v) { o.device.nIdentityLen = static_cast<int>(v); });
    text("--link", "up|down", "network link flag (default up)", [&o](const std::string& s) {
        if (s != "up" && s != "down") {
            Refuse("option --link: \"" + s + "\" is neither up nor down");
        }
        o.device.bLinkUp = s == "up";
    });
    text("--dhcp-ip", "A.B.C.D",
         "address reported while the device uses DHCP\n(default 192.168.1.100)",
         [&o](const std::string& s) {
             // The address shows up in link status answers while the applied configuration is not
             // static.
             if (!ParseIp(s, o.device.abDhcpIP)) {
                 Refuse("option --dhcp-ip: \"" + s + "\" is not a dotted IPv4 address");
             }
         });
    text("--ap", "SSID,CH,RSSI,AUTH",
         "an access point the scan finds; repeat for more (the first\none replaces the "
         "built-in list; AUTH 0..4)",
         [&st](const std::string& s) {
             // The name cannot contain a comma: "a,b,6,-48,3" splits into five parts and is
             // refused.
             auto a = Split(s, ',');
             long long ch, rssi, auth;
             // The device sends its network names in Windows-1252, one byte a character.
             std::optional<std::string> ssid;
             // Converted only when the text has four parts. The next check tests the part count
             // first, so it never reads through an empty ssid.
             if (a.size() == 4 && !(ssid = plat::Utf8ToCp1252(a[0]))) {
                 Refuse("option --ap: \"" + a[0] +
                        "\" has a character the device cannot send (its texts are "
                        "Windows-1252)");
             }
             if (a.size() != 4 || ssid->size() > SIM_TEXT_MAX ||
                 ssid->find('\0') != std::string::npos || !ToInt(a[1], 0, 255, ch) ||
                 !ToInt(a[2], -128, 127, rssi) || !ToInt(a[3], 0, 4, auth)) {
                 Refuse("option --ap: \"" + s +
                        "\" is not SSID,CHANNEL,RSSI,AUTH (SSID up to 32 characters, "
                        "CHANNEL 0..255, RSSI -128..127, AUTH 0..4)");
             }
             auto& aps = st.o.device.aAccessPoints;
             // The first --ap drops the built-in list. Doing it after the checks above means a
             // refused value has changed nothing.
             if (!st.bApsGiven) {
                 aps.clear();
                 st.bApsGiven = true;
             }
             // The scan count and the entry index travel in one byte each, so the model could not
             // announce more.
             if (aps.size() >= 255) {
                 Refuse("option --ap: at most 255 access points");
             }
             aps.push_back({*ssid, static_cast<std::uint8_t>(ch), static_cast<std::int8_t>(rssi),
                            static_cast<std::uint8_t>(auth)});
         });
    flag("--no-aps", "the scan finds nothing", [&st] {
        // Also drops access points given earlier on the line; an --ap that follows adds to the
        // emptied list.
        st.o.device.aAccessPoints.clear();
        st.bApsGiven = true;
    });
    number("--scan-ms", "MS", "duration of a Wi-Fi scan (default 1500)", 0, 600000,
           [&o](long long v) { o.device.nScanTimeMs = static_cast<int>(v); });
    text("--firmware-out", "PATH",
         "file that receives a programmed image (default: kept in\nmemory only)",
         [&o](const std::string& s) {
             // An empty path means "memory only" to the model, so it is refused here instead of
             // quietly turning the file off.
             if (s.empty()) {
                 Refuse("option --firmware-out: the path is empty");
             }
             o.device.strFirmwarePath = s;
         });
    // This is a value inside the device's configuration and does not slow the line; --baud does
    // that.
    number("--device-baud", "RATE", "serial rate in the default configuration (default 115200)", 0,
           0xFFFFFFFFll,
           [&o](long long v) { o.device.defaults.nBaudRate = static_cast<std::uint32_t>(v); });
    flag("--ethernet", "the default configuration uses Ethernet (default Wi-Fi)",
         [&o] { o.device.defaults.bEthernet = true; });

    strGroup = "Faults";
    text(
        "--nak", "CMD:CODE[:COUNT]",
        "refuse command CMD with refusal code CODE, COUNT times\n(default always); numbers "
        "may be 0x hexadecimal; repeatable",
        [&o](const std::string& s) {
            auto a = Split(s, ':');
            // Without a COUNT the -1 stays, which the model takes as no limit. A COUNT of 0 is
            // refused, as such a rule would never act.
            long long nCmd, nCode, nCount = -1;
            if ((a.size() != 2 && a.size() != 3) || !ToInt(a[0], 0, 255, nCmd) ||
                !ToInt(a[1], 0, 255, nCode) ||
                (a.size() == 3 && !ToInt(a[2], 1, 1000000000, nCount))) {
                Refuse("option --nak: \"" + s + "\" is not CMD:CODE[:COUNT]");
            }
            // Rules for the same command are kept side by side and used in the order given: "--nak
            // 3:5:2 --nak 3:7" refuses command 3 twice with code 5 and from then on with code 7.
            o.device.aNaks.push_back({static_cast<unsigned char>(nCmd),
                                      static_cast<unsigned char>(nCode), static_cast<int>(nCount)});
        });
    text(
        "--answer-length", "CMD:LEN",
        "acknowledge command CMD with answers of LEN bytes (the real\nanswer cut, or padded "
        "with zeros; 0..1024); repeatable",
        [&o](const std::string& s) {
            auto a = Split(s, ':');
            long long nCmd, nLen;
            if (a.size() != 2 || !ToInt(a[0], 0, 255, nCmd) || !ToInt(a[1], 0, 1024, nLen)) {
                Refuse("option --answer-length: \"" + s + "\" is not CMD:LEN (LEN 0..1024)");
            }
            // The model stops at the first length rule for a command, so an earlier one has to go
            // for the last option to win.
            std::erase_if(o.device.aLengths,
                          [nCmd](const SIM_LENGTH_RULE& r) { return r.nCmd == nCmd; });
            o.device.aLengths.push_back({static_cast<unsigned char>(nCmd), static_cast<int>(nLen)});
        });
    flag("--silent", "never answer", [&o] { o.faults.bSilent = true; });
    number("--latency", "MS", "delay before each answer (an FTDI adapter: 16)", 0, 10000,
           [&o](long long v) { o.faults.nLatencyMs = static_cast<int>(v); });
    // Ten bit times per byte make about 87 microseconds at 115200 and 200 ms at 50. Zero is
    // outside the range because leaving the option out already means no pacing.
    number("--baud", "RATE", "pace the line at RATE bit/s, 8N1, both directions", 50, 4000000,
           [&o](long long v) { o.faults.nBaud = static_cast<int>(v); });
    // The three rates are held in st, as --fault-dir may still follow; ParseOptions puts them in
    // place.
    text("--lose-rate", "R", "lose each byte with probability R (0..1)",
         [&st](const std::string& s) { st.dLose = Rate("--lose-rate", s); });
    text("--corrupt-rate", "R", "corrupt each byte with probability R",
         [&st](const std::string& s) { st.dCorrupt = Rate("--corrupt-rate", s); });
    text("--late-rate", "R", "delay each byte with probability R",
         [&st](const std::string& s) { st.dLate = Rate("--late-rate", s); });
    text("--fault-dir", "in|out|both",
         "direction the rates apply to (default both; in = to the\ndevice)",
         [&st](const std::string& s) {
             // The pointers serve just to check the word. ParseOptions resolves it again once the
             // line is complete.
             std::vector<SIM_DIR_FAULTS*> dirs;
             if (!Direction(s, st.o.faults, dirs)) {
                 Refuse("option --fault-dir: \"" + s + "\" is not in, out or both");
             }
             st.strFaultDir = s;
         });
    // These lists carry their own DIR and ignore --fault-dir. A listed position takes effect
    // before the rates are considered.
    positions("--lose-at", "lose the bytes at these positions (from 0) of direction DIR",
              &SIM_DIR_FAULTS::aLoseAt);
    positions("--corrupt-at", "corrupt them", &SIM_DIR_FAULTS::aCorruptAt);
    positions("--late-at", "delay them", &SIM_DIR_FAULTS::aLateAt);
    number("--late-ms", "MS", "delay of a late byte (default 50)", 0, 60000,
           [&o](long long v) { o.faults.nLateMs = static_cast<int>(v); });
    // The fault layer derives a stream for each direction from it, so seed 1 starts the inbound
    // generator with 3 and the outbound one with 4. The same seed and the same bytes give the same
    // random faults.
    number("--seed", "N", "seed of the fault random streams (default 1)", 0, 0x7FFFFFFFFFFFFFFFll,
           [&o](long long v) { o.faults.nSeed = static_cast<std::uint64_t>(v); });
    text("--stray", "TEXT", "send TEXT before every answer frame (\\r \\n \\t \\\\ \\xHH)",
         [&o](const std::string& s) {
             if (!Unescape(s, o.faults.strStray)) {
                 Refuse("option --stray: bad escape in \"" + s + "\"");
             }
             // Counted after the escapes are resolved, so \x0D is one byte and not four.
             if (o.faults.strStray.size() > 256) {
                 Refuse("option --stray: at most 256 bytes");
             }
         });

    strGroup = "Other";
    flag("--quiet", "print nothing but errors", [&o] { o.bQuiet = true; });
    // Throwing from the callback ends the parse on the spot: a bad value earlier on the line is
    // still reported, while one after it is not looked at. The same holds for --help.
    flag("--version", "the program's version", [] { throw CLI::CallForVersion(); });
    flag("-h,--help", "this text", [] { throw CLI::CallForHelp(); });
}

}  // namespace

// The test port is the one setting where the program departs from the defaults of SIM_OPTIONS.
SIM_OPTIONS ProgramDefaults() {
    SIM_OPTIONS opt;
    opt.nTestPort = 5555;
    return opt;
}

std::string HelpText() {
    // The options are defined on a throwaway state and nothing is parsed, so the callbacks do not
    // run.
    CLI::App app{"", "tvane-sim"};
    PARSE_STATE st;
    DefineOptions(app, st);
    // The usage line first, and one blank line between the groups.
    std::string str = app.help();
    // Must match the line CLI11 prints, including the "options" label set in DefineOptions. If it
    // is not found, the text keeps CLI11's order.
    const std::string strUsage = "Usage: tvane-sim [options]\n";
    auto pos = str.find(strUsage);
    if (pos != std::string::npos) {
        str.erase(pos, strUsage.size());
        str.insert(0, strUsage);
    }
    // Each pass removes one line break from a run of three or more, so four shrink to two in two
    // passes, which is one blank line.
    while ((pos = str.find("\n\n\n")) != std::string::npos) {
        str.erase(pos, 1);
    }
    // Leaves a single line break at the end.
    while (str.size() > 1 && str.compare(str.size() - 2, 2, "\n\n") == 0) {
        str.pop_back();
    }
    return str;
}

// Built from the same definitions as the parser, so the table cannot drift from what is accepted.
std::vector<SIM_OPTION> OptionTable() {
    CLI::App app{"", "tvane-sim"};
    PARSE_STATE st;
    DefineOptions(app, st);
    std::vector<SIM_OPTION> aOptions;
    for (const CLI::Option* p : app.get_options()) {
        SIM_OPTION o;
        for (const std::string& str : p->get_snames()) {
            o.astrNames.push_back("-" + str);
        }
        for (const std::string& str : p->get_lnames()) {
            o.astrNames.push_back("--" + str);
        }
        // An entry without a short or a long name cannot be typed as an option and is left out.
        if (o.astrNames.empty()) {
            continue;
        }
        // A flag expects no value, and an empty strValue marks it as such.
        o.strValue = p->get_expected_min() == 0 ? "" : p->get_type_name();
        o.strGroup = p->get_group();
        o.strHelp = p->get_description();
        aOptions.push_back(std::move(o));
    }
    return aOptions;
}

std::string VersionText() {
    return std::string("tvane-sim ") + TVANE_VERSION + " (YDStack " + plat::LibraryVersion() +
           ")\n";
}

// On entry opt holds the defaults; it is written on SIM_PARSE_OK and stays untouched for help,
// version and errors. strError is emptied first and filled just with SIM_PARSE_ERROR.
SIM_PARSE ParseOptions(int argc, const char* const* argv, SIM_OPTIONS& opt, std::string& strError) {
    strError.clear();
    CLI::App app{"", "tvane-sim"};
    app.allow_windows_style_options(false);  // on Windows too, "/x" is a value, never an option
    PARSE_STATE st;
    st.o = opt;
    DefineOptions(app, st);
    std::vector<std::string> astrArgs;
    // CLI11 expects a vector of arguments in reverse order, without the program name: "--tcp 0" is
    // handed over as "0", "--tcp".
    for (int i = argc - 1; i >= 1; --i) {
        astrArgs.push_back(argv[i] ? argv[i] : "");
    }
    try {
        // The handlers go from the special to the general. The help, version, extras and mismatch
        // types all derive from ParseError, so that one has to come last.
        app.parse(astrArgs);
    } catch (const CLI::CallForHelp&) {
        return SIM_PARSE_HELP;
    } catch (const CLI::CallForVersion&) {
        return SIM_PARSE_VERSION;
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> astrLeft = app.remaining();
        const std::string strArg = astrLeft.empty() ? std::string() : astrLeft.front();
        // A leading dash tells a mistyped option from a stray word. The value is cut off, so
        // "--foo=3" is reported as '--foo'.
        strError = strArg.rfind("-", 0) == 0
                       ? "unknown option '" + strArg.substr(0, strArg.find('=')) + "'"
                       : "unexpected argument '" + strArg + "'";
        return SIM_PARSE_ERROR;
    } catch (const CLI::ArgumentMismatch& e) {
        // A value given to a flag ("--silent=1"), or none to an option that needs one.
        const std::string strWhat = e.what();
        // Both cases arrive as one exception type, so they are told apart by CLI11's wording. For
        // a flag the name stands before this phrase without its dashes; otherwise the name reaches
        // up to the colon. A library that words this differently would change the messages.
        const std::size_t nFlag = strWhat.find(" was given a disallowed flag override");
        strError = nFlag != std::string::npos
                       ? "option --" + strWhat.substr(0, nFlag) + " takes no value"
                       : "option " + strWhat.substr(0, strWhat.find(':')) + " needs a value";
        return SIM_PARSE_ERROR;
    } catch (const CLI::ParseError& e) {
        strError = e.what();
        return SIM_PARSE_ERROR;
    }
    SIM_OPTIONS& o = st.o;
    // Rates not given are -1 and count as 0 here. The fault layer makes one random draw per byte
    // and divides the range from 0 to 1 among the three faults: with 0.1 lost and 0.2 corrupted,
    // draws below 0.1 lose and those up to 0.3 corrupt. Rates of 0.5, 0.4 and 0.2 add up to 1.1
    // and would not fit.
    const double dSum = (st.dLose > 0 ? st.dLose : 0) + (st.dCorrupt > 0 ? st.dCorrupt : 0) +
                        (st.dLate > 0 ? st.dLate : 0);
    if (dSum > 1.0) {
        strError = "the fault rates add up to more than 1";
        return SIM_PARSE_ERROR;
    }
    std::vector<SIM_DIR_FAULTS*> dirs;
    // The result needs no test, since the word is either the initial "both" or was checked by
    // --fault-dir.
    Direction(st.strFaultDir, o.faults, dirs);
    for (auto* d : dirs) {
        // An explicit 0 passes this test and so overrides a rate that the caller's defaults
        // brought along.
        if (st.dLose >= 0)
            d->dLoseRate = st.dLose;
        if (st.dCorrupt >= 0)
            d->dCorruptRate = st.dCorrupt;
        if (st.dLate >= 0)
            d->dLateRate = st.dLate;
    }
    // The last step, so that no failure above leaves the caller with half-read options.
    opt = o;
    return SIM_PARSE_OK;
}

}  // namespace sim
