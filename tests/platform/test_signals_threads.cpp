// WaitStopOrWake: a sleep that a wake from another thread or a stop signal ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// One test: the stop request at its end holds for the rest of the process.
TEST(StopOrWake, WakesStopsAndTimesOut) {
    // Nothing happens: the whole time passes.
    Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(plat::WaitStopOrWake(50));
    EXPECT_GE(MsSince(t0), 45);

    // A wake from another thread ends the wait early, without a stop.
    t0 = Clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plat::WakeStopWait();
    });
    EXPECT_FALSE(plat::WaitStopOrWake(20000));
    EXPECT_LT(MsSince(t0), 10000);
    waker.join();

    // A wake given while nobody waits ends the next wait at once, and only that one.
    plat::WakeStopWait();
    t0 = Clock::now();
    EXPECT_FALSE(plat::WaitStopOrWake(20000));
    EXPECT_LT(MsSince(t0), 10000);
    t0 = Clock::now();
    EXPECT_FALSE(plat::WaitStopOrWake(30));
    EXPECT_GE(MsSince(t0), 25);

    // A stop signal ends a wait on another thread, and every wait after it.
    ASSERT_TRUE(plat::InstallStopSignals());
    t0 = Clock::now();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::raise(SIGTERM);
    });
    EXPECT_TRUE(plat::WaitStopOrWake(20000));
    EXPECT_LT(MsSince(t0), 10000);
    stopper.join();
    EXPECT_TRUE(plat::StopRequested());
    EXPECT_TRUE(plat::WaitStopOrWake(20000));
}

}  // namespace
