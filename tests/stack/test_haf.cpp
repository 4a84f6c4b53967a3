// HAF data link over a scripted line: request encoding, response decoding, every error value,
// NAK handling and retries, both byte orders, and the wording of CHAFError.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "box_log.h"
#include "memory_phl.h"
#include "platform/msgbox.h"
#include "recording_error.h"
#include "ydstack/haf.h"

namespace {

// Init gets this as the receive time-out, while kFrameTimeOut goes to Send. Keeping it far below
// the frame time-out lets the tests show that a silence longer than 5 ms does not by itself end a
// frame.
constexpr int kRxTimeOut = 5;
constexpr int kFrameTimeOut = 300;
// The shortest good answer: STX, the response byte 0x06 and ETX. With no data there is no checksum
// pair either.
const BYTE_VEC kAckEmpty = {0x02, 0x06, 0x03};

// Joins a link of either byte order to a scripted line. The link is given the address of phl, so
// phl is declared first and is destroyed last.
template <class LINK>
struct FIXTURE {
    CScriptedPhl phl;
    LINK link;
    explicit FIXTURE(unsigned int nRxSize = 64, unsigned int nTxSize = 64) {
        // The default delay is 100 ms; 1 ms keeps the retry tests quick. The test that measures
        // the delay sets its own value afterwards.
        link.m_nRetryDelay = 1;
        EXPECT_EQ(link.Init(&phl, nRxSize, nTxSize, 1, kRxTimeOut, 0), DATALINK_OK);
    }
    // Builds the whole request from scratch: BfrStart clears what an earlier request left, then
    // the bytes go in one at a time, command byte first. Replies queued on phl are only released
    // once the link writes its frame, so they can be added before this call.
    DATALINK_RESULT Send(const BYTE_VEC& request, int* pnRxLen, int nTimeOut = kFrameTimeOut) {
        link.BfrStart();
        for (unsigned char b : request) {
            link.BfrPutByte(b);
        }
        return link.Send(pnRxLen, nTimeOut, nullptr);
    }
};

// Reads from the current cursor and moves it on by n. Called straight after Send, it therefore
// starts at the response byte, or at the NAK code after a NAK.
BYTE_VEC ReadAll(CHearthAndFaceDLL& link, int n) {
    BYTE_VEC out(static_cast<std::size_t>(n));
    link.BfrGet(out.data(), n);
    return out;
}

// Each data byte becomes two characters, low nibble first, each nibble added to 0x30. In the
// worked example 0x12 gives 32 31 and 0xA5 gives 35 3A. The checksum is the sum of the data, 0x12
// + 0xA5 = 0xB7, sent the same way as 37 3B. Had the command 0x41 been summed too, the pair would
// be 38 3F.
TEST(HafEncode, RequestsBecomeNibbleCharacters) {
    struct CASE {
        const char* pszName;
        BYTE_VEC request;
        BYTE_VEC wire;
    } const cases[] = {
        {"command only: no data, no checksum", {0x41}, {0x02, 0x41, 0x03}},
        {"the worked example",
         {0x41, 0x12, 0xA5},
         {0x02, 0x41, 0x32, 0x31, 0x35, 0x3A, 0x37, 0x3B, 0x03}},
        {"zero data still has a checksum pair",
         {0x07, 0x00},
         {0x02, 0x07, 0x30, 0x30, 0x30, 0x30, 0x03}},
        // The command byte goes out as it is, even a control character, and is not summed.
        {"command not encoded", {0x02, 0xFF}, {0x02, 0x02, 0x3F, 0x3F, 0x3F, 0x3F, 0x03}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        FIXTURE<CHAFBigIndian> f;
        f.phl.AddReply(kAckEmpty);
        int n = -1;
        EXPECT_EQ(f.Send(c.request, &n), DATALINK_OK);
        ASSERT_EQ(f.phl.Buffers().size(), 1u);
        EXPECT_EQ(f.phl.Buffers()[0], c.wire);
        // The frame is written with a time-out of 100, not with the transmit time-out of 1 that
        // the fixture hands to Init.
        EXPECT_EQ(f.phl.PutBufferTimeOuts()[0], 100);
        EXPECT_EQ(f.phl.FlushCount(), 1u);
    }
}

TEST(HafEncode, WordOrderByClass) {
    FIXTURE<CHAFBigIndian> big;
    FIXTURE<CHAFLittleIndian> little;
    // The casts give the list a single element type, so both links go through the same calls and
    // only the virtual word accessors make the difference.
    for (CHearthAndFaceDLL* p : {static_cast<CHearthAndFaceDLL*>(&big.link),
                                 static_cast<CHearthAndFaceDLL*>(&little.link)}) {
        p->BfrStart();
        p->BfrPutByte(0x41);
        p->BfrPutWord(0x1234);
        p->BfrPutDword(0x56789ABCul);
        // One command byte, two for the word and four for the double word.
        EXPECT_EQ(p->m_nTxLen, 7);
    }
    // The transmit buffer holds plain bytes in wire order. Nibble characters appear only when Send
    // builds the frame, so the byte order can be checked here without sending.
    EXPECT_EQ(BYTE_VEC(big.link.m_pTxBuffer, big.link.m_pTxBuffer + 7),
              (BYTE_VEC{0x41, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_EQ(BYTE_VEC(little.link.m_pTxBuffer, little.link.m_pTxBuffer + 7),
              (BYTE_VEC{0x41, 0x34, 0x12, 0xBC, 0x9A, 0x78, 0x56}));
}

// The checksum keeps only the low byte of the sum: 0x12 + 0x34 + 0x56 + 0x78 = 0x114, so 0x14
// travels as 34 31. Both links receive the same characters, and only the accessors decide how the
// decoded bytes form a number.
TEST(HafDecode, WordOrderByClass) {
    // Response byte 0x06, data 12 34 56 78, checksum 0x14.
    const BYTE_VEC reply = {0x02, 0x06, 0x32, 0x31, 0x34, 0x33, 0x36,
                            0x35, 0x38, 0x37, 0x34, 0x31, 0x03};
    FIXTURE<CHAFBigIndian> big;
    FIXTURE<CHAFLittleIndian> little;
    big.phl.AddReply(reply);
    little.phl.AddReply(reply);
    int n = 0;
    ASSERT_EQ(big.Send({0x41}, &n), DATALINK_OK);
    // The length counts data bytes alone. The response byte and the checksum are left out,
    // although the response byte is the first one read.
    EXPECT_EQ(n, 4);
    ASSERT_EQ(little.Send({0x41}, &n), DATALINK_OK);
    EXPECT_EQ(big.link.BfrGetByte(), 0x06);
    EXPECT_EQ(big.link.BfrGetWord(), 0x1234);
    EXPECT_EQ(big.link.BfrGetWord(), 0x5678);
    EXPECT_EQ(little.link.BfrGetByte(), 0x06);
    EXPECT_EQ(little.link.BfrGetDword(), 0x78563412ul);
    // Moves the cursor back to just behind the response byte, so the same four data bytes can be
    // read again as one double word.
    big.link.m_nRxPos = 1;
    EXPECT_EQ(big.link.BfrGetDword(), 0x12345678ul);
}

// Some rows need their numbers worked out. 41 50 keeps the low nibbles 1 and 0, giving the byte
// 0x01, and 61 70 gives the matching checksum. The second STX throws away 0x12, already decoded,
// and the answer is 07 01. With nRxSize 4, the response byte, three data bytes and the checksum
// make five bytes and fail, while the fitting row needs three. In the wrong checksum row the data
// 0x12 calls for 32 31, not 30 30.
TEST(HafDecode, ResponsesAndEveryError) {
    // A row names what differs from the defaults: success, no data, a 64-byte receive buffer.
    struct CASE {
        const char* pszName = "";
        BYTE_VEC reply;
        DATALINK_RESULT result = DATALINK_OK;
        HAF_ERROR error = HAF_ERR_NONE;
        int nRxLen = 0;  // checked on success and NAK
        BYTE_VEC read;   // BfrGetByte from the start, on success and NAK
        unsigned int nRxSize = 64;
    } const cases[] = {
        {.pszName = "ack without data", .reply = {0x02, 0x06, 0x03}, .read = {0x06}},
        {.pszName = "checksum pair of zero, no data",
         .reply = {0x02, 0x06, 0x30, 0x30, 0x03},
         .read = {0x06}},
        {.pszName = "two data bytes",
         .reply = {0x02, 0x06, 0x32, 0x31, 0x35, 0x3A, 0x37, 0x3B, 0x03},
         .nRxLen = 2,
         .read = {0x06, 0x12, 0xA5}},
        {.pszName = "characters outside 0x30-0x3F count by their low bits",
         .reply = {0x02, 0x45, 0x41, 0x50, 0x61, 0x70, 0x03},
         .nRxLen = 1,
         .read = {0x45, 0x01}},
        {.pszName = "second STX restarts the frame",
         .reply = {0x02, 0x06, 0x32, 0x31, 0x02, 0x07, 0x31, 0x30, 0x31, 0x30, 0x03},
         .nRxLen = 1,
         .read = {0x07, 0x01}},
        {.pszName = "nak",
         .reply = {0x02, 0x15, 0x31, 0x03},
         .result = DATALINK_NAK,
         .error = HAF_ERR_NAK,
         .nRxLen = 1,
         .read = {0x31}},
        {.pszName = "line fails",
         .reply = {0x02, 0x06},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_PHYSICAL},
        {.pszName = "no answer", .reply = {}, .result = DATALINK_ERROR, .error = HAF_ERR_TIMEOUT},
        {.pszName = "noise before STX",
         .reply = {0x55, 0x02, 0x06, 0x03},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_NO_STX},
        {.pszName = "nak code not followed by ETX",
         .reply = {0x02, 0x15, 0x31, 0x78},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_NO_ETX},
        {.pszName = "ETX in place of a high nibble",
         .reply = {0x02, 0x06, 0x31, 0x03},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_UNEXPECTED_ETX},
        {.pszName = "response longer than the buffer",
         .reply = {0x02, 0x06, 0x31, 0x30, 0x31, 0x30, 0x31, 0x30, 0x33, 0x30, 0x03},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_RX_FULL,
         .nRxSize = 4},
        {.pszName = "response just fitting the buffer",
         .reply = {0x02, 0x06, 0x31, 0x30, 0x31, 0x30, 0x03},
         .nRxLen = 1,
         .read = {0x06, 0x01},
         .nRxSize = 4},
        {.pszName = "wrong checksum",
         .reply = {0x02, 0x06, 0x32, 0x31, 0x30, 0x30, 0x03},
         .result = DATALINK_ERROR,
         .error = HAF_ERR_CHECKSUM},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        FIXTURE<CHAFBigIndian> f(c.nRxSize);
        // The error position is the number of reply bytes, so the link reads the whole partial
        // answer first and meets the failure on the next read, in the middle of a frame.
        if (c.error == HAF_ERR_PHYSICAL) {
            f.phl.SetErrorAt(c.reply.size());
        }
        // Without a queued reply the line stays silent after the request, which is what the
        // time-out row needs.
        if (!c.reply.empty()) {
            f.phl.AddReply(c.reply);
        }
        int n = -1;
        // The silent row has to wait out its whole frame time-out, so it gets a shorter one.
        EXPECT_EQ(f.Send({0x41, 0x01}, &n, c.error == HAF_ERR_TIMEOUT ? 50 : kFrameTimeOut),
                  c.result);
        EXPECT_EQ(f.link.m_nLastError, c.error);
        // The request is used up and the read cursor is at the start, whatever the outcome.
        EXPECT_EQ(f.link.m_nTxLen, 0);
        EXPECT_EQ(f.link.m_nRxPos, 0);
        // On DATALINK_ERROR neither the length nor the buffer contents are checked, so callers
        // should not read a meaning into them. A NAK does deliver something: its code as a plain
        // character, not a nibble pair, with length 1.
        if (c.result != DATALINK_ERROR) {
            EXPECT_EQ(n, c.nRxLen);
            EXPECT_EQ(ReadAll(f.link, static_cast<int>(c.read.size())), c.read);
        }
        if (c.result == DATALINK_NAK) {
            EXPECT_EQ(f.link.m_nNakCode, 0x31);
        }
    }
}

TEST(HafDecode, SecondStxRestartsTheFrameTimeOut) {
    // 450 ms into a 600 ms frame a new STX arrives; the new frame then takes another 400 ms.
    FIXTURE<CHAFBigIndian> f;
    // The input is scheduled when the request is written, so the delays run from that moment. The
    // list gives one delay per character: 450 before the second STX and 400 before the last
    // checksum character. Together that is 850 ms, more than the 600 allowed, so the test passes
    // only if the second STX starts the time again.
    f.phl.SetOnPutBuffer([](CScriptedPhl& phl, const BYTE_VEC&) {
        phl.AppendInput({0x02, 0x06, 0x31, 0x02, 0x06, 0x31, 0x30, 0x31, 0x30, 0x03},
                        {0, 0, 0, 450, 0, 0, 0, 0, 400, 0});
    });
    int n = 0;
    EXPECT_EQ(f.Send({0x41}, &n, 600), DATALINK_OK);
    EXPECT_EQ(n, 1);
}

// Guards against a time-out that each new character would renew. The 62 characters come 15 ms
// apart and would take about 930 ms, against a frame time-out of 150.
TEST(HafDecode, ResponseStillArrivingAfterTheFrameTimeOutFails) {
    FIXTURE<CHAFBigIndian> f;
    f.phl.SetOnPutBuffer([](CScriptedPhl& phl, const BYTE_VEC&) {
        BYTE_VEC chars = {0x02, 0x06};
        // Sixty characters decode to 30 bytes, which fit the 64-byte receive buffer with the
        // response byte. A full buffer therefore cannot end the frame before the time-out does.
        for (int i = 0; i < 60; ++i) {
            chars.push_back(0x30);
        }
        // The characters keep coming, for far longer than the frame time-out.
        phl.AppendInput(chars, std::vector<int>(chars.size(), 15));
    });
    int n = 0;
    EXPECT_EQ(f.Send({0x41}, &n, 150), DATALINK_ERROR);
    EXPECT_EQ(f.link.m_nLastError, HAF_ERR_TIMEOUT);
    // Characters still waiting show that Send gave up during the stream rather than at its end.
    EXPECT_GT(f.phl.InputPending(), 0u);
}

// The first number of a report is its type: 0 for success, 1 for an error with its HAF_ERROR
// value, 2 for a NAK with its code. The 7 is the checksum error. Success is reported as well, so a
// retried exchange leaves two reports. An answer of ERROR_RETRY brings another attempt, and once
// the answers run out the last result stands.
TEST(HafSend, ReportsAndRetries) {
    const BYTE_VEC badSum = {0x02, 0x06, 0x32, 0x31, 0x30, 0x30, 0x03};
    const BYTE_VEC nak = {0x02, 0x15, 0x31, 0x03};
    using R = CRecordingError::REPORT;
    struct CASE {
        const char* pszName;
        std::vector<BYTE_VEC> replies;
        std::vector<long> answers;
        DATALINK_RESULT result;
        std::vector<R> reports;
    } const cases[] = {
        {"success", {kAckEmpty}, {}, DATALINK_OK, {{0, 0, "(null)"}}},
        {"failure, no retry", {badSum}, {}, DATALINK_ERROR, {{1, 7, "CHAFDLL::Send"}}},
        {"failure retried into success",
         {badSum, kAckEmpty},
         {ERROR_RETRY},
         DATALINK_OK,
         {{1, 7, "CHAFDLL::Send"}, {0, 0, "(null)"}}},
        {"nak reported with its code", {nak}, {}, DATALINK_NAK, {{2, 0x31, "CHAFDLL::Send"}}},
        {"nak retried, then failure",
         {nak, badSum},
         {ERROR_RETRY},
         DATALINK_ERROR,
         {{2, 0x31, "CHAFDLL::Send"}, {1, 7, "CHAFDLL::Send"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        FIXTURE<CHAFBigIndian> f;
        CRecordingError err;
        err.m_answers = c.answers;
        f.link.SetErrorHandler(&err);
        for (const BYTE_VEC& r : c.replies) {
            f.phl.AddReply(r);
        }
        int n = 0;
        EXPECT_EQ(f.Send({0x41, 0x12, 0xA5}, &n), c.result);
        EXPECT_EQ(err.m_reports, c.reports);
        // Every attempt sends the same request again.
        ASSERT_EQ(f.phl.Buffers().size(), c.replies.size());
        for (const BYTE_VEC& b : f.phl.Buffers()) {
            EXPECT_EQ(b, (BYTE_VEC{0x02, 0x41, 0x32, 0x31, 0x35, 0x3A, 0x37, 0x3B, 0x03}));
        }
    }
}

// CHAFError(3) allows three attempts in all, not three retries after the first.
TEST(HafSend, HandlerAttemptsThenGivesUp) {
    const BYTE_VEC badSum = {0x02, 0x06, 0x32, 0x31, 0x30, 0x30, 0x03};
    FIXTURE<CHAFBigIndian> f;
    CHAFError err(3);
    // Turns off the question to the user, so running out of attempts ends the exchange instead of
    // opening a message box.
    err.m_bHandler = 0;
    f.link.SetErrorHandler(&err);
    // One reply more than the attempts allowed, so it is the handler's limit that stops the
    // sending and not an empty script.
    for (int i = 0; i < 4; ++i) {
        f.phl.AddReply(badSum);
    }
    int n = 0;
    EXPECT_EQ(f.Send({0x41}, &n), DATALINK_ERROR);
    EXPECT_EQ(f.phl.Buffers().size(), 3u);
    EXPECT_EQ(f.link.m_nLastError, HAF_ERR_CHECKSUM);
}

TEST(HafSend, RetryWaitsTheRetryDelay) {
    FIXTURE<CHAFBigIndian> f;
    f.link.m_nRetryDelay = 120;
    CRecordingError err;
    err.m_answers = {ERROR_RETRY};
    f.link.SetErrorHandler(&err);
    f.phl.AddReply({0x02, 0x15, 0x30, 0x03});
    f.phl.AddReply(kAckEmpty);
    int n = 0;
    // The clock covers the whole exchange, so only a lower bound can be checked; the upper one
    // would depend on the load of the machine.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.Send({0x41}, &n), DATALINK_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(120));
    EXPECT_EQ(f.phl.Buffers().size(), 2u);
}

TEST(HafSend, DefaultRetryDelay) {
    EXPECT_EQ(CHAFBigIndian().m_nRetryDelay, 100ul);
    EXPECT_EQ(CHAFLittleIndian().m_nRetryDelay, 100ul);
    // Derives straight from CHearthAndFaceDLL to pass a delay of its own. The stubs stand in for
    // the four accessors in which the big and little endian links differ.
    struct CDelay : CHearthAndFaceDLL {
        CDelay() : CHearthAndFaceDLL(250) {}
        unsigned short BfrGetWord() override { return 0; }
        unsigned long BfrGetDword() override { return 0; }
        void BfrPutWord(unsigned short) override {}
        void BfrPutDword(unsigned long) override {}
    };
    CDelay d;
    EXPECT_EQ(d.m_nRetryDelay, 250ul);
    EXPECT_EQ(d.m_nLastError, HAF_ERR_NONE);
    EXPECT_EQ(d.m_nNakCode, 0);
}

// Before Init there is no transmit buffer, so the puts are dropped and the length stays 0. Send
// then reports type 4 once and returns DATALINK_NOT_INIT, whatever the handler answers.
TEST(HafSend, NotInitialised) {
    CHAFBigIndian link;
    CRecordingError err;
    err.m_answers = {ERROR_RETRY};  // not acted on
    link.SetErrorHandler(&err);
    link.BfrStart();
    link.BfrPutByte(0x41);
    link.BfrPutWord(0x1234);
    EXPECT_EQ(link.m_nTxLen, 0);
    int n = 0;
    EXPECT_EQ(link.Send(&n, 10, nullptr), DATALINK_NOT_INIT);
    EXPECT_EQ(err.m_reports, (std::vector<CRecordingError::REPORT>{{4, 0, "CHAFDLL::Send"}}));
}

// A request that overran the transmit buffer is refused as a whole, never cut to the bytes that
// fitted. One byte and a double word need five bytes, so a buffer of 4 fails and one of 5 passes.
// The 6000-byte buffers are there so that HAF_MAX_REQUEST, not the buffer, sets the limit.
TEST(HafSend, RequestsThatCannotBeSentAreRefused) {
    struct CASE {
        const char* pszName;
        unsigned int nTxSize;
        int nPut;          // bytes put with BfrPutByte
        bool bDwordAfter;  // then one BfrPutDword
        bool bSent;
    } const cases[] = {
        {"empty request", 64, 0, false, false},
        {"largest request", 6000, HAF_MAX_REQUEST, false, true},
        {"one byte over the largest", 6000, HAF_MAX_REQUEST + 1, false, false},
        {"bytes past the transmit buffer", 4, 5, false, false},
        {"a double word that does not fit", 4, 1, true, false},
        {"a double word that just fits", 5, 1, true, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        FIXTURE<CHAFBigIndian> f(64, c.nTxSize);
        CRecordingError err;
        err.m_answers = {ERROR_RETRY, ERROR_RETRY};  // a refused request is not retried
        f.link.SetErrorHandler(&err);
        f.phl.AddReply(kAckEmpty);
        f.link.BfrStart();
        for (int i = 0; i < c.nPut; ++i) {
            // The cast wraps after 255; the values are only filler, since this test checks sizes
            // and results.
            f.link.BfrPutByte(static_cast<unsigned char>(i));
        }
        if (c.bDwordAfter) {
            f.link.BfrPutDword(0x01020304ul);
        }
        int n = 0;
        EXPECT_EQ(f.link.Send(&n, kFrameTimeOut, nullptr), c.bSent ? DATALINK_OK : DATALINK_ERROR);
        EXPECT_EQ(f.phl.Buffers().size(), c.bSent ? 1u : 0u);
        // Sent or refused, there is one report: success in the first case, the refusal in the
        // second. The queued retry answers would show up here as extra reports if a refusal were
        // tried again.
        EXPECT_EQ(err.m_reports.size(), 1u);
        // A request of N bytes, N above 1, becomes 2N + 3 characters: STX, the command, two for
        // each of the N - 1 data bytes, two for the checksum, and ETX. Three bytes give 9, as in
        // the worked example. The largest request must come out one short of HAF_SPOOLER_SIZE, so
        // the two constants have to change together.
        if (c.bSent && c.nPut == HAF_MAX_REQUEST) {
            EXPECT_EQ(f.phl.Buffers()[0].size(), static_cast<std::size_t>(HAF_SPOOLER_SIZE - 1));
        }
        EXPECT_EQ(f.link.m_nTxLen, 0);
    }
}

TEST(HafAccessors, ReadsPastTheReceiveBufferGiveZero) {
    FIXTURE<CHAFLittleIndian> f(4);
    f.phl.AddReply({0x02, 0x06, 0x31, 0x30, 0x31, 0x30, 0x03});
    int n = 0;
    ASSERT_EQ(f.Send({0x41}, &n), DATALINK_OK);
    // Puts the cursor at the end of the four-byte buffer, so every byte of the next read lies
    // outside it.
    f.link.m_nRxPos = 4;
    EXPECT_EQ(f.link.BfrGetDword(), 0ul);
    // The cursor moves on by the full width even when nothing could be read, from 4 to 8, so
    // running past the end shows in m_nRxPos and not in the value returned.
    EXPECT_EQ(f.link.m_nRxPos, 8);
    EXPECT_EQ(ReadAll(f.link, 3), (BYTE_VEC{0, 0, 0}));
}

// Redeclares the decoding functions and Handler as public so the tests can call them directly, and
// takes over the constructors of CHAFError.
class CTestHafError : public CHAFError {
public:
    using CHAFError::CHAFError;
    using CHAFError::DecodeErr;
    using CHAFError::DecodeNak;
    using CHAFError::Handler;
};

TEST(HafError, DecodeTexts) {
    CTestHafError err;
    // The index is the HAF_ERROR value, so the order matters. The trailing blanks in the STX and
    // ETX texts belong to the wording.
    const char* const errTexts[] = {"OK",
                                    "PHYSICAL LAYER ERROR",
                                    "TIMEOUT ERROR",
                                    "STX not received ",
                                    "ETX not received ",
                                    "STX not expected",
                                    "Rx Buffer FULL",
                                    "Checksum Error",
                                    "NAK ERROR"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(err.DecodeErr(static_cast<HAF_ERROR>(i)), errTexts[i]);
    }
    // Values just outside either end of the table give a null pointer, so a caller has to check
    // before using the text.
    EXPECT_EQ(err.DecodeErr(static_cast<HAF_ERROR>(9)), nullptr);
    EXPECT_EQ(err.DecodeErr(static_cast<HAF_ERROR>(-1)), nullptr);
    // NAK codes are the characters '0' to '5' as they arrive on the line, so 0x31 is '1'. The
    // number 1 is a different code and has no text; 0 stands for no NAK.
    struct NAK {
        int nCode;
        const char* pszText;
    } const naks[] = {{0, "NONE"},
                      {'0', "BAD COMMAND"},
                      {'1', "WRONG CHECKSUM"},
                      {'2', "BAD FRAME"},
                      {'3', "TIMEOUT"},
                      {'4', "BAD PARAMETERS"},
                      {'5', "COMMAND NOT EXECUTED"},
                      {'6', nullptr},
                      {1, nullptr}};
    for (const NAK& k : naks) {
        SCOPED_TRACE(k.nCode);
        if (k.pszText == nullptr) {
            EXPECT_EQ(err.DecodeNak(static_cast<HAF_NAK_CODES>(k.nCode)), nullptr);
        } else {
            EXPECT_STREQ(err.DecodeNak(static_cast<HAF_NAK_CODES>(k.nCode)), k.pszText);
        }
    }
    EXPECT_EQ(err.m_bDisplay, 0);
    EXPECT_EQ(err.m_bHandler, 1);
    EXPECT_EQ(err.m_nAutoRetry, 1);
}

// Gives these tests their own suite name; the log of message boxes comes from CBoxLogTest.
class HafErrorBox : public CBoxLogTest {};

// Code 99 has no NAK text, so the message ends after the line break instead of printing a null
// pointer. Type 4 is neither an error nor a NAK and is shown with its raw numbers.
TEST_F(HafErrorBox, HandlerWordsTheReport) {
    struct CASE {
        int type;
        int code;
        const char* pszPosition;
        const char* pszCaption;
        const char* pszText;
    } const cases[] = {
        {1, 7, "CHAFDLL::Send", "DataLink Layer Error",
         "Type: Checksum Error\n(Position: CHAFDLL::Send)"},
        {2, '1', "CHAFDLL::Send", "DataLink Layer NAK",
         "Server doesn't acknowledge:\nWRONG CHECKSUM"},
        {2, 99, "CHAFDLL::Send", "DataLink Layer NAK", "Server doesn't acknowledge:\n"},
        {4, 0, "CHAFDLL::Send", "DataLink Layer Unknown Error",
         "Type: 4\nCode: 0\nPosition: CHAFDLL::Send"},
    };
    CTestHafError err;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszText);
        // Only IDRETRY asks for another attempt. IDOK has no button on a retry/cancel box and
        // shows that any other answer tried here means continue.
        for (int nAnswer : {IDRETRY, IDCANCEL, IDOK}) {
            // The log keeps growing between calls, so it is emptied before each one to let the
            // test count exactly one box.
            log.boxes.clear();
            log.nAnswer = nAnswer;
            EXPECT_EQ(err.Handler(c.type, c.code, c.pszPosition),
                      nAnswer == IDRETRY ? ERROR_RETRY : ERROR_CONTINUE);
            ASSERT_EQ(log.boxes.size(), 1u);
            EXPECT_EQ(log.boxes[0].caption, c.pszCaption);
            EXPECT_EQ(log.boxes[0].text, c.pszText);
            EXPECT_EQ(log.boxes[0].nType, MB_ICONWARNING | MB_RETRYCANCEL);
        }
    }
}

// With CHAFError(2) and the question left on, the first NAK is retried without a box and the
// second one asks. Cancel then lets the NAK stand as the result, which gives two frames on the
// line but only one box.
TEST_F(HafErrorBox, SilentAttemptsThenOneQuestion) {
    const BYTE_VEC nak = {0x02, 0x15, 0x31, 0x03};
    FIXTURE<CHAFBigIndian> f;
    CHAFError err(2);
    f.link.SetErrorHandler(&err);
    f.phl.AddReply(nak);
    f.phl.AddReply(nak);
    log.nAnswer = IDCANCEL;
    int n = 0;
    EXPECT_EQ(f.Send({0x41}, &n), DATALINK_NAK);
    EXPECT_EQ(f.phl.Buffers().size(), 2u);
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0].caption, "DataLink Layer NAK");
    EXPECT_EQ(log.boxes[0].text, "Server doesn't acknowledge:\nWRONG CHECKSUM");
}

}  // namespace
