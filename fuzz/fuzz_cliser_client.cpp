// Feeds the fuzz input to the CliSer client as the answer to one request.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "ydstack/cliser.h"

using tvfuzz::CReplayPhl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    // The first byte picks the receive buffer size, so that length checks meet small buffers.
    const unsigned int nRxSize = 1u + pData[0] % 64u;
    CReplayPhl phl(pData + 1, nSize - 1);
    CCliSerCDataLinkLayer link;
    if (link.Init(&phl, nRxSize, 16, 1, 0, 0) != DATALINK_OK) {
        return 0;
    }
    // The first request carries sequence number 1: a seed answer echoes it.
    link.BfrStart();
    link.BfrPutByte(0x01);
    int nRxLen = 0;
    DATALINK_RESULT r = link.Send(&nRxLen, 0, nullptr);
    if (r == DATALINK_OK || r == DATALINK_NAK) {
        if (nRxLen < 0 || static_cast<unsigned int>(nRxLen) > nRxSize) {
            __builtin_trap();
        }
        unsigned char aOut[64];
        link.BfrGet(aOut, nRxLen);
    }
    return 0;
}
