// The engine's parts without a device thread: what Publish announces and when, the order in
// which PollEvents takes the events, Log's formatting of long texts, and a run on a command
// object whose link is not open.
#include <gtest/gtest.h>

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

namespace {

class ProgUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        m_hWnd = plat::CreateWindowHandle(&ProgUnitTest::Receive, this);
        m_prog.m_hWndNotify = m_hWnd;
    }
    void TearDown() override { plat::DestroyWindowHandle(m_hWnd); }

    static void Receive(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<ProgUnitTest*>(pUser);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        EXPECT_EQ(nMsg, WM_PROG_NOTIFY);
        EXPECT_EQ(lParam, 0);
        pThis->m_posts.push_back(wParam);
    }
    std::vector<WPARAM> TakePosts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<WPARAM> v;
        v.swap(m_posts);
        return v;
    }

    CProg m_prog;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::vector<WPARAM> m_posts;
};

TEST_F(ProgUnitTest, PublishAnnouncesTextAndNumberChangesOnly) {
    CProg::MODEL& m = m_prog.m_model;
    m.nState = CProg::PS_PROGRAM;
    m_prog.Publish();
    EXPECT_EQ(TakePosts(), std::vector<WPARAM>{0});  // first publication: the state is new

    struct STEP {
        const char* pszWhat;
        void (*change)(CProg::MODEL&);
        std::vector<WPARAM> posts;
    };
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
    EXPECT_EQ(p.strBlock, L"Block n.3");
    EXPECT_EQ(p.strSpeed, L"Speed  12 Kb/sec");
}

TEST_F(ProgUnitTest, TwoLogsBeforeAPublishShowOnlyTheSecond) {
    m_prog.Log(L"first %d", 1);
    m_prog.Log(L"second %d", 2);
    m_prog.Publish();
    EXPECT_EQ(m_prog.m_shared.Get().strText, L"second 2");
    EXPECT_EQ(TakePosts(), std::vector<WPARAM>{1});
}

TEST_F(ProgUnitTest, PublishWithoutWindowPostsNothing) {
    m_prog.m_hWndNotify = nullptr;
    m_prog.m_model.nState = CProg::PS_WAIT;
    m_prog.Publish();
    EXPECT_EQ(m_prog.m_shared.Get().nState, CProg::PS_WAIT);
    EXPECT_TRUE(TakePosts().empty());
}

TEST_F(ProgUnitTest, PollEventsTakesAbortThenAckThenStart) {
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_NONE);
    g_evProgStart.SetEvent();
    g_evProgAck.SetEvent();
    g_evProgAbort.SetEvent();
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_ABORT);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_ACK);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_START);
    EXPECT_EQ(m_prog.PollEvents(), CProg::PE_NONE);
}

TEST_F(ProgUnitTest, LogKeepsLongTextsWhole) {
    const std::wstring strLong(5000, L'x');
    m_prog.Log(L"Opening file %ls", strLong.c_str());
    EXPECT_EQ(m_prog.m_model.strText, L"Opening file " + strLong);
    // Beyond the bound the text is cut, never overrun.
    const std::wstring strHuge(200000, L'y');
    m_prog.Log(L"%ls", strHuge.c_str());
    EXPECT_FALSE(m_prog.m_model.strText.empty());
    EXPECT_LT(m_prog.m_model.strText.size(), strHuge.size());
    EXPECT_EQ(m_prog.m_model.strText.find_first_not_of(L'y'), std::wstring::npos);
}

TEST_F(ProgUnitTest, RunOnALinkThatIsNotOpenFailsWithoutSending) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("prog-unit-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
    std::ofstream(path, std::ios::binary) << "image";
    CTVaneCmd cmd;  // never opened
    for (CTVaneCmd* pCmd : {static_cast<CTVaneCmd*>(nullptr), &cmd}) {
        SCOPED_TRACE(pCmd ? "closed link" : "no command object");
        m_prog.m_pCmd = pCmd;
        m_prog.m_strFile = plat::Utf8ToWide(path.string());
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
        EXPECT_EQ(m_prog.SendBlock(n), CProg::PR_FILE) << n;
    }
}

}  // namespace
