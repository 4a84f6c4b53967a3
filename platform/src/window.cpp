/*
 * Keeps a process-wide table of numbered window handles and delivers messages by calling the
 * receiver directly on the posting thread. PostMessage looks up the entry, records its thread
 * there and runs the receiver with the mutex released. DestroyWindowHandle removes the entry and
 * then waits until no other thread is inside the receiver, after which only a receiver destroying
 * its own window can still be using pUser. One mutex guards the table, the handle counter and the
 * caller lists.
 */
#include "platform/window.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

namespace {

// Shared ownership lets a running PostMessage finish with an entry already erased from the table.
struct WINDOW {
    WindowReceiver pfnReceiver = nullptr;
    void* pUser = nullptr;
    // Threads inside the receiver right now (one entry per call).
    std::vector<std::thread::id> callers;
};

struct TABLE {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uintptr_t, std::shared_ptr<WINDOW>> windows;
    // Handles are never reused, so a stale handle never reaches a newer window.
    std::uintptr_t nNext = 1;
};

TABLE& Table() {
    static TABLE* pTable = new TABLE();  // never destroyed: posts may come late at exit
    return *pTable;
}

std::uintptr_t Key(HWND hWnd) {
    return reinterpret_cast<std::uintptr_t>(hWnd);
}

}  // namespace

HWND CreateWindowHandle(WindowReceiver pfnReceiver, void* pUser) {
    if (pfnReceiver == nullptr) {
        return nullptr;
    }
    TABLE& t = Table();
    auto pWindow = std::make_shared<WINDOW>();
    pWindow->pfnReceiver = pfnReceiver;
    pWindow->pUser = pUser;
    std::lock_guard<std::mutex> lock(t.mutex);
    // Counting from 1 keeps 0 free for the null handle.
    const std::uintptr_t nKey = t.nNext++;
    t.windows.emplace(nKey, std::move(pWindow));
    return reinterpret_cast<HWND>(nKey);
}

void DestroyWindowHandle(HWND hWnd) {
    if (hWnd == nullptr) {
        return;
    }
    TABLE& t = Table();
    std::unique_lock<std::mutex> lock(t.mutex);
    auto it = t.windows.find(Key(hWnd));
    if (it == t.windows.end()) {
        return;
    }
    std::shared_ptr<WINDOW> pWindow = it->second;
    // Erased before the wait, so new posts fail and the caller list can only shrink.
    t.windows.erase(it);
    // Wait for receivers still running on other threads; a receiver that destroys its own
    // window must not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    t.cv.wait(lock, [&] {
        for (const std::thread::id& id : pWindow->callers) {
            if (id != self) {
                return false;
            }
        }
        return true;
    });
}

BOOL IsWindow(HWND hWnd) {
    if (hWnd == nullptr) {
        return FALSE;
    }
    TABLE& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.windows.count(Key(hWnd)) != 0 ? TRUE : FALSE;
}

// Nothing is queued: TRUE means the receiver has already run.
BOOL PostMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) {
        return FALSE;
    }
    TABLE& t = Table();
    std::shared_ptr<WINDOW> pWindow;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(Key(hWnd));
        if (it == t.windows.end()) {
            return FALSE;
        }
        pWindow = it->second;
        pWindow->callers.push_back(self);
    }
    // Called without the mutex, so the receiver may itself post, create or destroy windows.
    pWindow->pfnReceiver(pWindow->pUser, nMsg, wParam, lParam);
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = pWindow->callers.begin(); it != pWindow->callers.end(); ++it) {
            // Removes a single entry: a receiver that posts to its own window puts the same thread
            // in the list twice, and the outer call is still running.
            if (*it == self) {
                pWindow->callers.erase(it);
                break;
            }
        }
    }
    t.cv.notify_all();
    return TRUE;
}

}  // namespace plat
