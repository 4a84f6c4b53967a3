// The state a CWinThread shares with its thread; internal to the library, not installed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace plat {

struct CWinThread::CState {
    std::mutex mutex;
    std::condition_variable cv;
    bool bDone = false;
    bool bStop = false;
    DWORD nExitCode = STILL_ACTIVE;
    std::jthread thread;
};

}  // namespace plat
