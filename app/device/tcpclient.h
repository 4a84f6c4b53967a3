// The program's TCP client: the handful of socket operations the TCP physical layer uses.
#pragma once

#include "platform/tcp.h"

// The operations are virtual so that a test can stand in for one of them.
class CTCPClient {
public:
    CTCPClient();
    CTCPClient(const CTCPClient&) = delete;
    CTCPClient& operator=(const CTCPClient&) = delete;
    virtual ~CTCPClient();  // closes an open connection

    // Connects to a dotted IPv4 address within nTimeOut seconds. 0 on success; nonzero on any
    // failure: already connected, bad address, family or type, refused, not made in time.
    virtual int Connect(unsigned int nPort, const char* pszAddress, long nTimeOut,
                        int nFamily = plat::TCP_AF_INET, int nSockType = plat::TCP_SOCK_STREAM);
    int IsConnected() const;

    // The connected socket, for socket options.
    plat::CTcpStream* GetSocket();

    // Nonzero when at least one byte can be read without blocking; 0 when none or the test fails.
    virtual int IsDataWaiting();
    // Reads up to nLen bytes without waiting: the count, or -1 on a socket error.
    virtual int Receive(char* pBuf, int nLen);
    // Sends nLen bytes: the count sent, 0 on a socket error.
    virtual int Send(const char* pBuf, int nLen);
    // Waits up to nTimeOutMs for something to read (data, or the peer closing).
    plat::TCP_WAIT WaitReadable(int nTimeOutMs);

    // Shuts the connection down both ways and closes the socket; 0 on success. The client can
    // connect again afterwards.
    virtual int CloseConnection();

    // The OS reason of the last failure.
    int GetLastError() const;
    const char* GetLastErrorText() const;

private:
    plat::CTcpStream m_socket;
    int m_nError;              // 0, the socket's OS error number, or -1 (refused before the OS)
    const char* m_pszRefusal;  // why, when m_nError is -1
};
