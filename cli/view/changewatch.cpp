// The thread that follows the records' change stamp.
#include "changewatch.h"

#include <chrono>

#include "records/recordutil.h"
#include "viewjson.h"

namespace tvview {

CChangeWatch::CChangeWatch(CViewStore& store, int nPollMs) : m_store(store), m_nPollMs(nPollMs) {}

CChangeWatch::~CChangeWatch() {
    Stop();
}

void CChangeWatch::Start() {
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
    bool bKnown = false;
    int64_t nStamp = 0;
    int64_t nFlipMs = 0;  // when a station will turn silent
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::milliseconds(m_nPollMs),
                              [&] { return m_bStop; })) {
                return;
            }
        }
        std::string strError;
        int64_t nNow = 0;
        if (!m_store.ChangeStamp(nNow, strError)) {
            Publish(false, false, strError);
            continue;
        }
        const int64_t nNowMs = tvcli::RecordNowMs();
        const bool bFlip = nFlipMs != 0 && nNowMs >= nFlipMs;
        const bool bChanged = (bKnown && nNow != nStamp) || bFlip;
        if (!bKnown || nNow != nStamp || bFlip) {
            std::vector<VIEW_STATION> aStations;
            nFlipMs =
                m_store.Stations(aStations, strError) ? NextStationFlipMs(aStations, nNowMs) : 0;
        }
        bKnown = true;
        nStamp = nNow;
        Publish(bChanged, true, "");
    }
}

}  // namespace tvview
