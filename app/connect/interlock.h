// A value shared between a worker thread and the window thread, guarded by its own critical
// section. Each Get and Set holds the lock for one copy only.
#pragma once

#include "platform/sync.h"

template <class T>
class CInterLock : public plat::CCriticalSection {
public:
    CInterLock() = default;
    ~CInterLock() override = default;

    void Set(const T& v) {
        Lock();
        try {
            m_value = v;
        } catch (...) {
            Unlock();
            throw;
        }
        Unlock();
    }

    T Get() {
        Lock();
        try {
            T copy(m_value);
            Unlock();
            return copy;
        } catch (...) {
            Unlock();
            throw;
        }
    }

private:
    T m_value{};
};
