// Feeds the fuzz input to the HAF data link as the response to one request.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "ydstack/haf.h"

using tvfuzz::CReplayPhl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    // The first byte picks the receive buffer size and the byte order.
    const unsigned int nRxSize = 1u + pData[0] % 48u;
    CReplayPhl phl(pData + 1, nSize - 1);
    CHAFBigIndian big;
    CHAFLittleIndian little;
    CHearthAndFaceDLL& link = (pData[0] & 0x80) ? static_cast<CHearthAndFaceDLL&>(little)
                                                : static_cast<CHearthAndFaceDLL&>(big);
    if (link.Init(&phl, nRxSize, 8, 1, 0, 0) != DATALINK_OK) {
        return 0;
    }
    link.BfrStart();
    link.BfrPutByte(0x41);
    link.BfrPutWord(0x12A5);
    int nRxLen = 0;
    DATALINK_RESULT r = link.Send(&nRxLen, 1000, nullptr);
    if (r == DATALINK_OK || r == DATALINK_NAK) {
        if (nRxLen < 0 || static_cast<unsigned int>(nRxLen) > nRxSize) {
            __builtin_trap();
        }
        link.BfrGetByte();
        link.BfrGetWord();
        link.BfrGetDword();
    }
    return 0;
}
