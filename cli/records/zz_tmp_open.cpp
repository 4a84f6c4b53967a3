// TEMPORARY, not committed: until the records branch lands. A JSON file, one process at a time.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include "../../tests/support/memory_recordstore.h"
namespace tvcli {
namespace {
using json = nlohmann::json;
// Keeps all records and taken serials in memory and rewrites the whole file on each change. The
// mutex guards both collections; m_p needs no lock because it does not change after construction.
class CFileStore : public CRecordStore {
public:
    explicit CFileStore(std::string p) : m_p(std::move(p)) { Load(); }
    bool Begin(UNIT_RECORD& rec, std::string&) override {
        std::lock_guard<std::mutex> l(m);
        // The id is the record's position plus one: the first record gets 1. Save relies on this
        // to find the record, so records must never be removed or reordered.
        rec.nId = (int64_t)a.size() + 1; if (rec.strResult.empty()) rec.strResult = "running";
        a.push_back(rec); Dump(); return true; }
    bool Save(const UNIT_RECORD& rec, std::string&) override {
        // rec.nId must be an id that Begin gave out, as it is used directly as the index.
        std::lock_guard<std::mutex> l(m); a[rec.nId - 1] = rec; Dump(); return true; }
    std::optional<std::string> TakeSerial(const SERIAL_RANGE& r, int64_t, std::string&) override {
        std::lock_guard<std::mutex> l(m);
        // Takes the lowest free number: with prefix "A", range 1 to 3 and "A1" taken, it returns
        // "A2". insert() reports whether the serial was new, so test and reservation are one step.
        // A used-up range gives nullopt.
        for (auto n = r.nFirst; n <= r.nLast; ++n) { auto s = r.strPrefix + std::to_string(n);
            if (taken.insert(s).second) { Dump(); return s; } }
        return std::nullopt; }
    std::vector<UNIT_RECORD> List(std::string&) override { std::lock_guard<std::mutex> l(m); return a; }
    std::vector<UNIT_RECORD> FindSerial(const std::string&, std::string&) override { return {}; }
    std::string Describe() const override { return "tmpfile:" + m_p; }
private:
    // A missing file, or one that is not valid JSON, leaves the store empty; parsing is told not
    // to throw. The keys read here must match those that Dump writes.
    void Load() { std::ifstream f(m_p); if (!f) return; json j = json::parse(f, nullptr, false); if (j.is_discarded()) return;
        for (auto& t : j["taken"]) taken.insert(t.get<std::string>());
        for (auto& r : j["recs"]) { UNIT_RECORD u; u.nId=r["id"]; u.strSerial=r["sn"]; u.strStation=r["st"]; u.strPort=r["port"];
          u.strIdentityBefore=r["ib"]; u.strIdentityAfter=r["ia"]; u.strFirmwareBefore=r["fb"]; u.strFirmwareAfter=r["fa"]; u.strConfig=r["cfg"];
          u.strResult=r["res"]; u.strError=r["err"]; u.nStartMs=r["s"]; u.nEndMs=r["e"];
          // A step is stored as an array, so its order counts: name, result, detail, start, end.
          for (auto& s : r["steps"]) u.aSteps.push_back({s[0], s[1], s[2], s[3], s[4]}); a.push_back(u);} }
    // The caller must hold the mutex.
    void Dump() { json j; j["taken"] = taken; j["recs"] = json::array();
        for (auto& u : a) { json r{{"id",u.nId},{"sn",u.strSerial},{"st",u.strStation},{"port",u.strPort},{"ib",u.strIdentityBefore},{"ia",u.strIdentityAfter},
          {"fb",u.strFirmwareBefore},{"fa",u.strFirmwareAfter},{"cfg",u.strConfig},{"res",u.strResult},{"err",u.strError},{"s",u.nStartMs},{"e",u.nEndMs}};
          r["steps"]=json::array(); for (auto& s : u.aSteps) r["steps"].push_back({s.strName,s.strResult,s.strDetail,s.nStartMs,s.nEndMs}); j["recs"].push_back(r);}
        // The stream is a temporary, closed at the end of its statement, so the new file is
        // complete before the rename puts it in place of the old one.
        std::ofstream(m_p + ".tmp") << j.dump(); std::rename((m_p + ".tmp").c_str(), m_p.c_str()); }
    std::string m_p; std::mutex m; std::vector<UNIT_RECORD> a; std::set<std::string> taken;
};
}
std::unique_ptr<CRecordStore> OpenRecordStore(const std::string& w, std::string&) {
    // "sqlite:/tmp/r" and "/tmp/r" both name the file /tmp/r. With nothing left after the prefix,
    // the records live in memory only.
    std::string p = w.rfind("sqlite:", 0) == 0 ? w.substr(7) : w;
    if (p.empty()) return std::make_unique<CMemoryRecordStore>();
    return std::make_unique<CFileStore>(p);
}
}
