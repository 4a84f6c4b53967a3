#include "station/stationstore.h"

namespace tvcli {

CStationStore::CStationStore(tvrec::CRecordStore& store, tvrec::CRecordJournal* pJournal)
    : m_store(store), m_pJournal(pJournal) {
    if (m_pJournal) {
        std::string strIgnored;
        for (const tvrec::JOURNAL_ENTRY& e : m_pJournal->Waiting(strIgnored)) {
            m_setWaiting.insert(e.rec.nId);
        }
    }
}

bool CStationStore::Begin(tvrec::UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.Begin(rec, strError);
}

bool CStationStore::Save(const tvrec::UNIT_RECORD& rec, std::string& strError) {
    {
        std::lock_guard<std::mutex> lock(m_mxJournal);
        if (m_setWaiting.count(rec.nId)) {
            // Behind the updates that wait: to the journal as well, to keep their order.
            return m_pJournal->Append(rec, strError);
        }
    }
    std::string strStoreError;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_store.Save(rec, strStoreError)) {
            return true;
        }
    }
    if (!m_pJournal) {
        strError = strStoreError;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mxJournal);
    std::string strJournalError;
    if (!m_pJournal->Append(rec, strJournalError)) {
        strError = strStoreError + "; " + strJournalError;
        return false;
    }
    m_setWaiting.insert(rec.nId);
    return true;
}

std::optional<std::string> CStationStore::TakeSerial(const tvrec::SERIAL_RANGE& range,
                                                     std::int64_t nUnitId, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.TakeSerial(range, nUnitId, strError);
}

bool CStationStore::CountSerials(const tvrec::SERIAL_RANGE& range, std::int64_t& nTaken,
                                 std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.CountSerials(range, nTaken, strError);
}

std::vector<tvrec::UNIT_RECORD> CStationStore::FindSerial(const std::string& strSerial,
                                                          std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.FindSerial(strSerial, strError);
}

std::optional<tvrec::UNIT_RECORD> CStationStore::FindPassed(const std::string& strSerial,
                                                            const std::string& strFirmware,
                                                            const std::string& strConfig,
                                                            std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.FindPassed(strSerial, strFirmware, strConfig, strError);
}

std::vector<tvrec::UNIT_RECORD> CStationStore::CloseInterrupted(const std::string& strStation,
                                                                std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.CloseInterrupted(strStation, strError);
}

bool CStationStore::WriteHeartbeat(const tvrec::STATION_HEARTBEAT& beat, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.WriteHeartbeat(beat, strError);
}

int CStationStore::Replay(std::string& strError) {
    strError.clear();
    if (!m_pJournal) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_mxJournal);
        if (m_setWaiting.empty()) {
            return 0;
        }
    }
    // The store is written outside the journal's lock: a unit thread adding to the journal
    // meanwhile does not wait for the store.
    std::vector<tvrec::JOURNAL_ENTRY> aWaiting = m_pJournal->Waiting(strError);
    if (!strError.empty()) {
        return -1;
    }
    std::vector<tvrec::JOURNAL_ENTRY> aDone;
    std::string strSaveError;
    for (const tvrec::JOURNAL_ENTRY& e : aWaiting) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_store.Save(e.rec, strSaveError)) {
            break;
        }
        aDone.push_back(e);
    }
    std::lock_guard<std::mutex> lock(m_mxJournal);
    if (!m_pJournal->Drop(aDone, strError)) {
        return -1;
    }
    // What waits now: entries added while the store was written stay.
    m_setWaiting.clear();
    std::string strRead;
    for (const tvrec::JOURNAL_ENTRY& e : m_pJournal->Waiting(strRead)) {
        m_setWaiting.insert(e.rec.nId);
    }
    strError = strSaveError;
    return static_cast<int>(m_setWaiting.size());
}

int CStationStore::Waiting() const {
    std::lock_guard<std::mutex> lock(m_mxJournal);
    return static_cast<int>(m_setWaiting.size());
}

}  // namespace tvcli
