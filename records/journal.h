// The updates of records a station could not write to its store, kept in a local file until the
// store takes them again. Each entry is on the disk before the station goes on with its unit, so
// that a store that went away, or a station killed meanwhile, leaves no record "running" once
// its unit ended: the station replays the entries when the store is back, and at its next start
// before it closes what it left running. One file may hold the entries of several stations and
// stores; each station replays its own. The file is changed only under its lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/recordstore.h"

namespace tvrec {

struct JOURNAL_ENTRY {
    std::string strStation;  // the station whose record it is
    std::string strStore;    // the store it belongs in, as CRecordStore::Describe says it
    UNIT_RECORD rec;         // the record as it was to be saved, steps included
    std::string strLine;     // as read: the entry's line in the file
};

// An entry's text: a line break, the entry as one line of JSON, a line break. A line a crash
// cut short is then ended by the next entry's first line break, and stays a line of its own.
std::string JournalEntryText(const JOURNAL_ENTRY& entry);

// The whole entries of a journal's text, in order. A line that is no whole entry (a write a
// crash cut short, or anything else) is left out and counted in *pnBad. Bounded: a line longer
// than MAX_JOURNAL_LINE is never parsed.
constexpr std::size_t MAX_JOURNAL_LINE = 1024 * 1024;
std::vector<JOURNAL_ENTRY> ParseJournal(std::string_view str, int* pnBad = nullptr);

class CRecordJournal {
public:
    // strPath: the journal file (its lock is strPath + ".lock"); the entries it writes and
    // replays are those of strStation and strStore.
    CRecordJournal(std::string strPath, std::string strStation, std::string strStore);

    const std::string& Path() const { return m_strPath; }

    // Adds rec's state; true once it is on the disk.
    bool Append(const UNIT_RECORD& rec, std::string& strError);
    // The records of this station and store with entries waiting: each one's newest state, in
    // the order of those entries.
    std::vector<JOURNAL_ENTRY> Waiting(std::string& strError) const;
    // Takes the entries of the records in aDone out of the file, those up to and with the entry
    // that was written to the store (a newer one added since stays); false with strError when
    // the file cannot be rewritten.
    bool Drop(const std::vector<JOURNAL_ENTRY>& aDone, std::string& strError);
    // Writes the waiting records to store in order until one fails, and takes those written
    // out of the file. How many records still wait; -1 with strError when the file cannot be
    // read or rewritten (a store that refuses leaves the count as it was, strError says why).
    int Replay(CRecordStore& store, std::string& strError);

private:
    std::string m_strPath;
    std::string m_strStation;
    std::string m_strStore;
};

}  // namespace tvrec
