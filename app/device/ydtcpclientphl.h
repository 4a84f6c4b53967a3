// A physical layer over a TCP client connection, so that the stack's data links can reach a
// device over the network.
#pragma once

#include "device/tcpclient.h"
#include "ydstack/layers.h"

// Report codes (type 1 with TCP_STATUS_FAILED, type 0 otherwise).
enum TCP_STATUS {
    TCP_STATUS_OK = 0,
    TCP_STATUS_NOTHING = 2,  // nothing was waiting to be read
    TCP_STATUS_FAILED = 3,   // connect, send or receive failed
};

class CYDTCPClientPhL : public CVPhysicalLayer, public CVInputWait {
public:
    CYDTCPClientPhL();
    CYDTCPClientPhL(const CYDTCPClientPhL&) = delete;  // owns its client
    CYDTCPClientPhL& operator=(const CYDTCPClientPhL&) = delete;

    // Connects to a dotted IPv4 address (10 s connect time-out). PHL_OK or PHL_ERROR; an
    // invalid address fails at once without a report.
    int Open(const char* pszServer, int nPort);

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
    ~CYDTCPClientPhL() override;  // closes the connection

    int WaitInput(int nTimeOut) override;

    // Owners close the connection through it; null when it could not be created.
    CTCPClient* m_pClient;
    char m_szPosition[50];

    // The position text Open formats for a server and port.
    static void FormatPosition(char (&szOut)[50], const char* pszServer, int nPort);

private:
    // Waits up to nMs for data; when nothing can ever come (no connection, peer gone) it just
    // lets the time pass, so that callers' loops never spin.
    void WaitOrSleep(int nMs);
};
