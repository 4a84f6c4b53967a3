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
#include "station/stationstore.h"

namespace tvcli {

// What every record of this station run says of where, by whom and with what it was made.
struct STATION_AUDIT {
    std::string strHost;
    std::string strOperator;
    std::string strBatch;
    std::string strTvaneVersion;
    std::int64_t nImageSize = 0;  // the profile's image; 0 when it has none
    std::string strImageSha256;
    std::string strProfileSha256;
};

struct UNIT_CONTEXT {
    const STATION_PROFILE* pProfile = nullptr;
    CStationStore* pStore = nullptr;
    CStationBoard* pBoard = nullptr;
    const STATION_AUDIT* pAudit = nullptr;
    int nWaitMs = 5000;  // how long each operation looks for the device
};

class CUnitRun {
public:
    // nUnit: the unit's number at this station, naming it on the board. nReworkOf: the record
    // this attempt redoes (a retry, or --rework of a unit that passed), else 0.
    CUnitRun(const UNIT_CONTEXT& ctx, int nUnit, const std::string& strPort,
             const std::string& strSerial, std::int64_t nReworkOf = 0);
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
    // Whether it will still take a number from the range (the station counts what is left).
    bool NeedsNumber() const { return m_bNeedsNumber; }
    void SetNeedsNumber(bool b) { m_bNeedsNumber = b; }
    // After Run: its record (0 when none was begun) and whether it passed.
    std::int64_t RecordId() const { return m_rec.nId; }
    bool Passed() const { return m_bPassed; }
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
    // The record kept (in the store or the journal); false after saying why: then nothing more
    // is sent to the unit.
    bool Save(std::string& strWhy);
    // Waits for the store to take the record's beginning; false when the station ends first.
    bool BeginRecord();
    // The number the store hands out, waiting while it cannot be reached; empty when the range
    // is used up (strWhy empty) or the station ends first (strWhy says so).
    std::optional<std::string> TakeNumber(std::string& strWhy);
    int Label(STEP_OUT& o);
    // What the record keeps of the device's identity.
    void KeepIdentity(const IDENTIFY_RESULT& r, bool bBefore);
    OP_TARGET Target(int nWaitMs = -1) const;
    void MovedTo(const std::string& strPort);

    UNIT_CONTEXT m_ctx;
    int m_nUnit;
    mutable std::mutex m_mutex;
    std::string m_strPort;
    std::string m_strSerialFound;
    std::atomic<bool> m_bRefinding{false};
    std::atomic<bool> m_bFinished{false};
    std::atomic<bool> m_bNeedsNumber{false};
    bool m_bPassed = false;
    std::int64_t m_nReworkOf = 0;
    std::string m_strLastSerial;
    bool m_bGone = false;
    tvrec::UNIT_RECORD m_rec;
};

}  // namespace tvcli
