// The layer interfaces: Init rules, buffer ownership and the buffer cursor contract.
#include <gtest/gtest.h>

#include <vector>

#include "memory_phl.h"
#include "ydstack/cliser.h"
#include "ydstack/layers.h"

namespace {

// A bare data link: only what the base class implements.
class CBareLink : public CVDataLinkLayer {
public:
    DATALINK_RESULT Send(int*, int, void*) override { return DATALINK_ERROR; }
    unsigned char BfrGetByte() override { return 0; }
    unsigned short BfrGetWord() override { return 0; }
    unsigned long BfrGetDword() override { return 0; }
    void BfrGet(void*, int) override {}
    void BfrPutByte(unsigned char) override {}
    void BfrPutWord(unsigned short) override {}
    void BfrPutDword(unsigned long) override {}
    void BfrPut(void*, int) override {}
};

TEST(DataLinkInit, FreshLayerIsEmpty) {
    CBareLink l;
    EXPECT_EQ(nullptr, l.m_pPhysical);
    EXPECT_EQ(nullptr, l.m_pRxBuffer);
    EXPECT_EQ(nullptr, l.m_pTxBuffer);
    EXPECT_EQ(0u, l.m_nRxSize);
    EXPECT_EQ(0u, l.m_nTxSize);
    EXPECT_EQ(0, l.m_nRxPos);
    EXPECT_EQ(0, l.m_nTxLen);
    EXPECT_EQ(0, l.m_bInit);
    EXPECT_EQ(nullptr, l.m_pError);
    // Destroying it releases nothing and does not fail (the sanitizer build checks this).
}

TEST(DataLinkInit, NullPhysicalLayerChangesNothing) {
    CBareLink l;
    EXPECT_EQ(DATALINK_INIT_FAILED, l.Init(nullptr, 16, 16, 1, 2, 3));
    EXPECT_EQ(0, l.m_bInit);
    EXPECT_EQ(nullptr, l.m_pRxBuffer);
    EXPECT_EQ(0u, l.m_nRxSize);

    CScriptedPhl phl;
    ASSERT_EQ(DATALINK_OK, l.Init(&phl, 16, 8, 1, 2, 3));
    EXPECT_EQ(DATALINK_INIT_FAILED, l.Init(nullptr, 99, 99, 9, 9, 9));
    EXPECT_EQ(1, l.m_bInit);
    EXPECT_EQ(16u, l.m_nRxSize);
    EXPECT_EQ(&phl, l.m_pPhysical);
    EXPECT_EQ(1, l.m_nTxTimeOut);
}

TEST(DataLinkInit, StoresEverythingAndResizesOnSecondCall) {
    CScriptedPhl phl1, phl2;
    CBareLink l;
    ASSERT_EQ(DATALINK_OK, l.Init(&phl1, 16, 8, 4, 5, 6));
    EXPECT_EQ(1, l.m_bInit);
    EXPECT_EQ(&phl1, l.m_pPhysical);
    EXPECT_EQ(16u, l.m_nRxSize);
    EXPECT_EQ(8u, l.m_nTxSize);
    EXPECT_EQ(4, l.m_nTxTimeOut);
    EXPECT_EQ(5, l.m_nRxTimeOut);
    EXPECT_EQ(6, l.m_nStartTimeOut);
    ASSERT_NE(nullptr, l.m_pRxBuffer);
    ASSERT_NE(nullptr, l.m_pTxBuffer);
    l.m_pTxBuffer[7] = 0x5A;
    l.m_nTxLen = 3;
    l.m_nRxPos = 2;

    ASSERT_EQ(DATALINK_OK, l.Init(&phl2, 4096, 2048, 7, 8, 9));
    EXPECT_EQ(1, l.m_bInit);
    EXPECT_EQ(&phl2, l.m_pPhysical);
    EXPECT_EQ(4096u, l.m_nRxSize);
    EXPECT_EQ(2048u, l.m_nTxSize);
    EXPECT_EQ(9, l.m_nStartTimeOut);
    // Cursors stay; the buffers are the new sizes (the sanitizer build checks the ends).
    EXPECT_EQ(3, l.m_nTxLen);
    EXPECT_EQ(2, l.m_nRxPos);
    EXPECT_EQ(0x5A, l.m_pTxBuffer[7]);
    l.m_pRxBuffer[4095] = 1;
    l.m_pTxBuffer[2047] = 1;

    ASSERT_EQ(DATALINK_OK, l.Init(&phl2, 0, 0, 0, 0, 0));
    EXPECT_NE(nullptr, l.m_pRxBuffer);
    EXPECT_EQ(0u, l.m_nRxSize);
}

TEST(DataLinkHandlers, SetAndGet) {
    CError e;
    CBareLink l;
    CScriptedPhl phl;
    EXPECT_EQ(nullptr, phl.GetErrorHandler());
    EXPECT_EQ(nullptr, phl.m_pError);
    phl.SetErrorHandler(&e);
    EXPECT_EQ(&e, phl.GetErrorHandler());
    l.SetErrorHandler(&e);
    EXPECT_EQ(&e, l.GetErrorHandler());
    l.SetErrorHandler(nullptr);
    EXPECT_EQ(nullptr, l.GetErrorHandler());
}

// A handler that always asks for another attempt, to show when it is consulted at all.
class CAlwaysRetry : public CError {
public:
    long Notify(int type, int, const char*) override {
        ++nReports;
        return type == 0 || nReports >= 3 ? ERROR_CONTINUE : ERROR_RETRY;
    }
    int nReports = 0;
};

TEST(DataLinkHandlers, RemovedHandlerMeansOneSilentAttempt) {
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    CAlwaysRetry e;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 16, 16, 1, 20, 0));
    link.SetErrorHandler(&e);
    link.BfrStart();
    link.BfrPutByte(0x01);
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 10, nullptr));
    EXPECT_EQ(3, e.nReports);
    EXPECT_EQ(3u, phl.Buffers().size());

    link.SetErrorHandler(nullptr);
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 10, nullptr));
    EXPECT_EQ(3, e.nReports);
    EXPECT_EQ(4u, phl.Buffers().size());
}

// The cursor contract on a real link: start, put, send, read in wire order; without BfrStart
// the next request appends and the next read continues.
TEST(BufferCursor, StartPutSendGet) {
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 16, 16, 1, 100, 0));
    // Answers for sequence numbers 1 and 2: ACK with data 0A 0B, then ACK with 0C.
    phl.AddReply({0x10, 0x02, 0x01, 0x06, 0x00, 0x02, 0x0A, 0x0B, 0x1E, 0x10, 0x03});
    phl.AddReply({0x10, 0x02, 0x02, 0x06, 0x00, 0x01, 0x0C, 0x15, 0x10, 0x03});

    link.BfrStart();
    link.BfrPutByte(0x21);
    link.BfrPutByte(0x22);
    int n = 0;
    ASSERT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    ASSERT_EQ(2, n);
    EXPECT_EQ(0x0A, link.BfrGetByte());
    EXPECT_EQ(1, link.m_nRxPos);

    link.BfrPutByte(0x23);   // no BfrStart: appended to the previous request
    ASSERT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    EXPECT_EQ(1, n);
    EXPECT_EQ((BYTE_VEC{0x10, 0x02, 0x02, 0x21, 0x00, 0x02, 0x22, 0x23, 0x6A, 0x10, 0x03}),
              phl.Buffers()[1]);
    // The read continues after the previous answer's first byte.
    EXPECT_EQ(0x0B, link.BfrGetByte());

    link.BfrStart();
    EXPECT_EQ(0, link.m_nTxLen);
    EXPECT_EQ(0, link.m_nRxPos);
    EXPECT_EQ(0x0C, link.BfrGetByte());
}

}  // namespace
