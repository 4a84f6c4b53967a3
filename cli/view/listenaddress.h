// Where the line view listens: "--listen HOST:PORT" read into a host and a port, and whether that
// host is this machine only (loopback), which decides whether a token is needed.
#pragma once

#include <string>

namespace tvview {

struct LISTEN_ADDRESS {
    std::string strHost;  // "127.0.0.1", "::1", "0.0.0.0", "192.0.2.7", "localhost"
    int nPort = 0;        // 0: any free port (the one taken is printed)
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "0.0.0.0:8080", ":8080" (every address);
// false with strError when the text is not one of these or the port is out of range.
bool ParseListenAddress(const std::string& strText, LISTEN_ADDRESS& addr, std::string& strError);

// True for 127.0.0.0/8, ::1 and "localhost": reachable from this machine only.
bool IsLoopbackHost(const std::string& strHost);

// "127.0.0.1:8080" or "[::1]:8080": the address as a URL's authority.
std::string AuthorityText(const std::string& strHost, int nPort);

}  // namespace tvview
