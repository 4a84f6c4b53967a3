// CliSer client data link: wire format, answer parsing, retries and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "box_log.h"
#include "cliser_frames.h"
#include "memory_phl.h"
#include "platform/msgbox.h"
#include "recording_error.h"
#include "ydstack/cliser.h"

namespace {

// Position text that Send puts in its reports. The recorded reports are compared whole, so a
// changed text would break nearly all the expectations below.
const char kPos[] = "CliSerCDataLinkLayer::Send";

using REPORT = CRecordingError::REPORT;

// Fixture for one link over a scripted medium. A test queues replies in phl, builds a request in
// link, calls Send or Resync, and then looks at the frames phl kept, the reports err kept and the
// link's own counters.
class CliSerClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The two 64s are the receive and send buffer sizes, and 2 is the write time-out per byte,
        // so a nine-byte frame is written with a time-out of 18.
        ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, 64, 2, 100, 0));
        link.SetErrorHandler(&err);
    }

    // BfrStart has to come first: it empties the request and clears the mark left by an earlier
    // overflow. The first byte put becomes the frame's type, and the rest become its data.
    void Request(const BYTE_VEC& bytes) {
        link.BfrStart();
        for (unsigned char b : bytes) {
            link.BfrPutByte(b);
        }
    }

    // Declared ahead of link, so it is destroyed after the link that was given its address.
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    // Keeps each report and replies from m_answers. While that list is empty a failure ends Send
    // after one attempt, which the single-frame expectations below depend on.
    CRecordingError err;
};

// Pins the whole frame layout: DLE STX, sequence number, type, two length bytes, data, checksum,
// DLE ETX. The length counts the data only, so a one-byte request has length 0.
TEST_F(CliSerClient, ExactRequestAndAckVectors) {
    // The checksum is the sum of the bytes from the sequence number up to the end of the data: 01
    // + 06 + 00 + 00 = 07.
    phl.AddReply({0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x07, 0x10, 0x03});
    Request({0x01});
    int n = -1;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    // n starts at -1, so the 0 found here must have been written by Send as the length of an empty
    // answer.
    EXPECT_EQ(0, n);
    ASSERT_EQ(1u, phl.Buffers().size());
    EXPECT_EQ((BYTE_VEC{0x10, 0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 0x10, 0x03}), phl.Buffers()[0]);
    // One write, time-out per byte times the frame length, after a flush.
    EXPECT_EQ(2 * 9, phl.PutBufferTimeOuts()[0]);
    ASSERT_GE(phl.Events().size(), 2u);
    EXPECT_EQ(CScriptedPhl::EV_FLUSH, phl.Events()[0].kind);
    EXPECT_EQ(CScriptedPhl::EV_PUT_BUFFER, phl.Events()[1].kind);
    // Success is reported to the handler too, as type 0 with code 0.
    EXPECT_EQ((std::vector<REPORT>{{0, 0, kPos}}), err.m_reports);
    // The number goes up from 0 to 1 before the frame is built, so m_nSeq still holds the number
    // that was sent.
    EXPECT_EQ(1, link.m_nSeq);
}

// Type 15 is a refusal, and its first data byte is the reason. Here 01 + 15 + 00 + 01 + 03 gives
// checksum 1A, and reason 3 shows up both in the receive buffer and as the code of a type 2
// report.
TEST_F(CliSerClient, ExactNakVector) {
    phl.AddReply({0x10, 0x02, 0x01, 0x15, 0x00, 0x01, 0x03, 0x1A, 0x10, 0x03});
    Request({0x01});
    int n = -1;
    EXPECT_EQ(DATALINK_NAK, link.Send(&n, 500, nullptr));
    EXPECT_EQ(1, n);
    link.BfrStart();
    EXPECT_EQ(3, link.BfrGetByte());
    EXPECT_EQ((std::vector<REPORT>{{2, 3, kPos}}), err.m_reports);
    // A refused request moves the sequence number on, so a retry is not taken for a repeat.
    EXPECT_EQ(2, link.m_nSeq);
}

// One exchange per case: the request, the line's answer, and what Send makes of it.
// A row names only what differs from the defaults: a one-byte request, a sound medium, success
// with nothing reported, received data and request frame not checked.
struct FRAMING_CASE {
    const char* name = "";
    BYTE_VEC request = {0x01};
    // Sequence number of the link before Send. The frame carries the next one, modulo 256: 0x0F
    // gives 0x10, and 0xFF gives 0.
    unsigned char seqBefore = 0;
    // Raw bytes as they appear on the line, with DLE doubling already applied.
    BYTE_VEC answer;
    std::vector<int> delays;  // per answer byte, ms (empty: none)
    // Counted from 0 over the raw answer. In a nine-byte empty ACK position 7 is the closing DLE,
    // so 8 fails the read between that DLE and its ETX.
    int nErrorAt = -1;        // input position where the medium fails (-1: never)
    DATALINK_RESULT result = DATALINK_OK;
    // 0 is success, 1 a failure with a PCS_ code, 2 a refusal with the server's reason as code.
    int reportType = 0;
    int reportCode = 0;
    // 0 does check something: that the answer was taken and held no data.
    int rxLen = -1;   // -1: not checked
    BYTE_VEC rxData;  // checked when rxLen >= 0
    BYTE_VEC frame;   // expected request frame (empty: not checked)
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of
// FRAMING_CASE. Without it a failing case would be printed as raw bytes.
void PrintTo(const FRAMING_CASE& c, std::ostream* os) {
    *os << c.name;
}

// The result becomes part of the test name, so case names must be unique and contain only letters,
// digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<FRAMING_CASE>& info) {
    return info.param.name;
}

// Gives 1, 8, 15, 22 and so on modulo 256. The values don't repeat within 256 bytes, so a shifted
// or dropped byte is noticed, and the first 65 contain no 0x10, so that data needs no doubling.
BYTE_VEC Payload(std::size_t n) {
    BYTE_VEC v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return v;
}

// DLE is doubled anywhere between the flags, but counts once in length and checksum: 01 + 05 + 00
// + 01 + 10 = 17. A refusal with reason 1 or 2 is accepted even with echo 9 where 1 was sent; with
// reason 3 or no reason, the wrong echo is an error. An end flag where the checksum is due counts
// as a wrong length, while any other byte in place of the end flag is a bad frame. In the two gap
// cases the delay falls on index 6, the first data byte.
const FRAMING_CASE kFramingCases[] = {
    {.name = "DleInRequestAndAnswerData",
     .request = {0x05, 0x10},
     .answer = Frame(1, 0x06, {0x10, 0x20}),
     .rxLen = 2,
     .rxData = {0x10, 0x20},
     .frame = {0x10, 0x02, 0x01, 0x05, 0x00, 0x01, 0x10, 0x10, 0x17, 0x10, 0x03}},
    {.name = "DleAsSequenceNumber",
     .seqBefore = 0x0F,
     .answer = {0x10, 0x02, 0x10, 0x10, 0x06, 0x00, 0x00, 0x16, 0x10, 0x03},
     .rxLen = 0,
     .frame = {0x10, 0x02, 0x10, 0x10, 0x01, 0x00, 0x00, 0x11, 0x10, 0x03}},
    {.name = "DleAsChecksum",
     .request = {0x0F},
     .answer = {0x10, 0x02, 0x01, 0x06, 0x00, 0x01, 0x08, 0x10, 0x10, 0x10, 0x03},
     .rxLen = 1,
     .rxData = {0x08},
     .frame = {0x10, 0x02, 0x01, 0x0F, 0x00, 0x00, 0x10, 0x10, 0x10, 0x03}},
    {.name = "SequenceWrapsTo0",
     .seqBefore = 0xFF,
     .answer = Frame(0, 0x06, {}),
     .rxLen = 0,
     .frame = {0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x10, 0x03}},
    {.name = "AnswerFillsReceiveBuffer",
     .answer = Frame(1, 0x06, Payload(64)),
     .rxLen = 64,
     .rxData = Payload(64)},
    {.name = "LengthOneOverReceiveBuffer",
     .answer = Frame(1, 0x06, Payload(65)),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_LENGTH},
    {.name = "NoiseAndStrayEndBeforeStart",
     .answer = Cat({{0xFF, 0x00, 0x10, 0x03, 0x55, 0x10, 0x10, 0x02}, Frame(1, 0x06, {0x42})}),
     .rxLen = 1,
     .rxData = {0x42}},
    {.name = "StartInsideAnswerRestarts",
     .answer = Cat({{0x10, 0x02, 0x01, 0x06, 0x00, 0x05, 0xAA, 0xBB}, Frame(1, 0x06, {0x33})}),
     .rxLen = 1,
     .rxData = {0x33}},
    {.name = "AckWithWrongEcho",
     .answer = Frame(2, 0x06, {}),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_ECHO},
    {.name = "NakCode1WrongEchoAccepted",
     .answer = Frame(9, 0x15, {0x01}),
     .result = DATALINK_NAK,
     .reportType = 2,
     .reportCode = 1,
     .rxLen = 1,
     .rxData = {0x01}},
    {.name = "NakCode2WrongEchoAccepted",
     .answer = Frame(9, 0x15, {0x02}),
     .result = DATALINK_NAK,
     .reportType = 2,
     .reportCode = 2,
     .rxLen = 1,
     .rxData = {0x02}},
    {.name = "NakCode3WrongEcho",
     .answer = Frame(9, 0x15, {0x03}),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_ECHO},
    {.name = "NakWithoutCodeWrongEcho",
     .answer = Frame(9, 0x15, {}),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_ECHO},
    {.name = "NakWithoutCodeReportsCode0",
     .answer = Frame(1, 0x15, {}),
     .result = DATALINK_NAK,
     .reportType = 2,
     .rxLen = 0},
    {.name = "BadType",
     .answer = Frame(1, 0x07, {}),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_TYPE},
    {.name = "BadChecksum",
     .answer = Frame(1, 0x06, {0x01, 0x02}, true),
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_CHKSUM},
    {.name = "EndBeforeChecksum",
     .answer = {0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x10, 0x03},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_WRONG_LENGTH},
    {.name = "OtherControlInsideAnswer",
     .answer = {0x10, 0x02, 0x01, 0x10, 0x06},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_BAD_FRAME},
    {.name = "DataInPlaceOfEndFlag",
     .answer = {0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x07, 0x55},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_BAD_FRAME},
    {.name = "OtherFlagInPlaceOfEndFlag",
     .answer = {0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x07, 0x10, 0x02},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_BAD_FRAME},
    {.name = "MissingEndFlag",
     .answer = {0x10, 0x02, 0x01, 0x06, 0x00, 0x00, 0x07},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_TIMEOUT},
    {.name = "NoAnswer",
     .answer = {},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_TIMEOUT},
    {.name = "AnswerByteGapPastTimeOut",
     .answer = Frame(1, 0x06, {0x01, 0x02}),
     .delays = {0, 0, 0, 0, 0, 0, 5000},
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_TIMEOUT},
    {.name = "AnswerByteGapWithinTimeOut",
     .answer = Frame(1, 0x06, {0x01, 0x02}),
     .delays = {0, 0, 0, 0, 0, 0, 20},
     .rxLen = 2,
     .rxData = {0x01, 0x02}},
    {.name = "MediumFailsBeforeStart",
     .answer = Frame(1, 0x06, {}),
     .nErrorAt = 0,
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_PHYSICAL_ERROR},
    {.name = "MediumFailsInsideAnswer",
     .answer = Frame(1, 0x06, {0x01}),
     .nErrorAt = 4,
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_PHYSICAL_ERROR},
    {.name = "MediumFailsAfterDle",
     .answer = Frame(1, 0x06, {}),
     .nErrorAt = 8,
     .result = DATALINK_ERROR,
     .reportType = 1,
     .reportCode = PCS_PHYSICAL_ERROR},
};

// Adds the case parameter to the fixture, so each case runs with a new link, medium and recorder.
class CliSerFraming : public CliSerClient, public ::testing::WithParamInterface<FRAMING_CASE> {};

TEST_P(CliSerFraming, OneExchange) {
    const FRAMING_CASE& c = GetParam();
    // Must be set before Send, which derives the frame's number from it.
    link.m_nSeq = c.seqBefore;
    if (c.delays.empty()) {
        phl.AddReply(c.answer);
    } else {
        // Delays count from the moment the answer is queued, so queue it with the request.
        phl.SetOnPutBuffer(
            [&c](CScriptedPhl& p, const BYTE_VEC&) { p.AppendInput(c.answer, c.delays); });
    }
    if (c.nErrorAt >= 0) {
        phl.SetErrorAt(static_cast<std::size_t>(c.nErrorAt));
    }
    link.BfrStart();
    // BfrPut takes a non-const pointer, hence the cast.
    link.BfrPut(const_cast<unsigned char*>(c.request.data()), static_cast<int>(c.request.size()));
    int n = -1;
    EXPECT_EQ(c.result, link.Send(&n, 150, nullptr));
    // Comparing the whole list also proves that one exchange makes exactly one report, whether it
    // succeeds or not.
    EXPECT_EQ((std::vector<REPORT>{{c.reportType, c.reportCode, kPos}}), err.m_reports);
    if (c.rxLen >= 0) {
        EXPECT_EQ(c.rxLen, n);
        BYTE_VEC got(static_cast<std::size_t>(c.rxLen));
        // Rewinds the read cursor and leaves the received bytes in place. It also empties the
        // request, so it can't be done ahead of Send.
        link.BfrStart();
        link.BfrGet(got.data(), c.rxLen);
        EXPECT_EQ(c.rxData, got);
    }
    // Holds for failures as well: the recorder has no answers queued, so nothing is retried.
    ASSERT_EQ(1u, phl.Buffers().size());
    if (!c.frame.empty()) {
        EXPECT_EQ(c.frame, phl.Buffers()[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CliSerFraming, ::testing::ValuesIn(kFramingCases), CaseName);

// The announced length of 65 exceeds the 64-byte receive buffer, so the link gives up on the
// length alone, before a data byte could be stored out of bounds.
TEST_F(CliSerClient, OverLongAnswerIsRefusedBeforeItsData) {
    phl.AddReply(Frame(1, 0x06, Payload(65)));
    Request({0x01});
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 500, nullptr));
    // DLE STX, sequence, type and the two length bytes: nothing of the data.
    EXPECT_EQ(6u, phl.InputTaken());
}

// A refusal proves that the server has seen number 6, so the repeated request goes out as 7. Each
// write releases the next queued reply, which is why the replies are numbered 6 and 7.
TEST_F(CliSerClient, NakRetryTakesNewSequenceNumber) {
    link.m_nSeq = 5;
    phl.AddReply(Frame(6, 0x15, {0x04}));
    phl.AddReply(Frame(7, 0x06, {0x99}));
    // One answer is enough: it serves the refusal, and the second report is a success that needs
    // no decision.
    err.m_answers = {ERROR_RETRY};
    Request({0x20, 0x01});
    int n = 0;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    const std::vector<BYTE_VEC> frames = phl.Buffers();
    ASSERT_EQ(2u, frames.size());
    // Index 2 is the sequence number, right behind DLE STX.
    EXPECT_EQ(6, frames[0][2]);
    EXPECT_EQ(7, frames[1][2]);
    EXPECT_EQ((std::vector<REPORT>{{2, 4, kPos}, {0, 0, kPos}}), err.m_reports);
    EXPECT_EQ(2u, phl.FlushCount());
}

// Counterpart of the refusal case: after a damaged answer the link can't tell whether the request
// was carried out. It repeats the same frame with the same number, so the server can recognise it
// as a repeat.
TEST_F(CliSerClient, FailureRetryKeepsSequenceNumber) {
    link.m_nSeq = 5;
    // The last argument spoils the checksum of an otherwise matching answer.
    phl.AddReply(Frame(6, 0x06, {}, true));
    phl.AddReply(Frame(6, 0x06, {0x01}));
    err.m_answers = {ERROR_RETRY};
    Request({0x20, 0x01});
    int n = 0;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    const std::vector<BYTE_VEC> frames = phl.Buffers();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(6, frames[0][2]);
    EXPECT_EQ((std::vector<REPORT>{{1, PCS_WRONG_CHKSUM, kPos}, {0, 0, kPos}}), err.m_reports);
    // Every attempt starts with a flush, before its write.
    std::vector<CScriptedPhl::EVENT_KIND> kinds;
    // Single-byte reads are left out, so only the order of flushes and writes is compared.
    for (const auto& e : phl.Events()) {
        if (e.kind != CScriptedPhl::EV_GET) {
            kinds.push_back(e.kind);
        }
    }
    EXPECT_EQ((std::vector<CScriptedPhl::EVENT_KIND>{
                  CScriptedPhl::EV_FLUSH, CScriptedPhl::EV_PUT_BUFFER, CScriptedPhl::EV_FLUSH,
                  CScriptedPhl::EV_PUT_BUFFER}),
              kinds);
}

// Uses the real handler with a limit of three failures. No reply is queued, so each attempt runs
// into the 20 ms wait for an answer.
TEST_F(CliSerClient, ThreeSilentFailuresSendThreeIdenticalFrames) {
    CCliSerCError handler(3);
    // With m_bHandler left at 1 the third failure would bring up the message box.
    handler.m_bHandler = 0;
    link.SetErrorHandler(&handler);
    Request({0x30, 0x10, 0x00});
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20, nullptr));
    const std::vector<BYTE_VEC> frames = phl.Buffers();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(frames[1], frames[2]);
    EXPECT_EQ(1, frames[0][2]);
    // The count is back at 0 once the handler gives up, so the next request gets its full three
    // attempts.
    EXPECT_EQ(0, handler.m_nRetryCount);
    // Three attempts used up one number, since none of them was answered by a refusal.
    EXPECT_EQ(1, link.m_nSeq);
}

// A failed write is reported as PCS_TIMEOUT, not as PCS_PHYSICAL_ERROR, which these tests see only
// for failures while reading. The failed frame is kept in Buffers too, hence two frames, and the
// single queued reply has to serve the second attempt.
TEST_F(CliSerClient, WriteFailureIsTimeOutAndRetried) {
    phl.ScriptPutBufferResults({PHL_ERROR});
    phl.AddReply(Frame(1, 0x06, {}));
    err.m_answers = {ERROR_RETRY};
    Request({0x01});
    int n = 0;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    EXPECT_EQ((std::vector<REPORT>{{1, PCS_TIMEOUT, kPos}, {0, 0, kPos}}), err.m_reports);
    EXPECT_EQ(2u, phl.Buffers().size());
}

// Retrying is the handler's decision, so without one the first failure is final and only the
// return value tells of it.
TEST_F(CliSerClient, WithoutHandlerOneAttemptAndNoReport) {
    link.SetErrorHandler(nullptr);
    Request({0x01});
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20, nullptr));
    EXPECT_EQ(1u, phl.Buffers().size());
    EXPECT_TRUE(err.m_reports.empty());
}

// Requests that never reach the line: one report, and the sequence number stays.
TEST(CliSerClientRefusal, RequestsRefusedBeforeTheLine) {
    struct CASE {
        const char* name;
        unsigned int nTxSize;
        int nPutBytes;  // bytes put with BfrPutByte after BfrStart
        bool bInit;
        DATALINK_RESULT result;
        REPORT report;
    };
    // A send buffer of 6000 holds the largest permitted request, so the third row is about the
    // protocol limit and not about buffer space. In the last row the ninth byte doesn't fit into
    // 8. The first row also shows that putting bytes and calling Send must work on a link without
    // buffers or a medium.
    const CASE cases[] = {
        {"not initialised", 64, 1, false, DATALINK_NOT_INIT, {4, 0, kPos}},
        {"empty request", 64, 0, true, DATALINK_ERROR, {1, PCS_WRONG_PARAMETERS, kPos}},
        {"over the request limit",
         6000,
         PCS_MAX_REQUEST + 1,
         true,
         DATALINK_ERROR,
         {1, PCS_WRONG_PARAMETERS, kPos}},
        {"overflowed put", 8, 9, true, DATALINK_ERROR, {1, PCS_WRONG_PARAMETERS, kPos}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each row, so no sequence number, overflow mark or report carries over.
        CScriptedPhl phl;
        CCliSerCDataLinkLayer link;
        CRecordingError err;
        link.SetErrorHandler(&err);
        if (c.bInit) {
            ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, c.nTxSize, 1, 50, 0));
        }
        link.BfrStart();
        for (int i = 0; i < c.nPutBytes; ++i) {
            link.BfrPutByte(static_cast<unsigned char>(i));
        }
        int n = 0;
        EXPECT_EQ(c.result, link.Send(&n, 20, nullptr));
        EXPECT_EQ(std::vector<REPORT>{c.report}, err.m_reports);
        // Not even the flush has happened, so the checks come ahead of all use of the medium.
        EXPECT_TRUE(phl.Events().empty());
        EXPECT_EQ(0, link.m_nSeq);
    }
}

TEST(CliSerClientRefusal, LargestRequestFitsTheFrameArea) {
    // All-DLE data is the worst case for doubling.
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, 6000, 0, 50, 0));
    // Makes the next number 0x10, so the sequence byte is doubled along with the type and all the
    // data.
    link.m_nSeq = 0x0F;
    BYTE_VEC req(PCS_MAX_REQUEST, 0x10);
    link.BfrStart();
    link.BfrPut(req.data(), static_cast<int>(req.size()));
    phl.AddReply(Frame(0x10, 0x06, {}));
    int n = 0;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    ASSERT_EQ(1u, phl.Buffers().size());
    // The first request byte became the type, which leaves PCS_MAX_REQUEST - 1 bytes of data.
    EXPECT_EQ(Frame(0x10, 0x10, BYTE_VEC(PCS_MAX_REQUEST - 1, 0x10)), phl.Buffers()[0]);
    EXPECT_LE(phl.Buffers()[0].size(), static_cast<std::size_t>(PCS_FRAME_AREA));
}

// An overflow is remembered apart from the length: what is left in the buffer may look like a
// valid shorter request, yet Send refuses it until BfrStart begins a new one.
TEST(CliSerClientRefusal, NewRequestAfterOverflowIsSent) {
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, 4, 1, 50, 0));
    link.BfrStart();
    link.BfrPutByte(0x01);
    link.BfrPutDword(0x11223344);  // two words: the upper fits, the lower does not
    // The send buffer holds 4 bytes. The byte and the upper word 0x1122 take 3, and the lower word
    // would end at 5, so it is dropped whole and the length stays at 3.
    EXPECT_EQ(3, link.m_nTxLen);
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20, nullptr));
    EXPECT_TRUE(phl.Buffers().empty());
    // Appending to the refused request keeps it refused.
    link.BfrPutByte(0x02);
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20, nullptr));
    EXPECT_TRUE(phl.Buffers().empty());
    // So does a put that fails at the very start: a later one that fits would leave a hole.
    link.BfrStart();
    unsigned char big[5] = {1, 2, 3, 4, 5};
    link.BfrPut(big, 5);
    // A put that doesn't fit copies nothing, not even the part there was room for.
    EXPECT_EQ(0, link.m_nTxLen);
    link.BfrPutByte(0x01);
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20, nullptr));
    EXPECT_TRUE(phl.Buffers().empty());

    link.BfrStart();
    link.BfrPutByte(0x01);
    link.BfrPutWord(0xA1B2);
    phl.AddReply(Frame(1, 0x06, {}));
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    ASSERT_EQ(1u, phl.Buffers().size());
    // The number is still 1: the three refused calls used none.
    EXPECT_EQ(Frame(1, 0x01, {0xA1, 0xB2}), phl.Buffers()[0]);
}

// Shows the byte order by putting known values and comparing raw frames, then moves the cursors by
// hand to reach the edges of the 64-byte receive buffer.
TEST_F(CliSerClient, AccessorsAreBigEndianAndBounded) {
    link.BfrStart();
    link.BfrPutByte(0x40);
    link.BfrPutWord(0x1234);
    link.BfrPutDword(0xA1B2C3D4);
    unsigned char raw[2] = {0x55, 0x66};
    link.BfrPut(raw, 2);
    // 1 + 2 + 4 + 2 bytes.
    EXPECT_EQ(9, link.m_nTxLen);
    phl.AddReply(Frame(1, 0x06, {0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x77}));
    int n = 0;
    ASSERT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    EXPECT_EQ(Frame(1, 0x40, {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0x55, 0x66}), phl.Buffers()[0]);
    // Send moves neither cursor.
    EXPECT_EQ(9, link.m_nTxLen);
    EXPECT_EQ(0, link.m_nRxPos);
    EXPECT_EQ(0xBEEF, link.BfrGetWord());
    EXPECT_EQ(0x01020304ul, link.BfrGetDword());
    EXPECT_EQ(0x77, link.BfrGetByte());

    // Past the receive buffer everything reads as 0 and the cursor still advances.
    link.m_nRxPos = 62;
    link.m_pRxBuffer[62] = 0xAB;
    link.m_pRxBuffer[63] = 0xCD;
    // The read covers positions 62 to 65. The first two hold AB and CD, the other two lie outside
    // and count as 0, giving 0xABCD0000 with the cursor at 66.
    EXPECT_EQ(0xABCD0000ul, link.BfrGetDword());
    EXPECT_EQ(66, link.m_nRxPos);
    EXPECT_EQ(0, link.BfrGetByte());
    // Filled with 9 so that the zeros found later must have been written by BfrGet and were not
    // left over.
    unsigned char out[3] = {9, 9, 9};
    link.m_nRxPos = 63;
    link.BfrGet(out, 3);
    EXPECT_EQ((std::vector<unsigned char>{0xCD, 0, 0}), std::vector<unsigned char>(out, out + 3));
    // A negative cursor is outside the buffer as well and must not be used as an index.
    link.m_nRxPos = -5;
    EXPECT_EQ(0, link.BfrGetWord());
}

// The double word goes out as two words through the word writer, which a derived link may
// replace.
TEST(CliSerClientAccessors, DwordIsWrittenThroughTheWordWriter) {
    class CWordLog : public CCliSerCDataLinkLayer {
    public:
        void BfrPutWord(unsigned short w) override {
            words.push_back(w);
            // Without the call to the base class the words would be logged but not stored, and the
            // length would stay at 1.
            CCliSerCDataLinkLayer::BfrPutWord(w);
        }
        std::vector<unsigned short> words;
    };
    CScriptedPhl phl;
    CWordLog link;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, 64, 1, 50, 0));
    link.BfrStart();
    link.BfrPutByte(0x01);
    link.BfrPutDword(0xA1B2C3D4);
    // Upper word first, which together with big-endian words makes the whole double word
    // big-endian.
    EXPECT_EQ((std::vector<unsigned short>{0xA1B2, 0xC3D4}), link.words);
    EXPECT_EQ(5, link.m_nTxLen);
    EXPECT_EQ((BYTE_VEC{0x01, 0xA1, 0xB2, 0xC3, 0xD4}),
              BYTE_VEC(link.m_pTxBuffer, link.m_pTxBuffer + 5));
}

// Send leaves the request in the buffer, so a second call sends the same content under a new
// number. It overwrites the received data from the start without rewinding the read cursor, so the
// new 0x20 lies at position 0 while the cursor is at 1. BfrStart would rewind it, but would empty
// the request too.
TEST_F(CliSerClient, RepeatedSendResendsTheSameRequest) {
    Request({0x07, 0x01});
    phl.AddReply(Frame(1, 0x06, {0x10}));
    phl.AddReply(Frame(2, 0x06, {0x20}));
    int n = 0;
    ASSERT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    EXPECT_EQ(0x10, link.BfrGetByte());
    ASSERT_EQ(DATALINK_OK, link.Send(&n, 500, nullptr));
    // No BfrStart: the read cursor continues after the previous answer.
    EXPECT_EQ(1, link.m_nRxPos);
    const std::vector<BYTE_VEC> frames = phl.Buffers();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(Frame(2, 0x07, {0x01}), frames[1]);
}

// The start-flag wait over a layer that can wait for input, with the answer arriving late.
TEST(CliSerClientDuplex, AnswerArrivingLaterEndsTheWait) {
    CMemoryDuplex line;
    CCliSerCDataLinkLayer link;
    ASSERT_EQ(DATALINK_OK, link.Init(&line.A(), 64, 64, 1, 1000, 0));
    link.BfrStart();
    link.BfrPutByte(0x01);
    // Lets the peer leave its loop if Send returns early; otherwise join would wait for bytes that
    // don't come.
    std::atomic<bool> bDone{false};
    std::thread peer([&] {
        // Wait for the complete request, then answer after a pause.
        unsigned char c;
        BYTE_VEC got;
        // The frame of a one-byte request with number 1 is nine bytes long. The 100 ms limit on
        // each read makes the loop look at bDone again.
        while (got.size() < 9 && !bDone) {
            if (line.B().GetByte(&c, 100) == PHL_OK) {
                got.push_back(c);
            }
        }
        // Gives Send time to be waiting already when the answer arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        BYTE_VEC ans = Frame(1, 0x06, {0x5A});
        line.B().PutBuffer(ans.data(), static_cast<int>(ans.size()), 100);
    });
    int n = 0;
    EXPECT_EQ(DATALINK_OK, link.Send(&n, 20000, nullptr));
    // Must be set before join, or a failed Send would leave the peer looping.
    bDone = true;
    peer.join();
    EXPECT_EQ(1, n);
    EXPECT_EQ(0x5A, link.BfrGetByte());
}

TEST(CliSerClientDuplex, ClosedPeerIsPhysicalError) {
    CMemoryDuplex line;
    CCliSerCDataLinkLayer link;
    CRecordingError err;
    ASSERT_EQ(DATALINK_OK, link.Init(&line.A(), 64, 64, 1, 100, 0));
    link.SetErrorHandler(&err);
    link.BfrStart();
    link.BfrPutByte(0x01);
    // The request goes out, then the peer goes away before it answers.
    std::thread closer([&] {
        // Closing only after all nine bytes are out puts the failure into the wait for the answer.
        // A failed write would be reported as PCS_TIMEOUT instead.
        while (line.A().BytesWritten() < 9) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        line.B().Close();
    });
    int n = 0;
    EXPECT_EQ(DATALINK_ERROR, link.Send(&n, 20000, nullptr));
    closer.join();
    ASSERT_EQ(1u, err.m_reports.size());
    EXPECT_EQ(PCS_PHYSICAL_ERROR, err.m_reports[0].code);
}

// The handler's texts through the message-box hook.
class CExposedCliSerError : public CCliSerCError {
public:
    // The limit of 1 plays no part in decoding. The class exists to make the two decoders callable
    // from the tests.
    CExposedCliSerError() : CCliSerCError(1) {}
    using CCliSerCError::DecodeErr;
    using CCliSerCError::DecodeNak;
};

// The base class supplies log, which records each message box and answers it with nAnswer, so no
// real dialog appears.
class CliSerErrorTexts : public CBoxLogTest {};

TEST_F(CliSerErrorTexts, DecodeTables) {
    CExposedCliSerError e;
    const std::pair<int, const char*> errs[] = {
        {0, "OK"},           {1, "TIMEOUT"},          {2, "BAD FRAME"},
        {3, "WRONG ECHO"},   {4, "WRONG TYPE"},       {5, "WRONG LENGHT"},
        {6, "WRONG CHKSUM"}, {7, "WRONG PARAMETERS"}, {8, "PHYSICAL LAYER ERROR"},
    };
    for (const auto& [code, text] : errs) {
        ASSERT_NE(nullptr, e.DecodeErr(static_cast<PCS_ERR_CODE>(code)));
        EXPECT_STREQ(text, e.DecodeErr(static_cast<PCS_ERR_CODE>(code)));
    }
    // One past the last known code yields a null pointer, not a text, so callers have to check for
    // it.
    EXPECT_EQ(nullptr, e.DecodeErr(static_cast<PCS_ERR_CODE>(9)));
    const std::pair<int, const char*> naks[] = {
        {1, "Bad frame length"},         {2, "Wrong checksum"}, {3, "Unknown command received"},
        {4, "Wrong command parameters"}, {5, "Not allowed"},
    };
    for (const auto& [code, text] : naks) {
        ASSERT_NE(nullptr, e.DecodeNak(static_cast<PCS_NAK_CODE>(code)));
        EXPECT_STREQ(text, e.DecodeNak(static_cast<PCS_NAK_CODE>(code)));
    }
    EXPECT_EQ(nullptr, e.DecodeNak(static_cast<PCS_NAK_CODE>(6)));
    // Refusal reasons start at 1. A reason of 0, which Send reports for a refusal without data,
    // has no text, unlike error code 0.
    EXPECT_EQ(nullptr, e.DecodeNak(static_cast<PCS_NAK_CODE>(0)));
}

TEST_F(CliSerErrorTexts, FinalQuestionByReportType) {
    struct CASE {
        int type;
        int code;
        const char* position;
        const char* caption;
        const char* text;
    };
    // The report type selects the caption and the layout: failures show the decoded code and the
    // position, refusals only the reason, and any other type its raw numbers. Reason 77 has no
    // text of its own, so the number itself is shown.
    const CASE cases[] = {
        {1, 5, kPos, "DataLink Layer Error",
         "Type: WRONG LENGHT\n(Position: CliSerCDataLinkLayer::Send)"},
        {2, 3, kPos, "DataLink Layer NAK", "Server doesn't acknowledge:\nUnknown command received"},
        {2, 77, kPos, "DataLink Layer NAK", "Server doesn't acknowledge:\nUnknown refusal code 77"},
        {4, 0, kPos, "DataLink Layer Unknown Error",
         "Type: 4\nCode: 0\nPosition: CliSerCDataLinkLayer::Send"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        // With a limit of 1 the first failure is already the final one, so Notify asks at once.
        CCliSerCError e(1);
        // The log is shared by all rows, and the count of one box below depends on emptying it.
        log.boxes.clear();
        EXPECT_EQ(ERROR_CONTINUE, e.Notify(c.type, c.code, c.position));
        ASSERT_EQ(1u, log.boxes.size());
        EXPECT_EQ(c.caption, log.boxes[0].caption);
        EXPECT_EQ(c.text, log.boxes[0].text);
        EXPECT_EQ(MB_ICONWARNING | MB_RETRYCANCEL, log.boxes[0].nType);
    }
}

// Follows the failure count over two rounds. Failures one and two are retried silently and the
// third asks. Retry starts the count again, so four and five are silent and the sixth asks, where
// an answer other than Retry ends it with ERROR_CONTINUE.
TEST_F(CliSerErrorTexts, IntermediateFailuresAreSilentAndRetryAsks) {
    CCliSerCError e(3);
    EXPECT_EQ(0, e.m_bDisplay);
    EXPECT_EQ(1, e.m_bHandler);
    log.nAnswer = IDRETRY;
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, kPos));
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, kPos));
    EXPECT_TRUE(log.boxes.empty());
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, kPos));
    EXPECT_EQ(1u, log.boxes.size());
    log.nAnswer = IDOK;
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, kPos));
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, kPos));
    EXPECT_EQ(ERROR_CONTINUE, e.Notify(1, 1, kPos));
    EXPECT_EQ(2u, log.boxes.size());
}

// The user's Retry on a NAK sends the request again with the next sequence number.
TEST_F(CliSerErrorTexts, UserRetryOnNakResends) {
    CScriptedPhl phl;
    CCliSerCDataLinkLayer link;
    // The limit of 1 brings up a question on each refusal, so the user alone decides about
    // repeating.
    CCliSerCError e(1);
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 16, 16, 1, 100, 0));
    link.SetErrorHandler(&e);
    phl.AddReply(Frame(1, 0x15, {0x05}));
    phl.AddReply(Frame(2, 0x15, {0x05}));
    log.nAnswer = IDRETRY;
    // Runs on each write. At the first no box has been shown, so Retry stays set; at the second
    // one box exists, and the answer changes before the second refusal arrives.
    phl.SetOnPutBuffer([this](CScriptedPhl&, const BYTE_VEC&) {
        // The second question is answered with Cancel.
        if (!log.boxes.empty()) {
            log.nAnswer = IDCANCEL;
        }
    });
    link.BfrStart();
    link.BfrPutByte(0x09);
    int n = 0;
    EXPECT_EQ(DATALINK_NAK, link.Send(&n, 500, nullptr));
    ASSERT_EQ(2u, log.boxes.size());
    EXPECT_EQ("Server doesn't acknowledge:\nNot allowed", log.boxes[1].text);
    const std::vector<BYTE_VEC> frames = phl.Buffers();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1, frames[0][2]);
    EXPECT_EQ(2, frames[1][2]);
    // The second refusal moves the number on as well, although nothing more is sent.
    EXPECT_EQ(3, link.m_nSeq);
}

}  // namespace

// --- the synchronising exchange -----------------------------------------------------------

// Answers to earlier requests wait on the line ahead of this request's own: every one of them
// is passed over, whatever it looks like, and only the answer carrying the new number is taken.
TEST_F(CliSerClient, ResyncPassesOverEveryEarlierFrame) {
    // The request therefore goes out as 0x41, and only an intact answer with that number may end
    // the exchange.
    link.m_nSeq = 0x40;
    BYTE_VEC identity(60, 'I');
    // The frame numbered 0x3E is a refusal with reason 2, which Send would accept despite the
    // wrong echo; Resync must not. The damaged frame does carry 0x41, but is passed over like the
    // others and not treated as a failure of this request.
    phl.AddReply(Cat({Frame(0x3F, 0x06, identity),        // an earlier request's answer
                      Frame(0x40, 0x06, {}),              // the number this link used before
                      Frame(0x3E, 0x15, {0x02}),          // a refusal another number carried
                      Frame(0x41, 0x06, {9}, true),       // damaged
                      BYTE_VEC{'n', 'o', 'i', 's', 'e'},  // noise
                      Frame(0x40, 0x07, {}),              // not an answer type
                      Frame(0x41, 0x06, {})}));           // this request's answer
    Request({0x00});
    int n = -1;
    EXPECT_EQ(DATALINK_OK, link.Resync(&n, 200, 200, 16));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0x41, link.m_nSeq);
    // Sent once; the handler hears nothing of it.
    ASSERT_EQ(1u, phl.Buffers().size());
    EXPECT_EQ(Frame(0x41, 0x00, {}), phl.Buffers()[0]);
    EXPECT_TRUE(err.m_reports.empty());
    // The whole backlog has been read, so nothing stale is left for the next exchange.
    EXPECT_EQ(0u, phl.InputPending());
}

// The last argument of Resync limits how many foreign frames it passes over, so a line that keeps
// delivering old frames can't hold it forever.
TEST_F(CliSerClient, ResyncEndsOnAQuietLineOrAnEndlessBacklog) {
    Request({0x00});
    int n = -1;
    // Nothing at all: one wait for the first frame.
    EXPECT_EQ(DATALINK_ERROR, link.Resync(&n, 30, 500, 16));
    EXPECT_EQ(1u, phl.Buffers().size());

    // More earlier frames than allowed: the answer behind them is not waited for.
    BYTE_VEC backlog;
    // Five frames against a limit of 3, so the matching answer behind them is out of reach.
    for (int i = 0; i < 5; ++i) {
        backlog = Cat({backlog, Frame(0x10, 0x06, {1, 2})});
    }
    // The expected number is taken from m_nSeq just before the call. The cast wraps 255 + 1 to 0,
    // as the link's own counter does.
    phl.AddReply(Cat({backlog, Frame(static_cast<unsigned char>(link.m_nSeq + 1), 0x06, {})}));
    EXPECT_EQ(DATALINK_ERROR, link.Resync(&n, 200, 200, 3));

    // A refusal carrying the request's own number answers it.
    phl.AddReply(Frame(static_cast<unsigned char>(link.m_nSeq + 1), 0x15, {0x03}));
    // Saved before the call, because the refusal moves m_nSeq on.
    const unsigned char nSeq = static_cast<unsigned char>(link.m_nSeq + 1);
    EXPECT_EQ(DATALINK_NAK, link.Resync(&n, 200, 200, 3));
    EXPECT_EQ(3, link.BfrGetByte());
    // As after any refusal, the next request gets a number of its own.
    EXPECT_EQ(static_cast<unsigned char>(nSeq + 1), link.m_nSeq);
}

// Resync makes the same checks as Send before it touches the line: first that the link is
// initialised, then that there is a request. An empty one is refused with nothing written and the
// number unchanged.
TEST(CliSerClientResync, NeedsAnInitialisedLinkAndARequest) {
    CCliSerCDataLinkLayer link;
    int n = 0;
    EXPECT_EQ(DATALINK_NOT_INIT, link.Resync(&n, 10, 10, 1));
    CScriptedPhl phl;
    ASSERT_EQ(DATALINK_OK, link.Init(&phl, 64, 64, 2, 100, 0));
    link.BfrStart();
    EXPECT_EQ(DATALINK_ERROR, link.Resync(&n, 10, 10, 1));
    EXPECT_TRUE(phl.Buffers().empty());
    EXPECT_EQ(0, link.m_nSeq);
}
