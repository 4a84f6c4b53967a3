// One unit at the station, on its own thread: the profile's steps on the device of one port,
// each step recorded with its result and time as it ends. Every step is one of tvane's own
// commands on that port.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "records/recordstore.h"
#include "station/profile.h"
#include "station/stationboard.h"

namespace tvcli {

// The records store shared by the units' threads: one call at a time.
class CSharedStore {
public:
    explicit CSharedStore(tvrec::CRecordStore& store) : m_store(store) {}
    bool Begin(tvrec::UNIT_RECORD& rec, std::string& strError);
    bool Save(const tvrec::UNIT_RECORD& rec, std::string& strError);
    std::optional<std::string> TakeSerial(const tvrec::SERIAL_RANGE& range, std::int64_t nUnitId,
                                          std::string& strError);
    std::vector<tvrec::UNIT_RECORD> FindSerial(const std::string& strSerial, std::string& strError);

private:
    std::mutex m_mutex;
    tvrec::CRecordStore& m_store;
};

struct UNIT_CONTEXT {
    const STATION_PROFILE* pProfile = nullptr;
    CSharedStore* pStore = nullptr;
    CStationBoard* pBoard = nullptr;
    int nWaitMs = 5000;  // how long each command looks for the device
};

class CUnitRun {
public:
    // nUnit: the unit's number at this station, naming it on the board.
    CUnitRun(const UNIT_CONTEXT& ctx, int nUnit, const std::string& strPort,
             const std::string& strSerial);
    CUnitRun(const CUnitRun&) = delete;
    CUnitRun& operator=(const CUnitRun&) = delete;

    // Works the unit through; its exit code (session.h), EXIT_DONE when it passed.
    int Run();

    // The port the unit is on now: a reset can bring it back under another number.
    std::string Port() const;
    // The serial number it had when it was found.
    const std::string& SerialFound() const { return m_strSerialFound; }
    // True during a firmware update: the device restarts and may come back on another port.
    bool Refinding() const { return m_bRefinding; }
    bool Finished() const { return m_bFinished; }
    // After Run: the serial number the device last answered with, and whether it stopped
    // answering (unplugged, or dead) after a failure.
    const std::string& LastSerial() const { return m_strLastSerial; }
    bool DeviceGone() const { return m_bGone; }

private:
    // A step: its function writes the command's output to out and its problems to err, and
    // may say what it did in strDetail. Recorded with its result and times.
    template <class FN>
    int Step(const std::string& strName, FN fn);
    int Identify(std::string& strIdentity, std::string& strVersion, std::string& strError,
                 nlohmann::json* pStatus = nullptr);
    int Firmware(std::string& strDetail, std::ostream& err);
    int Verify(std::string& strDetail, std::ostream& err);
    void Fail(const std::string& strStep, const std::string& strWhy);
    void Save();
    struct OPTIONS Options() const;

    UNIT_CONTEXT m_ctx;
    int m_nUnit;
    mutable std::mutex m_mutex;
    std::string m_strPort;
    std::string m_strSerialFound;
    std::atomic<bool> m_bRefinding{false};
    std::atomic<bool> m_bFinished{false};
    std::string m_strLastSerial;
    bool m_bGone = false;
    tvrec::UNIT_RECORD m_rec;
};

}  // namespace tvcli
