// A recorded run: the record begun, the command run, the record filled from its result.
#include "recorder.h"

#include "multidevice.h"
#include "platform/process.h"
#include "records/recordtime.h"
#include "session.h"
#include "tvane_version.h"
#include "unitjson.h"

namespace tvcli {

namespace {

// Passes everything on to the command's output, keeping the first problem said and the
// operation's result.
class CRecordingOutput : public CCmdOutput {
public:
    // The base class is built on the same line and error outputs as to, so both objects write to
    // one place. The quiet setting is copied once, here. Only a reference to to is kept, so it
    // must outlive this object.
    explicit CRecordingOutput(CCmdOutput& to) : CCmdOutput(to.Lines(), to.Errors()), m_to(to) {
        SetQuiet(to.Quiet());
    }

    void Problem(const std::string& strText) override {
        // A flag marks the first problem, not the text, so an empty first message still counts and
        // a later one can't take its place; FirstProblem then falls back to the exit code. "a\nb"
        // is kept as "a"; without a newline, find gives npos and substr takes everything.
        if (!m_bProblem) {
            m_bProblem = true;
            m_strFirstProblem = strText.substr(0, strText.find('\n'));
        }
        m_to.Problem(strText);
    }
    void Json(const nlohmann::ordered_json& j, bool bIndented) override { m_to.Json(j, bIndented); }
    void Found(const DEVICE_IDENTITY& dev) override { m_to.Found(dev); }
    void Result(const OP_RESULT& r) override {
        // A later result replaces an earlier one, so the record is filled from the last one
        // reported.
        m_result = r;
        m_bResult = true;
        m_to.Result(r);
    }

    // The first problem's first line; for a failure without one, its exit code in words.
    std::string FirstProblem(int rc) const {
        if (!m_strFirstProblem.empty()) {
            return m_strFirstProblem;
        }
        return ExitWord(rc) + " (exit " + std::to_string(rc) + ")";
    }
    // Null until the command has reported a result, which a run that fails early may never do. The
    // pointer is into this object and is valid only as long as it.
    const OP_RESULT* Result() const { return m_bResult ? &m_result : nullptr; }

private:
    CCmdOutput& m_to;
    bool m_bProblem = false;
    std::string m_strFirstProblem;
    bool m_bResult = false;
    OP_RESULT m_result;
};

}  // namespace

std::string DefaultStationName() {
    // The host's name; a host without one (the platform says localhost) is "station", so that
    // nameless hosts are not all taken for one machine called localhost.
    const std::string strHost = plat::HostName();
    // The || binds tighter than the ?:, so both tests together choose "station".
    return strHost.empty() || strHost == "localhost" ? "station" : strHost;
}

int RunRecorded(const COMMAND_RUN& run, const RUN_CONTEXT& ctx, tvrec::CRecordStore& store,
                const RECORD_OPTIONS& ro, CCmdOutput& out) {
    tvrec::UNIT_RECORD rec;
    rec.strStation = ro.strStation.empty() ? DefaultStationName() : ro.strStation;
    rec.strPort = ctx.target.strPort;
    rec.strHost = plat::HostName();
    rec.strOperator = !ro.strOperator.empty() ? ro.strOperator : plat::LoginName();
    rec.strBatch = ro.strBatch;
    rec.strTvaneVersion = TVANE_VERSION;
    std::string strError;
    // Begin has to succeed before run is called: on failure the function returns with the device
    // untouched.
    if (!store.Begin(rec, strError)) {
        out.Problem(strError + "; nothing was sent");
        return EXIT_FAILED;
    }
    tvrec::UNIT_STEP step;
    step.strName = ro.strCommand;
    // Read after Begin, which takes rec by non-const reference; nothing in this function sets the
    // start time itself.
    step.nStartMs = rec.nStartMs;

    CRecordingOutput recording(out);
    const int rc = run(ctx, recording);

    // One clock reading serves both, so the record and its single step end at the same
    // millisecond.
    rec.nEndMs = step.nEndMs = tvrec::RecordNowMs();
    const OP_RESULT* pResult = recording.Result();
    const bool bFound = pResult && pResult->device.bFound;
    if (bFound) {
        const DEVICE_IDENTITY& first = pResult->device;
        const DEVICE_IDENTITY& last = pResult->LastSeen();
        // Where the device was really found replaces the port asked for in the target.
        rec.strPort = first.strWhere;
        rec.strIdentityBefore = RecordIdentityJson(first.strWhere, first.Serial(), first.id).dump();
        rec.strIdentityAfter = RecordIdentityJson(last.strWhere, last.Serial(), last.id).dump();
        rec.strFirmwareBefore = RecordFirmwareText(first.id);
        rec.strFirmwareAfter = RecordFirmwareText(last.id);
        rec.strSerial = last.Serial();
    }
    const std::string strSerialWritten = pResult ? pResult->strSerialWritten : "";
    // A written serial number counts only when the whole command succeeded. After a failure the
    // record keeps the number the device last reported.
    if (rc == EXIT_DONE && !strSerialWritten.empty()) {
        rec.strSerial = strSerialWritten;
    }
    if (pResult && !pResult->strImageSha256.empty()) {
        rec.nImageSize = pResult->nImageBytes;
        rec.strImageSha256 = pResult->strImageSha256;
    }
    if (bFound) {
        // The serial number is passed empty because only "info" and "info_long" are taken from
        // this object.
        const nlohmann::ordered_json j =
            RecordIdentityJson(pResult->device.strWhere, "", pResult->LastSeen().id);
        rec.strInfo = j["info"].dump();
        rec.strInfoLong = j["info_long"].get<std::string>();
        rec.strSerialBefore = pResult->device.Serial();
        // Set only when the device came back somewhere else: found at COM3 and back at COM5 gives
        // "COM5"; back at COM3 leaves it as it was.
        if (pResult->deviceAfter.bFound &&
            pResult->deviceAfter.strWhere != pResult->device.strWhere) {
            rec.strPortBack = pResult->deviceAfter.strWhere;
        }
    }
    if (pResult && pResult->cfgWritten) {
        rec.strConfig = RecordConfigJson(*pResult->cfgWritten).dump();
    }
    if (rc == EXIT_DONE) {
        rec.strResult = "passed";
        step.strResult = "ok";
        // A firmware change takes precedence over a written serial number: "1.0" and "1.1" give
        // "1.0 -> 1.1". With neither, the detail stays empty.
        if (bFound && rec.strFirmwareBefore != rec.strFirmwareAfter) {
            step.strDetail = rec.strFirmwareBefore + " -> " + rec.strFirmwareAfter;
        } else if (!strSerialWritten.empty()) {
            step.strDetail = strSerialWritten;
        }
    } else {
        rec.strResult = "failed";
        step.strResult = "failed";
        rec.strError = step.strDetail = recording.FirstProblem(rc);
    }
    rec.aSteps.push_back(step);
    if (!store.Save(rec, strError)) {
        out.Problem("the record of this run could not be kept: " + strError);
        // A run that had already failed keeps its own exit code, so the first cause isn't hidden
        // by the store's failure.
        return rc == EXIT_DONE ? EXIT_FAILED : rc;
    }
    return rc;
}

}  // namespace tvcli
