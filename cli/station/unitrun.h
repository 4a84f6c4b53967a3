// One unit at the station, on its own thread: the profile's steps on the device of one port,
// each step one device operation (ops/), recorded with its result and time as it ends.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ops/identify.h"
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
    int nWaitMs = 5000;  // how long each operation looks for the device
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
    // What a step says of itself: what it did, or why it failed.
    struct STEP_OUT {
        std::string strDetail;
        std::vector<std::string> astrWhy;  // its problems, in words
    };
    // A step of the profile: why it is left out ("already 1.3"; empty: it runs), and its work.
    struct PLANNED_STEP {
        std::string strName;
        std::function<std::string()> fnSkip;
        std::function<int(STEP_OUT&)> fnRun;
    };
    std::vector<PLANNED_STEP> Plan();
    // A step run (or skipped) and recorded; its exit code.
    int RunStep(const PLANNED_STEP& step);

    // The unit as it answers now (identity, link, configuration); its identity as the record
    // keeps it, and its version.
    IDENTIFY_RESULT IdentifyNow(int nWaitMs, std::string& strIdentity, std::string& strVersion);
    int Identify(STEP_OUT& o);
    int Firmware(STEP_OUT& o);
    int Test(const std::string& strTest, STEP_OUT& o);
    int Config(STEP_OUT& o);
    std::string SerialKept();
    int Serial(STEP_OUT& o);
    int Verify(STEP_OUT& o);
    // After a failure: what the unit says it is now, if it still answers.
    void LookAfterFailure();
    void Fail(const std::string& strStep, const std::string& strWhy);
    bool Save();
    OP_TARGET Target(int nWaitMs = -1) const;
    void MovedTo(const std::string& strPort);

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
