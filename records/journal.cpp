// The journal's file: one JSON line per update, appended and flushed under the file's lock,
// rewritten whole (beside its place, then renamed) when entries are taken out.
#include "records/journal.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>

#include "platform/file.h"
#include "records/jsonout.h"
#include "records/recordsql.h"

namespace tvrec {

namespace {

// A journal larger than this is not read: something else wrote it.
constexpr std::size_t MAX_JOURNAL_FILE = 256 * 1024 * 1024;

using json = nlohmann::json;

// An absent key leaves str as the caller had it and still succeeds, so a line that lacks a field
// can be read. A value of another type, null included, refuses the entry.
bool Text(const json& j, const char* pszKey, std::string& str) {
    const auto it = j.find(pszKey);
    if (it == j.end()) {
        return true;  // an empty field
    }
    if (!it->is_string()) {
        return false;
    }
    str = it->get<std::string>();
    return true;
}

// Treats an absent key as Text does. A number spelt with a fraction, such as 5.0, parses as
// floating point and is refused, so nothing is rounded on the way in.
bool Number(const json& j, const char* pszKey, int64_t& n) {
    const auto it = j.find(pszKey);
    if (it == j.end()) {
        return true;
    }
    if (!it->is_number_integer()) {
        return false;
    }
    n = it->get<int64_t>();
    return true;
}

// Fills e piece by piece, so after a false it may be half filled; ParseJournal then discards it.
// Unknown keys are ignored.
bool EntryFromJson(const json& j, JOURNAL_ENTRY& e) {
    if (!j.is_object() || !j.contains("record") || !j["record"].is_object() ||
        !Text(j, "station", e.strStation) || !Text(j, "store", e.strStore)) {
        return false;
    }
    const json& r = j["record"];
    // Waiting and Drop match entries by this id, so one that is zero or negative is refused here.
    if (!Number(r, "id", e.rec.nId) || e.rec.nId <= 0) {
        return false;
    }
    for (const UNIT_FIELD& f : UnitFields()) {
        if (!f.bSaved) {
            continue;
        }
        // A row points either at a text member (pstr) or at a number member (pn). JournalEntryText
        // walks the same table with the same bSaved test, so writer and reader agree on the fields
        // without a second list.
        if (f.pstr ? !Text(r, f.pszName, e.rec.*f.pstr) : !Number(r, f.pszName, e.rec.*f.pn)) {
            return false;
        }
    }
    const auto it = r.find("steps");
    if (it == r.end()) {
        return true;
    }
    if (!it->is_array()) {
        return false;
    }
    for (const json& s : *it) {
        UNIT_STEP step;
        if (!s.is_object() || !Text(s, "name", step.strName) ||
            !Text(s, "result", step.strResult) || !Text(s, "detail", step.strDetail) ||
            !Number(s, "start_ms", step.nStartMs) || !Number(s, "end_ms", step.nEndMs)) {
            return false;
        }
        e.rec.aSteps.push_back(std::move(step));
    }
    return true;
}

// The file's text, read under the caller's lock; an absent file is empty.
bool ReadJournal(const std::string& strPath, std::string& str, std::string& strError) {
    std::string strWhy;
    const int e = plat::ReadWholeFile(strPath, MAX_JOURNAL_FILE, &str, &strWhy);
    // No file means no entries, not a failure: the callers go on with an empty text.
    if (e == ENOENT) {
        str.clear();
        return true;
    }
    if (e != 0) {
        strError = "the journal " + strPath + ": " + strWhy;
        return false;
    }
    return true;
}

}  // namespace

// The keys written by hand here (station, store, id, steps and those of a step) must match the
// ones EntryFromJson reads: a key it does not know is dropped without an error.
std::string JournalEntryText(const JOURNAL_ENTRY& entry) {
    std::string str;
    CJsonOut j(str);
    j.BeginObject();
    j.Key("station");
    j.String(entry.strStation);
    j.Key("store");
    j.String(entry.strStore);
    j.Key("record");
    j.BeginObject();
    j.Key("id");
    j.Int(entry.rec.nId);
    for (const UNIT_FIELD& f : UnitFields()) {
        if (!f.bSaved) {
            continue;
        }
        j.Key(f.pszName);
        if (f.pstr) {
            j.String(entry.rec.*f.pstr);
        } else {
            j.Int(entry.rec.*f.pn);
        }
    }
    j.Key("steps");
    j.BeginArray();
    for (const UNIT_STEP& s : entry.rec.aSteps) {
        j.BeginObject();
        j.Key("name");
        j.String(s.strName);
        j.Key("result");
        j.String(s.strResult);
        j.Key("detail");
        j.String(s.strDetail);
        j.Key("start_ms");
        j.Int(s.nStartMs);
        j.Key("end_ms");
        j.Int(s.nEndMs);
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    j.EndObject();
    // One line: the writer's layout has line breaks only between values, never inside a text.
    std::string strLine;
    strLine.reserve(str.size());
    bool bIndent = false;
    for (char c : str) {
        if (c == '\n') {
            bIndent = true;
            continue;
        }
        // Only spaces that follow a line break go, so a break with its four spaces before "id"
        // vanishes, while the space after a colon and those inside texts stay.
        if (bIndent && c == ' ') {
            continue;
        }
        bIndent = false;
        strLine += c;
    }
    return "\n" + strLine + "\n";
}

std::vector<JOURNAL_ENTRY> ParseJournal(std::string_view str, int* pnBad) {
    std::vector<JOURNAL_ENTRY> a;
    int nBad = 0;
    std::size_t nFrom = 0;
    while (nFrom < str.size()) {
        std::size_t nEnd = str.find('\n', nFrom);
        const bool bEnded = nEnd != std::string_view::npos;
        if (!bEnded) {
            nEnd = str.size();
        }
        const std::string_view line = str.substr(nFrom, nEnd - nFrom);
        // For a last line without its end this steps one past the text, which also ends the loop.
        nFrom = nEnd + 1;
        // The break that starts each entry leaves an empty line after the entry before it; these
        // are not counted as bad.
        if (line.empty()) {
            continue;
        }
        // A line without its end was cut short by a crash, whatever it holds.
        if (!bEnded || line.size() > MAX_JOURNAL_LINE || line.front() != '{') {
            ++nBad;
            continue;
        }
        // With exceptions turned off, malformed text gives a discarded value instead of a throw,
        // so one bad line costs only itself.
        const json j = json::parse(line, nullptr, false);
        JOURNAL_ENTRY e;
        if (j.is_discarded() || !EntryFromJson(j, e)) {
            ++nBad;
            continue;
        }
        // The exact bytes are kept because Drop finds the entry again by comparing them.
        e.strLine = std::string(line);
        a.push_back(std::move(e));
    }
    if (pnBad) {
        *pnBad = nBad;
    }
    return a;
}

CRecordJournal::CRecordJournal(std::string strPath, std::string strStation, std::string strStore)
    : m_strPath(std::move(strPath)),
      m_strStation(std::move(strStation)),
      m_strStore(std::move(strStore)) {}

bool CRecordJournal::Append(const UNIT_RECORD& rec, std::string& strError) {
    plat::CFileLock lock;
    std::string strWhy;
    // The lock is a file of its own beside the journal, since Drop replaces the journal itself by
    // a rename.
    if (lock.Lock(m_strPath + ".lock", &strWhy) != 0) {
        strError = "the journal: " + strWhy;
        return false;
    }
    JOURNAL_ENTRY e{m_strStation, m_strStore, rec, {}};
    if (plat::AppendFileSynced(m_strPath, JournalEntryText(e), &strWhy) != 0) {
        strError = "the journal: " + strWhy;
        return false;
    }
    return true;
}

std::vector<JOURNAL_ENTRY> CRecordJournal::Waiting(std::string& strError) const {
    // Replay tells a failed read from an empty journal by this text alone, so nothing old may be
    // left in it.
    strError.clear();
    std::string str;
    {
        // The lock covers only the read; parsing works on the copy.
        plat::CFileLock lock;
        std::string strWhy;
        if (lock.Lock(m_strPath + ".lock", &strWhy) != 0) {
            strError = "the journal: " + strWhy;
            return {};
        }
        if (!ReadJournal(m_strPath, str, strError)) {
            return {};
        }
    }
    // The newest entry of each record, in the order of those newest entries.
    std::vector<JOURNAL_ENTRY> aAll = ParseJournal(str);
    std::map<int64_t, std::size_t> mapLast;
    for (std::size_t i = 0; i < aAll.size(); ++i) {
        if (aAll[i].strStation == m_strStation && aAll[i].strStore == m_strStore) {
            // A later entry overwrites the index of an earlier one, so with entries for records 7,
            // 8, 7 the map holds 7 at 2 and 8 at 1, and the result is 8, then 7.
            mapLast[aAll[i].rec.nId] = i;
        }
    }
    std::vector<JOURNAL_ENTRY> a;
    for (std::size_t i = 0; i < aAll.size(); ++i) {
        const auto it = mapLast.find(aAll[i].rec.nId);
        // Comparing the index also keeps out another station's entry with the same id: its
        // position is never the one stored.
        if (it != mapLast.end() && it->second == i) {
            a.push_back(std::move(aAll[i]));
        }
    }
    return a;
}

bool CRecordJournal::Drop(const std::vector<JOURNAL_ENTRY>& aDone, std::string& strError) {
    if (aDone.empty()) {
        return true;
    }
    plat::CFileLock lock;
    std::string strWhy;
    if (lock.Lock(m_strPath + ".lock", &strWhy) != 0) {
        strError = "the journal: " + strWhy;
        return false;
    }
    std::string str;
    // The file is read afresh under this lock, because entries may have been appended since
    // Waiting read it.
    if (!ReadJournal(m_strPath, str, strError)) {
        return false;
    }
    // Per record: the line written to the store; its entries up to it go, later ones stay.
    std::map<int64_t, const std::string*> mapDone;
    for (const JOURNAL_ENTRY& e : aDone) {
        mapDone[e.rec.nId] = &e.strLine;
    }
    std::map<int64_t, std::vector<std::string>> mapBefore;  // entries not yet matched
    std::string strOut;
    for (JOURNAL_ENTRY& e : ParseJournal(str)) {
        const bool bMine = e.strStation == m_strStation && e.strStore == m_strStore;
        // Entries of other stations or stores are copied through even when their id is in aDone.
        const auto it = bMine ? mapDone.find(e.rec.nId) : mapDone.end();
        if (it == mapDone.end()) {
            strOut += "\n" + e.strLine + "\n";
            continue;
        }
        if (it->second == nullptr) {
            strOut += "\n" + e.strLine + "\n";  // after the one written: newer
            continue;
        }
        // Held back until the written line turns up. If a record has lines A, B, C and B was
        // written, A waits here, B clears both, and C is kept as newer.
        mapBefore[e.rec.nId].push_back(e.strLine);
        if (e.strLine == *it->second) {
            mapBefore.erase(e.rec.nId);  // these are older than what the store now holds
            it->second = nullptr;
        }
    }
    // A record whose written line was not found keeps every entry.
    for (const auto& [nId, astr] : mapBefore) {
        for (const std::string& strLine : astr) {
            strOut += "\n" + strLine + "\n";
        }
    }
    // Kept entries get the same line breaks that JournalEntryText gives them, so a text that loses
    // nothing usually compares equal and the file is left alone. Lines ParseJournal refused are
    // not carried over, which makes the texts differ.
    if (strOut == str) {
        return true;
    }
    if (plat::WriteFileAtomic(m_strPath, strOut, &strWhy) != 0) {
        strError = "the journal: " + strWhy;
        return false;
    }
    return true;
}

// No journal lock is held while the store is written, so an Append may come in between; Drop keeps
// what it added.
int CRecordJournal::Replay(CRecordStore& store, std::string& strError) {
    strError.clear();
    std::vector<JOURNAL_ENTRY> aWaiting = Waiting(strError);
    if (!strError.empty()) {
        return -1;
    }
    std::vector<JOURNAL_ENTRY> aDone;
    std::string strSaveError;
    for (const JOURNAL_ENTRY& e : aWaiting) {
        if (!store.Save(e.rec, strSaveError)) {
            break;  // in order: nothing after it either
        }
        aDone.push_back(e);
    }
    // When this fails the records are in the store and still in the journal, so the next Replay
    // saves them again.
    if (!Drop(aDone, strError)) {
        return -1;
    }
    strError = strSaveError;
    // With five records waiting and the third refused, two are dropped and 3 is returned.
    return static_cast<int>(aWaiting.size() - aDone.size());
}

}  // namespace tvrec
