// Worker threads, their stop procedure, the guarded value and posted window messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connect/interlock.h"
#include "connect/workerthread.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace {

// Exercises worker threads, the start and stop helpers built on them, a lock-guarded value and
// window handles that pass posted messages to a callback. Most of the thread tests run
// SleeperProc, whose 60 s sleep ends early only on a stop request, so a quick finish with a FALSE
// sleep result proves that the request got through. The start and stop helpers share a thread
// pointer and a running flag that the caller owns and they update. The window tests pin down what
// destroying a handle guarantees: later posts are refused, a callback in progress is waited for,
// and a callback may destroy its own window.
struct SLEEPER {
    int nSleepMs = 60000;
    // Starts at -1 so that a thread that never got past its sleep differs from both a sleep cut
    // short (FALSE) and a full one (TRUE).
    std::atomic<int> nSleepResult{-1};
    std::atomic<bool> bStopSeen{false};
};

// The sleep result is stored before the stop flag is read, both on the worker itself, because
// ThreadStopRequested answers for the calling thread. The exit code 7 lets a test tell a normal
// return from a default of 0.
UINT SleeperProc(void* p) {
    auto* s = static_cast<SLEEPER*>(p);
    s->nSleepResult = plat::ThreadSleepMs(s->nSleepMs);
    s->bStopSeen = plat::ThreadStopRequested() != FALSE;
    return 7;
}

TEST(WinThread, RunsAtOnceAndReportsExitCode) {
    plat::CEvent evGo;
    struct ARGS {
        plat::CEvent* pGo;
        std::atomic<bool> bStarted{false};
    } args{&evGo};
    plat::CWinThread* pThread = plat::AfxBeginThread(
        [](void* p) -> UINT {
            auto* a = static_cast<ARGS*>(p);
            a->bStarted = true;
            // Holds the thread here until the test sets the event, so the still-active checks do
            // not depend on timing.
            a->pGo->Lock();
            return 42;
        },
        &args);
    ASSERT_NE(pThread, nullptr);
    DWORD nCode = 0;
    EXPECT_TRUE(pThread->GetExitCode(&nCode));
    EXPECT_EQ(nCode, plat::STILL_ACTIVE);
    EXPECT_FALSE(pThread->Wait(20));
    evGo.SetEvent();
    EXPECT_TRUE(pThread->Wait(30000));
    EXPECT_TRUE(args.bStarted);
    EXPECT_TRUE(pThread->GetExitCode(&nCode));
    EXPECT_EQ(nCode, 42u);
    // The thread object stays valid after its thread has ended, which is why the exit code could
    // still be read; the test owns it and deletes it.
    delete pThread;
}

TEST(WinThread, StopRequestCutsItsSleepShort) {
    SLEEPER s;
    plat::CWinThread* pThread = plat::AfxBeginThread(SleeperProc, &s);
    ASSERT_NE(pThread, nullptr);
    EXPECT_FALSE(pThread->IsStopRequested());
    pThread->RequestStop();
    ASSERT_TRUE(pThread->Wait(30000));  // far less than the 60 s sleep
    EXPECT_EQ(s.nSleepResult, FALSE);
    EXPECT_TRUE(s.bStopSeen);
    DWORD nCode = 0;
    pThread->GetExitCode(&nCode);
    EXPECT_EQ(nCode, 7u);
    delete pThread;
}

// On a thread that is not a worker there is no stop request to see, so the sleep runs its whole
// time and returns TRUE, also for 0 ms.
TEST(WinThread, SleepOutsideWorkerIsPlainAndComplete) {
    EXPECT_FALSE(plat::ThreadStopRequested());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(plat::ThreadSleepMs(20));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    EXPECT_TRUE(plat::ThreadSleepMs(0));
}

TEST(WinThread, DeletingAsksTheThreadToStopAndJoins) {
    SLEEPER s;
    plat::CWinThread* pThread = plat::AfxBeginThread(SleeperProc, &s);
    ASSERT_NE(pThread, nullptr);
    delete pThread;  // must not outlive s, must not hang for the 60 s sleep
    // Reading s without waiting is sound only because the delete has joined the thread; -1 here
    // would mean it had not finished its sleep.
    EXPECT_EQ(s.nSleepResult, FALSE);
}

TEST(WorkerStop, NotRunningOnlySetsTheStopRequest) {
    CInterLock<int> stop;
    stop.Set(0);
    plat::CWinThread* pThread = nullptr;
    BOOL bRunning = 0;
    // With no thread to wait for, the stop still counts as a success and the stop value still goes
    // from 0 to 1.
    EXPECT_TRUE(StopWorkerThread(stop, pThread, bRunning));
    EXPECT_EQ(stop.Get(), 1);
    EXPECT_EQ(pThread, nullptr);
    EXPECT_EQ(bRunning, 0);
}

TEST(WorkerStop, EndsSleepingThreadAndReleasesIt) {
    SLEEPER s;
    CInterLock<int> stop;
    plat::CWinThread* pThread = nullptr;
    BOOL bRunning = 0;
    ASSERT_TRUE(StartWorkerThread(SleeperProc, &s, pThread, bRunning));
    EXPECT_NE(pThread, nullptr);
    EXPECT_EQ(bRunning, 1);
    EXPECT_TRUE(StopWorkerThread(stop, pThread, bRunning));
    EXPECT_EQ(stop.Get(), 1);
    EXPECT_EQ(pThread, nullptr);
    EXPECT_EQ(bRunning, 0);
    EXPECT_EQ(s.nSleepResult, FALSE);
}

// A second start on the same members while the thread runs would leave the first unknown to the
// stop procedure, running on after its object: it is refused and the first stays the one stopped.
TEST(WorkerStart, RefusedWhileTheThreadRunsAndAfterItsEndStartsAnew) {
    SLEEPER first;
    CInterLock<int> stop;
    stop.Set(0);
    plat::CWinThread* pThread = nullptr;
    BOOL bRunning = 0;
    ASSERT_TRUE(StartWorkerThread(SleeperProc, &first, pThread, bRunning));
    // Kept to show that the refused start below leaves the caller's pointer on the first thread.
    plat::CWinThread* const pFirst = pThread;
    SLEEPER second;
    EXPECT_FALSE(StartWorkerThread(SleeperProc, &second, pThread, bRunning));
    EXPECT_EQ(pThread, pFirst);
    EXPECT_EQ(bRunning, 1);
    EXPECT_FALSE(pThread->Wait(0));

    // Ended on its own (here: asked directly), the old thread is released by the next start.
    pThread->RequestStop();
    // Only the thread has ended; pThread still points to its object, so the next start has to
    // notice the end and not go by the pointer alone.
    ASSERT_TRUE(pThread->Wait(30000));
    EXPECT_EQ(first.nSleepResult, FALSE);
    ASSERT_TRUE(StartWorkerThread(SleeperProc, &second, pThread, bRunning));
    EXPECT_EQ(bRunning, 1);
    ASSERT_NE(pThread, nullptr);
    EXPECT_FALSE(pThread->Wait(0));
    EXPECT_TRUE(StopWorkerThread(stop, pThread, bRunning));
    EXPECT_EQ(second.nSleepResult, FALSE);
    EXPECT_EQ(pThread, nullptr);
}

// A thread busy in something its stop request cannot cut short (a device request bounded by its
// time-outs) is waited for past the 2000 ms, never abandoned while it still runs.
TEST(WorkerStop, WaitsPastTheLimitForAThreadStillBusy) {
    struct BUSY {
        std::atomic<bool> bFinished{false};
    } busy;
    CInterLock<int> stop;
    plat::CWinThread* pThread = nullptr;
    BOOL bRunning = 0;
    ASSERT_TRUE(StartWorkerThread(
        [](void* p) -> UINT {
            // A standard sleep knows nothing of the stop request. With the limit at 2000 ms the
            // thread runs for 2500 ms, so the stop procedure must pass its limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(WORKER_STOP_TIMEOUT + 500));
            static_cast<BUSY*>(p)->bFinished = true;
            return 0;
        },
        &busy, pThread, bRunning));
    // FALSE reports that the limit was passed, not that the thread is still running: bFinished is
    // already set and the pointer and flag are cleared as after a timely stop.
    EXPECT_FALSE(StopWorkerThread(stop, pThread, bRunning));
    EXPECT_TRUE(busy.bFinished);
    EXPECT_EQ(pThread, nullptr);
    EXPECT_EQ(bRunning, 0);
}

// Both strings are always written equal, so a copy mixing two writes shows up as a differing pair.
struct PAIR {
    std::string a;
    std::string b;
};

TEST(InterLock, CopiesAreNeverTorn) {
    CInterLock<PAIR> shared;
    shared.Set(PAIR{"x", "x"});
    std::atomic<bool> bTorn{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Length and letter change with each write: i = 0 gives one 'a', i = 27 gives 28 times
            // 'b', i = 50 gives one 'y'.
            const std::string s(static_cast<std::size_t>(i % 50 + 1),
                                static_cast<char>('a' + i % 26));
            shared.Set(PAIR{s, s});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const PAIR p = shared.Get();
        if (p.a != p.b) {
            bTorn = true;
        }
    }
    writer.join();
    EXPECT_FALSE(bTorn);
}

struct RECORDER {
    std::mutex mutex;
    std::vector<std::pair<UINT, WPARAM>> messages;
    // Static, so that it can serve as the plain callback; p is the recorder given when the window
    // was created.
    static void Receive(void* p, UINT nMsg, WPARAM wParam, LPARAM) {
        auto* r = static_cast<RECORDER*>(p);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->messages.emplace_back(nMsg, wParam);
    }
};

TEST(WindowHandle, PostsReachALiveWindowOnlyInOrder) {
    RECORDER rec;
    HWND hWnd = plat::CreateWindowHandle(&RECORDER::Receive, &rec);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_TRUE(plat::IsWindow(hWnd));
    EXPECT_TRUE(plat::PostMessage(hWnd, 0x501, 1, 0));
    EXPECT_TRUE(plat::PostMessage(hWnd, 0x501, 0, 0));
    plat::DestroyWindowHandle(hWnd);
    EXPECT_FALSE(plat::IsWindow(hWnd));
    EXPECT_FALSE(plat::PostMessage(hWnd, 0x501, 2, 0));
    EXPECT_FALSE(plat::PostMessage(nullptr, 0x501, 2, 0));
    EXPECT_FALSE(plat::IsWindow(nullptr));
    plat::DestroyWindowHandle(hWnd);  // twice is harmless
    // A new window never takes over the old handle.
    HWND hOther = plat::CreateWindowHandle(&RECORDER::Receive, &rec);
    EXPECT_NE(hOther, hWnd);
    EXPECT_FALSE(plat::PostMessage(hWnd, 0x501, 3, 0));
    plat::DestroyWindowHandle(hOther);
    // The refused posts carried 2 and 3, so a wrongly delivered one would be recognisable here.
    // The order 1, 0 is the order of posting.
    const std::vector<std::pair<UINT, WPARAM>> expected = {{0x501, 1}, {0x501, 0}};
    EXPECT_EQ(rec.messages, expected);
}

TEST(WindowHandle, DestroyWaitsForARunningReceiver) {
    struct BLOCKING {
        plat::CEvent evEntered;
        plat::CEvent evRelease;
        std::atomic<bool> bReturned{false};
    } b;
    HWND hWnd = plat::CreateWindowHandle(
        [](void* p, UINT, WPARAM, LPARAM) {
            auto* pb = static_cast<BLOCKING*>(p);
            pb->evEntered.SetEvent();
            pb->evRelease.Lock();
            pb->bReturned = true;
        },
        &b);
    std::thread poster([&] { plat::PostMessage(hWnd, 1, 0, 0); });
    // Destruction may start only once the callback is known to be running, otherwise there would
    // be nothing to wait for.
    ASSERT_TRUE(b.evEntered.Lock(30000));
    std::atomic<bool> bDestroyed{false};
    std::thread destroyer([&] {
        plat::DestroyWindowHandle(hWnd);
        bDestroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDestroyed);
    // Must come before the joins: the poster is held in the callback and the destroyer waits for
    // it.
    b.evRelease.SetEvent();
    destroyer.join();
    poster.join();
    EXPECT_TRUE(bDestroyed);
    EXPECT_TRUE(b.bReturned);
}

// Destroying from inside the callback must not wait for that same callback, or it would never
// return. The post that led to it still reports success, and the next is refused.
TEST(WindowHandle, ReceiverMayDestroyItsOwnWindow) {
    struct SELF {
        HWND hWnd = nullptr;
        int nCalls = 0;
    } s;
    s.hWnd = plat::CreateWindowHandle(
        [](void* p, UINT, WPARAM, LPARAM) {
            auto* ps = static_cast<SELF*>(p);
            ++ps->nCalls;
            plat::DestroyWindowHandle(ps->hWnd);
        },
        &s);
    EXPECT_TRUE(plat::PostMessage(s.hWnd, 1, 0, 0));
    EXPECT_FALSE(plat::PostMessage(s.hWnd, 1, 0, 0));
    EXPECT_EQ(s.nCalls, 1);
}

TEST(WindowHandle, NothingArrivesAfterDestroyReturns) {
    std::atomic<int> nCount{0};
    HWND hWnd = plat::CreateWindowHandle(
        [](void* p, UINT, WPARAM, LPARAM) { ++*static_cast<std::atomic<int>*>(p); }, &nCount);
    std::atomic<bool> bQuit{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (!bQuit) {
                plat::PostMessage(hWnd, 1, 0, 0);
            }
        });
    }
    // Waits for 100 deliveries so that the destruction falls amid steady posting from four
    // threads.
    while (nCount < 100) {
        std::this_thread::yield();
    }
    plat::DestroyWindowHandle(hWnd);
    const int nAtDestroy = nCount;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set only after the pause, so the posters keep trying the dead handle while the count must
    // stand still.
    bQuit = true;
    for (std::thread& t : posters) {
        t.join();
    }
    EXPECT_EQ(nCount, nAtDestroy);
}

}  // namespace
