// The simulator's settings and the command line that sets them.
#pragma once

#include <string>
#include <vector>

#include "devicemodel.h"
#include "faultphl.h"

namespace sim {

enum SIM_TRANSPORT {
    SIM_TRANSPORT_PTY = 0,  // a pseudo-terminal declared as a USB serial port
    SIM_TRANSPORT_TCP = 1,  // a loopback TCP listener
};

struct SIM_OPTIONS {
    SIM_TRANSPORT nTransport = SIM_TRANSPORT_PTY;
    std::string strFriendlyName = "T-Vane USB Serial Port";
    int nTcpPort = 0;   // TCP transport: port on 127.0.0.1; 0 takes any free port
    int nTestPort = 0;  // production test port on 127.0.0.1; 0 any free, -1 none
    std::string strTestReply = "TVANE TEST OK";
    int nResetDownMs = 2000;  // how long the port stays away after a reset
    SIM_DEVICE device;
    SIM_FAULTS faults;
    bool bQuiet = false;  // program only: no status lines on standard output
};

enum SIM_PARSE {
    SIM_PARSE_OK = 0,
    SIM_PARSE_HELP = 1,     // --help: print HelpText() and exit 0
    SIM_PARSE_ERROR = 2,    // strError says what is wrong
    SIM_PARSE_VERSION = 3,  // --version: print VersionText() and exit 0
};

// Parses argv[1..argc-1] over the defaults already in opt (the program starts from
// ProgramDefaults()). Nothing is taken on faith: every number is range-checked.
SIM_PARSE ParseOptions(int argc, const char* const* argv, SIM_OPTIONS& opt, std::string& strError);

// The program's defaults: like SIM_OPTIONS(), but the test port is 5555.
SIM_OPTIONS ProgramDefaults();

// Both made from the same option definitions as the parser.
std::string HelpText();
std::string VersionText();

// An option as the same definitions have it, for the manual's and the shells' completion: its
// names ("-h", "--help"), the value it takes ("PORT", "up|down"; empty for a flag), its group
// and its help, in the order of the help.
struct SIM_OPTION {
    std::vector<std::string> astrNames;
    std::string strValue;
    std::string strGroup;
    std::string strHelp;
};
std::vector<SIM_OPTION> OptionTable();

}  // namespace sim
