// Synchronisation objects the program was designed on: a recursive mutex, a critical section and
// an auto-reset event, each with waits that can time out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ydstack/platform/win32.h"

namespace plat {

constexpr DWORD INFINITE = 0xFFFFFFFF;

// CMutex: unnamed, not owned at creation; the thread that holds it may take it again.
// Built on a plain mutex and a condition variable so that timed takes stay visible to
// ThreadSanitizer (it does not model timed mutexes).
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    virtual ~CMutex() = default;

    // TRUE when taken within nTimeOut ms (INFINITE waits without limit).
    BOOL Lock(DWORD nTimeOut = INFINITE) {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_nCount > 0 && m_owner == self) {
            ++m_nCount;
            return TRUE;
        }
        auto free = [this] { return m_nCount == 0; };
        if (nTimeOut == INFINITE) {
            m_cv.wait(lock, free);
        } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOut), free)) {
            return FALSE;
        }
        m_owner = self;
        m_nCount = 1;
        return TRUE;
    }
    BOOL Unlock() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_nCount == 0 || m_owner != std::this_thread::get_id()) {
            return FALSE;
        }
        if (--m_nCount == 0) {
            m_owner = std::thread::id();
            lock.unlock();
            m_cv.notify_one();
        }
        return TRUE;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread::id m_owner;
    int m_nCount = 0;
};

// CCriticalSection: a plain lock, held for short copies only.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    virtual ~CCriticalSection() = default;

    BOOL Lock() {
        m_mutex.lock();
        return TRUE;
    }
    BOOL Unlock() {
        m_mutex.unlock();
        return TRUE;
    }

private:
    std::mutex m_mutex;
};

// CEvent: auto-reset, not signalled at creation. A successful wait consumes the signal.
class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    virtual ~CEvent() = default;

    BOOL SetEvent() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bSignalled = true;
        }
        m_cv.notify_one();
        return TRUE;
    }
    BOOL ResetEvent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = false;
        return TRUE;
    }
    // TRUE when the event was signalled within nTimeOut ms (0 tests without waiting).
    BOOL Lock(DWORD nTimeOut = INFINITE) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (nTimeOut == 0) {
            // A test, not a wait: a zero wait_for still costs the system calls of a wait.
            const bool bWas = m_bSignalled;
            m_bSignalled = false;
            return bWas ? TRUE : FALSE;
        }
        if (nTimeOut == INFINITE) {
            m_cv.wait(lock, [this] { return m_bSignalled; });
        } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOut),
                                  [this] { return m_bSignalled; })) {
            return FALSE;
        }
        m_bSignalled = false;
        return TRUE;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};

// Takes a lock for a scope.
template <class T>
class CScopedLock {
public:
    explicit CScopedLock(T& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CScopedLock() { m_lock.Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    T& m_lock;
};

}  // namespace plat
