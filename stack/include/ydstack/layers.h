// The two abstract layers of the stack and their results.
#pragma once

#include "ydstack/error.h"
#include "ydstack/export.h"

enum PHL_RESULT : int {
    PHL_OK = 0,
    PHL_TIMEOUT = 1,
    PHL_ERROR = 2,
};

enum DATALINK_RESULT : int {
    DATALINK_OK = 0,
    DATALINK_ERROR = 1,
    DATALINK_NAK = 2,
    DATALINK_INIT_FAILED = 3,
    DATALINK_NOT_INIT = 4,
};

// Moves bytes over a medium. The virtual-table order is part of the library's interface:
// PutByte, GetByte, FlushBuffer, PutBuffer, SetErrorHandler, GetErrorHandler, destructor.
class YDSTACK_API CVPhysicalLayer {
public:
    CVPhysicalLayer();
    CVPhysicalLayer(const CVPhysicalLayer&) = default;
    CVPhysicalLayer& operator=(const CVPhysicalLayer&) = default;

    virtual PHL_RESULT PutByte(unsigned char c, int nTimeOut) = 0;
    virtual PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) = 0;
    virtual PHL_RESULT FlushBuffer() = 0;
    virtual PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) = 0;
    virtual void SetErrorHandler(CError* pError);
    virtual CError* GetErrorHandler();
    virtual ~CVPhysicalLayer();

    CError* m_pError;
};

// Optional, outside the fixed virtual table: a physical layer that can wait for input lets a
// poll loop's 1 ms pause end as soon as a byte arrives. Data links find it by dynamic_cast.
class YDSTACK_API CVInputWait {
public:
    virtual ~CVInputWait();
    // Waits up to nTimeOut ms for a byte to be readable; 1 when one is, 0 otherwise.
    virtual int WaitInput(int nTimeOut) = 0;
};

// Frames one request from its transmit buffer and leaves the answer in its receive buffer.
class YDSTACK_API CVDataLinkLayer {
public:
    CVDataLinkLayer();
    CVDataLinkLayer(const CVDataLinkLayer&) = delete;  // owns its buffers
    CVDataLinkLayer& operator=(const CVDataLinkLayer&) = delete;
    virtual ~CVDataLinkLayer();

    virtual DATALINK_RESULT Init(CVPhysicalLayer* pPhysical, unsigned int nRxSize,
                                 unsigned int nTxSize, int nTxTimeOut, int nRxTimeOut,
                                 int nStartTimeOut);
    virtual DATALINK_RESULT Send(int* pnRxLen, int nTimeOut, void* pReserved) = 0;
    virtual void SetErrorHandler(CError* pError);
    virtual CError* GetErrorHandler();
    virtual void BfrStart();
    virtual unsigned char BfrGetByte() = 0;
    virtual unsigned short BfrGetWord() = 0;
    virtual unsigned long BfrGetDword() = 0;
    virtual void BfrGet(void* pDst, int nCount) = 0;
    virtual void BfrPutByte(unsigned char b) = 0;
    virtual void BfrPutWord(unsigned short w) = 0;
    virtual void BfrPutDword(unsigned long d) = 0;
    virtual void BfrPut(void* pSrc, int nCount) = 0;

    CVPhysicalLayer* m_pPhysical;
    unsigned char* m_pRxBuffer;
    unsigned char* m_pTxBuffer;
    unsigned int m_nRxSize;
    unsigned int m_nTxSize;
    int m_nRxPos;
    int m_nTxLen;
    int m_bInit;
    int m_nTxTimeOut;
    int m_nRxTimeOut;
    int m_nStartTimeOut;
    CError* m_pError;
};
