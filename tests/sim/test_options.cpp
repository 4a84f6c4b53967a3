// The simulator's command line: every flag, its checks, and the help text.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "options.h"

using namespace sim;

namespace {

// The arguments come by value, so putting the program name in slot 0 leaves the caller's case
// untouched. Unlike the argv of main, the array has no null pointer after its last entry, so
// ParseOptions has to go by the count.
SIM_PARSE Parse(std::vector<const char*> args, SIM_OPTIONS& opt, std::string& err) {
    args.insert(args.begin(), "tvane-sim");
    return ParseOptions(static_cast<int>(args.size()), args.data(), opt, err);
}

// Access points named with 32 and 33 accented letters: two bytes each in UTF-8, one on the wire.
std::string Accents(int n) {
    std::string str;
    for (int i = 0; i < n; ++i) {
        // These two bytes are U+00E9, which Windows-1252 holds as the single byte E9. Accents(32)
        // is therefore 64 bytes long here and 32 on the wire, and a limit that counted UTF-8 bytes
        // would wrongly refuse it.
        str += "\xc3\xa9";
    }
    return str;
}
// The case tables keep bare pointers from c_str(), so these strings must outlive them; a temporary
// in the table would leave a dangling pointer. 32 characters must be accepted and 33 refused.
const std::string kAp32 = Accents(32) + ",6,-70,3";
const std::string kAp33 = Accents(33) + ",6,-70,3";

}  // namespace

// Runs each row on a fresh SIM_OPTIONS, so its check sees the effect of that row's flags alone.
// The first argument of a row is also looked up in the help text, so a new row must start with the
// flag it is about.
TEST(SimOptions, EveryFlagSetsItsField) {
    struct CASE {
        std::vector<const char*> args;
        std::function<bool(const SIM_OPTIONS&)> check;
    };
    const CASE cases[] = {
        {{"--tcp", "0"},
         [](auto& o) { return o.nTransport == SIM_TRANSPORT_TCP && o.nTcpPort == 0; }},
        {{"--tcp=6001"}, [](auto& o) { return o.nTcpPort == 6001; }},
        {{"--name", "Dev A"}, [](auto& o) { return o.strFriendlyName == "Dev A"; }},
        {{"--test-port", "0"}, [](auto& o) { return o.nTestPort == 0; }},
        {{"--no-test-port"}, [](auto& o) { return o.nTestPort == -1; }},
        {{"--test-reply", "OK\\r\\n"}, [](auto& o) { return o.strTestReply == "OK\r\n"; }},
        {{"--reset-down-ms", "300"}, [](auto& o) { return o.nResetDownMs == 300; }},
        {{"--serial", "AB1234"}, [](auto& o) { return SerialToText(o.device.sn) == "AB1234"; }},
        // Six characters, seven bytes in UTF-8: one byte each on the wire.
        {{"--serial",
          "\xc3\x9c"
          "12345"},
         [](auto& o) {
             // The literal is split because a hex escape takes every hex digit that follows:
             // written in one piece, the digits 12345 would become part of the escape. C3 9C in
             // the argument arrives as the one byte DC.
             return SerialToText(o.device.sn) ==
                    "\xdc"
                    "12345";
         }},
        {{"--no-serial"}, [](auto& o) { return o.device.sn == SIM_SN{}; }},
        {{"--firmware-version", "3.14"},
         [](auto& o) {
             return o.device.identity.nVerMajor == 3 && o.device.identity.nVerMinor == 14;
         }},
        {{"--flashed-version", "1.3"},
         [](auto& o) { return o.device.nFlashedMajor == 1 && o.device.nFlashedMinor == 3; }},
        {{"--date", "18.12.2026"},
         [](auto& o) {
             // The year is kept as two digits: 2026 gives 26, and a plain 30, as in the next row,
             // stays 30.
             return o.device.identity.nDate1 == 18 && o.device.identity.nDate2 == 12 &&
                    o.device.identity.nYear == 26;
         }},
        {{"--date", "1.2.30"}, [](auto& o) { return o.device.identity.nYear == 30; }},
        {{"--identity-length", "176"}, [](auto& o) { return o.device.nIdentityLen == 176; }},
        {{"--link", "down"}, [](auto& o) { return !o.device.bLinkUp; }},
        {{"--dhcp-ip", "10.1.2.3"},
         [](auto& o) {
             return o.device.abDhcpIP == SIM_IP{10, 1, 2, 3};
         }},
        {{"--ap", "Net,6,-70,3", "--ap", "Two,11,-40,0"},
         [](auto& o) {
             // The whole list is compared, so it must hold just the two given networks, in the
             // order of their flags, with no default entry left among them.
             return o.device.aAccessPoints ==
                    std::vector<SIM_AP>{{"Net", 6, -70, 3}, {"Two", 11, -40, 0}};
         }},
        // Names go out in Windows-1252, as the device sends them; the limit counts characters.
        {{"--ap", "Gamma Caf\xc3\xa9,6,-70,3", "--ap", "\xe2\x82\xac,1,-40,0"},
         [](auto& o) {
             // C3 A9 shrinks to E9, and the three bytes E2 82 AC of the euro sign shrink to 80.
             return o.device.aAccessPoints ==
                    std::vector<SIM_AP>{{"Gamma Caf\xe9", 6, -70, 3}, {"\x80", 1, -40, 0}};
         }},
        {{"--ap", kAp32.c_str()},
         [](auto& o) { return o.device.aAccessPoints[0].strSsid == std::string(32, '\xe9'); }},
        {{"--no-aps"}, [](auto& o) { return o.device.aAccessPoints.empty(); }},
        {{"--scan-ms", "0"}, [](auto& o) { return o.device.nScanTimeMs == 0; }},
        {{"--firmware-out", "/tmp/x.bin"},
         [](auto& o) { return o.device.strFirmwarePath == "/tmp/x.bin"; }},
        {{"--device-baud", "9600"}, [](auto& o) { return o.device.defaults.nBaudRate == 9600u; }},
        {{"--ethernet"}, [](auto& o) { return o.device.defaults.bEthernet; }},
        {{"--nak", "0x12:5", "--nak", "2:4:3"},
         [](auto& o) {
             // The command may be hex or decimal. Without a third part the count is negative; with
             // one it is taken as given, so 2:4:3 yields 3. A count of 0 is refused, as the table
             // of bad flags shows.
             return o.device.aNaks.size() == 2 && o.device.aNaks[0].nCmd == 0x12 &&
                    o.device.aNaks[0].nCode == 5 && o.device.aNaks[0].nCount < 0 &&
                    o.device.aNaks[1].nCmd == 2 && o.device.aNaks[1].nCount == 3;
         }},
        {{"--answer-length", "4:3", "--answer-length", "0x05:2", "--answer-length", "4:0"},
         [](auto& o) {
             // A second length for the same command replaces the first and goes to the end: 4:3,
             // 5:2, 4:0 leaves 5:2 and then 4:0. Zero is a valid length, not a way to remove the
             // entry.
             return o.device.aLengths.size() == 2 && o.device.aLengths[0].nCmd == 5 &&
                    o.device.aLengths[0].nLen == 2 && o.device.aLengths[1].nCmd == 4 &&
                    o.device.aLengths[1].nLen == 0;
         }},
        {{"--silent"}, [](auto& o) { return o.faults.bSilent; }},
        {{"--latency", "16"}, [](auto& o) { return o.faults.nLatencyMs == 16; }},
        {{"--baud", "115200"}, [](auto& o) { return o.faults.nBaud == 115200; }},
        {{"--lose-rate", "0.05"},
         [](auto& o) {
             // With no --fault-dir a rate applies to both directions.
             return o.faults.inbound.dLoseRate == 0.05 && o.faults.outbound.dLoseRate == 0.05;
         }},
        {{"--corrupt-rate", "0.1", "--fault-dir", "out"},
         [](auto& o) {
             // Here the direction follows the rate and in the next row it precedes it; both must
             // work, so the parser cannot settle a rate's direction before it has seen all flags.
             return o.faults.outbound.dCorruptRate == 0.1 && o.faults.inbound.dCorruptRate == 0;
         }},
        {{"--fault-dir", "in", "--late-rate", "0.2"},
         [](auto& o) {
             return o.faults.inbound.dLateRate == 0.2 && o.faults.outbound.dLateRate == 0;
         }},
        {{"--lose-at", "out:3,17"},
         [](auto& o) {
             // Position lists name their direction themselves, before the colon, and do not need
             // --fault-dir.
             return o.faults.outbound.aLoseAt == std::vector<std::int64_t>{3, 17} &&
                    o.faults.inbound.aLoseAt.empty();
         }},
        {{"--corrupt-at", "both:0"},
         [](auto& o) {
             return o.faults.outbound.aCorruptAt.size() == 1 &&
                    o.faults.inbound.aCorruptAt.size() == 1;
         }},
        {{"--late-at", "in:5"},
         [](auto& o) { return o.faults.inbound.aLateAt == std::vector<std::int64_t>{5}; }},
        {{"--late-ms", "20"}, [](auto& o) { return o.faults.nLateMs == 20; }},
        {{"--seed", "77"}, [](auto& o) { return o.faults.nSeed == 77u; }},
        {{"--stray", "AT\\r\\x00"},
         [](auto& o) { return o.faults.strStray == std::string("AT\r\0", 4); }},
        {{"--quiet"}, [](auto& o) { return o.bQuiet; }},
    };
    const std::string strHelp = HelpText();
    for (const auto& tc : cases) {
        SIM_OPTIONS opt;
        std::string err;
        std::string strFlag = tc.args[0];
        EXPECT_EQ(Parse(tc.args, opt, err), SIM_PARSE_OK) << strFlag << ": " << err;
        EXPECT_TRUE(tc.check(opt)) << strFlag;
        // Every flag is documented.
        std::string strName = strFlag.substr(0, strFlag.find('='));
        // The name is cut at the equals sign, so --tcp=6001 is looked up as --tcp. The added space
        // keeps a longer flag that merely begins with the same text from counting as a match.
        EXPECT_NE(strHelp.find(strName + " "), std::string::npos) << strName;
    }
}

// The help and the manual list the same flags, and the parser knows each of them.
TEST(SimOptions, ManualAndParserAgreeWithTheHelp) {
    const std::string strHelp = HelpText();
    std::ifstream in(TVANE_SIM_DOC);
    ASSERT_TRUE(in) << TVANE_SIM_DOC;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strDoc = ss.str();
    const std::string strHead = "## Options\n\n```\n";
    auto pos = strDoc.find(strHead);
    ASSERT_NE(pos, std::string::npos);
    pos += strHead.size();
    // The search starts behind the opening fence; from any earlier point it would find that fence
    // instead of the closing one.
    auto end = strDoc.find("```", pos);
    ASSERT_NE(end, std::string::npos);
    // The comparison is exact, so any change to the help, even in spacing, has to be made in the
    // manual too.
    EXPECT_EQ(strDoc.substr(pos, end - pos), strHelp);

    std::istringstream lines(strHelp);
    std::string strLine;
    int nFlags = 0;
    while (std::getline(lines, strLine)) {
        auto dash = strLine.find("--");
        // rfind with position 0 can match only at the start, which makes it a prefix test. Lines
        // without the two-space indent and dash, or without a long flag, are skipped.
        if (strLine.rfind("  -", 0) != 0 || dash == std::string::npos) {
            continue;
        }
        // If no space follows the flag, find returns npos and the count becomes huge; substr then
        // stops at the end of the line.
        std::string strFlag = strLine.substr(dash, strLine.find(' ', dash) - dash);
        SIM_OPTIONS opt;
        std::string err;
        // The result is ignored on purpose: a flag that needs a value is refused here, but for
        // another reason. Only the words "unknown option" count, so they must stay in step with
        // the parser's message.
        Parse({strFlag.c_str()}, opt, err);
        EXPECT_EQ(err.find("unknown option"), std::string::npos) << strFlag << ": " << err;
        ++nFlags;
    }
    // Without this, a new help layout that the filter no longer matches would let the test pass
    // with no flag tried.
    EXPECT_GT(nFlags, 0);
}

TEST(SimOptions, HelpAndDefaults) {
    SIM_OPTIONS opt = ProgramDefaults();
    std::string err;
    // A valid flag ahead of --help does not keep the help from being asked for.
    EXPECT_EQ(Parse({"--serial", "X", "--help"}, opt, err), SIM_PARSE_HELP);
    EXPECT_EQ(Parse({"-h"}, opt, err), SIM_PARSE_HELP);
    EXPECT_EQ(Parse({"--version"}, opt, err), SIM_PARSE_VERSION);
    // Later flags win, in the order given.
    EXPECT_EQ(Parse({"--ap", "Net,6,-70,3", "--no-aps"}, opt, err), SIM_PARSE_OK);
    EXPECT_TRUE(opt.device.aAccessPoints.empty());
    EXPECT_EQ(ProgramDefaults().nTestPort, 5555);
    EXPECT_EQ(SIM_OPTIONS().nTestPort, 0);  // in-process simulators never clash on a port
    EXPECT_EQ(Parse({}, opt, err), SIM_PARSE_OK);
    EXPECT_EQ(opt.nTransport, SIM_TRANSPORT_PTY);
}

TEST(SimOptions, BadFlagsAreRefusedWithAReasonAndChangeNothing) {
    // Each row needs at least one argument, since args[0] labels the failures. Several rows sit
    // just past a limit: port 65536, version part 256, a seven-character serial. The rates 0.6 and
    // 0.6 are refused for their sum of 1.2, and nan needs care because every ordered comparison
    // with it is false.
    const std::vector<std::vector<const char*>> cases = {
        {"--bogus"},
        {"serial"},
        {"--tcp"},
        {"--tcp", "65536"},
        {"--tcp", "-1"},
        {"--tcp", "12ab"},
        {"--test-port", ""},
        {"--serial", "1234567"},
        {"--serial",
         "\xce\xa9"
         "12345"},  // no Windows-1252 form
        {"--firmware-version", "1"},
        {"--firmware-version", "1.2.3"},
        {"--firmware-version", "256.0"},
        {"--flashed-version", "1.x"},
        {"--date", "1.2.1999"},
        {"--identity-length", "1025"},
        {"--link", "sideways"},
        {"--dhcp-ip", "1.2.3.256"},
        {"--ap", "Net,6,-70"},
        {"--ap", "Net,6,-129,0"},
        {"--ap", "Net,6,-70,5"},
        {"--ap", kAp33.c_str()},
        {"--ap", "\xce\xa9mega,6,-70,3"},  // no Windows-1252 form
        {"--ap", "Caf\xe9,6,-70,3"},       // not UTF-8
        {"--nak", "0x100:5"},
        {"--nak", "1"},
        {"--nak", "1:2:0"},
        {"--answer-length", "4"},
        {"--answer-length", "4:1025"},
        {"--answer-length", "256:3"},
        {"--baud", "0"},
        {"--lose-rate", "1.5"},
        {"--lose-rate", "nan"},
        {"--lose-rate", "0.6", "--corrupt-rate", "0.6"},
        {"--fault-dir", "up"},
        {"--lose-at", "3,4"},
        {"--lose-at", "out:"},
        {"--lose-at", "out:1,x"},
        {"--stray", "\\q"},
        {"--stray", "\\x4"},
        {"--silent=1"},
        {"--firmware-out", ""},
    };
    for (const auto& args : cases) {
        SIM_OPTIONS opt;
        // A marker that differs from the default: a parser that reset the options before failing
        // would lose it.
        opt.strFriendlyName = "kept";
        std::string err;
        EXPECT_EQ(Parse(args, opt, err), SIM_PARSE_ERROR) << args[0];
        EXPECT_FALSE(err.empty()) << args[0];
        EXPECT_EQ(opt.strFriendlyName, "kept");
        // A refused --ap must neither add a half-read entry nor clear the default list, so the
        // size is compared with that of a fresh device.
        EXPECT_EQ(opt.device.aAccessPoints.size(), SIM_DEVICE().aAccessPoints.size());
    }
}
