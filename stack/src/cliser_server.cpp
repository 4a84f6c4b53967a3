// CliSer server: waits for one request frame, runs the command's handler and answers it.
#include <functional>

#include "platform/clock.h"
#include "ydstack/cliser.h"

namespace {

// The length field of a frame holds 16 bits.
constexpr int kMaxFrameData = 0xFFFF;

}  // namespace

CCliSerS::CCliSerS()
    : m_pCmdTable(nullptr),
      m_pCmdParamTable(nullptr),
      m_nCmdCount(0),
      m_pRxBuffer(nullptr),
      m_pTxBuffer(nullptr),
      m_pPos(nullptr),
      m_nRxSize(0),
      m_nTxSize(0),
      m_nRxSeq(0),
      m_nRxCmd(0),
      m_nRxLen(0),
      m_nRxChecksum(0),
      m_nTxTimeOut(0),
      m_nRxTimeOut(0),
      m_nStartTimeOut(0),
      m_pPhysical(nullptr),
      m_pUser(nullptr),
      m_pPosEnd(nullptr),
      m_bPosOverflow(0) {}

// Delegating first zeroes the fields Init leaves alone, such as the received sequence number,
// command and length.
CCliSerS::CCliSerS(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
                   int nTxSize, const PCS_CMD* pCmd, int nCmd, int nTxTimeOut, int nRxTimeOut,
                   int nStartTimeOut)
    : CCliSerS() {
    Init(pPhysical, pRx, nRxSize, pTx, nTxSize, pCmd, nCmd, nTxTimeOut, nRxTimeOut, nStartTimeOut);
}

CCliSerS::~CCliSerS() {}

// Only pointers are stored: the physical layer, both buffers and the command table must outlive
// their use by the server.
void CCliSerS::Init(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
                    int nTxSize, const PCS_CMD* pCmd, int nCmd, int nTxTimeOut, int nRxTimeOut,
                    int nStartTimeOut) {
    m_pPhysical = pPhysical;
    m_pRxBuffer = pRx;
    m_nRxSize = nRxSize;
    m_pTxBuffer = pTx;
    m_nTxSize = nTxSize;
    m_pCmdTable = pCmd;
    m_pCmdParamTable = nullptr;
    m_nCmdCount = nCmd;
    m_pUser = nullptr;
    m_nTxTimeOut = nTxTimeOut;
    m_nRxTimeOut = nRxTimeOut;
    m_nStartTimeOut = nStartTimeOut;
    // New buffers no longer hold a remembered answer.
    m_last = ANSWER_MEMORY{};
    BfrStart(nullptr);
}

void CCliSerS::Init(CVPhysicalLayer* pPhysical, unsigned char* pRx, int nRxSize, unsigned char* pTx,
                    int nTxSize, const PCS_CMD_PARAM* pCmd, int nCmd, void* pUser, int nTxTimeOut,
                    int nRxTimeOut, int nStartTimeOut) {
    // The other overload clears m_pUser and the parameter table, so both must be set after this
    // call.
    Init(pPhysical, pRx, nRxSize, pTx, nTxSize, static_cast<const PCS_CMD*>(nullptr), nCmd,
         nTxTimeOut, nRxTimeOut, nStartTimeOut);
    m_pCmdTable = nullptr;
    m_pCmdParamTable = pCmd;
    // m_pUser also selects the table: ProcessCommand searches the parameter table only when it is
    // not null.
    m_pUser = pUser;
}

// Returns after one intact frame has been processed, or when the poll function gives non-zero.
// Damaged frames and quiet periods only start another round, so on a quiet line the poll runs
// about once per m_nRxTimeOut.
PCS_RESULT CCliSerS::WaitCommand(int (*pfnPoll)(void)) {
    // Without a line there is nothing to wait for; looping would never end.
    if (m_pPhysical == nullptr) {
        return PCS_RES_FAILED;
    }
    for (;;) {
        if (pfnPoll != nullptr && pfnPoll() != 0) {
            return PCS_RES_STOPPED;
        }
        if (ReceiveCommand() == PCS_RES_OK) {
            // OK means that an answer went out completely, even if that answer was a refusal.
            return ProcessCommand() == PCS_RES_OK ? PCS_RES_OK : PCS_RES_FAILED;
        }
    }
}

// Same loop, but the poll function receives m_pUser, which is null when Init was given a plain
// PCS_CMD table.
PCS_RESULT CCliSerS::WaitCommand(int (*pfnPoll)(void*)) {
    if (m_pPhysical == nullptr) {
        return PCS_RES_FAILED;
    }
    for (;;) {
        if (pfnPoll != nullptr && pfnPoll(m_pUser) != 0) {
            return PCS_RES_STOPPED;
        }
        if (ReceiveCommand() == PCS_RES_OK) {
            return ProcessCommand() == PCS_RES_OK ? PCS_RES_OK : PCS_RES_FAILED;
        }
    }
}

// Undoes the DLE stuffing: DLE DLE is one data byte, DLE followed by another byte is a flag. Line
// failures are reported as RECV_TIMEOUT too, and the time-out applies to each of the two reads
// separately.
CCliSerS::RECV_RESULT CCliSerS::RecvByte(unsigned char* pc, int nTimeOut) {
    if (m_pPhysical->GetByte(pc, nTimeOut) != PHL_OK) {
        return RECV_TIMEOUT;
    }
    if (*pc != PCS_DLE) {
        return RECV_DATA;
    }
    if (m_pPhysical->GetByte(pc, nTimeOut) != PHL_OK) {
        return RECV_TIMEOUT;
    }
    return *pc == PCS_DLE ? RECV_DATA : RECV_FLAG;
}

int CCliSerS::WaitStx(int nTimeOut) {
    CTimeOut timeOut;
    timeOut.Start(nTimeOut);
    for (;;) {
        // Each read gets only the time still left, so noise before the start flag does not extend
        // the wait.
        const int nLeft = timeOut.CountDown();
        unsigned char c = 0;
        RECV_RESULT r = RecvByte(&c, nLeft > 0 ? nLeft : 0);
        if (r == RECV_TIMEOUT) {
            // A failed line answers at once; a short pause keeps the caller's loop from spinning.
            if (timeOut.CountDown() > 0) {
                plat::SleepMs(1);
            }
            return 0;
        }
        if (r == RECV_FLAG && c == PCS_STX) {
            return 1;
        }
        if (timeOut.Out() != 0) {
            return 0;
        }
    }
}

// Reads one frame into the members and the receive buffer. The checksum is the 8-bit sum from the
// sequence number to the last data byte: sequence 5, command 0x41, length 0 and 2, data 1 and 2
// give 0x4B.
PCS_RESULT CCliSerS::ReceiveCommand() {
    enum STATE { ST_SEQ, ST_CMD, ST_LEN_HI, ST_LEN_LO, ST_DATA, ST_CHECKSUM };

    if (WaitStx(m_nRxTimeOut) == 0) {
        return PCS_RES_FAILED;
    }
    STATE state = ST_SEQ;
    unsigned char nSum = 0;
    int i = 0;
    bool bDone = false;
    while (!bDone) {
        unsigned char c = 0;
        RECV_RESULT r = RecvByte(&c, m_nRxTimeOut);
        if (r == RECV_TIMEOUT) {
            return PCS_RES_FAILED;
        }
        if (r == RECV_FLAG) {
            // A start flag inside a frame drops the unfinished one and begins again; the sum and
            // the index are reset on the way through ST_SEQ and ST_LEN_LO.
            if (c == PCS_STX) {
                state = ST_SEQ;
                continue;
            }
            return PCS_RES_FAILED;
        }
        switch (state) {
            case ST_SEQ:
                m_nRxSeq = c;
                nSum = c;
                state = ST_CMD;
                break;
            case ST_CMD:
                m_nRxCmd = c;
                nSum += c;
                state = ST_LEN_HI;
                break;
            case ST_LEN_HI:
                m_nRxLen = c * 256;
                nSum += c;
                state = ST_LEN_LO;
                break;
            case ST_LEN_LO:
                m_nRxLen += c;
                nSum += c;
                i = 0;
                // Checked before the first data byte is stored, which keeps ST_DATA inside the
                // buffer. The rest of a refused frame stays unread, and the next WaitStx skips it.
                if (m_nRxLen > m_nRxSize || (m_nRxLen > 0 && m_pRxBuffer == nullptr)) {
                    SendNakResponse(PCS_NAK_LENGTH);
                    return PCS_RES_FAILED;
                }
                // An empty frame must bypass ST_DATA, which stores a byte before it compares the
                // index and would take the checksum for data.
                state = m_nRxLen == 0 ? ST_CHECKSUM : ST_DATA;
                break;
            case ST_DATA:
                m_pRxBuffer[i++] = c;
                nSum += c;
                if (i == m_nRxLen) {
                    state = ST_CHECKSUM;
                }
                break;
            case ST_CHECKSUM:
                m_nRxChecksum = c;
                bDone = true;
                break;
        }
    }
    unsigned char c = 0;
    // The end flag is tested before the checksum: a frame with a broken end is dropped silently,
    // and only a properly closed one with a wrong sum is refused.
    if (RecvByte(&c, m_nRxTimeOut) != RECV_FLAG || c != PCS_ETX) {
        return PCS_RES_FAILED;
    }
    if (m_nRxChecksum != nSum) {
        SendNakResponse(PCS_NAK_CHECKSUM);
        return PCS_RES_FAILED;
    }
    return PCS_RES_OK;
}

// Longest answer a handler may give; without a transmit buffer only an empty one passes.
int CCliSerS::TxLimit() const {
    if (m_pTxBuffer == nullptr || m_nTxSize < 0) {
        return 0;
    }
    return m_nTxSize < kMaxFrameData ? m_nTxSize : kMaxFrameData;
}

PCS_RESULT CCliSerS::ProcessCommand() {
    const bool bParam = m_pUser != nullptr;
    int nFound = -1;
    if (bParam ? m_pCmdParamTable != nullptr : m_pCmdTable != nullptr) {
        for (int n = 0; n < m_nCmdCount; ++n) {
            // The first entry with this command and a handler wins; entries without a handler are
            // passed over.
            if (bParam
                    ? (m_pCmdParamTable[n].nCmd == m_nRxCmd &&
                       m_pCmdParamTable[n].pfnHandler != nullptr)
                    : (m_pCmdTable[n].nCmd == m_nRxCmd && m_pCmdTable[n].pfnHandler != nullptr)) {
                nFound = n;
                break;
            }
        }
    }
    if (nFound < 0) {
        return SendNakResponse(PCS_NAK_UNKNOWN_COMMAND);
    }

    // The client's Send keeps the sequence number when it retries after a lost answer, so a repeat
    // of the last request gets the remembered answer and the handler does not run twice. After a
    // NAK the client moves on, say from 7 to 8, and the handler runs again. The request data is
    // not compared.
    if (!m_last.bFirst && m_last.nSeq == m_nRxSeq && m_last.nCmd == m_nRxCmd) {
        if (m_last.bRefused) {
            return SendResponse(m_nRxSeq, PCS_RESP_NAK, 1, &m_last.nRefusal);
        }
        // The answer bytes are not copied: they must still be unchanged in m_pTxBuffer.
        return SendResponse(m_nRxSeq, m_last.type, m_last.nLen, m_pTxBuffer);
    }

    m_last.bFirst = 0;
    // Preset, so that a handler that forgets to set the length sends an empty answer.
    int nLen = 0;
    // Cleared here and not in BfrStart, so a handler that restarts the cursor after an overflow is
    // still refused.
    m_bPosOverflow = 0;
    PCS_RESP_TYPE type =
        bParam ? m_pCmdParamTable[nFound].pfnHandler(m_pUser, m_pRxBuffer, m_nRxLen, m_pTxBuffer,
                                                     &nLen)
               : m_pCmdTable[nFound].pfnHandler(m_pRxBuffer, m_nRxLen, m_pTxBuffer, &nLen);
    // Remembered before sending, so that an answer lost through a failed send can be repeated.
    m_last.nCmd = m_nRxCmd;
    m_last.nSeq = m_nRxSeq;
    // An answer that does not fit the transmit buffer (or was cut short at its end) is never sent
    // as is: the client gets a refusal instead of bytes from past the buffer or a truncated answer.
    if (nLen < 0 || nLen > TxLimit() || m_bPosOverflow) {
        // The code is kept in m_last, because m_pTxBuffer may be missing or hold part of the
        // rejected answer.
        m_last.bRefused = 1;
        m_last.nRefusal = PCS_NAK_PARAMETERS;
        m_last.type = PCS_RESP_NAK;
        m_last.nLen = 1;
        return SendResponse(m_nRxSeq, PCS_RESP_NAK, 1, &m_last.nRefusal);
    }
    m_last.bRefused = 0;
    m_last.type = type;
    m_last.nLen = nLen;
    return SendResponse(m_nRxSeq, type, nLen, m_pTxBuffer);
}

// nTimeOut covers only the DLE; the flag byte after it uses m_nTxTimeOut.
int CCliSerS::SendFlag(unsigned char flag, int nTimeOut) {
    if (m_pPhysical->PutByte(PCS_DLE, nTimeOut) != PHL_OK) {
        return 0;
    }
    return m_pPhysical->PutByte(flag, m_nTxTimeOut) == PHL_OK ? 1 : 0;
}

// Doubles a DLE so that the receiver does not take it for the start of a flag.
int CCliSerS::SendData(unsigned char b) {
    if (b == PCS_DLE && m_pPhysical->PutByte(PCS_DLE, m_nTxTimeOut) != PHL_OK) {
        return 0;
    }
    return m_pPhysical->PutByte(b, m_nTxTimeOut) == PHL_OK ? 1 : 0;
}

PCS_RESULT CCliSerS::SendResponse(unsigned char nSeq, PCS_RESP_TYPE type, int nLen,
                                  unsigned char* pData) {
    // Callers keep nLen within the buffer; this only guards the length field and null data.
    if (nLen < 0 || nLen > kMaxFrameData || (nLen > 0 && pData == nullptr)) {
        return PCS_RES_FAILED;
    }
    // A failure from here on leaves a partial frame on the line; the client's receiver starts
    // afresh at the next start flag.
    if (!SendFlag(PCS_STX, m_nStartTimeOut)) {
        return PCS_RES_FAILED;
    }
    const unsigned char aHead[4] = {
        nSeq,
        type == PCS_RESP_NAK ? PCS_NAK : PCS_ACK,
        static_cast<unsigned char>(nLen >> 8),
        static_cast<unsigned char>(nLen & 0xFF),
    };
    // Summed before DLE doubling, just as the receiver sums after removing it.
    unsigned char nSum = 0;
    for (unsigned char b : aHead) {
        nSum += b;
        if (!SendData(b)) {
            return PCS_RES_FAILED;
        }
    }
    for (int i = 0; i < nLen; ++i) {
        nSum += pData[i];
        if (!SendData(pData[i])) {
            return PCS_RES_FAILED;
        }
    }
    if (!SendData(nSum)) {
        return PCS_RES_FAILED;
    }
    return SendFlag(PCS_ETX, m_nTxTimeOut) ? PCS_RES_OK : PCS_RES_FAILED;
}

// Bypasses m_last, so the remembered answer survives. After a length or checksum error m_nRxSeq
// may be misread, which is why the client accepts those two codes under another number.
PCS_RESULT CCliSerS::SendNakResponse(PCS_NAK_CODE code) {
    unsigned char nCode = static_cast<unsigned char>(code);
    return SendResponse(m_nRxSeq, PCS_RESP_NAK, 1, &nCode);
}

// Accessors. The cursor knows which of the two buffers it is in and stops at its end: reads there
// give 0, writes are dropped and remembered, so that ProcessCommand refuses a cut-short answer.

void CCliSerS::BfrStart(unsigned char* p) {
    m_pPos = p;
    // For a pointer outside both buffers the end stays null and the accessors do not check it; the
    // caller must then keep within bounds itself.
    m_pPosEnd = nullptr;
    if (p == nullptr) {
        return;
    }
    // A pointer just past the last byte counts as inside, so a cursor set there is already at its
    // end. std::less_equal orders pointers into different arrays, which the plain operator does
    // not guarantee.
    auto inside = [p](unsigned char* pBuf, int nSize) {
        return pBuf != nullptr && nSize >= 0 && std::less_equal<unsigned char*>()(pBuf, p) &&
               std::less_equal<unsigned char*>()(p, pBuf + nSize);
    };
    // With overlapping buffers, the one reaching farthest wins.
    if (inside(m_pRxBuffer, m_nRxSize)) {
        m_pPosEnd = m_pRxBuffer + m_nRxSize;
    }
    if (inside(m_pTxBuffer, m_nTxSize) &&
        (m_pPosEnd == nullptr || std::less<unsigned char*>()(m_pPosEnd, m_pTxBuffer + m_nTxSize))) {
        m_pPosEnd = m_pTxBuffer + m_nTxSize;
    }
}

// At the end the cursor stays put, unlike the client's, which advances regardless.
unsigned char CCliSerS::BfrGetByte() {
    if (m_pPos == nullptr || (m_pPosEnd != nullptr && m_pPos >= m_pPosEnd)) {
        return 0;
    }
    return *m_pPos++;
}

unsigned short CCliSerS::BfrGetWord() {
    // Separate statements fix the order, high byte first; operands of a single | could be
    // evaluated either way. With only 0x12 left, the result is 0x1200.
    unsigned short w = static_cast<unsigned short>(BfrGetByte() << 8);
    return static_cast<unsigned short>(w | BfrGetByte());
}

unsigned long CCliSerS::BfrGetDWord() {
    unsigned long d = static_cast<unsigned long>(BfrGetWord()) << 16;
    return d | BfrGetWord();
}

// Past the end the remainder of pDst is filled with zeros, so all n bytes are set.
void CCliSerS::BfrGet(void* pDst, int n) {
    unsigned char* pOut = static_cast<unsigned char*>(pDst);
    for (int i = 0; i < n; ++i) {
        pOut[i] = BfrGetByte();
    }
}

void CCliSerS::BfrPutByte(unsigned char b) {
    if (m_pPos == nullptr || (m_pPosEnd != nullptr && m_pPos >= m_pPosEnd)) {
        m_bPosOverflow = 1;
        return;
    }
    *m_pPos++ = b;
}

// With one byte of room the high byte is stored and the low one dropped; the overflow mark then
// keeps the half word from being sent.
void CCliSerS::BfrPutWord(unsigned short w) {
    BfrPutByte(static_cast<unsigned char>(w >> 8));
    BfrPutByte(static_cast<unsigned char>(w & 0xFF));
}

void CCliSerS::BfrPutDWord(unsigned long d) {
    // The mask keeps the low 32 bits where unsigned long is wider.
    BfrPutWord(static_cast<unsigned short>((d >> 16) & 0xFFFF));
    BfrPutWord(static_cast<unsigned short>(d & 0xFFFF));
}

void CCliSerS::BfrPut(void* pSrc, int n) {
    const unsigned char* pIn = static_cast<const unsigned char*>(pSrc);
    for (int i = 0; i < n; ++i) {
        BfrPutByte(pIn[i]);
    }
}

// Lets a handler work out its answer length: a byte and a double word put from the start of the
// buffer leave the cursor 5 further on.
unsigned char* CCliSerS::BfrCurPos() {
    return m_pPos;
}
