// tvane-sim: a simulated T-Vane for the configuration program, the command-line tool and tests.
#include <cstdio>
#include <string>

#include "options.h"
#include "platform/signals.h"
#include "ptyport.h"
#include "simulator.h"

int main(int argc, char** argv) {
    sim::SIM_OPTIONS opt = sim::ProgramDefaults();
    std::string strError;
    switch (sim::ParseOptions(argc, argv, opt, strError)) {
        case sim::SIM_PARSE_HELP:
            std::fputs(sim::HelpText().c_str(), stdout);
            return 0;
        case sim::SIM_PARSE_VERSION:
            std::fputs(sim::VersionText().c_str(), stdout);
            return 0;
        case sim::SIM_PARSE_ERROR:
            std::fprintf(stderr, "tvane-sim: %s\n", strError.c_str());
            return 2;
        case sim::SIM_PARSE_OK:
            break;
    }
    if (opt.nTransport == sim::SIM_TRANSPORT_PTY && !sim::CPtyPort::Available()) {
        std::fprintf(stderr,
                     "tvane-sim: this system has no pseudo-terminals: serve over TCP with --tcp "
                     "PORT (0 picks a free port)\n");
        return 2;
    }
    if (!plat::InstallStopSignals()) {
        std::fprintf(stderr, "tvane-sim: cannot install the SIGINT/SIGTERM handlers\n");
        return 1;
    }

    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        std::fprintf(stderr, "tvane-sim: %s\n", simulator.GetLastError().c_str());
        return 1;
    }
    auto status = [&]() {
        if (opt.bQuiet) {
            return;
        }
        if (opt.nTransport == sim::SIM_TRANSPORT_PTY) {
            std::printf("tvane-sim: serving COM%d (%s)\n", simulator.GetComNumber(),
                        simulator.GetDevicePath().c_str());
        } else {
            std::printf("tvane-sim: serving tcp 127.0.0.1:%d\n", simulator.GetTcpPort());
        }
        std::fflush(stdout);
    };
    status();
    if (!opt.bQuiet && simulator.GetTestPort() != 0) {
        std::printf("tvane-sim: test port 127.0.0.1:%d\n", simulator.GetTestPort());
        std::fflush(stdout);
    }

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
            std::printf("tvane-sim: port away\n");
            std::fflush(stdout);
        }
        if (b) {
            status();
        }
        bPresent = b;
        nAppear = n;
    }
    simulator.Stop();
    if (!opt.bQuiet) {
        std::printf("tvane-sim: stopped\n");
    }
    return 0;
}
