// The engine's parts without a device thread: what Publish announces and when, the order in
// which PollEvents takes the events, Log's formatting of long texts, and a run on a command
// object whose link is not open, and the bytes of each programming request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "connect/events.h"
#include "connect/messages.h"
#include "firmware/prog.h"
#include "platform/text.h"
#include "platform/window.h"
#include "ydstack/layers.h"

namespace {

// Runs a CProg on the test's own thread, without its worker, so each result can be checked as soon
// as the call returns. The fixture gives the engine a window handle whose handler collects the
// posted wParams, and TakePosts hands them over and empties the list. No test waits before taking
// them, so the posts must have been delivered by the time Publish returns. The request tests build
// on the same fixture: a scripted link is placed under the command object, Program runs on an
// image file, and the recorded bytes are compared with that image. The default events are
// process-wide and outlive a test, which is why SetUp resets them.
class ProgUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        // The fixture is handed over as the user pointer, since the handler is a static function.
        // TearDown destroys the handle while the mutex and the list it writes to still exist.
        m_hWnd = plat::CreateWindowHandle(&ProgUnitTest::Receive, this);
        m_prog.m_hWndNotify = m_hWnd;
    }
    void TearDown() override { plat::DestroyWindowHandle(m_hWnd); }

    static void Receive(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<ProgUnitTest*>(pUser);
        // The same lock as in TakePosts, so a post delivered from another thread cannot collide
        // with the swap.
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        EXPECT_EQ(nMsg, WM_PROG_NOTIFY);
        EXPECT_EQ(lParam, 0);
        pThis->m_posts.push_back(wParam);
    }
    std::vector<WPARAM> TakePosts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<WPARAM> v;
        // The swap empties the list, so each call returns just the posts since the last one. Tests
        // compare whole vectors, so a duplicate post fails them as well as a missing one.
        v.swap(m_posts);
        return v;
    }

    CProg m_prog;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    // In order of arrival: 1 when the status text changed, 0 when only numbers or the state did.
    std::vector<WPARAM> m_posts;
};

TEST_F(ProgUnitTest, PublishAnnouncesTextAndNumberChangesOnly) {
    // m_model is the engine's working copy. Publish compares it with what was last published and
    // copies it to m_shared.
    CProg::MODEL& m = m_prog.m_model;
    m.nState = CProg::PS_PROGRAM;
    m_prog.Publish();
    EXPECT_EQ(TakePosts(), std::vector<WPARAM>{0});  // first publication: the state is new

    struct STEP {
        const char* pszWhat;
        void (*change)(CProg::MODEL&);
        std::vector<WPARAM> posts;
    };
    // The steps build on each other because the model is not restored between them. The last step
    // moves the position from 4 to 5 and changes the text too, and must give a single post of 1,
    // not a 0 and a 1. An empty list means published without a post. The change from "Reset ok" to
    // "Reset OK" shows that the comparison respects case.
    const STEP steps[] = {
        {"nothing", [](CProg::MODEL&) {}, {}},
        {"block text alone", [](CProg::MODEL& x) { x.strBlock = L"Block n.3"; }, {}},
        {"speed text alone", [](CProg::MODEL& x) { x.strSpeed = L"Speed  12 Kb/sec"; }, {}},
        {"position", [](CProg::MODEL& x) { x.nPos = 4; }, {0}},
        {"lower bound", [](CProg::MODEL& x) { x.nLower = 1; }, {0}},
        {"upper bound", [](CProg::MODEL& x) { x.nUpper = 9; }, {0}},
        {"state", [](CProg::MODEL& x) { x.nState = CProg::PS_DONE; }, {0}},
        {"status text", [](CProg::MODEL& x) { x.strText = L"Reset ok"; }, {1}},
        {"status text in another case", [](CProg::MODEL& x) { x.strText = L"Reset OK"; }, {1}},
        {"text and position",
         [](CProg::MODEL& x) {
             x.strText = L"Done";
             x.nPos = 5;
         },
         {1}},
    };
    for (const STEP& s : steps) {
        SCOPED_TRACE(s.pszWhat);
        s.change(m);
        m_prog.Publish();
        EXPECT_EQ(TakePosts(), s.posts);
    }
    // What was published last is the whole working copy, block and speed texts included.
    const CProg::MODEL p = m_prog.m_shared.Get();
    EXPECT_EQ(p.strText, L"Done");
    EXPECT_EQ(p.nPos, 5);
    // Set by a step that posted nothing, so this shows that a silent change still reaches the
    // shared copy.
    EXPECT_EQ(p.strBlock, L"Block n.3");
    EXPECT_EQ(p.strSpeed, L"Speed  12 Kb/sec");
}

// Log only replaces the text in the working copy. Nothing is posted until Publish, so a text that
// is replaced before then is lost to the window.
TEST_F(ProgUnitTest, TwoLogsBeforeAPublishShowOnlyTheSecond) {
    m_prog.Log(L"first %d", 1);
    m_prog.Log(L"second %d", 2);
    m_prog.Publish();
    EXPECT_EQ(m_prog.m_shared.Get().strText, L"second 2");
    EXPECT_EQ(TakePosts(), std::vector<WPARAM>{1});
}

TEST_F(ProgUnitTest, PublishWithoutWindowPostsNothing) {
    // The fixture's window still exists, so a post sent to it despite the null handle would show
    // up in the list.
    m_prog.m_hWndNotify = nullptr;
    m_prog.m_model.nState = CProg::PS_WAIT;
    m_prog.Publish();
    EXPECT_EQ(m_prog.m_shared.Get().nState, CProg::PS_WAIT);
    EXPECT_TRUE(TakePosts().empty());
}

TEST_F(ProgUnitTest, PollEventsTakesAbortThenAckThenStart) {
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_NONE);
    // Set in the reverse of part of the expected order, so the results reflect the engine's
    // priority and not the order of arrival. Each poll takes one event and clears it, hence
    // PE_NONE after the third.
    g_evProgStart.SetEvent();
    g_evProgAck.SetEvent();
    g_evProgAbort.SetEvent();
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_ABORT);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_ACK);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_START);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_NONE);
}

// Engines that run at once each poll their own events only: a signal meant for one engine is
// never taken by another, nor by one on the process-wide events.
TEST_F(ProgUnitTest, EnginesWithEventsOfTheirOwnTakeOnlyTheirOwnSignals) {
    // Declared before the engines, which hold pointers to these events, so they are destroyed
    // after them.
    plat::CEvent aEvents[2][3];
    CProg first({&aEvents[0][0], &aEvents[0][1], &aEvents[0][2]});
    CProg second({&aEvents[1][0], &aEvents[1][1], &aEvents[1][2]});
    EXPECT_EQ(m_prog.m_events.pAbort, &g_evProgAbort);  // the default: the dialog's events
    EXPECT_EQ(m_prog.m_events.pAck, &g_evProgAck);
    EXPECT_EQ(m_prog.m_events.pStart, &g_evProgStart);

    // Each engine gets a different signal, so a mixed-up pointer would show as the wrong event and
    // not just as a missing one.
    first.m_events.pAck->SetEvent();
    second.m_events.pAbort->SetEvent();
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_NONE);
    EXPECT_EQ(second.PollEvents(), CProg::PE_ABORT);
    EXPECT_EQ(second.PollEvents(), CProg::PE_NONE);
    EXPECT_EQ(first.PollEvents(), CProg::PE_ACK);
    EXPECT_EQ(first.PollEvents(), CProg::PE_NONE);

    // The other direction: the two private engines poll first and find nothing, and m_prog still
    // gets both signals, so neither was consumed on the way.
    g_evProgStart.SetEvent();
    g_evProgAbort.SetEvent();
    EXPECT_EQ(first.PollEvents(), CProg::PE_NONE);
    EXPECT_EQ(second.PollEvents(), CProg::PE_NONE);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_ABORT);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_START);
}

TEST_F(ProgUnitTest, LogKeepsLongTextsWhole) {
    const std::wstring strLong(5000, L'x');
    m_prog.Log(L"Opening file %ls", strLong.c_str());
    // The prefix has 13 characters, so the whole text is 5013 long. A fixed buffer of a few
    // thousand characters would fail here.
    EXPECT_EQ(m_prog.m_model.strText, L"Opening file " + strLong);
    // Beyond the bound the text is cut, never overrun.
    const std::wstring strHuge(200000, L'y');
    m_prog.Log(L"%ls", strHuge.c_str());
    // The exact bound is left open: the text must be non-empty, shorter than 200000 characters,
    // and consist of nothing but the logged letter, so no stray characters follow the cut.
    EXPECT_FALSE(m_prog.m_model.strText.empty());
    EXPECT_LT(m_prog.m_model.strText.size(), strHuge.size());
    EXPECT_EQ(m_prog.m_model.strText.find_first_not_of(L'y'), std::wstring::npos);
}

TEST_F(ProgUnitTest, RunOnALinkThatIsNotOpenFailsWithoutSending) {
    // The clock's tick count in the name keeps successive runs from using each other's files.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("prog-unit-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
    // The temporary stream is closed at the end of this statement, so the image is complete on
    // disk before Program opens it. As the file is valid, the failure below can come only from the
    // link.
    std::ofstream(path, std::ios::binary) << "image";
    CTVaneCmd cmd;  // never opened
    // The cast gives both list elements one type; a plain nullptr next to &cmd would not let the
    // list's type be deduced.
    for (CTVaneCmd* pCmd : {static_cast<CTVaneCmd*>(nullptr), &cmd}) {
        SCOPED_TRACE(pCmd ? "closed link" : "no command object");
        m_prog.m_pCmd = pCmd;
        m_prog.m_strFile = plat::Utf8ToWide(path.string());
        // A marker that no block position uses. It is set again for each pass, so it shows whether
        // that pass touched the position.
        m_prog.m_model.nPos = -1;
        EXPECT_EQ(m_prog.Program(), CProg::PS_FAILED);
        EXPECT_EQ(m_prog.m_nResult, CProg::PR_COMM);
        EXPECT_EQ(m_prog.m_model.strText, L"Communication error");
        EXPECT_EQ(m_prog.m_model.nPos, -1);  // no block was attempted
        EXPECT_FALSE(m_prog.m_file.IsOpen());
    }
    std::filesystem::remove(path);
}

TEST_F(ProgUnitTest, SendBlockRefusesLengthsOutsideOneBlock) {
    for (int n : {0, -1, CProg::BLOCK_SIZE + 1}) {
        // PR_FILE and not PR_COMM: the length is refused before the missing command object
        // matters.
        EXPECT_EQ(m_prog.SendBlock(n), CProg::PR_FILE) << n;
    }
}

// A data link that records each request as the bytes put into it and answers from a script.
class CScriptedLink : public CVDataLinkLayer {
public:
    struct SENT {
        std::vector<unsigned char> bytes;
        int nTimeOut;
    };
    DATALINK_RESULT Send(int* pnRxLen, int nTimeOut, void*) override {
        // Stores a copy of the request, as the buffer is reused for the next one.
        m_sent.push_back({m_request, nTimeOut});
        if (pnRxLen != nullptr) {
            *pnRxLen = 0;
        }
        // This request's own index, as it has just been added. With results {OK, OK, NAK} the
        // third request is refused and a fourth would be answered OK.
        const std::size_t n = m_sent.size() - 1;
        return n < m_results.size() ? m_results[n] : DATALINK_OK;
    }
    // A request is whatever is put between this call and Send. Send itself does not clear the
    // buffer, so sending again without a new start would record the same bytes.
    void BfrStart() override { m_request.clear(); }
    // Any byte read back is the refusal code, which the command object is expected to keep in
    // m_nLastNak.
    unsigned char BfrGetByte() override { return m_nNakCode; }
    unsigned short BfrGetWord() override { return 0; }
    unsigned long BfrGetDword() override { return 0; }
    void BfrGet(void*, int) override {}
    void BfrPutByte(unsigned char b) override { m_request.push_back(b); }
    // High byte first, as the CliSer link writes a word.
    void BfrPutWord(unsigned short w) override {
        // A length of 300 is 0x012C and is recorded as 0x01, 0x2C.
        m_request.push_back(static_cast<unsigned char>(w >> 8));
        m_request.push_back(static_cast<unsigned char>(w & 0xFF));
    }
    void BfrPutDword(unsigned long) override { ADD_FAILURE() << "no request puts a double word"; }
    void BfrPut(void* pSrc, int nCount) override {
        auto* p = static_cast<unsigned char*>(pSrc);
        m_request.insert(m_request.end(), p, p + nCount);
    }

    std::vector<DATALINK_RESULT> m_results;  // by request; OK after the end
    unsigned char m_nNakCode = 0;
    std::vector<SENT> m_sent;

private:
    std::vector<unsigned char> m_request;
};

// A row names what differs from the defaults: every request answered, the run done.
struct RUN_CASE {
    const char* pszName = "";
    int nSize = 0;                           // image length
    std::vector<DATALINK_RESULT> results;    // device answers, by request; OK past the list
    // For example {0xA1, 300} is a block request with 300 image bytes, and {0xA2, -1} is a command
    // byte alone.
    std::vector<std::vector<int>> requests;  // command byte, then the block length or -1
    int nState = CProg::PS_DONE;
    int nResult = CProg::PR_OK;
    const wchar_t* pszText = L"";
};

// GoogleTest finds this by argument type and uses it to print the parameter. Without it a failing
// row would be shown as a dump of the structure's bytes.
void PrintTo(const RUN_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class ProgRequestTest : public ProgUnitTest, public ::testing::WithParamInterface<RUN_CASE> {
protected:
    void SetUp() override {
        ProgUnitTest::SetUp();
        // The command object looks open and reaches the scripted link; the pointers go back
        // before it is destroyed.
        m_pOldLink = m_cmd.m_pLink;
        m_cmd.m_pLink = &m_link;
        m_cmd.m_pPhysical = reinterpret_cast<CVPhysicalLayer*>(&m_link);
        m_cmd.m_bOpen = 1;
        m_prog.m_pCmd = &m_cmd;
        m_path =
            std::filesystem::temp_directory_path() /
            ("prog-requests-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
    }
    void TearDown() override {
        m_cmd.m_pLink = m_pOldLink;
        m_cmd.m_pPhysical = nullptr;
        m_cmd.m_bOpen = 0;
        std::error_code ec;
        // The error_code form does not throw, so cleanup goes on even if the file was never
        // written.
        std::filesystem::remove(m_path, ec);
        ProgUnitTest::TearDown();
    }

    // Declared before m_cmd and so destroyed after it.
    CScriptedLink m_link;
    CTVaneCmd m_cmd;
    CVDataLinkLayer* m_pOldLink = nullptr;
    std::filesystem::path m_path;
};

constexpr int NO_BLOCK = -1;

TEST_P(ProgRequestTest, SendsTheProgrammingRequestsByteForByte) {
    const RUN_CASE& c = GetParam();
    std::vector<unsigned char> image(static_cast<std::size_t>(c.nSize));
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The i / 1024 term tells the blocks apart. 7 * 1024 is a multiple of 256, so without it
        // all full blocks would hold the same bytes and a block sent twice or out of order would
        // pass. With it byte 0 is 0, byte 1024 is 1 and byte 2048 is 2.
        image[i] = static_cast<unsigned char>(i * 7 + i / 1024);
    }
    std::ofstream(m_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    m_link.m_results = c.results;
    // Any value but 0 would do, since 0 is what m_nLastNak must hold when nothing was refused.
    m_link.m_nNakCode = 0x5A;
    m_prog.m_strFile = plat::Utf8ToWide(m_path.string());

    EXPECT_EQ(m_prog.Program(), c.nState);
    EXPECT_EQ(m_prog.m_nResult, c.nResult);
    // "%ls" in the expected text stands for the image's path.
    std::wstring strText = c.pszText;
    if (const std::size_t n = strText.find(L"%ls"); n != std::wstring::npos) {
        strText.replace(n, 3, m_prog.m_strFile);
    }
    EXPECT_EQ(m_prog.m_model.strText, strText);
    EXPECT_FALSE(m_prog.m_file.IsOpen());
    const bool bNak =
        std::find(c.results.begin(), c.results.end(), DATALINK_NAK) != c.results.end();
    // Only a refusal carries a code. A request that ends in DATALINK_ERROR leaves the value at 0.
    EXPECT_EQ(m_cmd.m_nLastNak, bNak ? 0x5A : 0);

    // An assertion, as the loop indexes both lists. The equal count also shows that a failed
    // request is not repeated and that nothing follows it, not even the reset.
    ASSERT_EQ(m_link.m_sent.size(), c.requests.size());
    std::size_t nOffset = 0;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const std::vector<unsigned char>& got = m_link.m_sent[i].bytes;
        EXPECT_EQ(m_link.m_sent[i].nTimeOut, 1500);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], c.requests[i][0]);
        const int nBlock = c.requests[i][1];
        if (nBlock == NO_BLOCK) {
            EXPECT_EQ(got.size(), 1u);
            continue;
        }
        // Length high byte first, then the next bytes of the image in file order.
        ASSERT_EQ(got.size(), 3u + static_cast<std::size_t>(nBlock));
        // 1024 gives 0x04, 0x00 and 5 gives 0x00, 0x05.
        EXPECT_EQ(got[1], nBlock >> 8);
        EXPECT_EQ(got[2], nBlock & 0xFF);
        // Skips the command byte and the two length bytes. The running offset proves the blocks
        // join without gap or overlap: for 2053 bytes they start at 0, 1024 and 2048.
        EXPECT_TRUE(std::equal(got.begin() + 3, got.end(), image.begin() + nOffset));
        nOffset += static_cast<std::size_t>(nBlock);
    }
}

// Results are matched by request number, with the enter request as number 0. The third entry
// therefore hits the second block in SecondBlockRefused, but the reset in ResetRefused, whose
// image is one block. That image of exactly 1024 bytes also shows that no empty block is sent
// after a full one. The row names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, ProgRequestTest,
    ::testing::Values(
        // Programming mode and a reset with nothing written could leave a device without
        // firmware: refused before anything is sent.
        RUN_CASE{.pszName = "Empty",
                 .nSize = 0,
                 .requests = {},
                 .nState = CProg::PS_FAILED,
                 .nResult = CProg::PR_FILE,
                 .pszText = L" *ERROR* File %ls is empty: there is nothing to program\r\n"},
        RUN_CASE{.pszName = "ShortOnly",
                 .nSize = 300,
                 .requests = {{0xA0, NO_BLOCK}, {0xA1, 300}, {0xA2, NO_BLOCK}},
                 .pszText = L"Reset ok"},
        RUN_CASE{
            .pszName = "TwoFullAndShort",
            .nSize = 2 * 1024 + 5,
            .requests = {{0xA0, NO_BLOCK}, {0xA1, 1024}, {0xA1, 1024}, {0xA1, 5}, {0xA2, NO_BLOCK}},
            .pszText = L"Reset ok"},
        RUN_CASE{.pszName = "EnterRefused",
                 .nSize = 2048,
                 .results = {DATALINK_NAK},
                 .requests = {{0xA0, NO_BLOCK}},
                 .nState = CProg::PS_FAILED,
                 .nResult = CProg::PR_COMM,
                 .pszText = L"Communication error"},
        RUN_CASE{.pszName = "SecondBlockRefused",
                 .nSize = 3 * 1024,
                 .results = {DATALINK_OK, DATALINK_OK, DATALINK_NAK},
                 .requests = {{0xA0, NO_BLOCK}, {0xA1, 1024}, {0xA1, 1024}},
                 .nState = CProg::PS_FAILED,
                 .nResult = CProg::PR_COMM,
                 .pszText = L"Communication error"},
        RUN_CASE{.pszName = "ShortBlockUnanswered",
                 .nSize = 1024 + 1,
                 .results = {DATALINK_OK, DATALINK_OK, DATALINK_ERROR},
                 .requests = {{0xA0, NO_BLOCK}, {0xA1, 1024}, {0xA1, 1}},
                 .nState = CProg::PS_FAILED,
                 .nResult = CProg::PR_COMM,
                 .pszText = L"Communication error"},
        RUN_CASE{.pszName = "ResetRefused",
                 .nSize = 1024,
                 .results = {DATALINK_OK, DATALINK_OK, DATALINK_NAK},
                 .requests = {{0xA0, NO_BLOCK}, {0xA1, 1024}, {0xA2, NO_BLOCK}},
                 .nState = CProg::PS_FAILED,
                 .nResult = CProg::PR_COMM,
                 .pszText = L" *ERROR* Reset command\r\n"}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
