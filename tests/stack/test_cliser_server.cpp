// CCliSerS against a scripted line: request parsing, dispatch, refusals, repetitions, bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cliser_frames.h"
#include "memory_phl.h"
#include "ydstack/cliser.h"

namespace {

// Drives a CCliSerS with byte streams prepared in memory and compares the exact bytes it writes
// back. A test puts request frames on a CScriptedPhl and calls WaitCommand, which polls, receives,
// looks the command up in the table and runs a handler; the test then checks the result code, the
// written frames and the call count. Plain handlers take no user pointer, so they share state with
// the test through g_pLog, and StopWhenDrained finds the line through g_pPhl. SetUp points both at
// the fixture's members; a test that polls a line of its own with StopWhenDrained must redirect
// g_pPhl first.
constexpr int kRxSize = 16;
// Both buffers hold 16 bytes, so 17 is the smallest length the bounds tests expect to be refused.
constexpr int kTxSize = 16;
constexpr int kRxTimeOut = 20;

BYTE_VEC Ack(unsigned char nSeq, const BYTE_VEC& data) {
    return Frame(nSeq, 0x06, data);
}
// A refusal carries one data byte, the reason code, under the number of the refused request.
BYTE_VEC Nak(unsigned char nSeq, unsigned char nCode) {
    return Frame(nSeq, 0x15, {nCode});
}

// What the handlers see and do; one instance per test.
struct HANDLER_LOG {
    // Tells a request that ran a handler from a repetition or a refusal, since those put an answer
    // on the line too.
    int nCalls = 0;
    // Stays null when the plain table is used, because ReverseParam is the one handler that writes
    // it.
    void* pUserSeen = nullptr;
    BYTE_VEC lastRequest;
    int nAnswerLen = 0;   // length the "sized" handler claims
    int nReturnType = 0;  // type the "typed" handler returns
    int nPutCount = 0;    // bytes the "putter" handler writes through the accessors
    // Putter has no other way to reach the server's accessors. Assigning a fresh HANDLER_LOG
    // clears this pointer, so it must be set again before command 0x04 is served.
    CCliSerS* pServer = nullptr;
};
HANDLER_LOG* g_pLog = nullptr;

// Answers the request data reversed.
PCS_RESP_TYPE Reverse(unsigned char* pRx, int nRxLen, unsigned char* pTx, int* pnTxLen) {
    ++g_pLog->nCalls;
    // Copied, because the receive buffer belongs to the server and the test looks at the request
    // after WaitCommand has returned.
    g_pLog->lastRequest.assign(pRx, pRx + nRxLen);
    for (int i = 0; i < nRxLen; ++i) {
        pTx[i] = pRx[nRxLen - 1 - i];
    }
    *pnTxLen = nRxLen;
    return PCS_RESP_ACK;
}

// Records the user pointer and leaves the answer to Reverse, so both table kinds must produce the
// same bytes on the line.
PCS_RESP_TYPE ReverseParam(void* pUser, unsigned char* pRx, int nRxLen, unsigned char* pTx,
                           int* pnTxLen) {
    g_pLog->pUserSeen = pUser;
    return Reverse(pRx, nRxLen, pTx, pnTxLen);
}

// Answers one byte 0x5A with the type the test chose.
PCS_RESP_TYPE Typed(unsigned char*, int, unsigned char* pTx, int* pnTxLen) {
    ++g_pLog->nCalls;
    pTx[0] = 0x5A;
    *pnTxLen = 1;
    // The cast lets a test return numbers that are no named response type, such as 7.
    return static_cast<PCS_RESP_TYPE>(g_pLog->nReturnType);
}

// Claims the length the test chose, whatever it wrote.
PCS_RESP_TYPE Sized(unsigned char*, int, unsigned char* pTx, int* pnTxLen) {
    ++g_pLog->nCalls;
    for (int i = 0; i < kTxSize; ++i) {
        // Fills exactly the 16 bytes of the buffer, A0 to AF, whatever length is claimed. The
        // handler itself stays in bounds, and a claim of 17 or -1 tests the server's own check.
        pTx[i] = static_cast<unsigned char>(0xA0 + i);
    }
    *pnTxLen = g_pLog->nAnswerLen;
    return PCS_RESP_ACK;
}

// Writes nPutCount bytes through the server's accessors and sets the length from the cursor.
PCS_RESP_TYPE Putter(unsigned char*, int, unsigned char* pTx, int* pnTxLen) {
    ++g_pLog->nCalls;
    CCliSerS& s = *g_pLog->pServer;
    s.BfrStart(pTx);
    for (int i = 0; i < g_pLog->nPutCount; ++i) {
        // The loop has no limit of its own: with nPutCount above 16 it relies on BfrPutByte to
        // hold the buffer end.
        s.BfrPutByte(static_cast<unsigned char>(i));
    }
    *pnTxLen = static_cast<int>(s.BfrCurPos() - pTx);
    return PCS_RESP_ACK;
}

// An entry with a null handler comes first: the search skips it and finds the second 0x01.
const PCS_CMD kTable[] = {
    {0x01, nullptr}, {0x01, Reverse}, {0x02, Typed}, {0x03, Sized}, {0x04, Putter},
};
const PCS_CMD_PARAM kParamTable[] = {{0x01, ReverseParam}};

// No poll function, typed for the plain overload: a bare nullptr would fit both.
int (*const kNoPoll)(void) = nullptr;

CScriptedPhl* g_pPhl = nullptr;
// Ends a wait that would otherwise go on after a failed reception. While input is left it returns
// 0, so the server gets to read everything that was scripted.
int StopWhenDrained() {
    return g_pPhl->InputPending() == 0 ? 1 : 0;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pLog = &m_log;
        g_pPhl = &m_phl;
        m_server.Init(&m_phl, m_aRx, kRxSize, m_aTx, kTxSize, kTable,
                      static_cast<int>(std::size(kTable)), 5, kRxTimeOut, 5);
        m_log.pServer = &m_server;
    }
    // The globals point into this fixture object, which is destroyed after the test; clearing them
    // keeps a stale address from reaching the next one.
    void TearDown() override {
        g_pLog = nullptr;
        g_pPhl = nullptr;
    }

    HANDLER_LOG m_log;
    // Declared before m_server, so it is destroyed after it: the server holds the addresses of
    // this line and of both buffers.
    CScriptedPhl m_phl;
    unsigned char m_aRx[kRxSize] = {};
    unsigned char m_aTx[kTxSize] = {};
    CCliSerS m_server;
};

TEST_F(ServerTest, EitherTableKindServesTheRequest) {
    int nUser = 0;
    struct CASE {
        const char* pszName;
        bool bParam;
    } const cases[] = {{"plain table", false}, {"table with user pointer", true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedPhl phl(Frame(7, 0x01, {0x10, 0x20, 0x30}));
        // A new server for each row, since both rows send number 7 with command 0x01 and the
        // second would otherwise count as a repetition.
        CCliSerS server;
        if (c.bParam) {
            server.Init(&phl, m_aRx, kRxSize, m_aTx, kTxSize, kParamTable, 1, &nUser, 5, kRxTimeOut,
                        5);
        } else {
            server.Init(&phl, m_aRx, kRxSize, m_aTx, kTxSize, kTable,
                        static_cast<int>(std::size(kTable)), 5, kRxTimeOut, 5);
        }
        m_log = HANDLER_LOG{};
        EXPECT_EQ(server.WaitCommand(kNoPoll), PCS_RES_OK);
        EXPECT_EQ(m_log.nCalls, 1);
        EXPECT_EQ(m_log.lastRequest, (BYTE_VEC{0x10, 0x20, 0x30}));
        EXPECT_EQ(m_log.pUserSeen, c.bParam ? &nUser : nullptr);
        // The answer echoes the sequence number; the data byte 0x10 goes out doubled.
        EXPECT_EQ(phl.Written(), Ack(7, {0x30, 0x20, 0x10}));
    }
}

TEST_F(ServerTest, HandlerTypeDecidesAckOrNak) {
    struct CASE {
        int nType;
        unsigned char nFrameType;
    } const cases[] = {{PCS_RESP_ACK, 0x06}, {PCS_RESP_NAK, 0x15}, {7, 0x06}, {-1, 0x06}};
    unsigned char nSeq = 1;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.nType);
        m_log.nReturnType = c.nType;
        CScriptedPhl phl(Frame(nSeq, 0x02, {}));
        // Swaps the line without calling Init, so the server keeps its table, its buffers and its
        // memory of the last answer.
        m_server.m_pPhysical = &phl;
        EXPECT_EQ(m_server.WaitCommand(kNoPoll), PCS_RES_OK);
        EXPECT_EQ(phl.Written(), Frame(nSeq, c.nFrameType, {0x5A}));
        // The command stays 0x02 throughout, so the number has to change for the handler to run in
        // each row; the count of 4 below depends on it.
        ++nSeq;
    }
    EXPECT_EQ(m_log.nCalls, 4);
}

TEST_F(ServerTest, ServerRefusals) {
    BYTE_VEC tooLong = Frame(4, 0x01, BYTE_VEC(kRxSize + 1, 0x41));
    BYTE_VEC badSum = Frame(5, 0x01, {0x01});
    // The last two bytes are the end flag 10 03, so the third from the end is the checksum.
    badSum[badSum.size() - 3] ^= 0xFF;
    struct CASE {
        const char* pszName;
        BYTE_VEC request;
        BYTE_VEC answer;
        PCS_RESULT result;  // a failed reception keeps waiting until the poll stops it
    } const cases[] = {
        {"unknown command", Frame(3, 0x7E, {0x01}), Nak(3, PCS_NAK_UNKNOWN_COMMAND), PCS_RES_OK},
        {"null handler only", Frame(9, 0x05, {}), Nak(9, PCS_NAK_UNKNOWN_COMMAND), PCS_RES_OK},
        // Refused as soon as the length is read; the rest of the frame is noise.
        {"length one over the buffer", tooLong, Nak(4, PCS_NAK_LENGTH), PCS_RES_STOPPED},
        {"wrong checksum", badSum, Nak(5, PCS_NAK_CHECKSUM), PCS_RES_STOPPED},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedPhl phl(c.request);
        // StopWhenDrained must watch the line of this row, not the fixture's, which has no input
        // and would stop the call at once.
        g_pPhl = &phl;
        m_server.m_pPhysical = &phl;
        m_log.nCalls = 0;
        // The first two rows return PCS_RES_OK because a whole frame was received, even though the
        // answer is a NAK. The last two send their NAK and go on waiting until the input is used
        // up.
        EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), c.result);
        EXPECT_EQ(phl.Written(), c.answer);
        EXPECT_EQ(m_log.nCalls, 0);
    }
}

TEST_F(ServerTest, LengthRefusalLeavesTheLineUsableForTheNextRequest) {
    m_phl.AppendInput(Cat({Frame(4, 0x01, BYTE_VEC(kRxSize + 1, 0x41)), Frame(5, 0x01, {0x33})}));
    // One call writes two answers: the NAK for 17 data bytes, then, after skipping the 0x41 bytes
    // left over, the ACK for request 5.
    EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    EXPECT_EQ(m_phl.Written(), Cat({Nak(4, PCS_NAK_LENGTH), Ack(5, {0x33})}));
    EXPECT_EQ(m_log.nCalls, 1);
}

// An intact frame is 10 02, number, command, two length bytes, data, checksum, 10 03. Each row
// breaks that order or stops early, and unlike a bad length or checksum this gets silence instead
// of a NAK.
TEST_F(ServerTest, BrokenFramesGetNoAnswer) {
    struct CASE {
        const char* pszName;
        BYTE_VEC input;
    } const cases[] = {
        {"control character inside", {0x10, 0x02, 0x01, 0x01, 0x10, 0x06, 0x00, 0x02, 0x10, 0x03}},
        {"data after the checksum", {0x10, 0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 0x55, 0x10, 0x03}},
        {"end flag before the checksum", {0x10, 0x02, 0x01, 0x01, 0x00, 0x00, 0x10, 0x03}},
        {"frame cut short", {0x10, 0x02, 0x01, 0x01, 0x00}},
        {"noise only", {0x55, 0x10, 0x03, 0x10, 0x06, 0xFF}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedPhl phl(c.input);
        g_pPhl = &phl;
        m_server.m_pPhysical = &phl;
        EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_STOPPED);
        EXPECT_TRUE(phl.Written().empty());
        EXPECT_EQ(m_log.nCalls, 0);
    }
}

TEST_F(ServerTest, NoiseAndRestartsBeforeTheRequestAreSkipped) {
    // Noise and a stray end flag, then a start flag whose frame is abandoned by a new start flag.
    m_phl.AppendInput(Cat({{0xFF, 0x00, 0x10, 0x03, 0x41},
                           {0x10, 0x02, 0x09, 0x01},
                           Frame(0x10, 0x01, {0x02, 0x01})}));
    // The abandoned frame carried number 9, and nothing is answered for it. The number of the good
    // frame is 0x10, the escape byte itself, and must come back intact.
    EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    EXPECT_EQ(m_log.nCalls, 1);
    EXPECT_EQ(m_phl.Written(), Ack(0x10, {0x01, 0x02}));
}

TEST_F(ServerTest, PollFunctionStopsBeforeReading) {
    int nUser = 0;
    m_phl.AppendInput(Frame(1, 0x01, {}));
    // The plus turns the lambda into a plain function pointer, which picks the overload by its
    // parameter list.
    EXPECT_EQ(m_server.WaitCommand(+[]() { return 1; }), PCS_RES_STOPPED);
    EXPECT_EQ(m_server.WaitCommand(+[](void*) { return 1; }), PCS_RES_STOPPED);
    // The request is still complete on the line, so stopping costs no input.
    EXPECT_EQ(m_phl.InputTaken(), 0u);

    // The second form passes the user pointer.
    static void* s_pSeen = nullptr;
    m_server.Init(&m_phl, m_aRx, kRxSize, m_aTx, kTxSize, kParamTable, 1, &nUser, 5, kRxTimeOut, 5);
    EXPECT_EQ(m_server.WaitCommand(+[](void* p) {
        s_pSeen = p;
        return 1;
    }),
              PCS_RES_STOPPED);
    EXPECT_EQ(s_pSeen, &nUser);
    EXPECT_EQ(m_phl.InputTaken(), 0u);
}

TEST_F(ServerTest, PollIsAskedAgainWhileTheLineIsQuietOrFailed) {
    // Static, because a lambda that is passed as a function pointer cannot capture a local
    // variable.
    static int s_nPolls = 0;
    for (bool bFailed : {false, true}) {
        SCOPED_TRACE(bFailed ? "failed line" : "quiet line");
        CScriptedPhl phl;
        if (bFailed) {
            // Position 0 makes the very first read fail, whereas the other pass has no input and
            // runs into the time-out.
            phl.SetErrorAt(0);
        }
        m_server.m_pPhysical = &phl;
        s_nPolls = 0;
        // A failed reception never ends the call; only the poll function does.
        EXPECT_EQ(m_server.WaitCommand(+[]() { return ++s_nPolls >= 3 ? 1 : 0; }), PCS_RES_STOPPED);
        EXPECT_EQ(s_nPolls, 3);
        EXPECT_TRUE(phl.Written().empty());
    }
}

// The server must know that it has not answered anything yet; comparing number and command with
// zeroes would take this request for a repetition and skip the handler.
TEST_F(ServerTest, FirstRequestIsNeverARepetition) {
    // Sequence 0 and command 0 match a zeroed memory.
    const PCS_CMD table[] = {{0x00, Reverse}};
    m_server.Init(&m_phl, m_aRx, kRxSize, m_aTx, kTxSize, table, 1, 5, kRxTimeOut, 5);
    m_phl.AppendInput(Frame(0, 0x00, {0x01}));
    EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    EXPECT_EQ(m_log.nCalls, 1);
}

TEST_F(ServerTest, RepeatedRequestIsAnsweredAgainWithoutTheHandler) {
    m_phl.AppendInput(Cat({Frame(8, 0x01, {0x01, 0x02}), Frame(8, 0x01, {0x01, 0x02}),
                           // same number and command, other data: still a repetition
                           Frame(8, 0x01, {0x09}),
                           // a new number, or another command, runs the handler
                           Frame(9, 0x01, {0x03}), Frame(9, 0x03, {})}));
    // Used by the last frame alone, command 0x03, which then answers A0 A1.
    m_log.nAnswerLen = 2;
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    }
    // The handler runs for frames 1, 4 and 5. Frame 3 carries 09 but gets the stored 02 01, which
    // shows that the data is not compared.
    EXPECT_EQ(m_log.nCalls, 3);
    EXPECT_EQ(m_phl.Written(), Cat({Ack(8, {0x02, 0x01}), Ack(8, {0x02, 0x01}),
                                    Ack(8, {0x02, 0x01}), Ack(9, {0x03}), Ack(9, {0xA0, 0xA1})}));
}

TEST_F(ServerTest, RefusalsOfTheServerAreNotRemembered) {
    // An unknown command in between does not replace the remembered answer.
    m_phl.AppendInput(Cat({Frame(8, 0x01, {0x01}), Frame(8, 0x7E, {}), Frame(8, 0x01, {0x01})}));
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    }
    // The third frame matches the first in number and command and gets the stored answer, although
    // a NAK went out in between.
    EXPECT_EQ(m_log.nCalls, 1);
    EXPECT_EQ(m_phl.Written(),
              Cat({Ack(8, {0x01}), Nak(8, PCS_NAK_UNKNOWN_COMMAND), Ack(8, {0x01})}));
}

TEST_F(ServerTest, TwoServersKeepTheirOwnAnswerMemory) {
    CScriptedPhl phl2(Frame(8, 0x01, {0x07}));
    unsigned char aRx2[kRxSize];
    unsigned char aTx2[kTxSize];
    CCliSerS server2(&phl2, aRx2, kRxSize, aTx2, kTxSize, kTable,
                     static_cast<int>(std::size(kTable)), 5, kRxTimeOut, 5);
    m_phl.AppendInput(Frame(8, 0x01, {0x05}));
    EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_OK);
    // The same number and command on the other server is that server's first request.
    EXPECT_EQ(server2.WaitCommand(kNoPoll), PCS_RES_OK);
    // Both requests carry number 8 and command 0x01, so a memory shared between the servers would
    // leave this at 1 and send the other server's answer.
    EXPECT_EQ(m_log.nCalls, 2);
    EXPECT_EQ(phl2.Written(), Ack(8, {0x07}));
}

TEST_F(ServerTest, AnswersThatDoNotFitAreRefused) {
    struct CASE {
        int nLen;
        bool bSent;
    } const cases[] = {
        {kTxSize, true}, {0, true}, {kTxSize + 1, false}, {-1, false}, {0x7FFFFFFF, false}};
    unsigned char nSeq = 20;
    BYTE_VEC full;
    for (int i = 0; i < kTxSize; ++i) {
        full.push_back(static_cast<unsigned char>(0xA0 + i));
    }
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.nLen);
        m_log.nAnswerLen = c.nLen;
        // The same frame twice: the first runs the handler, the second must be served from memory,
        // for a refused answer as well.
        CScriptedPhl phl(Cat({Frame(nSeq, 0x03, {}), Frame(nSeq, 0x03, {})}));
        m_server.m_pPhysical = &phl;
        const int nCallsBefore = m_log.nCalls;
        EXPECT_EQ(m_server.WaitCommand(kNoPoll), PCS_RES_OK);
        // The repetition gets the same outcome without running the handler again.
        EXPECT_EQ(m_server.WaitCommand(kNoPoll), PCS_RES_OK);
        EXPECT_EQ(m_log.nCalls, nCallsBefore + 1);
        // The iterator is advanced only for rows that are sent, so -1 and the huge length never
        // move it out of range.
        BYTE_VEC answer = c.bSent ? Ack(nSeq, BYTE_VEC(full.begin(), full.begin() + c.nLen))
                                  : Nak(nSeq, PCS_NAK_PARAMETERS);
        EXPECT_EQ(phl.Written(), Cat({answer, answer}));
        ++nSeq;
    }
}

TEST_F(ServerTest, AccessorsStopAtTheTransmitBufferEnd) {
    struct CASE {
        int nPut;
        bool bSent;
    } const cases[] = {{kTxSize, true}, {kTxSize + 1, false}, {kTxSize + 100, false}};
    unsigned char nSeq = 40;
    unsigned char aGuard[8];
    std::memset(aGuard, 0xEE, sizeof aGuard);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.nPut);
        // A transmit buffer inside a larger array: bytes past its end must stay untouched.
        unsigned char aBig[kTxSize + 8];
        std::memset(aBig, 0xEE, sizeof aBig);
        CScriptedPhl phl(Frame(nSeq, 0x04, {}));
        // The array lives for one pass of the loop, so each pass hands the server the new one. The
        // size given is 16, which leaves the 8 guard bytes outside the server's limit.
        m_server.Init(&phl, m_aRx, kRxSize, aBig, kTxSize, kTable,
                      static_cast<int>(std::size(kTable)), 5, kRxTimeOut, 5);
        m_log.nPutCount = c.nPut;
        EXPECT_EQ(m_server.WaitCommand(kNoPoll), PCS_RES_OK);
        EXPECT_EQ(0, std::memcmp(aBig + kTxSize, aGuard, sizeof aGuard));
        BYTE_VEC data;
        for (int i = 0; i < kTxSize; ++i) {
            data.push_back(static_cast<unsigned char>(i));
        }
        // One byte too many turns the whole answer into a NAK, although Putter returned
        // PCS_RESP_ACK; a truncated answer is not sent.
        EXPECT_EQ(phl.Written(), c.bSent ? Ack(nSeq, data) : Nak(nSeq, PCS_NAK_PARAMETERS));
        ++nSeq;
    }
}

TEST_F(ServerTest, AccessorsReadAndWriteMostSignificantByteFirst) {
    m_server.BfrStart(m_aTx);
    m_server.BfrPutByte(0x01);
    m_server.BfrPutWord(0x0203);
    m_server.BfrPutDWord(0x04050607ul);
    unsigned char aTail[2] = {0x08, 0x09};
    m_server.BfrPut(aTail, 2);
    // 1 + 2 + 4 + 2 bytes; one cursor serves all the put calls.
    ASSERT_EQ(m_server.BfrCurPos() - m_aTx, 9);
    EXPECT_EQ(BYTE_VEC(m_aTx, m_aTx + 9), (BYTE_VEC{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    std::memcpy(m_aRx, m_aTx, 9);
    // Reading uses the same cursor as writing, so it has to be placed on the receive buffer first.
    m_server.BfrStart(m_aRx);
    EXPECT_EQ(m_server.BfrGetByte(), 0x01);
    EXPECT_EQ(m_server.BfrGetWord(), 0x0203);
    EXPECT_EQ(m_server.BfrGetDWord(), 0x04050607ul);
    unsigned char aOut[2] = {};
    m_server.BfrGet(aOut, 2);
    EXPECT_EQ(aOut[0], 0x08);
    EXPECT_EQ(aOut[1], 0x09);
}

TEST_F(ServerTest, ReadsStopAtTheReceiveBufferEnd) {
    for (int i = 0; i < kRxSize; ++i) {
        m_aRx[i] = 0x11;
    }
    m_server.BfrStart(m_aRx + kRxSize - 1);
    // One byte is left, and it becomes the top one; the three missing bytes read as 0.
    EXPECT_EQ(m_server.BfrGetDWord(), 0x11000000ul);
    EXPECT_EQ(m_server.BfrCurPos(), m_aRx + kRxSize);
    unsigned char aOut[4] = {1, 2, 3, 4};
    m_server.BfrGet(aOut, 4);
    // A read at the end still fills the caller's array, with zeroes, so the old 1 to 4 do not
    // survive.
    EXPECT_EQ(BYTE_VEC(aOut, aOut + 4), (BYTE_VEC{0, 0, 0, 0}));
}

TEST_F(ServerTest, FailedWriteEndsTheAnswer) {
    m_phl.AppendInput(Frame(1, 0x01, {0x01, 0x02}));
    m_phl.ScriptPutByteResults({PHL_OK, PHL_OK, PHL_OK, PHL_ERROR});
    EXPECT_EQ(m_server.WaitCommand(StopWhenDrained), PCS_RES_FAILED);
    EXPECT_EQ(m_log.nCalls, 1);
    // The fourth byte fails and is not recorded, and no further byte is tried. The handler had
    // already run by then.
    EXPECT_EQ(m_phl.Written().size(), 3u);
}

TEST_F(ServerTest, WithoutALineWaitCommandFails) {
    CCliSerS server;
    EXPECT_EQ(server.WaitCommand(kNoPoll), PCS_RES_FAILED);
}

}  // namespace
