// A unit's run: the profile's plan of steps, each a device operation whose result is recorded.
#include "station/unitrun.h"

#include <algorithm>
#include <chrono>

#include "configtext.h"
#include "labelout.h"
#include "multidevice.h"
#include "ops/configure.h"
#include "ops/flash.h"
#include "ops/serialnumber.h"
#include "ops/teststeps.h"
#include "platform/portnames.h"
#include "platform/signals.h"
#include "records/recordtime.h"
#include "records/unitjson.h"
#include "session.h"

namespace tvcli {

namespace {

// After a failure the device is asked once more who it is, briefly: it may be gone.
constexpr int AFTER_FAILURE_WAIT_MS = 1000;
// Between two tries of a store that cannot be reached.
constexpr int WAIT_STORE_MS = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where the unit is, as the records of tvane --record name it: "COM3 (/dev/ttyUSB0)".
std::string PortWhere(const std::string& strPort) {
    const std::string strPath = plat::ResolvePortName(strPort);
    return strPath.empty() ? strPort : strPort + " (" + strPath + ")";
}

std::string VersionText(int nMajor, int nMinor) {
    return std::to_string(nMajor) + "." + std::to_string(nMinor);
}

// The configuration as the record keeps it: every field, a passphrase only as whether it is set.
std::string RecordedConfig(const DEVICE_CONFIG& cfg) {
    return RecordConfigJson(cfg).dump();
}

// Whether str is a number of the range as the station writes it ("TV1000" of TV 1000..9999).
bool IsRangeNumber(const tvrec::SERIAL_RANGE& range, const std::string& str) {
    if (str.size() <= range.strPrefix.size() ||
        str.compare(0, range.strPrefix.size(), range.strPrefix) != 0) {
        return false;
    }
    const std::string strDigits = str.substr(range.strPrefix.size());
    if (strDigits.size() > 7 || !std::all_of(strDigits.begin(), strDigits.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const long long n = std::stoll(strDigits);
    return n >= range.nFirst && n <= range.nLast && SerialNumberText(range, n) == str;
}

void Append(std::vector<std::string>& a, const std::vector<std::string>& aMore) {
    a.insert(a.end(), aMore.begin(), aMore.end());
}

// The firmware step as the board shows it: its progress at every tenth, and the port the unit
// came back on.
class CFirmwareProgress : public CVOpObserver {
public:
    CFirmwareProgress(CStationBoard& board, int nUnit,
                      std::function<void(const std::string&)> fnMoved)
        : m_board(board), m_nUnit(nUnit), m_fnMoved(std::move(fnMoved)) {}

    void Progress(std::int64_t nSent, std::int64_t nTotal) override {
        const int nPercent =
            nTotal > 0 ? static_cast<int>(std::min(nSent, nTotal) * 100 / nTotal) : 100;
        if (nPercent / 10 != m_nLastTenth) {
            m_nLastTenth = nPercent / 10;
            m_board.Step(m_nUnit, "firmware", nPercent);
        }
    }
    void Found(const DEVICE_IDENTITY& dev, bool bAgain) override {
        if (bAgain) {
            m_fnMoved(dev.strPort);
        }
    }

private:
    CStationBoard& m_board;
    int m_nUnit;
    std::function<void(const std::string&)> m_fnMoved;
    int m_nLastTenth = -1;
};

}  // namespace

CUnitRun::CUnitRun(const UNIT_CONTEXT& ctx, int nUnit, const std::string& strPort,
                   const std::string& strSerial, std::int64_t nReworkOf)
    : m_ctx(ctx),
      m_nUnit(nUnit),
      m_strPort(strPort),
      m_strSerialFound(strSerial),
      m_strLastSerial(strSerial),
      m_nReworkOf(nReworkOf) {}

std::string CUnitRun::Port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strPort;
}

OP_TARGET CUnitRun::Target(int nWaitMs) const {
    OP_TARGET target;
    target.strPort = Port();
    target.nWaitMs = nWaitMs >= 0 ? nWaitMs : m_ctx.nWaitMs;
    target.bMany = true;  // found again after a reset by its serial number
    return target;
}

void CUnitRun::MovedTo(const std::string& strPort) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (strPort == m_strPort) {
            return;
        }
        m_strPort = strPort;
    }
    m_rec.strPortBack = PortWhere(strPort);
    m_ctx.pBoard->Moved(m_nUnit, strPort);
}

bool CUnitRun::Save(std::string& strWhy) {
    std::string strError;
    if (!m_ctx.pStore->Save(m_rec, strError)) {
        strWhy = "the record could not be kept: " + strError;
        return false;
    }
    return true;
}

void CUnitRun::Fail(const std::string& strStep, const std::string& strWhy) {
    if (m_rec.strError.empty()) {
        m_rec.strError = strStep + ": " + strWhy;
    }
}

int CUnitRun::RunStep(const PLANNED_STEP& plan) {
    tvrec::UNIT_STEP step;
    step.strName = plan.strName;
    std::string strWhy;
    const std::string strSkip = plan.fnSkip ? plan.fnSkip() : "";
    if (!strSkip.empty()) {
        step.strResult = "skipped";
        step.strDetail = strSkip;
        step.nStartMs = step.nEndMs = NowMs();
        m_rec.strStep = step.strName;
        m_rec.aSteps.push_back(step);
        m_ctx.pBoard->StepDone(m_nUnit, step.strName, step.strResult, step.strDetail);
        if (!Save(strWhy)) {
            Fail(plan.strName, strWhy);
            return EXIT_FAILED;
        }
        return EXIT_DONE;
    }
    // The step under way is in the record before the device hears of it: a station killed
    // meanwhile leaves a record that says where the unit was.
    m_rec.strStep = plan.strName;
    if (!Save(strWhy)) {
        Fail(plan.strName, strWhy);
        m_ctx.pBoard->StepDone(m_nUnit, plan.strName, "failed", strWhy);
        return EXIT_FAILED;
    }
    m_ctx.pBoard->Step(m_nUnit, plan.strName, -1);
    step.nStartMs = NowMs();
    STEP_OUT o;
    int rc = plan.fnRun(o);
    step.nEndMs = NowMs();
    step.strResult = rc == EXIT_DONE ? "ok" : "failed";
    if (rc != EXIT_DONE) {
        strWhy = OnOneLine(o.astrWhy);
        if (strWhy.empty()) {
            strWhy = !o.strDetail.empty() ? o.strDetail : ExitWord(rc);
        }
        step.strDetail = strWhy;
        Fail(plan.strName, strWhy);
    } else {
        step.strDetail = o.strDetail;
    }
    m_rec.aSteps.push_back(step);
    // A step whose result cannot be kept ends the unit: nothing more is sent to it.
    if (!Save(strWhy)) {
        if (rc == EXIT_DONE) {
            rc = EXIT_FAILED;
            Fail(plan.strName, strWhy);
            step.strResult = "failed";
            step.strDetail = strWhy;
        }
    }
    m_ctx.pBoard->StepDone(m_nUnit, plan.strName, step.strResult, step.strDetail);
    return rc;
}

void CUnitRun::KeepIdentity(const IDENTIFY_RESULT& r, bool bBefore) {
    const std::string strIdentity =
        RecordIdentityJson(r.device.strWhere, r.device.Serial(), r.device.id).dump();
    (bBefore ? m_rec.strIdentityBefore : m_rec.strIdentityAfter) = strIdentity;
    const nlohmann::ordered_json j = RecordIdentityJson(r.device.strWhere, "", r.device.id);
    m_rec.strInfo = j["info"].dump();
    m_rec.strInfoLong = j["info_long"].get<std::string>();
}

IDENTIFY_RESULT CUnitRun::IdentifyNow(int nWaitMs, std::string& strIdentity,
                                      std::string& strVersion) {
    IDENTIFY_RESULT r = tvcli::Identify(Target(nWaitMs), IR_LINK | IR_CONFIG);
    if (r.Ok()) {
        strIdentity = RecordIdentityJson(r.device.strWhere, r.device.Serial(), r.device.id).dump();
        strVersion = r.device.Firmware();
        m_strLastSerial = r.device.Serial();
    }
    return r;
}

int CUnitRun::Identify(STEP_OUT& o) {
    const IDENTIFY_RESULT r =
        IdentifyNow(m_ctx.nWaitMs, m_rec.strIdentityBefore, m_rec.strFirmwareBefore);
    o.astrWhy = r.astrProblems;
    if (r.Ok()) {
        KeepIdentity(r, true);
        if (m_rec.strSerialBefore.empty()) {
            m_rec.strSerialBefore = r.device.Serial();
        }
        o.strDetail = "firmware " + m_rec.strFirmwareBefore;
    }
    return r.nExit;
}

int CUnitRun::Firmware(STEP_OUT& o) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    CFirmwareProgress progress(*m_ctx.pBoard, m_nUnit,
                               [this](const std::string& strPort) { MovedTo(strPort); });
    // From the reset on, the device may come back on any port, even before the update says
    // it is waiting for it: the station must not take it for a new unit meanwhile.
    m_bRefinding = true;
    const FLASH_RESULT r = Flash(Target(), prof.strImage, &progress);
    m_bRefinding = false;
    o.astrWhy = r.astrProblems;
    if (!r.Ok()) {
        return r.nExit;
    }
    // The device is back: it must be the same one, now with the image's version.
    std::string strIdentity;
    std::string strVersion;
    const IDENTIFY_RESULT id = IdentifyNow(m_ctx.nWaitMs, strIdentity, strVersion);
    Append(o.astrWhy, id.astrProblems);
    if (!id.Ok()) {
        return id.nExit;
    }
    const std::string strWant = VersionText(prof.nVerMajor, prof.nVerMinor);
    if (strVersion != strWant) {
        o.astrWhy.push_back("the device reports version " + strVersion + " after the update, not " +
                            strWant);
        return EXIT_VERIFY;
    }
    o.strDetail = m_rec.strFirmwareBefore + " -> " + strVersion;
    return EXIT_DONE;
}

int CUnitRun::Test(const std::string& strTest, STEP_OUT& o) {
    TEST_RESULT r;
    if (strTest == "wifi" || strTest == "lan") {
        r = TestNetwork(Target(), strTest == "wifi");
    } else if (strTest == "tcp") {
        r = TestTcp();
    } else {
        r = TestFinish(Target());
    }
    o.astrWhy = r.astrProblems;
    o.strDetail = OnOneLine(r.astrLog);
    return r.nExit;
}

int CUnitRun::Config(STEP_OUT& o) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    const CONFIG_RESULT r = WriteConfig(Target(), prof.cfg, {true, prof.bVerify});
    o.astrWhy = r.astrProblems;
    if (r.Ok()) {
        o.strDetail = prof.bVerify ? "written, applied, read back" : "written, applied";
    }
    return r.nExit;
}

// A unit worked on again (plugged anew, or at a new station process) that carries a number
// this store gave from the range keeps it: a second number would leave the first one's
// record naming no device.
std::string CUnitRun::SerialKept() {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    if (!IsRangeNumber(prof.range, m_strLastSerial)) {
        return {};
    }
    // Given by the store: a record holds it as its own number (not only as one held before).
    std::string strWhy;
    const std::vector<tvrec::UNIT_RECORD> aRecs = m_ctx.pStore->FindSerial(m_strLastSerial, strWhy);
    if (std::none_of(aRecs.begin(), aRecs.end(), [&](const tvrec::UNIT_RECORD& rec) {
            return rec.strSerial == m_strLastSerial && rec.nId != m_rec.nId;
        })) {
        return {};
    }
    m_rec.strSerial = m_strLastSerial;
    m_bNeedsNumber = false;
    m_ctx.pBoard->Serial(m_nUnit, m_strLastSerial);
    return "already " + m_strLastSerial + " (given to this unit before)";
}

std::optional<std::string> CUnitRun::TakeNumber(std::string& strWhy) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    bool bWaiting = false;
    for (;;) {
        strWhy.clear();
        std::optional<std::string> sn = m_ctx.pStore->TakeSerial(prof.range, m_rec.nId, strWhy);
        if (sn || strWhy.empty()) {
            if (bWaiting) {
                m_ctx.pBoard->Step(m_nUnit, "sn", -1);
            }
            return sn;
        }
        // The store went away: the number can only come from it. The unit waits, untouched.
        if (!bWaiting) {
            bWaiting = true;
            m_ctx.pBoard->Waiting(m_nUnit, strWhy);
        }
        if (plat::FinishRequested() || plat::WaitStopRequest(WAIT_STORE_MS)) {
            strWhy = "no serial number: " + strWhy;
            return std::nullopt;
        }
    }
}

int CUnitRun::Serial(STEP_OUT& o) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    std::string strWhy;
    std::optional<std::string> sn = TakeNumber(strWhy);
    m_bNeedsNumber = false;
    if (!sn) {
        o.astrWhy.push_back(!strWhy.empty() ? strWhy
                                            : "range " + prof.range.strPrefix +
                                                  std::to_string(prof.range.nFirst) + ".." +
                                                  prof.range.strPrefix +
                                                  std::to_string(prof.range.nLast) + " used up");
        return EXIT_FAILED;
    }
    // The number is the unit's from now on, whatever becomes of it; it is in the record
    // before the device gets it.
    m_rec.strSerial = *sn;
    if (!Save(strWhy)) {
        o.astrWhy.push_back(strWhy);
        return EXIT_FAILED;
    }
    m_ctx.pBoard->Serial(m_nUnit, *sn);
    const OP_RESULT r = SetSerial(Target(), *sn);
    o.astrWhy = r.astrProblems;
    if (r.Ok()) {
        m_strLastSerial = *sn;
    }
    o.strDetail = *sn;
    return r.nExit;
}

int CUnitRun::Verify(STEP_OUT& o) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    const IDENTIFY_RESULT r =
        IdentifyNow(m_ctx.nWaitMs, m_rec.strIdentityAfter, m_rec.strFirmwareAfter);
    o.astrWhy = r.astrProblems;
    if (!r.Ok()) {
        return r.nExit;
    }
    KeepIdentity(r, false);
    if (!prof.bVerify) {
        o.strDetail = "not compared (verify is off)";
        return EXIT_DONE;
    }
    std::vector<std::string> astrDiff;
    if (prof.bSerial && r.device.Serial() != m_rec.strSerial) {
        astrDiff.push_back("serial number ('" + r.device.Serial() + "', not '" + m_rec.strSerial +
                           "')");
    }
    if (prof.bFirmware && m_rec.strFirmwareAfter != VersionText(prof.nVerMajor, prof.nVerMinor)) {
        astrDiff.push_back("firmware version (" + m_rec.strFirmwareAfter + ")");
    }
    if (prof.bConfig) {
        for (const std::string& str : ConfigDifferences(prof.cfg, r.cfg)) {
            astrDiff.push_back(str);
        }
    }
    if (!astrDiff.empty()) {
        std::string str = "verification failed: the device differs in";
        for (std::size_t i = 0; i < astrDiff.size(); ++i) {
            str += (i ? ", " : " ") + astrDiff[i];
        }
        o.astrWhy.push_back(str);
        return EXIT_VERIFY;
    }
    o.strDetail = "serial number, firmware and configuration as written";
    return EXIT_DONE;
}

void CUnitRun::LookAfterFailure() {
    std::string strIdentity;
    std::string strVersion;
    const std::string strExpected = m_strLastSerial;
    // Another unit plugged in its place is not this one.
    m_bGone = !IdentifyNow(AFTER_FAILURE_WAIT_MS, strIdentity, strVersion).Ok() ||
              m_strLastSerial != strExpected;
    if (!m_bGone) {
        m_rec.strIdentityAfter = strIdentity;
        m_rec.strFirmwareAfter = strVersion;
    }
    m_strLastSerial = strExpected;
    // The row shows the number the device holds, not one it was to get.
    m_ctx.pBoard->Serial(m_nUnit, m_strLastSerial);
}

std::vector<CUnitRun::PLANNED_STEP> CUnitRun::Plan() {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    std::vector<PLANNED_STEP> aPlan;
    aPlan.push_back({"identify", nullptr, [this](STEP_OUT& o) { return Identify(o); }});
    if (prof.bFirmware) {
        aPlan.push_back({"firmware",
                         [this, &prof] {
                             return m_rec.strFirmwareBefore ==
                                            VersionText(prof.nVerMajor, prof.nVerMinor)
                                        ? "already " + m_rec.strFirmwareBefore
                                        : std::string();
                         },
                         [this](STEP_OUT& o) { return Firmware(o); }});
    }
    // The test steps change the configuration (finish restores the defaults): they come
    // before the configuration that the unit leaves with.
    for (const std::string& strTest : prof.astrTests) {
        aPlan.push_back({"test " + strTest, nullptr,
                         [this, strTest](STEP_OUT& o) { return Test(strTest, o); }});
    }
    if (prof.bConfig) {
        aPlan.push_back({"config", nullptr, [this](STEP_OUT& o) { return Config(o); }});
    }
    if (prof.bSerial) {
        aPlan.push_back(
            {"sn", [this] { return SerialKept(); }, [this](STEP_OUT& o) { return Serial(o); }});
    }
    aPlan.push_back({"verify", nullptr, [this](STEP_OUT& o) { return Verify(o); }});
    if (prof.label.bLabel) {
        aPlan.push_back({"label", nullptr, [this](STEP_OUT& o) { return Label(o); }});
    }
    return aPlan;
}

int CUnitRun::Label(STEP_OUT& o) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    tvlabel::LABEL_DATA data;
    data.strSerial = m_strLastSerial;
    data.strFirmware = m_rec.strFirmwareAfter;
    data.strBatch = m_rec.strBatch;
    data.strDate = tvrec::RecordTimeText(NowMs()).substr(0, 10);
    LABEL_MADE made;
    std::string strWhy;
    if (!MakeLabel(prof.label, data, true, made, strWhy)) {
        o.astrWhy.push_back(strWhy);
        return EXIT_FAILED;
    }
    o.strDetail = made.strPng + (made.strPrinter.empty() ? "" : ", printed on " + made.strPrinter);
    return EXIT_DONE;
}

bool CUnitRun::BeginRecord() {
    bool bWaiting = false;
    for (;;) {
        std::string strError;
        if (m_ctx.pStore->Begin(m_rec, strError)) {
            return true;
        }
        // Nothing is done to a unit that would leave no trace: it waits for the store, and
        // starts when the store is back, without being plugged again.
        if (!bWaiting) {
            bWaiting = true;
            m_ctx.pBoard->Unit(m_nUnit, Port(), 0, m_strSerialFound);
            m_ctx.pBoard->Waiting(m_nUnit, strError);
        }
        if (plat::FinishRequested() || plat::WaitStopRequest(WAIT_STORE_MS)) {
            m_rec.strError = "not started: the record could not be begun: " + strError;
            return false;
        }
    }
}

int CUnitRun::Run() {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    CStationBoard& board = *m_ctx.pBoard;
    m_rec.strStation = prof.strStation;
    m_rec.strPort = PortWhere(Port());
    m_rec.strResult = "running";
    m_rec.strSerialBefore = m_strSerialFound;
    m_rec.nReworkOf = m_nReworkOf;
    if (m_ctx.pAudit) {
        const STATION_AUDIT& a = *m_ctx.pAudit;
        m_rec.strHost = a.strHost;
        m_rec.strOperator = a.strOperator;
        m_rec.strBatch = a.strBatch;
        m_rec.strTvaneVersion = a.strTvaneVersion;
        m_rec.nImageSize = a.nImageSize;
        m_rec.strImageSha256 = a.strImageSha256;
        m_rec.strProfileSha256 = a.strProfileSha256;
    }
    if (prof.bConfig) {
        m_rec.strConfig = RecordedConfig(prof.cfg);
    }
    m_rec.nStartMs = NowMs();
    if (!BeginRecord()) {
        m_bNeedsNumber = false;
        board.UnitDone(m_nUnit, "failed", EXIT_FAILED, m_rec.strError);
        m_bFinished = true;
        return EXIT_FAILED;
    }
    board.Unit(m_nUnit, Port(), m_rec.nId, m_strSerialFound);
    if (!m_strSerialFound.empty()) {
        board.Serial(m_nUnit, m_strSerialFound);
    }

    // Step after step, each one only after the one before it passed and was recorded.
    int rc = EXIT_DONE;
    for (const PLANNED_STEP& step : Plan()) {
        if ((rc = RunStep(step)) != EXIT_DONE) {
            break;
        }
    }
    m_bNeedsNumber = false;
    if (rc != EXIT_DONE && rc != EXIT_INTERRUPTED && !plat::StopRequested()) {
        LookAfterFailure();
    }

    m_rec.strResult = rc == EXIT_DONE ? "passed" : "failed";
    if (rc == EXIT_INTERRUPTED && m_rec.strError.empty()) {
        m_rec.strError = "interrupted";
    }
    m_rec.nEndMs = NowMs();
    std::string strSaveError;
    if (!Save(strSaveError)) {
        // A unit that leaves no record of its end has not passed, whatever the device did.
        if (rc == EXIT_DONE) {
            rc = EXIT_FAILED;
        }
        m_rec.strResult = "failed";
        if (m_rec.strError.empty()) {
            m_rec.strError = strSaveError;
        }
    }
    m_bPassed = rc == EXIT_DONE;
    board.UnitDone(m_nUnit, m_rec.strResult, rc, m_rec.strError);
    m_bFinished = true;
    return rc;
}

}  // namespace tvcli
