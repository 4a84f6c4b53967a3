// HAF: a request/response data link whose bytes travel as nibble characters between STX and
// ETX, with an 8-bit sum. Two byte orders for the word accessors, and its error handler.
#pragma once

#include "ydstack/error.h"
#include "ydstack/export.h"
#include "ydstack/layers.h"

// Outcome of one HAF attempt; the private steps throw these and Send catches them.
enum HAF_ERROR : int {
    HAF_ERR_NONE = 0,
    HAF_ERR_PHYSICAL = 1,
    HAF_ERR_TIMEOUT = 2,
    HAF_ERR_NO_STX = 3,
    HAF_ERR_NO_ETX = 4,
    HAF_ERR_UNEXPECTED_ETX = 5,
    HAF_ERR_RX_FULL = 6,
    HAF_ERR_CHECKSUM = 7,
    HAF_ERR_NAK = 8,
};

// Codes a negative acknowledgement carries.
enum HAF_NAK_CODES : int {
    HAF_NAK_NONE = 0,
    HAF_NAK_BAD_COMMAND = 48,
    HAF_NAK_WRONG_CHECKSUM = 49,
    HAF_NAK_BAD_FRAME = 50,
    HAF_NAK_TIMEOUT = 51,
    HAF_NAK_BAD_PARAMETERS = 52,
    HAF_NAK_NOT_EXECUTED = 53,
};

// Frame control characters.
constexpr unsigned char HAF_STX = 0x02;
constexpr unsigned char HAF_ETX = 0x03;
constexpr unsigned char HAF_NAK = 0x15;

// A request of n bytes encodes to 2n + 3 characters.
constexpr int HAF_SPOOLER_SIZE = 10000;
constexpr int HAF_MAX_REQUEST = 4998;

class YDSTACK_API CHearthAndFaceDLL : public CVDataLinkLayer {
public:
    CHearthAndFaceDLL();
    CHearthAndFaceDLL(unsigned long nRetryDelay);
    ~CHearthAndFaceDLL() override;

    DATALINK_RESULT Send(int* pnRxLen, int nTimeOut, void* pReserved) override;
    unsigned char BfrGetByte() override;
    unsigned short BfrGetWord() override = 0;
    unsigned long BfrGetDword() override = 0;
    void BfrGet(void* pDst, int nCount) override;
    void BfrPutByte(unsigned char b) override;
    void BfrPutWord(unsigned short w) override = 0;
    void BfrPutDword(unsigned long d) override = 0;
    void BfrPut(void* pSrc, int nCount) override;

    HAF_ERROR m_nLastError;
    int m_nNakCode;
    unsigned long m_nRetryDelay;
    int m_nSpoolLen;
    unsigned char m_aSpooler[HAF_SPOOLER_SIZE];

protected:
    // Puts bytes at the write cursor if they fit; else marks the request as too long.
    void PutChecked(const unsigned char* p, int nCount);
    // Leaves the write cursor one past the transmit buffer, so that Send refuses the request.
    void MarkTxOverflow();

private:
    void SendPack(unsigned int nLen);
    void ResetSpooler();
    void SpoolCommand(unsigned char c);
    void SpoolPackByte(unsigned char b);
    void SendSpooler();
    void ReceivePack(int* pnRxLen, int nTimeOut);
    // Stores one received byte at m_nRxPos, or throws HAF_ERR_RX_FULL when it would not fit.
    void StoreRx(unsigned char b);
};

// Word and double-word accessors, most significant byte first.
class YDSTACK_API CHAFBigIndian : public CHearthAndFaceDLL {
public:
    CHAFBigIndian();
    ~CHAFBigIndian() override;

    unsigned short BfrGetWord() override;
    unsigned long BfrGetDword() override;
    void BfrPutWord(unsigned short w) override;
    void BfrPutDword(unsigned long d) override;
};

// Word and double-word accessors, least significant byte first.
class YDSTACK_API CHAFLittleIndian : public CHearthAndFaceDLL {
public:
    CHAFLittleIndian();
    ~CHAFLittleIndian() override;

    unsigned short BfrGetWord() override;
    unsigned long BfrGetDword() override;
    void BfrPutWord(unsigned short w) override;
    void BfrPutDword(unsigned long d) override;
};

// Words HAF failures for the user: silent intermediate attempts, then a Retry/Cancel question.
class YDSTACK_API CHAFError : public CError {
public:
    CHAFError(int nAutoRetry = 1);
    ~CHAFError() override;

protected:
    long Handler(int type, int code, const char* position) override;
    virtual const char* DecodeErr(HAF_ERROR code);
    virtual const char* DecodeNak(HAF_NAK_CODES code);
};
