// The records store as a station's unit threads use it: one call at a time on its one
// connection, and a record's update that the store does not take kept in the local journal
// instead (records/journal.h), so that a unit goes on only with every step's record kept
// somewhere durable. Once a record has updates waiting, its later ones go to the journal too,
// so that they reach the store in their order; the station's own thread replays them.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/journal.h"
#include "records/recordstore.h"

namespace tvcli {

class CStationStore {
public:
    // pJournal may be null: then an update the store refuses is lost to the caller (false).
    CStationStore(tvrec::CRecordStore& store, tvrec::CRecordJournal* pJournal);

    // The record is begun in the store itself: a unit without one is not worked on.
    bool Begin(tvrec::UNIT_RECORD& rec, std::string& strError);
    // In the store, else in the journal; false when neither keeps it (strError says why).
    bool Save(const tvrec::UNIT_RECORD& rec, std::string& strError);
    std::optional<std::string> TakeSerial(const tvrec::SERIAL_RANGE& range, std::int64_t nUnitId,
                                          std::string& strError);
    bool CountSerials(const tvrec::SERIAL_RANGE& range, std::int64_t& nTaken,
                      std::string& strError);
    std::vector<tvrec::UNIT_RECORD> FindSerial(const std::string& strSerial, std::string& strError);
    std::optional<tvrec::UNIT_RECORD> FindPassed(const std::string& strSerial,
                                                 const std::string& strFirmware,
                                                 const std::string& strConfig,
                                                 std::string& strError);
    std::vector<tvrec::UNIT_RECORD> CloseInterrupted(const std::string& strStation,
                                                     std::string& strError);
    bool WriteHeartbeat(const tvrec::STATION_HEARTBEAT& beat, std::string& strError);

    // The waiting updates written to the store, in order, as far as it takes them; how many
    // records still wait (-1 with strError when the journal cannot be read). One thread.
    int Replay(std::string& strError);
    // Records with updates waiting in the journal, as last known.
    int Waiting() const;

private:
    mutable std::mutex m_mutex;  // the store's calls, one at a time
    tvrec::CRecordStore& m_store;
    tvrec::CRecordJournal* m_pJournal;
    mutable std::mutex m_mxJournal;  // a record's choice of store or journal, and the set below
    std::set<std::int64_t> m_setWaiting;  // records with updates in the journal
};

}  // namespace tvcli
