// Feeds the fuzz input to the CliSer server as a stream of requests.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "ydstack/cliser.h"

namespace {

using tvfuzz::CReplayPhl;

// A server that answers without end is stopped after this many bytes.
constexpr std::size_t kMaxPuts = 100000;

constexpr int kRxSize = 32;
constexpr int kTxSize = 32;

// Echoes the request.
PCS_RESP_TYPE Echo(unsigned char* pRx, int nRxLen, unsigned char* pTx, int* pnTxLen) {
    std::memcpy(pTx, pRx, static_cast<std::size_t>(nRxLen < kTxSize ? nRxLen : kTxSize));
    *pnTxLen = nRxLen;  // may exceed the transmit buffer: the server must refuse it
    return PCS_RESP_ACK;
}

// The first request byte is the answer length, written through the bounded accessors.
CCliSerS* g_pServer = nullptr;
PCS_RESP_TYPE Fill(unsigned char* pRx, int nRxLen, unsigned char* pTx, int* pnTxLen) {
    g_pServer->BfrStart(pRx);
    int n = nRxLen > 0 ? g_pServer->BfrGetByte() : 0;
    g_pServer->BfrStart(pTx);
    for (int i = 0; i < n; ++i) {
        g_pServer->BfrPutWord(static_cast<unsigned short>(i));
    }
    *pnTxLen = static_cast<int>(g_pServer->BfrCurPos() - pTx);
    return nRxLen > 1 ? static_cast<PCS_RESP_TYPE>(pRx[1]) : PCS_RESP_ACK;
}

PCS_RESP_TYPE Refuse(unsigned char*, int, unsigned char* pTx, int* pnTxLen) {
    pTx[0] = PCS_NAK_NOT_ALLOWED;
    *pnTxLen = 1;
    return PCS_RESP_NAK;
}

const PCS_CMD kTable[] = {{0x01, Echo}, {0x02, Fill}, {0x03, Refuse}, {0x04, nullptr}};

CReplayPhl* g_pPhl = nullptr;
int Exhausted() {
    return g_pPhl->Done() ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    CReplayPhl phl(pData, nSize, kMaxPuts);
    unsigned char aRx[kRxSize];
    unsigned char aTx[kTxSize];
    CCliSerS server(&phl, aRx, kRxSize, aTx, kTxSize, kTable, 4, 1, 0, 0);
    g_pServer = &server;
    g_pPhl = &phl;
    while (server.WaitCommand(Exhausted) != PCS_RES_STOPPED) {
    }
    return 0;
}
