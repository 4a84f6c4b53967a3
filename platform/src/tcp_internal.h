// What the two socket back ends (tcp_posix.cpp, tcp_win32.cpp) share, written once over the
// system's own IPv4 socket address. Include it after the system's socket headers: sockaddr_in,
// htons and the name calls are theirs. Internal to the library, not installed.
#pragma once

#include <cstdint>

#include "platform/tcp.h"

namespace plat {
namespace sockets {

// The address of a dotted IPv4 text and a port; false when either is not one.
inline bool MakeAddress(const char* pszAddress, int nPort, sockaddr_in* pAddr) {
    std::uint32_t nAddr = 0;
    if (nPort < 0 || nPort > 65535 || !ParseIPv4(pszAddress, &nAddr))
        return false;
    *pAddr = sockaddr_in{};
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(static_cast<std::uint16_t>(nPort));
    pAddr->sin_addr.s_addr = htonl(nAddr);
    return true;
}

// The port of this end of the socket, or of the peer's; 0 when there is none. SOCKET_T is the
// system's socket handle, LENGTH_T the type its name calls take the address length in.
template <class SOCKET_T, class LENGTH_T>
int PortOf(int hSocket, bool bPeer) {
    if (hSocket < 0)
        return 0;
    const auto h = static_cast<SOCKET_T>(static_cast<std::intptr_t>(hSocket));
    sockaddr_in addr{};
    LENGTH_T nLen = sizeof addr;
    int n = bPeer ? ::getpeername(h, reinterpret_cast<sockaddr*>(&addr), &nLen)
                  : ::getsockname(h, reinterpret_cast<sockaddr*>(&addr), &nLen);
    if (n != 0 || addr.sin_family != AF_INET)
        return 0;
    return ntohs(addr.sin_port);
}

}  // namespace sockets
}  // namespace plat
