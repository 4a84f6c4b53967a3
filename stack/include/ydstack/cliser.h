// CliSer: the request/answer protocol the T-Vane speaks. Client data link, its error handler,
// and the server side for programs that play the device's role.
#pragma once

#include "ydstack/error.h"
#include "ydstack/export.h"
#include "ydstack/layers.h"

// Client error codes.
enum PCS_ERR_CODE : int {
    PCS_OK = 0,
    PCS_TIMEOUT = 1,
    PCS_BAD_FRAME = 2,
    PCS_WRONG_ECHO = 3,
    PCS_WRONG_TYPE = 4,
    PCS_WRONG_LENGTH = 5,
    PCS_WRONG_CHKSUM = 6,
    PCS_WRONG_PARAMETERS = 7,
    PCS_PHYSICAL_ERROR = 8,
};

// Refusal codes carried by a NAK answer.
enum PCS_NAK_CODE : int {
    PCS_NAK_LENGTH = 1,
    PCS_NAK_CHECKSUM = 2,
    PCS_NAK_UNKNOWN_COMMAND = 3,
    PCS_NAK_PARAMETERS = 4,
    PCS_NAK_NOT_ALLOWED = 5,
};

// Answer type a server command handler returns.
// Fixed to int: handlers may return any value, and every value other than NAK means ACK.
enum PCS_RESP_TYPE : int {
    PCS_RESP_ACK = 0,
    PCS_RESP_NAK = 1,
};

// Result of the server's operations.
enum PCS_RESULT : int {
    PCS_RES_FAILED = 0,
    PCS_RES_OK = 1,
    PCS_RES_STOPPED = 2,
};

// Frame control characters.
constexpr unsigned char PCS_DLE = 0x10;
constexpr unsigned char PCS_STX = 0x02;
constexpr unsigned char PCS_ETX = 0x03;
constexpr unsigned char PCS_ACK = 0x06;
constexpr unsigned char PCS_NAK = 0x15;

// Largest request (command byte included) whose frame fits the frame area.
constexpr int PCS_MAX_REQUEST = 4994;
constexpr int PCS_FRAME_AREA = 10000;

class YDSTACK_API CCliSerCDataLinkLayer : public CVDataLinkLayer {
public:
    enum RECV_RESULT {
        RECV_TIMEOUT = 0,
        RECV_FLAG = 1,
        RECV_DATA = 2,
        RECV_ERROR = 3,
    };

    CCliSerCDataLinkLayer();
    ~CCliSerCDataLinkLayer() override;

    DATALINK_RESULT Send(int* pnRxLen, int nTimeOut, void* pReserved) override;
    void BfrStart() override;
    unsigned char BfrGetByte() override;
    unsigned short BfrGetWord() override;
    unsigned long BfrGetDword() override;
    void BfrGet(void* pDst, int nCount) override;
    void BfrPutByte(unsigned char b) override;
    void BfrPutWord(unsigned short w) override;
    void BfrPutDword(unsigned long d) override;
    void BfrPut(void* pSrc, int nCount) override;

    // One exchange that empties the line of answers to earlier requests: the request in the
    // transmit buffer goes out once with a new sequence number, and every frame before the
    // answer carrying that number is discarded (the server answers in order). nFirstTimeOut
    // bounds the wait for the first frame, nTimeOut each wait once frames arrive; at most
    // nMaxSkipped frames are discarded. Neither reported to the error handler nor repeated.
    // DATALINK_OK or DATALINK_NAK with the answer in the receive buffer, else DATALINK_ERROR
    // or DATALINK_NOT_INIT.
    DATALINK_RESULT Resync(int* pnRxLen, int nFirstTimeOut, int nTimeOut, int nMaxSkipped);

    unsigned char m_nSeq;

private:
    PCS_ERR_CODE SendPacket(int nStartTimeOut, unsigned char nSeq, unsigned int nLen,
                            unsigned char* pData);
    PCS_ERR_CODE RecvPacket(int nTimeOut, unsigned char nSeq, unsigned char* pType, int* pnLen,
                            unsigned char* pBuf);
    int SendFlag(unsigned char flag, int nTimeOut);
    int SendData(unsigned char b);
    RECV_RESULT WaitStx(int nTimeOut);
    RECV_RESULT RecvChar(unsigned char* pc, int nTimeOut);

    // The frame area belongs to each link, so that links in two threads never share it.
    unsigned char m_aFrame[PCS_FRAME_AREA];
    int m_nFrameLen;
    // Set when a put accessor would have passed the transmit buffer; Send refuses the request.
    int m_bTxOverflow;
    // Sequence number of the last complete answer frame RecvPacket read.
    unsigned char m_nRxSeq;
};

class YDSTACK_API CCliSerCError : public CError {
public:
    CCliSerCError(int nAutoRetry);
    ~CCliSerCError() override;

protected:
    long Handler(int type, int code, const char* position) override;
    virtual const char* DecodeErr(PCS_ERR_CODE code);
    virtual const char* DecodeNak(PCS_NAK_CODE code);
};

// Server command tables.
struct PCS_CMD {
    unsigned char nCmd;
    PCS_RESP_TYPE (*pfnHandler)(unsigned char* pRx, int nRxLen, unsigned char* pTx, int* pnTxLen);
};

// Not formatted: clang-format breaks the pointer's declaration before its parameters.
// clang-format off
struct PCS_CMD_PARAM {
    unsigned char nCmd;
    PCS_RESP_TYPE (*pfnHandler)(void* pUser, unsigned char* pRx, int nRxLen, unsigned char* pTx,
                                int* pnTxLen);
};
// clang-format on

class YDSTACK_API CCliSerS {
public:
    enum RECV_RESULT {
        RECV_TIMEOUT = 0,
        RECV_FLAG = 1,
        RECV_DATA = 2,
    };

    CCliSerS();
    CCliSerS(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
             int nTxSize, const PCS_CMD* pCmd, int nCmd, int nTxTimeOut, int nRxTimeOut,
             int nStartTimeOut);
    virtual ~CCliSerS();

    void Init(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
              int nTxSize, const PCS_CMD* pCmd, int nCmd, int nTxTimeOut, int nRxTimeOut,
              int nStartTimeOut);
    void Init(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
              int nTxSize, const PCS_CMD_PARAM* pCmd, int nCmd, void* pUser, int nTxTimeOut,
              int nRxTimeOut, int nStartTimeOut);

    PCS_RESULT WaitCommand(int (*pfnPoll)(void));
    PCS_RESULT WaitCommand(int (*pfnPoll)(void*));

    // Accessors for command handlers; one cursor, most significant byte first.
    void BfrStart(unsigned char* p);
    unsigned char BfrGetByte();
    unsigned short BfrGetWord();
    unsigned long BfrGetDWord();
    void BfrGet(void* pDst, int n);
    void BfrPutByte(unsigned char b);
    void BfrPutWord(unsigned short w);
    void BfrPutDWord(unsigned long d);
    void BfrPut(void* pSrc, int n);
    unsigned char* BfrCurPos();

    const PCS_CMD* m_pCmdTable;
    const PCS_CMD_PARAM* m_pCmdParamTable;
    int m_nCmdCount;
    unsigned char* m_pRxBuffer;
    unsigned char* m_pTxBuffer;
    unsigned char* m_pPos;
    int m_nRxSize;
    int m_nTxSize;
    unsigned char m_nRxSeq;
    unsigned char m_nRxCmd;
    int m_nRxLen;
    unsigned char m_nRxChecksum;
    int m_nTxTimeOut;
    int m_nRxTimeOut;
    int m_nStartTimeOut;
    CVPhysicalLayer* m_pPhysical;
    void* m_pUser;

private:
    PCS_RESULT ReceiveCommand();
    PCS_RESULT ProcessCommand();
    PCS_RESULT SendResponse(unsigned char nSeq, PCS_RESP_TYPE type, int nLen, unsigned char* pData);
    PCS_RESULT SendNakResponse(PCS_NAK_CODE code);
    int SendFlag(unsigned char flag, int nTimeOut);
    int SendData(unsigned char b);
    int WaitStx(int nTimeOut);
    RECV_RESULT RecvByte(unsigned char* pc, int nTimeOut);

    // Largest answer SendResponse accepts: the transmit buffer, and what the length field holds.
    int TxLimit() const;

    // Memory of the last request whose handler ran, per server object, so that two servers in
    // one process never take each other's requests for repetitions.
    struct ANSWER_MEMORY {
        int bFirst = 1;
        unsigned char nSeq = 0;
        unsigned char nCmd = 0;
        PCS_RESP_TYPE type = PCS_RESP_ACK;
        int nLen = 0;
        // An answer the server refused for its handler (too long) is a NAK kept here, since the
        // transmit buffer still holds the handler's bytes.
        int bRefused = 0;
        unsigned char nRefusal = 0;
    } m_last;

    // End of the buffer the accessor cursor is in (null: memory of the handler's own, unbounded),
    // and whether a put accessor met that end while the current handler ran.
    unsigned char* m_pPosEnd;
    int m_bPosOverflow;
};
