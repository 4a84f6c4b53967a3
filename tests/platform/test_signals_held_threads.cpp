// HoldFirstStop: the first stop signal only asks the program to finish; the second is the stop.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/signals.h"

namespace {

// One test: the stop request at its end holds for the rest of the process.
TEST(HeldStop, FirstSignalFinishesSecondStops) {
    ASSERT_TRUE(plat::InstallStopSignals());
    plat::HoldFirstStop(true);
    EXPECT_FALSE(plat::FinishRequested());

    // The first one wakes a waiting thread without a stop, so that it can look at the request.
    std::thread sender([] { std::raise(SIGINT); });
    EXPECT_FALSE(plat::WaitStopOrWake(20000));
    sender.join();
    EXPECT_TRUE(plat::FinishRequested());
    EXPECT_FALSE(plat::StopRequested());
    EXPECT_FALSE(plat::WaitStopRequest(50));

    // The second is the stop request for every wait.
    std::raise(SIGTERM);
    EXPECT_TRUE(plat::StopRequested());
    EXPECT_TRUE(plat::WaitStopOrWake(20000));
    EXPECT_TRUE(plat::WaitStopRequest(20000));
    EXPECT_TRUE(plat::FinishRequested());
}

}  // namespace
