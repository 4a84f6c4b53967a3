// Follows the records for the line view: one thread asks the store for its change stamp (SQLite's
// data_version, PostgreSQL's NOTIFY behind it) a few times a second and counts a new generation
// whenever it moves, when the store's reachability changes, or when a station's heartbeat grows
// old enough for it to show silent. Every open page's event stream waits on that one count, so
// fifty pages cost one poll of the store, not fifty.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "records/recordstore.h"

namespace tvview {

struct CHANGE_STATE {
    int64_t nGeneration = 0;  // counts every change seen
    bool bStoreOk = true;
    std::string strError;  // why the store cannot be read, when it cannot
};

class CChangeWatch {
public:
    CChangeWatch(tvrec::CRecordStore& store, int nPollMs);
    ~CChangeWatch();
    CChangeWatch(const CChangeWatch&) = delete;
    CChangeWatch& operator=(const CChangeWatch&) = delete;

    void Start();
    // Ends the thread and wakes every waiter (Wait returns false from then on).
    void Stop();

    CHANGE_STATE State() const;
    // Waits until the generation differs from nSeen or nTimeOutMs pass; false once stopped.
    bool Wait(int64_t nSeen, int nTimeOutMs, CHANGE_STATE& state);

private:
    void Run();
    // One reading of the stamp (and, when it moved, of the stations); on the watch's thread once
    // started.
    void Poll();
    void Publish(bool bChanged, bool bOk, const std::string& strError);

    tvrec::CRecordStore& m_store;
    const int m_nPollMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    CHANGE_STATE m_state;
    bool m_bStop = false;
    std::thread m_thread;
    // The poll's own, on one thread at a time.
    bool m_bKnown = false;
    int64_t m_nStamp = 0;
    int64_t m_nFlipMs = 0;  // when a station will turn silent
};

}  // namespace tvview
