#include "ydstack/layers.h"

#include <cstdlib>

CVPhysicalLayer::CVPhysicalLayer() : m_pError(nullptr) {}

CVPhysicalLayer::~CVPhysicalLayer() = default;

void CVPhysicalLayer::SetErrorHandler(CError* pError) {
    m_pError = pError;
}

CError* CVPhysicalLayer::GetErrorHandler() {
    return m_pError;
}

CVInputWait::~CVInputWait() = default;

CVDataLinkLayer::CVDataLinkLayer()
    : m_pPhysical(nullptr),
      m_pRxBuffer(nullptr),
      m_pTxBuffer(nullptr),
      m_nRxSize(0),
      m_nTxSize(0),
      m_nRxPos(0),
      m_nTxLen(0),
      m_bInit(0),
      m_nTxTimeOut(0),
      m_nRxTimeOut(0),
      m_nStartTimeOut(0),
      m_pError(nullptr) {}

CVDataLinkLayer::~CVDataLinkLayer() {
    std::free(m_pRxBuffer);
    std::free(m_pTxBuffer);
}

namespace {

// realloc that keeps the old block when it fails, and gives a real block for size 0 (realloc
// with 0 may free and return null, which would read as a failed allocation).
bool Resize(unsigned char*& p, unsigned int nSize) {
    void* q = std::realloc(p, nSize == 0 ? 1 : nSize);
    if (q == nullptr) {
        return false;
    }
    p = static_cast<unsigned char*>(q);
    return true;
}

}  // namespace

DATALINK_RESULT CVDataLinkLayer::Init(CVPhysicalLayer* pPhysical, unsigned int nRxSize,
                                      unsigned int nTxSize, int nTxTimeOut, int nRxTimeOut,
                                      int nStartTimeOut) {
    if (pPhysical == nullptr) {
        return DATALINK_INIT_FAILED;
    }
    m_pPhysical = pPhysical;
    m_nTxTimeOut = nTxTimeOut;
    m_nRxTimeOut = nRxTimeOut;
    m_nStartTimeOut = nStartTimeOut;
    const bool bRx = Resize(m_pRxBuffer, nRxSize);
    const bool bTx = Resize(m_pTxBuffer, nTxSize);
    // A size is only recorded with a buffer that really has it, so that no accessor trusts a
    // size the allocation did not deliver.
    if (bRx) {
        m_nRxSize = nRxSize;
    }
    if (bTx) {
        m_nTxSize = nTxSize;
    }
    if (!bRx || !bTx) {
        m_bInit = 0;
        return DATALINK_INIT_FAILED;
    }
    m_bInit = 1;
    return DATALINK_OK;
}

void CVDataLinkLayer::SetErrorHandler(CError* pError) {
    m_pError = pError;
}

CError* CVDataLinkLayer::GetErrorHandler() {
    return m_pError;
}

void CVDataLinkLayer::BfrStart() {
    m_nTxLen = 0;
    m_nRxPos = 0;
}
