// HAF data link: nibble-encoded request and response frames.
#include <climits>

#include "bytes_be.h"
#include "platform/clock.h"
#include "ydstack/haf.h"

namespace {

const char* const kPosition = "CHAFDLL::Send";

// SleepMs is given an int, so a longer delay is capped at INT_MAX instead of turning negative.
void SleepDelay(unsigned long nMs) {
    plat::SleepMs(nMs > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(nMs));
}

}  // namespace

CHearthAndFaceDLL::CHearthAndFaceDLL() : CHearthAndFaceDLL(100) {}

CHearthAndFaceDLL::CHearthAndFaceDLL(unsigned long nRetryDelay)
    : m_nLastError(HAF_ERR_NONE),
      m_nNakCode(0),
      m_nRetryDelay(nRetryDelay),
      m_nSpoolLen(0),
      m_aSpooler{} {}

CHearthAndFaceDLL::~CHearthAndFaceDLL() {}

// Sends the request gathered in the transmit buffer and waits for its response, repeating the
// exchange for as long as the error handler answers ERROR_RETRY. SendPack and ReceivePack report
// failures by throwing a HAF_ERROR, which is turned into a result here. Without an error handler
// there is a single attempt.
DATALINK_RESULT CHearthAndFaceDLL::Send(int* pnRxLen, int nTimeOut, void* /*pReserved*/) {
    if (!m_bInit) {
        if (m_pError != nullptr) {
            m_pError->Notify(4, 0, kPosition);
        }
        return DATALINK_NOT_INIT;
    }
    int nDummy = 0;
    // ReceivePack writes through this pointer without a test, so a caller that wants no length
    // gets a local one.
    if (pnRxLen == nullptr) {
        pnRxLen = &nDummy;
    }
    // No command byte, more than the spooler holds, or more than was put into the transmit
    // buffer: nothing goes on the line.
    const int nLen = m_nTxLen;
    // The signed test comes first, so the cast to unsigned never sees a negative length. The last
    // test also catches the cursor that MarkTxOverflow leaves behind.
    if (nLen <= 0 || nLen > HAF_MAX_REQUEST || static_cast<unsigned int>(nLen) > m_nTxSize) {
        m_nLastError = HAF_ERR_PHYSICAL;
        if (m_pError != nullptr) {
            m_pError->Notify(1, HAF_ERR_PHYSICAL, kPosition);
        }
        m_nTxLen = 0;
        m_nRxPos = 0;
        return DATALINK_ERROR;
    }
    for (;;) {
        try {
            // Done on each attempt, so that a retry does not start with leftovers of the failed
            // exchange.
            m_pPhysical->FlushBuffer();
            // The length comes from nLen because SendPack uses m_nTxLen as its own read cursor.
            // The request bytes stay in the buffer, so a retry sends the same frame again.
            SendPack(static_cast<unsigned int>(nLen));
            ReceivePack(pnRxLen, nTimeOut);
        } catch (HAF_ERROR e) {
            m_nLastError = e;
            long nAnswer = ERROR_CONTINUE;
            if (e == HAF_ERR_NAK) {
                // On a NAK, ReceivePack has stored the code as the first byte of the receive
                // buffer.
                m_nNakCode = m_pRxBuffer[0];
                if (m_pError != nullptr) {
                    nAnswer = m_pError->Notify(2, m_nNakCode, kPosition);
                }
            } else if (m_pError != nullptr) {
                nAnswer = m_pError->Notify(1, e, kPosition);
            }
            if (nAnswer == ERROR_RETRY) {
                SleepDelay(m_nRetryDelay);
                continue;
            }
            // Both cursors are rewound on giving up, so the next request is built from the start
            // of the buffer.
            m_nTxLen = 0;
            m_nRxPos = 0;
            return e == HAF_ERR_NAK ? DATALINK_NAK : DATALINK_ERROR;
        }
        if (m_pError != nullptr) {
            // Type 0 clears the handler's failure count, so failures of this request do not
            // shorten the retries of the next one.
            m_pError->Notify(0, 0, nullptr);
        }
        m_nTxLen = 0;
        // Reading through the accessors then starts at the response byte, with the decoded data
        // after it.
        m_nRxPos = 0;
        m_nLastError = HAF_ERR_NONE;
        return DATALINK_OK;
    }
}

// Builds the frame as STX, the command byte as it is, each data byte as two characters, the
// checksum in the same form, and ETX. The checksum is the sum of the data bytes modulo 256,
// without the command. Data 0x12 0x34 sums to 0x46 and goes out as 32 31 34 33 36 34 in hex.
void CHearthAndFaceDLL::SendPack(unsigned int nLen) {
    m_nTxLen = 0;
    ResetSpooler();
    SpoolCommand(HAF_STX);
    SpoolCommand(m_pTxBuffer[m_nTxLen++]);
    unsigned char nSum = 0;
    while (static_cast<unsigned int>(m_nTxLen) < nLen) {
        unsigned char b = m_pTxBuffer[m_nTxLen++];
        nSum += b;
        SpoolPackByte(b);
    }
    // A request of only a command byte carries no checksum, just as ReceivePack accepts a response
    // without one.
    if (m_nTxLen > 1) {
        SpoolPackByte(nSum);
    }
    SpoolCommand(HAF_ETX);
    SendSpooler();
}

void CHearthAndFaceDLL::ResetSpooler() {
    m_nSpoolLen = 0;
}

void CHearthAndFaceDLL::SpoolCommand(unsigned char c) {
    // Send keeps requests short enough; this only keeps the spooler's end safe.
    if (m_nSpoolLen >= HAF_SPOOLER_SIZE) {
        throw HAF_ERR_PHYSICAL;
    }
    m_aSpooler[m_nSpoolLen++] = c;
}

// The low nibble goes first, and both characters lie in 0x30 to 0x3F: 0xA7 becomes 0x37 0x3A.
// ReceivePack joins pairs in the same order.
void CHearthAndFaceDLL::SpoolPackByte(unsigned char b) {
    SpoolCommand(static_cast<unsigned char>((b & 0x0F) | 0x30));
    SpoolCommand(static_cast<unsigned char>((b >> 4) | 0x30));
}

void CHearthAndFaceDLL::SendSpooler() {
    // The whole frame is handed over in one call; any result but PHL_OK counts as a physical
    // error.
    if (m_pPhysical->PutBuffer(m_aSpooler, m_nSpoolLen, 100) != PHL_OK) {
        throw HAF_ERR_PHYSICAL;
    }
}

// Stores one byte at the read cursor, which serves as a write cursor while a frame comes in. A
// missing buffer is reported as a full one.
void CHearthAndFaceDLL::StoreRx(unsigned char b) {
    if (m_pRxBuffer == nullptr || m_nRxPos < 0 ||
        static_cast<unsigned int>(m_nRxPos) >= m_nRxSize) {
        throw HAF_ERR_RX_FULL;
    }
    m_pRxBuffer[m_nRxPos++] = b;
}

// Reads one frame byte by byte through a small state machine. It returns normally for a complete
// response and throws for everything else, a NAK included. On return *pnRxLen counts the decoded
// data bytes without the response byte and the checksum.
void CHearthAndFaceDLL::ReceivePack(int* pnRxLen, int nTimeOut) {
    enum STATE { ST_STX, ST_RESPONSE, ST_LOW, ST_HIGH, ST_NAK_CODE, ST_NAK_ETX };

    *pnRxLen = 0;
    m_nRxPos = 0;
    unsigned char nSum = 0;
    unsigned char nLow = 0;
    STATE state = ST_STX;
    CTimeOut frame;
    frame.Start(nTimeOut);
    // A negative time-out ends here, before any byte is read.
    if (frame.Out()) {
        throw HAF_ERR_TIMEOUT;
    }
    for (;;) {
        unsigned char ch = 0;
        PHL_RESULT r = m_pPhysical->GetByte(&ch, m_nRxTimeOut);
        // The time-out for a single byte only sets how often the frame's own clock is looked at;
        // it does not end the reception by itself.
        if (r == PHL_TIMEOUT) {
            if (frame.Out()) {
                throw HAF_ERR_TIMEOUT;
            }
            continue;
        }
        if (r != PHL_OK) {
            throw HAF_ERR_PHYSICAL;
        }
        // An STX in any state drops what has come in so far and begins a new frame with a fresh
        // time-out. The state is set back to ST_STX so that the switch below takes this same byte
        // as the frame's start.
        if (ch == HAF_STX) {
            *pnRxLen = 0;
            m_nRxPos = 0;
            nSum = 0;
            frame.Start(nTimeOut);
            state = ST_STX;
        }
        switch (state) {
            case ST_STX:
                if (ch != HAF_STX) {
                    throw HAF_ERR_NO_STX;
                }
                state = ST_RESPONSE;
                break;
            case ST_RESPONSE:
                if (ch == HAF_NAK) {
                    state = ST_NAK_CODE;
                } else {
                    // The response byte is stored first but enters neither the length nor the sum.
                    StoreRx(ch);
                    state = ST_LOW;
                }
                break;
            case ST_LOW:
                // A frame may end only here, between two pairs; an ETX in the middle of a pair is
                // an error.
                if (ch == HAF_ETX) {
                    if (*pnRxLen > 0) {
                        // The last pair was the checksum, already added to the sum.
                        --*pnRxLen;
                        const unsigned char nCheck = m_pRxBuffer[m_nRxPos - 1];
                        // Taking the checksum out of the sum again must leave the checksum itself.
                        // For data 0x12 0x34 and checksum 0x46 the sum is 0x8C, and 0x8C - 0x46 =
                        // 0x46. The cast keeps the comparison modulo 256.
                        if (static_cast<unsigned char>(nSum - nCheck) != nCheck) {
                            throw HAF_ERR_CHECKSUM;
                        }
                    }
                    m_nRxPos = 0;
                    return;
                }
                // Only the low four bits count; the upper half of the character is not checked.
                nLow = ch & 0x0F;
                state = ST_HIGH;
                break;
            case ST_HIGH: {
                if (ch == HAF_ETX) {
                    throw HAF_ERR_UNEXPECTED_ETX;
                }
                const unsigned char b = static_cast<unsigned char>(((ch & 0x0F) << 4) | nLow);
                StoreRx(b);
                // A pair that fills the last place of the buffer already fails. With a size of 4,
                // the response byte and two pairs fit, one of them the checksum.
                if (static_cast<unsigned int>(m_nRxPos) >= m_nRxSize) {
                    throw HAF_ERR_RX_FULL;
                }
                ++*pnRxLen;
                nSum += b;
                state = ST_LOW;
                break;
            }
            case ST_NAK_CODE:
                // The NAK code arrives as a single plain byte, not as a pair, and lands at index
                // 0, where Send picks it up.
                StoreRx(ch);
                ++*pnRxLen;
                state = ST_NAK_ETX;
                break;
            case ST_NAK_ETX:
                if (ch == HAF_ETX) {
                    throw HAF_ERR_NAK;
                }
                throw HAF_ERR_NO_ETX;
        }
        // Checked after received bytes too, so a line that keeps delivering bytes without an STX
        // or an end cannot hold the loop open. The ETX that completes a good frame returns before
        // this test.
        if (frame.Out()) {
            throw HAF_ERR_TIMEOUT;
        }
    }
}

// Accessors. Reads outside the receive buffer give 0; a value that does not fit the transmit
// buffer is not written, and the write cursor then stands one past its end so that Send refuses
// the request instead of sending it cut short.

void CHearthAndFaceDLL::MarkTxOverflow() {
    // Computed in long long because adding 1 to the largest unsigned size would wrap to 0. A
    // buffer of 64 bytes gives a cursor of 65, which Send refuses.
    const long long nPast = static_cast<long long>(m_nTxSize) + 1;
    m_nTxLen = nPast > INT_MAX ? INT_MAX : static_cast<int>(nPast);
}

void CHearthAndFaceDLL::PutChecked(const unsigned char* p, int nCount) {
    // Before a successful Init, writes are dropped without marking an overflow.
    if (!m_bInit) {
        return;
    }
    if (!ydbe::Put(*this, p, nCount)) {
        MarkTxOverflow();
    }
}

unsigned char CHearthAndFaceDLL::BfrGetByte() {
    return ydbe::GetByte(*this);
}

void CHearthAndFaceDLL::BfrGet(void* pDst, int nCount) {
    unsigned char* p = static_cast<unsigned char*>(pDst);
    for (int i = 0; i < nCount; ++i) {
        p[i] = BfrGetByte();
    }
}

void CHearthAndFaceDLL::BfrPutByte(unsigned char b) {
    PutChecked(&b, 1);
}

// Goes byte by byte, so the bytes ahead of the first one that does not fit are already in the
// buffer when the overflow is marked.
void CHearthAndFaceDLL::BfrPut(void* pSrc, int nCount) {
    const unsigned char* p = static_cast<const unsigned char*>(pSrc);
    for (int i = 0; i < nCount; ++i) {
        BfrPutByte(p[i]);
    }
}

CHAFBigIndian::CHAFBigIndian() {}

CHAFBigIndian::~CHAFBigIndian() {}

unsigned short CHAFBigIndian::BfrGetWord() {
    return ydbe::GetWord(*this);
}

unsigned long CHAFBigIndian::BfrGetDword() {
    return ydbe::GetDword(*this);
}

// The same rules as PutChecked: ignored before Init, and marked as an overflow when the value does
// not fit.
void CHAFBigIndian::BfrPutWord(unsigned short w) {
    if (m_bInit && !ydbe::PutWord(*this, w)) {
        MarkTxOverflow();
    }
}

void CHAFBigIndian::BfrPutDword(unsigned long d) {
    if (m_bInit && !ydbe::PutDword(*this, d)) {
        MarkTxOverflow();
    }
}

CHAFLittleIndian::CHAFLittleIndian() {}

CHAFLittleIndian::~CHAFLittleIndian() {}

unsigned short CHAFLittleIndian::BfrGetWord() {
    // The two reads are separate statements because each moves the cursor, and within one
    // expression their order would not be fixed. The bytes 0x34 0x12 give 0x1234.
    const unsigned short lo = ydbe::GetByte(*this);
    const unsigned short hi = ydbe::GetByte(*this);
    return static_cast<unsigned short>((hi << 8) | lo);
}

unsigned long CHAFLittleIndian::BfrGetDword() {
    // The low word comes first, so the bytes 78 56 34 12 in hex give 0x12345678.
    const unsigned long lo = BfrGetWord();
    const unsigned long hi = BfrGetWord();
    return (hi << 16) | lo;
}

void CHAFLittleIndian::BfrPutWord(unsigned short w) {
    const unsigned char a[2] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8)};
    PutChecked(a, 2);
}

void CHAFLittleIndian::BfrPutDword(unsigned long d) {
    // The casts keep the low 8 bits of each shift, so only the low 32 bits of d are sent even
    // where unsigned long is wider.
    const unsigned char a[4] = {static_cast<unsigned char>(d), static_cast<unsigned char>(d >> 8),
                                static_cast<unsigned char>(d >> 16),
                                static_cast<unsigned char>(d >> 24)};
    PutChecked(a, 4);
}
