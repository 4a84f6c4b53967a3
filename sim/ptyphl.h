// The device end of a pseudo-terminal as a physical layer: the master side, read through a
// small buffer, written as the server hands the bytes over.
#pragma once

#include "platform/pty.h"
#include "ydstack/layers.h"

namespace sim {

class CPtyPhL : public CVPhysicalLayer, public CVInputWait {
public:
    explicit CPtyPhL(plat::CPty* pPty);  // lent; must outlive the layer
    ~CPtyPhL() override;

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
    int WaitInput(int nTimeOut) override;

private:
    bool Fill(int nTimeOut);

    plat::CPty* m_pPty;
    unsigned char m_aBuf[512];
    int m_nHead = 0;
    int m_nTail = 0;
};

}  // namespace sim
