// The firmware engine against the simulated device over a pseudo-terminal: the image the device
// receives, the requests it gets, refusals, aborts, events during a run, a shrinking file, the
// port going away, and the published states and texts as a window sees them.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect/events.h"
#include "connect/messages.h"
#include "connect/workerthread.h"
#include "device/commands.h"
#include "firmware/prog.h"
#include "image_files.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim_fixture.h"
#include "simulator.h"

using namespace sim;

namespace {

constexpr int WAIT_MS = 60000;  // generous: sanitizer builds on a loaded machine are slow

using BYTEVEC = std::vector<unsigned char>;

// One posted message together with the model as it stood at the post. Keeping both lets a test
// check that the message parameter and the published state belong together, even after the engine
// has moved on.
struct NOTE {
    WPARAM wParam;
    CProg::MODEL model;
};

// A run that must be told apart from an earlier one passes its own seed, as the second-run test
// does with 1 and 2; the other tests share the default.
BYTEVEC Pattern(std::size_t n, std::uint32_t nSeed = 7) {
    return SeededBytes(n, nSeed);
}

// The requests a run of an image of nLength bytes makes, through its last block.
BYTEVEC FullRun(std::size_t nLength) {
    // The block count is rounded up. With 1024-byte blocks, 2500 bytes give (2500 + 1023) / 1024 =
    // 3 block requests, so the expected log is five codes: enter, three blocks, reset.
    BYTEVEC v{CMD_PROG_ENTER};
    v.insert(v.end(), (nLength + CProg::BLOCK_SIZE - 1) / CProg::BLOCK_SIZE, CMD_PROG_BLOCK);
    v.push_back(CMD_PROG_RESET);
    return v;
}

// The data link repeats a refused request; the device logs each attempt. A refused request is
// the last one of a run, so its repeats are the trailing run of equal codes.
BYTEVEC WithoutRetriesAtEnd(BYTEVEC v) {
    // Only the tail is collapsed: enter, enter, enter becomes a single enter, while enter, block,
    // block, block, reset, reset loses one reset and keeps its three blocks, because the reset
    // shields them. The size check comes first so that an empty or one-element log is never
    // indexed out of range.
    while (v.size() >= 2 && v[v.size() - 1] == v[v.size() - 2]) {
        v.pop_back();
    }
    return v;
}

bool Contains(const BYTEVEC& v, unsigned char c) {
    return std::find(v.begin(), v.end(), c) != v.end();
}

// Gives each test its own simulated device, open link, notification window and engine. The
// engine's posts arrive in Receive, which stores them in m_notes under m_mutex and wakes the Wait
// functions through m_cv. The test body drives the engine with the global events and looks at the
// device through m_pSim.
class ProgSimTest : public CSimSettingsTest {
protected:
    void SetUp() override {
        CSimSettingsTest::SetUp();
        // The three events are globals that outlive a test. One left signalled by an earlier test
        // would start, abort or acknowledge a run here, so they are cleared before an engine
        // thread exists.
        g_evProgStart.ResetEvent();
        g_evProgAbort.ResetEvent();
        g_evProgAck.ResetEvent();
        m_dir = m_path.parent_path() / (m_path.stem().string() + "-fw");
        std::filesystem::create_directories(m_dir);
        m_received = m_dir / "received.bin";
        SIM_OPTIONS opt;
        opt.nTestPort = -1;
        opt.nResetDownMs = 100;
        opt.device.strFirmwarePath = m_received.string();
        m_pSim = std::make_unique<CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
        m_hWnd = plat::CreateWindowHandle(&ProgSimTest::Receive, this);
        // Both pointers are set before any test calls Start, since the engine thread uses them
        // from its first step on.
        m_prog.m_hWndNotify = m_hWnd;
        m_prog.m_pCmd = &m_cmd;
    }
    void TearDown() override {
        // The thread has to end first: until then it may post to the window and send through
        // m_cmd. The link is closed after that, and the simulator at its other end goes last.
        m_prog.Stop();
        plat::DestroyWindowHandle(m_hWnd);
        m_cmd.Close();
        m_pSim.reset();
        CSimSettingsTest::TearDown();  // m_dir lies in the sandbox's directory and goes with it
    }

    // The serial link takes a number one below the COM number: COM 5 would be passed as 4.
    LINK Link() const { return LINK::Serial(m_pSim->GetComNumber() - 1); }

    std::filesystem::path WriteImage(const BYTEVEC& data, const std::string& strName = "fw.bin") {
        return WriteBytes(m_dir / strName, data);
    }

    // Reads the current faults, changes one field and writes them back, so other faults already
    // set survive. Tests use the delay to stretch a transfer, which gives them time to act while
    // blocks are still being sent.
    void SetLatency(int nMs) {
        SIM_FAULTS f = m_pSim->GetFaults();
        f.nLatencyMs = nMs;
        m_pSim->SetFaults(f);
    }

    void Start(const std::filesystem::path& path) {
        // The path is stored before the thread is created, because a run begins with the file
        // named here and not with a start event.
        m_prog.m_strFile = plat::Utf8ToWide(path.string());
        ASSERT_TRUE(
            StartWorkerThread(CProg::ThreadProc, &m_prog, m_prog.m_pThread, m_prog.m_bRunning));
    }

    // Index of the first note from nFrom on in state nState, or -1 at the time-out.
    int WaitState(int nState, std::size_t nFrom = 0, int nTimeOutMs = WAIT_MS) {
        // The predicate runs once before any waiting, so a state posted before the call is found
        // too, and a time-out of 0 turns the call into a plain lookup. The returned index can be
        // used as the nFrom of a later call, as notes are only ever appended.
        std::unique_lock<std::mutex> lock(m_mutex);
        int nFound = -1;
        m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOutMs), [&] {
            for (std::size_t i = nFrom; i < m_notes.size(); ++i) {
                if (m_notes[i].model.nState == nState) {
                    nFound = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return nFound;
    }
    // The end of a run: the first note in one of the end states.
    CProg::MODEL WaitEnd() {
        // Searches from the first note, so it reports the first end in the whole test. To wait for
        // a later run, use WaitState with a starting index instead. At the time-out a
        // default-constructed model is returned.
        std::unique_lock<std::mutex> lock(m_mutex);
        CProg::MODEL end;
        m_cv.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] {
            for (const NOTE& n : m_notes) {
                if (n.model.nState == CProg::PS_DONE || n.model.nState == CProg::PS_FAILED ||
                    n.model.nState == CProg::PS_ABORTED) {
                    end = n.model;
                    return true;
                }
            }
            return false;
        });
        return end;
    }
    std::vector<NOTE> Notes() {
        // Returns a copy made under the lock, so the caller can walk through it while the engine
        // goes on posting.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }
    // Waits until the device has received at least n image bytes.
    bool WaitReceived(std::size_t n) {
        // Polls the device's image, as arriving bytes raise no note. A true result says only that
        // the device has the bytes; its answer to that block may still be on the way, which the
        // abort tests rely on.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (std::chrono::steady_clock::now() < tEnd) {
            if (m_pSim->Model().GetFirmwareImage().size() >= n) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Texts of the publications that announced a text change, in order.
    std::vector<std::wstring> PublishedTexts() {
        std::vector<std::wstring> v;
        for (const NOTE& n : Notes()) {
            // Notes with wParam 0 carry the unchanged text along with a new state or new progress.
            // Leaving them out keeps each line from being listed again for every block.
            if (n.wParam == 1) {
                v.push_back(n.model.strText);
            }
        }
        return v;
    }
    // The received image is a whole number of blocks taken from the front of the source.
    static void ExpectBlockPrefix(const BYTEVEC& got, const BYTEVEC& src) {
        // The size check must come first and must be fatal: std::equal reads got.size() bytes from
        // src and would run past its end if the device had more. An empty image passes. A complete
        // image whose last block is short would fail the whole-block check, so this suits only
        // transfers that were cut off.
        ASSERT_LE(got.size(), src.size());
        EXPECT_EQ(got.size() % CProg::BLOCK_SIZE, 0u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
    }

    // Callback of the notification window; pUser is the fixture passed to CreateWindowHandle.
    static void Receive(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        auto* pThis = static_cast<ProgSimTest*>(pUser);
        // Read on the posting thread right after the post: exactly what was published with it.
        CProg::MODEL model = pThis->m_prog.m_shared.Get();
        // Taken only after the model has been read, so m_mutex is not held during the call into
        // the engine's shared state. From here on it guards m_notes, m_nBad and the wake-up of the
        // waiting test.
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        // A malformed message is counted here and checked later by the test body, and it is still
        // recorded so that the list of notes stays complete.
        if (nMsg != WM_PROG_NOTIFY || lParam != 0 || wParam > 1) {
            ++pThis->m_nBad;
        }
        pThis->m_notes.push_back({wParam, model});
        pThis->m_cv.notify_all();
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_received;
    std::unique_ptr<CSimulator> m_pSim;
    // Shared with the engine through m_pCmd. Tests also read the last refusal code from it, and
    // reopen it between two runs.
    CTVaneCmd m_cmd;
    HWND m_hWnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex and never shortened during a test, which is what keeps indexes from
    // WaitState valid.
    std::vector<NOTE> m_notes;
    int m_nBad = 0;
    // Declared last and therefore destroyed first, before the notes, the mutex and the command
    // object that it reaches through its pointers and posts.
    CProg m_prog;
};

// --- the image arrives whole ---------------------------------------------------------------

struct IMAGE_CASE {
    const char* pszName;
    std::size_t nLength;
};

// gtest finds this overload by argument-dependent lookup and shows the case name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const IMAGE_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class ProgImageTest : public ProgSimTest, public ::testing::WithParamInterface<IMAGE_CASE> {};

TEST_P(ProgImageTest, DeviceReceivesTheFileByteForByte) {
    BYTEVEC src = Pattern(GetParam().nLength);
    // DLE bytes are doubled on the wire and must come out single.
    for (std::size_t i = 0; i < src.size(); i += 97) {
        // 97 does not divide the block size, so the doubled bytes fall at shifting places: 0, 97
        // and so on up to 970 in the first 1024 bytes, then 1067, which is offset 43 of the second
        // block. The one-byte image consists of nothing but such a byte.
        src[i] = 0x10;
    }
    Start(WriteImage(src));
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_DONE) << plat::WideToUtf8(end.strText);
    EXPECT_EQ(end.strText, L"Reset ok");
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_OK);
    EXPECT_EQ(ReadBytes(m_received), src);
    // Comparing the whole log also catches a block sent twice or a request that does not belong to
    // the run, which the received file alone might not show.
    EXPECT_EQ(m_pSim->Model().GetRequestLog(), FullRun(src.size()));
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 1);
}

// The sizes sit around the rounding edge: 1023 and 1024 bytes need one block, 1025 needs two, and
// 3 * 1024 checks that an exact multiple adds no empty block at the end.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ProgImageTest,
    ::testing::Values(IMAGE_CASE{"OneByte", 1}, IMAGE_CASE{"JustUnderBlock", 1023},
                      IMAGE_CASE{"OneBlock", 1024}, IMAGE_CASE{"BlockAndOne", 1025},
                      IMAGE_CASE{"ThreeBlocks", 3 * 1024}, IMAGE_CASE{"Random200K", 200 * 1024}),
    [](const auto& info) { return std::string(info.param.pszName); });

// --- what the window sees ------------------------------------------------------------------

TEST_F(ProgSimTest, PublishesStatesTextsAndProgressInOrder) {
    // 2053 bytes make three blocks, the last of 5 bytes. The expected progress therefore has an
    // upper bound of 2 and names blocks 0 and 1; the next note already has the progress cleared.
    const auto path = WriteImage(Pattern(2 * 1024 + 5));
    Start(path);
    ASSERT_GE(WaitState(CProg::PS_DONE), 0);
    // The count is taken before the acknowledgement is given. The engine stays in PS_DONE until
    // then, so the PS_WAIT note is certain to lie at or after this index.
    const std::size_t nDone = Notes().size();
    g_evProgAck.SetEvent();
    ASSERT_GE(WaitState(CProg::PS_WAIT, nDone), 0);
    const std::wstring strWaitText = L"--- Waiting for user event ---";
    {
        // The first text publication in PS_WAIT.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Entering PS_WAIT is posted first with the old text, and the waiting text follows in a
        // note of its own. Without this second wait the engine could be stopped between the two
        // and the last expected row would be missing.
        ASSERT_TRUE(m_cv.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] {
            return !m_notes.empty() && m_notes.back().model.strText == strWaitText;
        }));
    }
    // Once the thread has ended the list can no longer grow, so the exact count below is stable.
    m_prog.Stop();

    struct EXPECT_NOTE {
        int nState;
        WPARAM wParam;
        std::wstring strText;
        int nPos, nLower, nUpper;
        std::wstring strBlock;
        bool bSpeed;
    };
    const std::wstring strOpen = L"Opening file " + plat::Utf8ToWide(path.string());
    // A change of state and a change of text are separate notes, which is why the first row has
    // PS_PROGRAM with no text yet. The position is -1 until the first block and is back at 0 once
    // the blocks are done.
    const std::vector<EXPECT_NOTE> expected = {
        {CProg::PS_PROGRAM, 0, L"", -1, 0, 100, L"", false},
        {CProg::PS_PROGRAM, 1, strOpen, -1, 0, 100, L"", false},
        {CProg::PS_PROGRAM, 1, L"Enter program mode... ", -1, 0, 100, L"", false},
        {CProg::PS_PROGRAM, 1, L"Write bin file... ", -1, 0, 100, L"", false},
        {CProg::PS_PROGRAM, 0, L"Write bin file... ", 0, 0, 2, L"Block n.0", true},
        {CProg::PS_PROGRAM, 0, L"Write bin file... ", 1, 0, 2, L"Block n.1", true},
        {CProg::PS_PROGRAM, 0, L"Write bin file... ", 0, 0, 0, L"", false},
        {CProg::PS_PROGRAM, 1, L"Reset Target...", 0, 0, 0, L"", false},
        {CProg::PS_DONE, 1, L"Reset ok", 0, 0, 0, L"", false},
        {CProg::PS_WAIT, 0, L"Reset ok", 0, 0, 0, L"", false},
        {CProg::PS_WAIT, 1, strWaitText, 0, 0, 0, L"", false},
    };
    const std::vector<NOTE> notes = Notes();
    // Fatal, because the loop indexes notes by the length of the expected table.
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("note " + std::to_string(i));
        const CProg::MODEL& m = notes[i].model;
        const EXPECT_NOTE& e = expected[i];
        EXPECT_EQ(m.nState, e.nState);
        EXPECT_EQ(notes[i].wParam, e.wParam);
        EXPECT_EQ(m.strText, e.strText);
        EXPECT_EQ(m.nPos, e.nPos);
        EXPECT_EQ(m.nLower, e.nLower);
        EXPECT_EQ(m.nUpper, e.nUpper);
        EXPECT_EQ(m.strBlock, e.strBlock);
        // The number depends on the machine, so only its frame is checked: 6 characters before it,
        // at least 3 for the digits and 7 after it make 16. The length check also keeps the
        // subtraction of 7 below from wrapping round.
        if (e.bSpeed) {
            // "Speed %3d Kb/sec": at least three digit places.
            ASSERT_GE(m.strSpeed.size(), 16u);
            EXPECT_EQ(m.strSpeed.substr(0, 6), L"Speed ");
            EXPECT_EQ(m.strSpeed.substr(m.strSpeed.size() - 7), L" Kb/sec");
        } else {
            EXPECT_EQ(m.strSpeed, L"");
        }
    }
    EXPECT_EQ(m_nBad, 0);
}

// --- failures ------------------------------------------------------------------------------

class ProgFailTest;

// A row names what differs from the defaults: a failure before the transfer, with nothing
// asked of the device.
struct FAIL_CASE {
    const char* pszName = "";
    // Gets the running fixture, so a row can arm the device's faults as well as create the file.
    std::function<std::filesystem::path(ProgFailTest&)> setup;  // returns the image path
    int nResult = 0;
    std::wstring strLast;    // the text published with PS_FAILED; "" = the open error
    // Compared after trailing repeats are dropped, so a refused request is listed once however
    // often the link tried it.
    BYTEVEC requests;        // what the device was asked
    unsigned char nNak = 0;  // expected m_nLastNak, 0 = not looked at
    int nEndPos = -1;        // -1 before the transfer, 0 after it
};

void PrintTo(const FAIL_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

// The accessors are public because the setup functions in the table are not members and cannot
// reach the fixture's protected parts.
class ProgFailTest : public ProgSimTest, public ::testing::WithParamInterface<FAIL_CASE> {
public:
    std::filesystem::path Image(std::size_t n) { return WriteImage(Pattern(n)); }
    std::filesystem::path Dir() const { return m_dir; }
    CSimulator& Sim() { return *m_pSim; }
};

TEST_P(ProgFailTest, EndsFailedWithTheReason) {
    const FAIL_CASE& c = GetParam();
    // Runs before the engine starts, so a refusal or silence is in place when the first request
    // arrives.
    const std::filesystem::path path = c.setup(*this);
    Start(path);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    const std::wstring strPath = plat::Utf8ToWide(path.string());
    const std::wstring strOpenError = L" *ERROR* Opening file " + strPath + L"\r\n";
    // The open error contains the path, which is known only at run time. A row therefore leaves
    // strLast empty and the text is built here.
    EXPECT_EQ(end.strText, c.strLast.empty() ? strOpenError : c.strLast);
    EXPECT_EQ(end.nPos, c.nEndPos);
    EXPECT_EQ(m_prog.m_nResult, c.nResult);
    EXPECT_EQ(WithoutRetriesAtEnd(m_pSim->Model().GetRequestLog()), c.requests);
    if (c.nNak != 0) {
        EXPECT_EQ(m_cmd.m_nLastNak, c.nNak);
    }
    // The texts a window sees: each step's line, none of the overwritten ones.
    std::vector<std::wstring> texts = PublishedTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), L"Opening file " + strPath);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Done"), 0);
}

// Fields that a row leaves out keep their defaults. For the two file errors that means an empty
// request list, so the test demands that the device was asked nothing.
const FAIL_CASE g_aFailCases[] = {
    {.pszName = "FileMissing",
     .setup = [](ProgFailTest& t) { return t.Dir() / "missing.bin"; },
     .nResult = CProg::PR_FILE},
    {.pszName = "PathIsDirectory",
     .setup = [](ProgFailTest& t) { return t.Dir(); },
     .nResult = CProg::PR_FILE},
    {.pszName = "EnterRefused",
     .setup =
         [](ProgFailTest& t) {
             t.Sim().Model().SetNak(CMD_PROG_ENTER, 5);
             return t.Image(3000);
         },
     .nResult = CProg::PR_COMM,
     .strLast = L"Communication error",
     .requests = {CMD_PROG_ENTER},
     .nNak = 5},
    {.pszName = "ResetRefused",
     .setup =
         [](ProgFailTest& t) {
             // The refusal comes only after the whole image has been sent, so this row expects the
             // full log of enter, three blocks and reset, and a position of 0 instead of -1.
             t.Sim().Model().SetNak(CMD_PROG_RESET, 9);
             return t.Image(2500);
         },
     .nResult = CProg::PR_COMM,
     .strLast = L" *ERROR* Reset command\r\n",
     .requests = FullRun(2500),
     .nNak = 9,
     .nEndPos = 0},
    {.pszName = "DeviceSilent",
     .setup =
         [](ProgFailTest& t) {
             // A silent device gives no refusal code, so nNak stays 0 and is not compared. The
             // enter request is still expected in the log, since the device receives it without
             // answering.
             SIM_FAULTS f;
             f.bSilent = true;
             t.Sim().SetFaults(f);
             return t.Image(10);
         },
     .nResult = CProg::PR_COMM,
     .strLast = L"Communication error",
     .requests = {CMD_PROG_ENTER}},
};

// The list is built from a lambda table; gtest needs a copyable parameter.
INSTANTIATE_TEST_SUITE_P(Cases, ProgFailTest, ::testing::ValuesIn(g_aFailCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ProgSimTest, ImageOf2GiBIsRefusedBeforeAnythingIsSent) {
    const auto path = m_dir / "huge.bin";
    { std::ofstream(path, std::ios::binary).put('x'); }
    std::error_code ec;
    // 1 << 31 is 2147483648, one more than a signed 32-bit integer can hold, and the same number
    // is looked for in the error text below. The shift is done in uintmax_t because it would
    // overflow an int. With the error code passed in, a file system that cannot do this leads to a
    // skip and not to an exception.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 31, ec);  // sparse: costs no space
    if (ec) {
        GTEST_SKIP() << "cannot make a 2 GiB sparse file here: " << ec.message();
    }
    Start(path);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_FILE);
    EXPECT_NE(end.strText.find(L"2147483648 bytes"), std::wstring::npos)
        << plat::WideToUtf8(end.strText);
    EXPECT_TRUE(m_pSim->Model().GetRequestLog().empty());
}

TEST_F(ProgSimTest, BlockRefusedMidwayEndsTheTransfer) {
    const BYTEVEC src = Pattern(8 * 1024);
    // Eight blocks at this delay leave several still to send once two have arrived, so the refusal
    // set below meets the transfer midway.
    SetLatency(100);
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(2 * 1024));
    m_pSim->Model().SetNak(CMD_PROG_BLOCK, 7);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_EQ(end.strText, L"Communication error");
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_COMM);
    EXPECT_EQ(m_cmd.m_nLastNak, 7);
    const BYTEVEC log = m_pSim->Model().GetRequestLog();
    EXPECT_FALSE(Contains(log, CMD_PROG_RESET));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), CMD_PROG_BLOCK);  // nothing after the refused block
    // A third block may be accepted before the refusal takes effect, so the test asks for a
    // shorter prefix of the source and not for an exact size.
    ExpectBlockPrefix(m_pSim->Model().GetFirmwareImage(), src);
    EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), src.size());
}

TEST_F(ProgSimTest, EmptyImageIsRefusedBeforeAnythingIsSent) {
    // With no bytes there are no blocks, and a run would shrink to enter and reset. The engine has
    // to stop at the file instead, hence PR_FILE, an empty log and no reset.
    Start(WriteImage(BYTEVEC()));
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_FILE);
    EXPECT_NE(end.strText.find(L"is empty: there is nothing to program"), std::wstring::npos)
        << plat::WideToUtf8(end.strText);
    EXPECT_TRUE(m_pSim->Model().GetRequestLog().empty());
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 0);
}

// A writer that ignores the advisory lock changes the image while it is sent.
struct CHANGE_CASE {
    const char* pszName;
    std::function<void(const std::filesystem::path&)> change;
};

void PrintTo(const CHANGE_CASE& c, std::ostream* os) {
    *os << c.pszName;
}

class ProgChangeTest : public ProgSimTest, public ::testing::WithParamInterface<CHANGE_CASE> {};

TEST_P(ProgChangeTest, ImageChangedDuringTheRunFailsWithoutTheReset) {
    const BYTEVEC src = Pattern(8 * 1024);
    // Six blocks remain after the first two, about 300 ms at this delay. The 30 ms pause below
    // therefore still ends in the middle of the transfer.
    SetLatency(50);
    const auto path = WriteImage(src);
    Start(path);
    ASSERT_TRUE(WaitReceived(2 * 1024));
    // Past the file system's timestamp tick, so that a change in place shows in the times.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    GetParam().change(path);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_CHANGED);
    EXPECT_NE(end.strText.find(L"changed during the update"), std::wstring::npos)
        << plat::WideToUtf8(end.strText);
    EXPECT_NE(end.strText.find(path.wstring()), std::wstring::npos);
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
    EXPECT_EQ(m_pSim->Model().GetResetCount(), 0);
    // Blocks sent before the change was noticed must come from the old content, so bytes of the
    // new image must not have reached the device.
    ExpectBlockPrefix(m_pSim->Model().GetFirmwareImage(), src);
    EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), src.size());
}

INSTANTIATE_TEST_SUITE_P(Changes, ProgChangeTest,
                         ::testing::Values(
                             // dd conv=notrunc: same size, same file, other bytes.
                             CHANGE_CASE{"InPlace",
                                         [](const std::filesystem::path& p) {
                                             // Opening for both reading and writing keeps the
                                             // content; a plain output stream would cut the file
                                             // to zero length, and the size would change as well.
                                             std::fstream f(p, std::ios::in | std::ios::out |
                                                                   std::ios::binary);
                                             // Byte 6144 is the start of the seventh block, which
                                             // lies beyond the two blocks already received. The 12
                                             // bytes written are the text without its terminator,
                                             // so the size stays at 8 KiB.
                                             f.seekp(6 * 1024);
                                             f.write("new firmware", 12);
                                         }},
                             CHANGE_CASE{"Appended",
                                         [](const std::filesystem::path& p) {
                                             std::ofstream(p, std::ios::app | std::ios::binary)
                                                 << "more";
                                         }},
                             CHANGE_CASE{"Replaced",
                                         [](const std::filesystem::path& p) {
                                             // The new file is written in full beside the old one
                                             // and then renamed over it. A descriptor opened
                                             // earlier goes on reading the old file unchanged, so
                                             // the change shows only in which file the path now
                                             // names; the size is the same too.
                                             const std::filesystem::path tmp = p.string() + ".new";
                                             std::ofstream(tmp, std::ios::binary)
                                                 << std::string(8 * 1024, 'n');
                                             std::filesystem::rename(tmp, p);
                                         }}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ProgSimTest, FileThatShrinksDuringTheRunEndsInError) {
    const BYTEVEC src = Pattern(6 * 1024);
    SetLatency(50);
    const auto path = WriteImage(src);
    Start(path);
    ASSERT_TRUE(WaitReceived(1024));
    // Every read after this one is short, whichever block is being read.
    std::filesystem::resize_file(path, 1024 + 100);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_NE(end.strText.find(L"changed during the update"), std::wstring::npos)
        << plat::WideToUtf8(end.strText);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_CHANGED);
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
    ExpectBlockPrefix(m_pSim->Model().GetFirmwareImage(), src);
    // The first block was in before the file was cut, so it is a firm lower limit. How many follow
    // depends on timing.
    EXPECT_GE(m_pSim->Model().GetFirmwareImage().size(), 1024u);
}

TEST_F(ProgSimTest, PortDisappearingMidTransferEndsFailed) {
    const BYTEVEC src = Pattern(32 * 1024);
    SetLatency(20);
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(2 * 1024));
    m_pSim->Disconnect(20000);
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_FAILED);
    EXPECT_EQ(end.strText, L"Communication error");
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
    // A failed run leaves its thread waiting for an acknowledgement, so it still has to be stopped
    // after the port is gone.
    m_prog.Stop();
    EXPECT_EQ(m_prog.m_bRunning, 0);
}

// --- aborts and events ---------------------------------------------------------------------

TEST_F(ProgSimTest, AbortDuringTransferSendsNoReset) {
    const BYTEVEC src = Pattern(16 * 1024);
    SetLatency(50);
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(2 * 1024));
    g_evProgAbort.SetEvent();
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_ABORTED);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_ABORT);
    EXPECT_EQ(end.strText, L"Write bin file... ");  // an abort adds no text
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
    ExpectBlockPrefix(m_pSim->Model().GetFirmwareImage(), src);
    EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), src.size());
}

TEST_F(ProgSimTest, AbortDuringTheLastBlockSendsNoReset) {
    const BYTEVEC src = Pattern(3 * 1024 + 10);
    // Four blocks are sent, the last of 10 bytes. Waiting for all 3082 bytes puts the abort
    // between the arrival of that block and its answer, the last moment at which the reset can
    // still be held back.
    SetLatency(300);  // the last block's answer is in flight this long
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(src.size()));
    g_evProgAbort.SetEvent();
    const CProg::MODEL end = WaitEnd();
    ASSERT_EQ(end.nState, CProg::PS_ABORTED);
    EXPECT_EQ(m_prog.m_nResult, CProg::PR_ABORT);
    // The device has the complete image here, so the missing reset is the only sign of the abort
    // on its side.
    EXPECT_EQ(m_pSim->Model().GetFirmwareImage(), src);
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
}

TEST_F(ProgSimTest, StartAndAckDuringTheRunAreConsumedWithoutEffect) {
    const BYTEVEC src = Pattern(8 * 1024);
    SetLatency(30);
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(1024));
    // If the run left these signals standing, the acknowledgement would move it from PS_DONE
    // straight to PS_WAIT and the start would then program the device a second time.
    g_evProgAck.SetEvent();
    g_evProgStart.SetEvent();
    const int nDone = WaitState(CProg::PS_DONE);
    ASSERT_GE(nDone, 0);
    EXPECT_EQ(ReadBytes(m_received), src);
    // Neither event is left over: the run stays done until a new acknowledgement...
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_prog.m_shared.Get().nState, CProg::PS_DONE);
    // Time-out 0: looks through the notes already posted, without waiting.
    EXPECT_EQ(WaitState(CProg::PS_WAIT, 0, 0), -1);
    // ...and, once idle, nothing starts by itself.
    g_evProgAck.SetEvent();
    ASSERT_GE(WaitState(CProg::PS_WAIT, static_cast<std::size_t>(nDone)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_prog.m_shared.Get().nState, CProg::PS_WAIT);
    // The log is never cleared in this test, so one full run in it means that no second run began.
    EXPECT_EQ(m_pSim->Model().GetRequestLog(), FullRun(src.size()));
}

TEST_F(ProgSimTest, SecondRunOnTheSameThreadAfterAcknowledgement) {
    const BYTEVEC first = Pattern(1500, 1);
    const BYTEVEC second = Pattern(4 * 1024 + 3, 2);
    Start(WriteImage(first, "first.bin"));
    ASSERT_EQ(WaitEnd().nState, CProg::PS_DONE);
    EXPECT_EQ(ReadBytes(m_received), first);
    plat::CWinThread* pThread = m_prog.m_pThread;

    // The device resets after programming; the link is opened again once it is back.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    // The first appearance is the one at the start of the test. Waiting for presence alone could
    // succeed at once, before the device has gone down for its reset, so the second appearance is
    // awaited first.
    while (m_pSim->GetAppearCount() < 2 && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(m_pSim->WaitPresent(true, WAIT_MS));
    ASSERT_EQ(m_cmd.Open(Link()), CR_OK);
    // Drops the first run's requests, so that the log can be compared with the second run alone.
    m_pSim->Model().ClearRequestLog();

    const std::size_t nFrom = Notes().size();
    g_evProgAck.SetEvent();
    ASSERT_GE(WaitState(CProg::PS_WAIT, nFrom), 0);
    // Changed only while the engine is idle in PS_WAIT, as a run uses this member from its own
    // thread.
    m_prog.m_strFile = plat::Utf8ToWide(WriteImage(second, "second.bin").string());
    g_evProgStart.SetEvent();
    // Starts from nFrom because the first run's PS_PROGRAM and PS_DONE notes are still in the list
    // and would match at once.
    const int nStart = WaitState(CProg::PS_PROGRAM, nFrom);
    ASSERT_GE(nStart, 0);
    ASSERT_GE(WaitState(CProg::PS_DONE, static_cast<std::size_t>(nStart)), 0);
    EXPECT_EQ(ReadBytes(m_received), second);
    EXPECT_EQ(m_pSim->Model().GetRequestLog(), FullRun(second.size()));
    // The same thread object shows that the start event reused the waiting thread.
    EXPECT_EQ(m_prog.m_pThread, pThread);
}

// --- the file and the stop request ---------------------------------------------------------

TEST_F(ProgSimTest, ImageIsLockedAgainstWritersDuringTheRunOnly) {
    SetLatency(50);
    const auto path = WriteImage(Pattern(6 * 1024));
    Start(path);
    ASSERT_TRUE(WaitReceived(1024));
    // flock() locks belong to the open file description, so this separate open competes with the
    // engine's as another process would, although both are in one process. LOCK_NB below makes the
    // attempt fail at once where it would otherwise wait.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A writer that asks for the file exclusively is kept out while the run reads it.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(WaitEnd().nState, CProg::PS_DONE);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // closed at the end of the run
    ::close(fd);
}

TEST_F(ProgSimTest, StopDuringTheTransferEndsWithoutReset) {
    // 64 blocks at 30 ms take about two seconds, so Stop has to break into the transfer and cannot
    // simply outlast it.
    const BYTEVEC src = Pattern(64 * 1024);
    SetLatency(30);
    Start(WriteImage(src));
    ASSERT_TRUE(WaitReceived(2 * 1024));
    m_prog.Stop();
    EXPECT_EQ(m_prog.m_bRunning, 0);
    EXPECT_EQ(m_prog.m_pThread, nullptr);
    EXPECT_FALSE(Contains(m_pSim->Model().GetRequestLog(), CMD_PROG_RESET));
    EXPECT_LT(m_pSim->Model().GetFirmwareImage().size(), src.size());
}

TEST_F(ProgSimTest, StopEndsTheThreadInEveryIdleState) {
    // Waiting for the acknowledgement...
    Start(WriteImage(Pattern(10)));
    ASSERT_EQ(WaitEnd().nState, CProg::PS_DONE);
    // The first engine must be gone before the second one starts: both listen to the same global
    // events, and the acknowledgement below could otherwise be taken by the wrong one.
    m_prog.Stop();
    EXPECT_EQ(m_prog.m_bRunning, 0);
    // ...and waiting for a start.
    CProg prog;
    prog.m_pCmd = &m_cmd;
    // A missing file brings the engine to an end state without any exchange with the device. This
    // engine is given no window, so its states are polled from the shared model.
    prog.m_strFile = plat::Utf8ToWide((m_dir / "missing.bin").string());
    ASSERT_TRUE(StartWorkerThread(CProg::ThreadProc, &prog, prog.m_pThread, prog.m_bRunning));
    while (prog.m_shared.Get().nState != CProg::PS_FAILED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_evProgAck.SetEvent();
    while (prog.m_shared.Get().nState != CProg::PS_WAIT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    prog.Stop();
    EXPECT_EQ(prog.m_bRunning, 0);
    EXPECT_EQ(prog.m_pThread, nullptr);
}

}  // namespace
