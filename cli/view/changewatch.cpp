// The thread that follows the records' change stamp.
#include "changewatch.h"

#include <chrono>

#include "records/recordtime.h"
#include "stations.h"

namespace tvview {

CChangeWatch::CChangeWatch(tvrec::CRecordStore& store, int nPollMs)
    : m_store(store), m_nPollMs(nPollMs) {}

CChangeWatch::~CChangeWatch() {
    Stop();
}

void CChangeWatch::Start() {
    // The stamp as it is before any page is served: a change made after this is one the pages
    // are told of, however soon it comes.
    Poll();
    m_thread = std::thread([this] { Run(); });
}

void CChangeWatch::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CHANGE_STATE CChangeWatch::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool CChangeWatch::Wait(int64_t nSeen, int nTimeOutMs, CHANGE_STATE& state) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(nTimeOutMs),
                  [&] { return m_bStop || m_state.nGeneration != nSeen; });
    state = m_state;
    return !m_bStop;
}

void CChangeWatch::Publish(bool bChanged, bool bOk, const std::string& strError) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!bChanged && bOk == m_state.bStoreOk && strError == m_state.strError) {
            return;
        }
        ++m_state.nGeneration;
        m_state.bStoreOk = bOk;
        m_state.strError = strError;
    }
    m_cv.notify_all();
}

void CChangeWatch::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::milliseconds(m_nPollMs),
                              [&] { return m_bStop; })) {
                return;
            }
        }
        Poll();
    }
}

void CChangeWatch::Poll() {
    std::string strError;
    int64_t nStamp = 0;
    if (!m_store.ChangeStamp(nStamp, strError)) {
        Publish(false, false, strError);
        return;
    }
    const int64_t nNowMs = tvrec::RecordNowMs();
    const bool bFlip = m_nFlipMs != 0 && nNowMs >= m_nFlipMs;
    const bool bMoved = !m_bKnown || nStamp != m_nStamp;
    if (bMoved || bFlip) {
        std::vector<VIEW_STATION> aStations;
        m_nFlipMs =
            ReadStations(m_store, aStations, strError) ? NextStationFlipMs(aStations, nNowMs) : 0;
    }
    // The first reading is where the pages start from, not a change.
    const bool bChanged = (m_bKnown && bMoved) || bFlip;
    m_bKnown = true;
    m_nStamp = nStamp;
    Publish(bChanged, true, "");
}

}  // namespace tvview
