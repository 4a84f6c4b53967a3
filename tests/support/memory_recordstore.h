// A records store in memory, for tests of the station's logic without a database: the same
// promises as the real stores (a number once taken is never handed out again).
#pragma once

#include <algorithm>
#include <mutex>
#include <set>

#include "records/recordstore.h"

// Keeps the records in a vector and the serials handed out in a set, both behind one mutex, so
// calls from several threads take turns. Begin gives a record its id and Save finds the record
// again by that id, so Begin must come first. TakeSerial works apart from the records: it notes a
// serial in the set and writes nothing into a record.
class CMemoryRecordStore : public tvcli::CRecordStore {
public:
    bool Begin(tvcli::UNIT_RECORD& rec, std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The id is the position plus one, and nothing is erased from the vector, so ids stay
        // unique.
        rec.nId = static_cast<int64_t>(m_aRecords.size()) + 1;
        if (rec.strResult.empty()) {
            rec.strResult = "running";
        }
        m_aRecords.push_back(rec);
        return true;
    }
    bool Save(const tvcli::UNIT_RECORD& rec, std::string& strError) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With two records, ids 1 and 2 pass while 0 and 3 are refused, which keeps the index
        // inside the vector.
        if (rec.nId < 1 || rec.nId > static_cast<int64_t>(m_aRecords.size())) {
            strError = "no record " + std::to_string(rec.nId);
            return false;
        }
        m_aRecords[static_cast<std::size_t>(rec.nId - 1)] = rec;
        return true;
    }
    std::optional<std::string> TakeSerial(const tvcli::SERIAL_RANGE& range, int64_t,
                                          std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int64_t n = range.nFirst; n <= range.nLast; ++n) {
            std::string str = range.strPrefix + std::to_string(n);
            // The insert tests and claims in one step: with prefix "A", range 7 to 9 and A7 taken,
            // A8 comes back.
            if (m_setTaken.insert(str).second) {
                return str;
            }
        }
        return std::nullopt;
    }
    std::vector<tvcli::UNIT_RECORD> List(std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_aRecords;
    }
    std::vector<tvcli::UNIT_RECORD> FindSerial(const std::string& strSerial,
                                               std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<tvcli::UNIT_RECORD> a;
        std::copy_if(m_aRecords.begin(), m_aRecords.end(), std::back_inserter(a),
                     [&](const tvcli::UNIT_RECORD& r) { return r.strSerial == strSerial; });
        return a;
    }
    std::string Describe() const override { return "memory"; }

private:
    std::mutex m_mutex;
    std::vector<tvcli::UNIT_RECORD> m_aRecords;
    std::set<std::string> m_setTaken;
};
