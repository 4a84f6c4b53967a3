// Error handler cycles, its message boxes, and millisecond time-outs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "box_log.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "ydstack/error.h"

namespace {

// Records the calls Notify makes and answers the final question from a script.
class CCountingError : public CError {
public:
    // The number of attempts goes to the base class, whose Notify is the code under test; the
    // overrides below replace the message boxes.
    explicit CCountingError(int nAutoRetry) : CError(nAutoRetry) {}
    std::vector<int> displayed;  // types passed to Display
    int nHandlerCalls = 0;
    std::vector<long> handlerAnswers;

protected:
    long Handler(int, int, const char*) override {
        ++nHandlerCalls;
        // With no scripted answer left the final question ends in giving up, so most rows need not
        // script one.
        if (handlerAnswers.empty()) {
            return ERROR_CONTINUE;
        }
        long a = handlerAnswers.front();
        handlerAnswers.erase(handlerAnswers.begin());
        return a;
    }
    // Type 0 is recorded as well: Notify passes successes on to Display, and the default Display
    // is what leaves them without a box.
    void Display(int type, int, const char*) override { displayed.push_back(type); }
};

// A row names what differs from the defaults: display and handler on, nothing displayed, the
// handler not called, the retry count back at 0.
struct CYCLE_CASE {
    const char* name = "";
    // With 1 the first failure is already the last attempt, so it goes to the handler and is not
    // displayed.
    int nAutoRetry = 1;
    int bDisplay = 1;
    int bHandler = 1;
    std::vector<long> handlerAnswers;
    std::vector<int> types;      // one report each
    std::vector<long> results;   // Notify's answers
    std::vector<int> displayed;  // types Display saw
    int nHandlerCalls = 0;
    // Not 0 when the reports end in the middle of a cycle, or when the limit can never be met.
    int nCountAfter = 0;
};

// Found by the test library through the argument type; without it a failing case would be printed
// as raw bytes.
void PrintTo(const CYCLE_CASE& c, std::ostream* os) {
    *os << c.name;
}

const long R = ERROR_RETRY;
const long C = ERROR_CONTINUE;

// Designated initializers must follow the order of the fields in CYCLE_CASE. In
// ThreeAttemptsDisplayTwo the count goes 1, 2, 3: the first two failures are displayed and
// answered with retry, and the third reaches the limit, asks the handler and sets the count back
// to 0.
const CYCLE_CASE kCycles[] = {
    {.name = "OneAttemptSilentGivesUp",
     .nAutoRetry = 1,
     .bHandler = 0,
     .types = {1},
     .results = {C}},
    {.name = "OneAttemptAsks",
     .nAutoRetry = 1,
     .handlerAnswers = {R},
     .types = {1},
     .results = {R},
     .nHandlerCalls = 1},
    {.name = "ThreeAttemptsDisplayTwo",
     .nAutoRetry = 3,
     .types = {1, 1, 1},
     .results = {R, R, C},
     .displayed = {1, 1},
     .nHandlerCalls = 1},
    {.name = "NoDisplayWhenCleared",
     .nAutoRetry = 3,
     .bDisplay = 0,
     .types = {1, 1, 1},
     .results = {R, R, C},
     .nHandlerCalls = 1},
    {.name = "SuccessEndsCycle",
     .nAutoRetry = 3,
     .types = {1, 0, 1},
     .results = {R, C, R},
     .displayed = {1, 0, 1},
     .nCountAfter = 1},
    {.name = "SuccessAloneDisplaysType0",
     .nAutoRetry = 2,
     .types = {0},
     .results = {C},
     .displayed = {0}},
    {.name = "RetryFromHandlerStartsNewCycle",
     .nAutoRetry = 2,
     .handlerAnswers = {R, C},
     .types = {2, 2, 2, 2},
     .results = {R, R, R, C},
     .displayed = {2, 2},
     .nHandlerCalls = 2},
    {.name = "ZeroNeverDecides",
     .nAutoRetry = 0,
     .types = {1, 1, 1, 1, 1},
     .results = {R, R, R, R, R},
     .displayed = {1, 1, 1, 1, 1},
     .nCountAfter = 5},
    {.name = "NegativeNeverDecides",
     .nAutoRetry = -1,
     .bDisplay = 0,
     .types = {1, 1, 1},
     .results = {R, R, R},
     .nCountAfter = 3},
};

class ErrorCycle : public ::testing::TestWithParam<CYCLE_CASE> {};

TEST_P(ErrorCycle, Reports) {
    const CYCLE_CASE& c = GetParam();
    // A new object for each row, because the retry count lives in it and carries over from one
    // report to the next.
    CCountingError e(c.nAutoRetry);
    e.m_bDisplay = c.bDisplay;
    e.m_bHandler = c.bHandler;
    e.handlerAnswers = c.handlerAnswers;
    std::vector<long> results;
    for (int type : c.types) {
        // Code and position do not influence the decision; the type alone tells success from
        // failure.
        results.push_back(e.Notify(type, 7, "pos"));
    }
    EXPECT_EQ(c.results, results);
    EXPECT_EQ(c.displayed, e.displayed);
    EXPECT_EQ(c.nHandlerCalls, e.nHandlerCalls);
    EXPECT_EQ(c.nCountAfter, e.m_nRetryCount);
}

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cycles, ErrorCycle, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Error, ConstructionAndCopy) {
    CError d;
    EXPECT_EQ(1, d.m_bHandler);
    EXPECT_EQ(1, d.m_bDisplay);
    EXPECT_EQ(1, d.m_nAutoRetry);
    EXPECT_EQ(0, d.m_nRetryCount);
    CCountingError a(4);
    a.m_bDisplay = 0;
    // Leaves the count at 1 of 4, so the copy and the assignment below must carry over a cycle in
    // progress, not just the settings.
    a.Notify(1, 1, nullptr);
    CError b(a);
    EXPECT_EQ(0, b.m_bDisplay);
    EXPECT_EQ(4, b.m_nAutoRetry);
    EXPECT_EQ(1, b.m_nRetryCount);
    CError c2(9);
    c2 = a;
    EXPECT_EQ(4, c2.m_nAutoRetry);
    EXPECT_EQ(1, c2.m_nRetryCount);
}

TEST(Error, SetAutoRetryMidCycle) {
    CCountingError e(5);
    e.m_bDisplay = 0;
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, nullptr));
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, nullptr));
    // Returns the previous limit. Two failures are counted already, so with the new limit of 3 the
    // next one is the last.
    EXPECT_EQ(5, e.SetAutoRetry(3));
    EXPECT_EQ(2, e.m_nRetryCount);  // the count is not touched
    EXPECT_EQ(ERROR_CONTINUE, e.Notify(1, 1, nullptr));
    EXPECT_EQ(1, e.nHandlerCalls);
    // Lowered below the count already reached: this cycle never meets it again.
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, nullptr));
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, nullptr));
    EXPECT_EQ(3, e.SetAutoRetry(1));
    // The count goes from 2 to 3 while the limit is 1. The limit is compared for equality, not for
    // being passed, so the handler is not asked.
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 1, nullptr));
    EXPECT_EQ(1, e.nHandlerCalls);
}

// The default Display and Handler, seen through the message-box hook.
class ErrorBoxes : public CBoxLogTest {};

TEST_F(ErrorBoxes, DisplayThenFinalQuestion) {
    CError e(3);
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 7, "RS232 COM3"));
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 7, "RS232 COM3"));
    EXPECT_EQ(2u, log.boxes.size());
    // Set just before the third failure, which is the one that asks; the two earlier boxes merely
    // inform and their answer has no effect.
    log.nAnswer = IDRETRY;
    EXPECT_EQ(ERROR_RETRY, e.Notify(1, 7, "RS232 COM3"));
    ASSERT_EQ(3u, log.boxes.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("Error: type=1, code=7", log.boxes[i].text);
        EXPECT_EQ("RS232 COM3", log.boxes[i].caption);
    }
    EXPECT_EQ(MB_ICONWARNING, log.boxes[0].nType);
    EXPECT_EQ(MB_ICONWARNING, log.boxes[1].nType);
    // The buttons tell the final question from the two notices; text and caption are the same in
    // all three.
    EXPECT_EQ(MB_ICONWARNING | MB_RETRYCANCEL, log.boxes[2].nType);
}

TEST_F(ErrorBoxes, OnlyRetryRepeats) {
    const std::pair<int, long> answers[] = {
        {IDRETRY, ERROR_RETRY},  {IDCANCEL, ERROR_CONTINUE}, {IDOK, ERROR_CONTINUE},
        {IDYES, ERROR_CONTINUE}, {0, ERROR_CONTINUE},
    };
    for (const auto& [nAnswer, nResult] : answers) {
        SCOPED_TRACE(nAnswer);
        // With a limit of 1 a single report leads straight to the question.
        CError e(1);
        log.nAnswer = nAnswer;
        EXPECT_EQ(nResult, e.Notify(2, -3, "x"));
    }
}

TEST_F(ErrorBoxes, SuccessShowsNothingAndNullPositionIsError) {
    CError e(2);
    // A success sets the count to 0 and returns ERROR_CONTINUE, so the failure after it is the
    // first of two and is displayed, not asked.
    EXPECT_EQ(ERROR_CONTINUE, e.Notify(0, 0, "pos"));
    EXPECT_TRUE(log.boxes.empty());
    e.Notify(4, 0, nullptr);
    ASSERT_EQ(1u, log.boxes.size());
    EXPECT_EQ("ERROR", log.boxes[0].caption);
    EXPECT_EQ("Error: type=4, code=0", log.boxes[0].text);
}

TEST_F(ErrorBoxes, HookReceivesUtf8AndCanBeReplaced) {
    // Every byte of the Windows-1252 upper half that differs from Latin-1, and some that do not.
    const std::string cp = "\x80\x81\x8D\x8F\x90\x9D\x8A\x99\x9F\xE9\xA0\xFF";
    // The z ends the hexadecimal escape before it; a hexadecimal digit in that place would be read
    // as part of the escape.
    plat::MessageBoxA(nullptr, cp.c_str(), "\x84z\x93", MB_OK);
    ASSERT_EQ(1u, log.boxes.size());
    EXPECT_EQ("\u20AC\u0081\u008D\u008F\u0090\u009D\u0160\u2122\u0178\u00E9\u00A0\u00FF",
              log.boxes[0].text);
    EXPECT_EQ("\u201Ez\u201C", log.boxes[0].caption);
    plat::MessageBoxW(nullptr, L"Gr\u00FC\u00DFe \u20AC \U0001F600", nullptr, MB_OKCANCEL);
    ASSERT_EQ(2u, log.boxes.size());
    EXPECT_EQ("Gr\u00FC\u00DFe \u20AC \U0001F600", log.boxes[1].text);
    // A null caption gets a default here. The null position above arrives as ERROR instead, since
    // CError replaces it before the box is shown.
    EXPECT_EQ("Error", log.boxes[1].caption);
    EXPECT_EQ(MB_OKCANCEL, log.boxes[1].nType);

    BOX_LOG other;
    // The call returns the hook it replaces; from here on boxes go to the new log, and the old one
    // stays at 2.
    EXPECT_EQ(&RecordBox, plat::SetMessageBoxHook(RecordBox, &other));
    plat::MessageBoxA(nullptr, "t", "c", MB_OK);
    EXPECT_EQ(2u, log.boxes.size());
    EXPECT_EQ(1u, other.boxes.size());
}

TEST(ErrorConsole, DefaultAnswersAtOnceOnStandardError) {
    // Without a hook a box becomes one line on standard error. The old hook is kept so that it can
    // be put back at the end.
    plat::MessageBoxHook pOld = plat::SetMessageBoxHook(nullptr, nullptr);
    struct CASE {
        UINT nType;
        int nAnswer;
    };
    // A box with a Cancel button is answered with IDCANCEL, every other one here with IDOK,
    // including MB_YESNO.
    const CASE cases[] = {
        {MB_OK, IDOK},           {MB_ICONWARNING, IDOK},
        {MB_OKCANCEL, IDCANCEL}, {MB_ICONWARNING | MB_RETRYCANCEL, IDCANCEL},
        {MB_YESNO, IDOK},
    };
    for (const CASE& c : cases) {
        // Captures cannot be nested, so each one is read out before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.nAnswer, plat::MessageBoxA(nullptr, "some text", "Caption", c.nType));
        EXPECT_EQ("Caption: some text\n", testing::internal::GetCapturedStderr());
    }
    // So a handler without a window gives up instead of blocking.
    CError e(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ERROR_CONTINUE, e.Notify(1, 2, "TCP Server: 127.0.0.1, Port 5555"));
    EXPECT_EQ("TCP Server: 127.0.0.1, Port 5555: Error: type=1, code=2\n",
              testing::internal::GetCapturedStderr());
    plat::SetMessageBoxHook(pOld, nullptr);
}

// Time-outs. Bounds are generous: only order and direction are checked.
TEST(TimeOut, UnarmedNeverExpires) {
    CTimeOut t;
    EXPECT_EQ(0, t.m_bStarted);
    EXPECT_EQ(0, t.m_nTimeOut);
    plat::SleepMs(5);
    EXPECT_EQ(0, t.Out());
    EXPECT_EQ(0, t.CountDown());
}

TEST(TimeOut, ArmedCountsDownAndExpires) {
    CTimeOut t;
    t.Start(600000);
    EXPECT_EQ(1, t.m_bStarted);
    EXPECT_EQ(0, t.Out());
    // Allows 100 seconds of delay on a slow machine, while still showing that the remaining time
    // is counted in milliseconds.
    EXPECT_GT(t.CountDown(), 500000);
    EXPECT_LE(t.CountDown(), 600000);

    t.Start(5);
    plat::SleepMs(30);
    EXPECT_EQ(1, t.Out());
    // The countdown does not stop at 0: about 30 ms after a start with 5 it is near -25.
    EXPECT_LT(t.CountDown(), 0);

    // Re-arming starts over.
    t.Start(600000);
    EXPECT_EQ(0, t.Out());
}

TEST(TimeOut, SetOutExpiresAtOnce) {
    CTimeOut t;
    t.SetOut();
    EXPECT_EQ(1, t.Out());
    EXPECT_LT(t.CountDown(), 0);
    // A limit of -1 is already exceeded when no time has passed, so Out answers 1 without waiting
    // for the clock to move.
    EXPECT_EQ(-1, t.m_nTimeOut);
    CTimeOut copy(t);
    EXPECT_EQ(1, copy.Out());
    EXPECT_EQ(t.m_nStart, copy.m_nStart);
}

TEST(TimeOut, ElapsedTimeIsRightWhateverTheStoredStart) {
    // The start is stored in an int; move it 500 ms into the past with 32-bit wrap-around, which
    // gives a negative or wrapped value when the clock is small or near the int limits.
    CTimeOut t;
    t.Start(100);
    // Subtracted as unsigned, because signed overflow is undefined. With a clock at 200 the stored
    // start becomes -300, and the difference is still 500.
    t.m_nStart = static_cast<int>(static_cast<std::uint32_t>(t.m_nStart) - 500u);
    EXPECT_EQ(1, t.Out());
    // Changes the limit and keeps the shifted start: 500 ms are used up, so at most 599500 remain.
    t.m_nTimeOut = 600000;
    EXPECT_EQ(0, t.Out());
    EXPECT_LE(t.CountDown(), 600000 - 500);
    EXPECT_GT(t.CountDown(), 500000);
}

TEST(Clock, MonotonicFromProcessStart) {
    const std::int64_t a = plat::ClockMs();
    EXPECT_GE(a, 0);
    plat::SleepMs(20);
    const std::int64_t b = plat::ClockMs();
    // One millisecond of slack for a sleep that ends slightly early.
    EXPECT_GE(b - a, 19);
    plat::SleepMs(0);  // yields, returns
    EXPECT_GE(plat::ClockMs(), b);
}

// The single-byte codec behind MessageBoxA: every byte survives both round trips.
TEST(Cp1252, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        // Appending single characters keeps the zero byte, which a C string would end at.
        all += static_cast<char>(b);
    }
    const std::wstring w = plat::Cp1252ToWide(all);
    ASSERT_EQ(256u, w.size());
    EXPECT_EQ(L'\u20AC', w[0x80]);
    // Windows-1252 assigns no character to 0x81; it maps to the control character of the same
    // number, which makes the way back possible.
    EXPECT_EQ(L'\u0081', w[0x81]);
    EXPECT_EQ(L'\u2019', w[0x92]);
    EXPECT_EQ(L'\u0178', w[0x9F]);
    EXPECT_EQ(L'\u00FF', w[0xFF]);
    EXPECT_EQ(all, plat::WideToCp1252(w));
    EXPECT_EQ(all, plat::Utf8ToCp1252(plat::Cp1252ToUtf8(all)));
    EXPECT_EQ(w, plat::Utf8ToWide(plat::WideToUtf8(w)));
}

TEST(Cp1252, CharactersOutsideDoNotConvert) {
    // One character that does not fit fails the whole string, as in the second entry. U+0080 fails
    // too, because byte 0x80 stands for the euro sign.
    const std::wstring outside[] = {L"\u0100", L"ok\u4E2D", L"\U0001F600", L"\u0080"};
    for (const std::wstring& w : outside) {
        EXPECT_FALSE(plat::WideToCp1252(w).has_value());
        EXPECT_FALSE(plat::Utf8ToCp1252(plat::WideToUtf8(w)).has_value());
    }
    // Malformed UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate.
    const std::string bad[] = {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"};
    for (const std::string& s : bad) {
        EXPECT_FALSE(plat::Utf8ToCp1252(s).has_value());
        // The two decoders treat bad input differently: conversion to Windows-1252 gives no value,
        // conversion to wide text puts in the replacement character.
        EXPECT_NE(std::wstring::npos, plat::Utf8ToWide(s).find(L'\uFFFD'));
    }
    EXPECT_EQ(std::string("\x80 \xE9", 3), plat::Utf8ToCp1252("\u20AC \u00E9"));
}

}  // namespace
