// tvane-sim: a simulated T-Vane for the configuration program, the command-line tool and tests.
#include <iostream>
#include <string>

#include "options.h"
#include "platform/cmdline.h"
#include "platform/consolestreams.h"
#include "platform/signals.h"
#include "ptyport.h"
#include "simulator.h"

// Returns 0 after help, the version or a normal stop, 1 when the signal handlers or the simulator
// cannot start, and 2 for bad options or a transport this system lacks.
int main(int argc, char** argv) {
    // The arguments in UTF-8 and the text through the console service, as tvane does.
    plat::CCommandLine args(argc, argv);
    plat::CConsoleStreams streams;
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    sim::SIM_OPTIONS opt = sim::ProgramDefaults();
    std::string strError;
    switch (sim::ParseOptions(args.Argc(), args.Argv(), opt, strError)) {
        case sim::SIM_PARSE_HELP:
            out << sim::HelpText() << std::flush;
            return 0;
        case sim::SIM_PARSE_VERSION:
            out << sim::VersionText() << std::flush;
            return 0;
        case sim::SIM_PARSE_ERROR:
            err << "tvane-sim: " << strError << "\n";
            return 2;
        case sim::SIM_PARSE_OK:
            break;
    }
    // Checked ahead of the start so that the message can name the option that helps.
    if (opt.nTransport == sim::SIM_TRANSPORT_PTY && !sim::CPtyPort::Available()) {
        err << "tvane-sim: this system has no pseudo-terminals: serve over TCP with --tcp PORT (0 "
               "picks a free port)\n";
        return 2;
    }
    // The handlers are in place before the simulator starts, so a signal during the start already
    // meets them.
    if (!plat::InstallStopSignals()) {
        err << "tvane-sim: cannot install the SIGINT/SIGTERM handlers\n";
        return 1;
    }

    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        err << "tvane-sim: " << simulator.GetLastError() << "\n";
        return 1;
    }
    // Asks the simulator afresh on each call, because the loop below prints it again when the port
    // returns. The flush lets a program reading through a pipe see the line at once.
    auto status = [&]() {
        if (opt.bQuiet) {
            return;
        }
        if (opt.nTransport == sim::SIM_TRANSPORT_PTY) {
            out << "tvane-sim: serving COM" << simulator.GetComNumber() << " ("
                << simulator.GetDevicePath() << ")\n";
        } else {
            out << "tvane-sim: serving tcp 127.0.0.1:" << simulator.GetTcpPort() << "\n";
        }
        out.flush();
    };
    status();
    if (!opt.bQuiet && simulator.GetTestPort() != 0) {
        out << "tvane-sim: test port 127.0.0.1:" << simulator.GetTestPort() << "\n";
        out.flush();
    }

    // The loop compares presence and appear count with the last look, about 100 ms apart. If the
    // port is present both times but the count went from 1 to 2, it prints "port away" and then
    // the serving line again.
    int nAppear = simulator.GetAppearCount();
    bool bPresent = true;
    while (!plat::WaitStopRequest(100)) {
        bool b = simulator.IsPresent();
        int n = simulator.GetAppearCount();
        if (b == bPresent && n == nAppear) {
            continue;
        }
        // A short absence may fall between two looks; it is still reported.
        if (bPresent && (!b || n != nAppear) && !opt.bQuiet) {
            out << "tvane-sim: port away\n";
            out.flush();
        }
        if (b) {
            status();
        }
        bPresent = b;
        nAppear = n;
    }
    simulator.Stop();
    if (!opt.bQuiet) {
        out << "tvane-sim: stopped\n";
    }
    return 0;
}
