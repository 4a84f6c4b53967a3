#include <algorithm>
#include <climits>
#include <cstdint>

#include "bytes_be.h"
#include "platform/clock.h"
#include "ydstack/cliser.h"

namespace {

const char kPosition[] = "CliSerCDataLinkLayer::Send";

enum RX_STATE { RX_SEQ, RX_TYPE, RX_LEN_HI, RX_LEN_LO, RX_DATA, RX_CHECKSUM };

// The code that ends an answer when a unit could not be read; PCS_OK when one was.
PCS_ERR_CODE ReadFailure(CCliSerCDataLinkLayer::RECV_RESULT r) {
    switch (r) {
        case CCliSerCDataLinkLayer::RECV_TIMEOUT:
            return PCS_TIMEOUT;
        case CCliSerCDataLinkLayer::RECV_ERROR:
            return PCS_PHYSICAL_ERROR;
        default:
            return PCS_OK;
    }
}

}  // namespace

CCliSerCDataLinkLayer::CCliSerCDataLinkLayer()
    : m_nSeq(0), m_nFrameLen(0), m_bTxOverflow(0), m_nRxSeq(0) {}

CCliSerCDataLinkLayer::~CCliSerCDataLinkLayer() = default;

DATALINK_RESULT CCliSerCDataLinkLayer::Send(int* pnRxLen, int nTimeOut, void*) {
    int nRxLenLocal = 0;
    if (pnRxLen == nullptr) {
        pnRxLen = &nRxLenLocal;
    }
    if (m_bInit == 0) {
        if (m_pError != nullptr) {
            m_pError->Notify(4, 0, kPosition);
        }
        return DATALINK_NOT_INIT;
    }
    // An empty request, one whose frame would not fit the frame area, or one a put accessor
    // could not store completely is refused before anything reaches the line.
    if (m_nTxLen <= 0 || m_nTxLen > PCS_MAX_REQUEST ||
        static_cast<unsigned int>(m_nTxLen) > m_nTxSize || m_bTxOverflow != 0) {
        if (m_pError != nullptr) {
            m_pError->Notify(1, PCS_WRONG_PARAMETERS, kPosition);
        }
        return DATALINK_ERROR;
    }
    m_nSeq = static_cast<unsigned char>(m_nSeq + 1);
    for (;;) {
        m_pPhysical->FlushBuffer();
        DATALINK_RESULT result;
        int nType;
        int nCode;
        unsigned char type = 0;
        PCS_ERR_CODE e =
            SendPacket(m_nStartTimeOut, m_nSeq, static_cast<unsigned int>(m_nTxLen), m_pTxBuffer);
        if (e == PCS_OK) {
            e = RecvPacket(nTimeOut, m_nSeq, &type, pnRxLen, m_pRxBuffer);
        }
        if (e != PCS_OK) {
            result = DATALINK_ERROR;
            nType = 1;
            nCode = e;
        } else if (type == PCS_NAK) {
            m_nSeq = static_cast<unsigned char>(m_nSeq + 1);
            result = DATALINK_NAK;
            nType = 2;
            // A NAK without data carries no code; the buffer's first byte would be stale.
            nCode = *pnRxLen >= 1 ? m_pRxBuffer[0] : 0;
        } else {
            result = DATALINK_OK;
            nType = 0;
            nCode = 0;
        }
        if (m_pError == nullptr) {
            return result;
        }
        if (m_pError->Notify(nType, nCode, kPosition) != ERROR_RETRY) {
            return result;
        }
    }
}

DATALINK_RESULT CCliSerCDataLinkLayer::Resync(int* pnRxLen, int nFirstTimeOut, int nTimeOut,
                                              int nMaxSkipped) {
    int nRxLenLocal = 0;
    if (pnRxLen == nullptr) {
        pnRxLen = &nRxLenLocal;
    }
    if (m_bInit == 0) {
        return DATALINK_NOT_INIT;
    }
    if (m_nTxLen <= 0 || m_nTxLen > PCS_MAX_REQUEST ||
        static_cast<unsigned int>(m_nTxLen) > m_nTxSize || m_bTxOverflow != 0) {
        return DATALINK_ERROR;
    }
    m_nSeq = static_cast<unsigned char>(m_nSeq + 1);
    m_pPhysical->FlushBuffer();
    if (SendPacket(m_nStartTimeOut, m_nSeq, static_cast<unsigned int>(m_nTxLen), m_pTxBuffer) !=
        PCS_OK) {
        return DATALINK_ERROR;
    }
    int nWait = nFirstTimeOut;
    for (int nSkipped = 0; nSkipped <= nMaxSkipped; ++nSkipped) {
        unsigned char type = 0;
        const std::int64_t nStart = plat::ClockMs();
        const PCS_ERR_CODE e = RecvPacket(nWait, m_nSeq, &type, pnRxLen, m_pRxBuffer);
        if (e == PCS_PHYSICAL_ERROR) {
            return DATALINK_ERROR;
        }
        // A time-out before any start flag means the line stayed quiet: no answer is coming.
        // One inside a frame (a broken earlier answer) is skipped like any other.
        if (e == PCS_TIMEOUT && plat::ClockMs() - nStart >= nWait) {
            return DATALINK_ERROR;
        }
        // Only an answer that carries this sequence number is this request's; the refusals
        // that RecvPacket lets through with another number are not.
        if (e == PCS_OK && m_nRxSeq == m_nSeq) {
            if (type == PCS_NAK) {
                m_nSeq = static_cast<unsigned char>(m_nSeq + 1);
                return DATALINK_NAK;
            }
            return DATALINK_OK;
        }
        nWait = nTimeOut;
    }
    return DATALINK_ERROR;
}

PCS_ERR_CODE CCliSerCDataLinkLayer::SendPacket(int nStartTimeOut, unsigned char nSeq,
                                               unsigned int nLen, unsigned char* pData) {
    m_nFrameLen = 0;
    SendFlag(PCS_STX, nStartTimeOut);
    const unsigned int nDataLen = nLen - 1;
    const unsigned char head[4] = {nSeq, pData[0], static_cast<unsigned char>(nDataLen >> 8),
                                   static_cast<unsigned char>(nDataLen & 0xFF)};
    unsigned char sum = 0;
    for (unsigned char b : head) {
        SendData(b);
        sum = static_cast<unsigned char>(sum + b);
    }
    for (unsigned int i = 1; i < nLen; ++i) {
        SendData(pData[i]);
        sum = static_cast<unsigned char>(sum + pData[i]);
    }
    SendData(sum);
    SendFlag(PCS_ETX, m_nTxTimeOut);
    const long long nWriteTimeOut = static_cast<long long>(m_nTxTimeOut) * m_nFrameLen;
    const int nTimeOut = nWriteTimeOut > INT_MAX   ? INT_MAX
                         : nWriteTimeOut < INT_MIN ? INT_MIN
                                                   : static_cast<int>(nWriteTimeOut);
    return m_pPhysical->PutBuffer(m_aFrame, m_nFrameLen, nTimeOut) == PHL_OK ? PCS_OK : PCS_TIMEOUT;
}

// The frame area holds the largest allowed request; Send refuses longer ones, so the appends
// never meet the end. They still stop there rather than write past it.
int CCliSerCDataLinkLayer::SendFlag(unsigned char flag, int) {
    if (m_nFrameLen > PCS_FRAME_AREA - 2) {
        return 0;
    }
    m_aFrame[m_nFrameLen++] = PCS_DLE;
    m_aFrame[m_nFrameLen++] = flag;
    return 1;
}

int CCliSerCDataLinkLayer::SendData(unsigned char b) {
    const int nNeed = b == PCS_DLE ? 2 : 1;
    if (m_nFrameLen > PCS_FRAME_AREA - nNeed) {
        return 0;
    }
    if (b == PCS_DLE) {
        m_aFrame[m_nFrameLen++] = PCS_DLE;
    }
    m_aFrame[m_nFrameLen++] = b;
    return 1;
}

CCliSerCDataLinkLayer::RECV_RESULT CCliSerCDataLinkLayer::RecvChar(unsigned char* pc,
                                                                   int nTimeOut) {
    PHL_RESULT r = m_pPhysical->GetByte(pc, nTimeOut);
    if (r == PHL_TIMEOUT) {
        return RECV_TIMEOUT;
    }
    if (r != PHL_OK) {
        return RECV_ERROR;
    }
    if (*pc != PCS_DLE) {
        return RECV_DATA;
    }
    r = m_pPhysical->GetByte(pc, m_nRxTimeOut);
    if (r == PHL_TIMEOUT) {
        return RECV_TIMEOUT;
    }
    if (r != PHL_OK) {
        return RECV_ERROR;
    }
    return *pc == PCS_DLE ? RECV_DATA : RECV_FLAG;
}

CCliSerCDataLinkLayer::RECV_RESULT CCliSerCDataLinkLayer::WaitStx(int nTimeOut) {
    CTimeOut timeOut;
    timeOut.Start(nTimeOut);
    // A layer that can wait for input sleeps until a byte arrives or the time is up, instead of
    // waking every millisecond; a byte that is not the start flag is dropped and the next one
    // taken at once. It waits before the first look too: the request has just gone out.
    CVInputWait* pWait = dynamic_cast<CVInputWait*>(m_pPhysical);
    bool bWait = pWait != nullptr;
    for (;;) {
        if (bWait) {
            // Out() holds only past the full time: wait one millisecond beyond what is left.
            pWait->WaitInput(std::max(timeOut.CountDown(), 0) + 1);
        }
        unsigned char c = 0;
        const RECV_RESULT r = RecvChar(&c, 0);
        if (r == RECV_FLAG && c == PCS_STX) {
            return RECV_FLAG;
        }
        if (r == RECV_ERROR) {
            return RECV_ERROR;
        }
        if (pWait == nullptr) {
            plat::SleepMs(1);
        }
        bWait = pWait != nullptr && r == RECV_TIMEOUT;
        if (timeOut.Out() != 0) {
            return RECV_TIMEOUT;
        }
    }
}

PCS_ERR_CODE CCliSerCDataLinkLayer::RecvPacket(int nTimeOut, unsigned char nSeq,
                                               unsigned char* pType, int* pnLen,
                                               unsigned char* pBuf) {
    RECV_RESULT r = WaitStx(nTimeOut);
    if (const PCS_ERR_CODE e = ReadFailure(r); e != PCS_OK) {
        return e;
    }
    RX_STATE state = RX_SEQ;
    unsigned char seq = 0;
    unsigned char sum = 0;
    int index = 0;
    for (bool bBody = true; bBody;) {
        unsigned char c = 0;
        r = RecvChar(&c, m_nRxTimeOut);
        if (const PCS_ERR_CODE e = ReadFailure(r); e != PCS_OK) {
            return e;
        }
        if (r == RECV_FLAG) {
            if (c == PCS_STX) {
                state = RX_SEQ;
                continue;
            }
            return c == PCS_ETX ? PCS_WRONG_LENGTH : PCS_BAD_FRAME;
        }
        switch (state) {
            case RX_SEQ:
                seq = c;
                sum = c;
                state = RX_TYPE;
                break;
            case RX_TYPE:
                *pType = c;
                sum = static_cast<unsigned char>(sum + c);
                state = RX_LEN_HI;
                break;
            case RX_LEN_HI:
                *pnLen = c * 256;
                sum = static_cast<unsigned char>(sum + c);
                state = RX_LEN_LO;
                break;
            case RX_LEN_LO:
                *pnLen += c;
                sum = static_cast<unsigned char>(sum + c);
                index = 0;
                if (*pnLen == 0) {
                    state = RX_CHECKSUM;
                } else if (static_cast<unsigned int>(*pnLen) > m_nRxSize) {
                    return PCS_WRONG_LENGTH;
                } else {
                    state = RX_DATA;
                }
                break;
            case RX_DATA:
                pBuf[index++] = c;
                sum = static_cast<unsigned char>(sum + c);
                if (index == *pnLen) {
                    state = RX_CHECKSUM;
                }
                break;
            case RX_CHECKSUM:
                if (c != sum) {
                    return PCS_WRONG_CHKSUM;
                }
                bBody = false;
                break;
        }
    }
    unsigned char c = 0;
    r = RecvChar(&c, m_nRxTimeOut);
    if (const PCS_ERR_CODE e = ReadFailure(r); e != PCS_OK) {
        return e;
    }
    if (r == RECV_DATA || c != PCS_ETX) {
        return PCS_BAD_FRAME;
    }
    m_nRxSeq = seq;
    if (*pType != PCS_ACK && *pType != PCS_NAK) {
        return PCS_WRONG_TYPE;
    }
    if (seq == nSeq) {
        return PCS_OK;
    }
    if (*pType == PCS_ACK) {
        return PCS_WRONG_ECHO;
    }
    // Refusals of a frame the server could not read may carry a sequence number it misread.
    const unsigned char code = *pnLen >= 1 ? pBuf[0] : 0;
    return code == PCS_NAK_LENGTH || code == PCS_NAK_CHECKSUM ? PCS_OK : PCS_WRONG_ECHO;
}

unsigned char CCliSerCDataLinkLayer::BfrGetByte() {
    return ydbe::GetByte(*this);
}

unsigned short CCliSerCDataLinkLayer::BfrGetWord() {
    return ydbe::GetWord(*this);
}

unsigned long CCliSerCDataLinkLayer::BfrGetDword() {
    return ydbe::GetDword(*this);
}

void CCliSerCDataLinkLayer::BfrGet(void* pDst, int nCount) {
    ydbe::Get(*this, pDst, nCount);
}

// A put that does not fit marks the request refused until the next BfrStart, even when a later,
// smaller put fits: the request would otherwise go out with a hole in it.
void CCliSerCDataLinkLayer::BfrStart() {
    CVDataLinkLayer::BfrStart();
    m_bTxOverflow = 0;
}

void CCliSerCDataLinkLayer::BfrPutByte(unsigned char b) {
    if (!ydbe::PutByte(*this, b)) {
        m_bTxOverflow = 1;
    }
}

void CCliSerCDataLinkLayer::BfrPutWord(unsigned short w) {
    if (!ydbe::PutWord(*this, w)) {
        m_bTxOverflow = 1;
    }
}

// Two words through the word writer, so that a derived link's own BfrPutWord serves here too.
// Only the low 32 bits travel, whatever the width of unsigned long.
void CCliSerCDataLinkLayer::BfrPutDword(unsigned long d) {
    BfrPutWord(static_cast<unsigned short>((d >> 16) & 0xFFFF));
    BfrPutWord(static_cast<unsigned short>(d & 0xFFFF));
}

void CCliSerCDataLinkLayer::BfrPut(void* pSrc, int nCount) {
    if (!ydbe::Put(*this, pSrc, nCount)) {
        m_bTxOverflow = 1;
    }
}
