// The layer interfaces: Init rules, buffer ownership and the buffer cursor contract.
#include <gtest/gtest.h>

#include <thread>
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

    link.BfrPutByte(0x23);  // no BfrStart: appended to the previous request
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

// The in-memory physical layers other tests build on: they must honour the interface.
TEST(PhysicalFakes, DuplexPollWaitAndClose) {
    CMemoryDuplex line;
    unsigned char c = 0;
    EXPECT_EQ(PHL_TIMEOUT, line.B().GetByte(&c, 0));
    EXPECT_EQ(PHL_TIMEOUT, line.B().GetByte(&c, 20));
    EXPECT_EQ(0, line.B().WaitInput(5));
    unsigned char msg[3] = {1, 2, 3};
    ASSERT_EQ(PHL_OK, line.A().PutBuffer(msg, 3, 100));
    ASSERT_EQ(PHL_OK, line.A().PutByte(4, 100));
    EXPECT_EQ(1, line.B().WaitInput(0));
    EXPECT_EQ(4u, line.B().Pending());
    EXPECT_EQ(0u, line.A().Pending());
    // A waiting read ends when the byte arrives from another thread.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        line.B().PutByte(9, 100);
    });
    EXPECT_EQ(PHL_OK, line.A().GetByte(&c, 20000));
    EXPECT_EQ(9, c);
    writer.join();

    line.A().Close();
    EXPECT_EQ(PHL_ERROR, line.A().GetByte(&c, 0));
    EXPECT_EQ(PHL_ERROR, line.A().PutByte(0, 10));
    EXPECT_EQ(PHL_ERROR, line.B().PutByte(0, 10));
    for (unsigned char expected : {1, 2, 3, 4}) {
        ASSERT_EQ(PHL_OK, line.B().GetByte(&c, 0));
        EXPECT_EQ(expected, c);
    }
    EXPECT_EQ(PHL_ERROR, line.B().GetByte(&c, 20000));  // at once, not after the wait
    EXPECT_EQ(1, line.B().WaitInput(20000));
    line.A().Reopen();
    EXPECT_EQ(PHL_OK, line.B().PutByte(7, 10));
    EXPECT_EQ(PHL_OK, line.A().GetByte(&c, 0));
    EXPECT_EQ(7, c);
    EXPECT_EQ(4u, line.A().BytesWritten());
    EXPECT_EQ(1u, line.A().PutBufferCalls());
    EXPECT_EQ(2u, line.A().PutByteCalls());  // the refused one after Close counts too
}

TEST(PhysicalFakes, DuplexFaults) {
    CMemoryDuplex line;
    line.A().DropBytes(1);
    line.A().CorruptByte(2, 0xFF);
    unsigned char msg[4] = {0x10, 0x20, 0x30, 0x40};
    ASSERT_EQ(PHL_OK, line.A().PutBuffer(msg, 4, 100));
    EXPECT_EQ((BYTE_VEC{0x10, 0xCF, 0x40}), line.A().Written());
    unsigned char c = 0;
    line.B().SetFlushDiscards(false);
    EXPECT_EQ(PHL_OK, line.B().FlushBuffer());
    EXPECT_EQ(3u, line.B().Pending());
    line.B().SetFlushDiscards(true);
    EXPECT_EQ(PHL_OK, line.B().FlushBuffer());
    EXPECT_EQ(0u, line.B().Pending());

    line.A().Hold(true);
    ASSERT_EQ(PHL_OK, line.A().PutByte(0x55, 10));
    EXPECT_EQ(PHL_TIMEOUT, line.B().GetByte(&c, 0));
    EXPECT_EQ(1u, line.A().ReleaseHeld());
    EXPECT_EQ(PHL_OK, line.B().GetByte(&c, 0));
    EXPECT_EQ(0x55, c);
    ASSERT_EQ(PHL_OK, line.A().PutByte(0x66, 10));
    EXPECT_EQ(1u, line.A().DiscardHeld());
    line.A().Hold(false);
    EXPECT_EQ(PHL_TIMEOUT, line.B().GetByte(&c, 0));

    line.A().FailWrites(1);
    EXPECT_EQ(PHL_ERROR, line.A().PutByte(1, 10));
    EXPECT_EQ(PHL_OK, line.A().PutByte(2, 10));
    line.A().SetWriteFilter([](std::size_t, unsigned char& b) { return b != 3; });
    line.A().PutByte(3, 10);
    line.A().PutByte(4, 10);
    EXPECT_EQ(PHL_OK, line.B().GetByte(&c, 0));
    EXPECT_EQ(2, c);
    EXPECT_EQ(PHL_OK, line.B().GetByte(&c, 0));
    EXPECT_EQ(4, c);
}

TEST(PhysicalFakes, ScriptedReplay) {
    CScriptedPhl phl({0x01, 0x02});
    phl.AddReply({0x0A});
    phl.ScriptPutBufferResults({PHL_ERROR});
    phl.SetErrorAt(4);
    unsigned char c = 0;
    ASSERT_EQ(PHL_OK, phl.GetByte(&c, 0));
    EXPECT_EQ(0x01, c);
    unsigned char req[2] = {0x77, 0x78};
    EXPECT_EQ(PHL_ERROR, phl.PutBuffer(req, 2, 5));  // scripted failure: no reply released
    EXPECT_EQ(1u, phl.InputPending());
    EXPECT_EQ(PHL_OK, phl.PutBuffer(req, 2, 5));
    EXPECT_EQ(2u, phl.InputPending());
    ASSERT_EQ(PHL_OK, phl.GetByte(&c, 0));
    EXPECT_EQ(0x02, c);
    ASSERT_EQ(PHL_OK, phl.GetByte(&c, 0));
    EXPECT_EQ(0x0A, c);
    // A byte far in the future is not given to a short wait, and stays for a later one.
    phl.AppendInput({0x0B}, 60000);
    EXPECT_EQ(PHL_TIMEOUT, phl.GetByte(&c, 10));
    EXPECT_EQ(1u, phl.InputPending());
    EXPECT_EQ(3u, phl.InputTaken());
    EXPECT_EQ((BYTE_VEC{0x77, 0x78}), phl.Written());
    EXPECT_EQ(2u, phl.Buffers().size());

    CScriptedPhl failing({0x01, 0x02, 0x03});
    failing.SetErrorAt(2);
    EXPECT_EQ(PHL_OK, failing.GetByte(&c, 0));
    EXPECT_EQ(PHL_OK, failing.GetByte(&c, 0));
    EXPECT_EQ(PHL_ERROR, failing.GetByte(&c, 0));
    EXPECT_EQ(PHL_ERROR, failing.GetByte(&c, 0));
}

}  // namespace
