// Bounded big-endian buffer accessors over the members of a CVDataLinkLayer (internal).
//
// Getters never read past m_nRxSize: a byte outside the receive buffer reads as 0, and the
// cursor still advances by the full width, so a reader walking a fixed layout stays in step
// (the cursor saturates instead of overflowing).
// Putters never write past m_nTxSize: a value that does not fit completely is not written at
// all, the cursor stays, and the putter returns false so that the link can refuse the request.
#pragma once

#include <climits>
#include <cstring>

#include "ydstack/layers.h"

namespace ydbe {

inline bool RxHas(const CVDataLinkLayer& l, long long nPos) {
    return l.m_pRxBuffer != nullptr && nPos >= 0 && nPos < static_cast<long long>(l.m_nRxSize);
}

inline void RxAdvance(CVDataLinkLayer& l, int n) {
    const long long nNext = static_cast<long long>(l.m_nRxPos) + n;
    l.m_nRxPos = nNext > INT_MAX ? INT_MAX : static_cast<int>(nNext);
}

inline unsigned char GetByte(CVDataLinkLayer& l) {
    const unsigned char b = RxHas(l, l.m_nRxPos) ? l.m_pRxBuffer[l.m_nRxPos] : 0;
    RxAdvance(l, 1);
    return b;
}

inline unsigned short GetWord(CVDataLinkLayer& l) {
    const unsigned short hi = GetByte(l);
    const unsigned short lo = GetByte(l);
    return static_cast<unsigned short>((hi << 8) | lo);
}

inline unsigned long GetDword(CVDataLinkLayer& l) {
    const unsigned long hi = GetWord(l);
    const unsigned long lo = GetWord(l);
    return (hi << 16) | lo;
}

inline void Get(CVDataLinkLayer& l, void* pDst, int nCount) {
    if (nCount <= 0) {
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(pDst);
    for (int i = 0; i < nCount; ++i) {
        const long long nPos = static_cast<long long>(l.m_nRxPos) + i;
        const unsigned char b = RxHas(l, nPos) ? l.m_pRxBuffer[nPos] : 0;
        if (p != nullptr) {
            p[i] = b;
        }
    }
    RxAdvance(l, nCount);
}

// Room for nCount more bytes at the write cursor.
inline bool TxFits(const CVDataLinkLayer& l, long long nCount) {
    return l.m_pTxBuffer != nullptr && l.m_nTxLen >= 0 && nCount >= 0 &&
           static_cast<long long>(l.m_nTxLen) + nCount <= static_cast<long long>(l.m_nTxSize);
}

inline bool Put(CVDataLinkLayer& l, const void* pSrc, int nCount) {
    if (nCount == 0) {
        return true;
    }
    if (pSrc == nullptr || !TxFits(l, nCount)) {
        return false;
    }
    std::memcpy(l.m_pTxBuffer + l.m_nTxLen, pSrc, static_cast<std::size_t>(nCount));
    l.m_nTxLen += nCount;
    return true;
}

inline bool PutByte(CVDataLinkLayer& l, unsigned char b) {
    return Put(l, &b, 1);
}

inline bool PutWord(CVDataLinkLayer& l, unsigned short w) {
    const unsigned char a[2] = {static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
    return Put(l, a, 2);
}

inline bool PutDword(CVDataLinkLayer& l, unsigned long d) {
    // Only the low 32 bits travel, whatever the width of unsigned long.
    const unsigned char a[4] = {static_cast<unsigned char>(d >> 24),
                                static_cast<unsigned char>(d >> 16),
                                static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d)};
    return Put(l, a, 4);
}

}  // namespace ydbe
