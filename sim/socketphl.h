// The device end of a loopback TCP connection as a physical layer.
#pragma once

#include "platform/tcp.h"
#include "ydstack/layers.h"

namespace sim {

class CSocketPhL : public CVPhysicalLayer, public CVInputWait {
public:
    explicit CSocketPhL(plat::CTcpStream* pStream);  // lent; must outlive the layer
    ~CSocketPhL() override;

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
    int WaitInput(int nTimeOut) override;

    // The peer has closed the connection, or it failed.
    bool IsClosed() const { return m_bClosed; }

private:
    plat::CTcpStream* m_pStream;
    unsigned char m_aBuf[512];
    int m_nHead = 0;
    int m_nTail = 0;
    bool m_bClosed = false;
};

}  // namespace sim
