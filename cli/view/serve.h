// tvane records serve: the line view, served until Ctrl-C or SIGTERM.
#pragma once

#include <ostream>
#include <string>

namespace tvview {

struct SERVE_OPTIONS {
    std::string strRecords;  // --records (empty: the setting, else the default file)
    std::string strListen = "127.0.0.1:8080";  // --listen HOST:PORT
    std::string strTokenFile;                  // --token-file: the token's file; empty: none
};

// Opens the store for reading, starts the server, prints its address and serves until a stop
// request. Its exit code: 0 after a stop, 2 for a usage problem (--listen, --token-file), 1 when
// the store or the address cannot be had.
int RunLineView(const SERVE_OPTIONS& opt, std::ostream& out, std::ostream& err);

}  // namespace tvview
