#include "station/unitrun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "configtext.h"
#include "linebuf.h"
#include "multidevice.h"
#include "platform/portnames.h"
#include "platform/signals.h"
#include "records/unitjson.h"
#include "session.h"
#include "tvanecmds.h"

namespace tvcli {

namespace {

using json = nlohmann::json;

// After a failure the device is asked once more who it is, briefly: it may be gone.
constexpr int AFTER_FAILURE_WAIT_MS = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A command's problems in one line, without the program's name before each.
std::string Problems(const std::string& strErr) {
    std::istringstream in(strErr);
    std::string strAll;
    for (std::string str; std::getline(in, str);) {
        if (str.rfind("tvane: ", 0) == 0) {
            str.erase(0, 7);
        }
        while (!str.empty() && (str.back() == '\r' || str.back() == ' ')) {
            str.pop_back();
        }
        if (!str.empty()) {
            strAll += (strAll.empty() ? "" : "; ") + str;
        }
    }
    return strAll;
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

}  // namespace

bool CSharedStore::Begin(tvrec::UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.Begin(rec, strError);
}

bool CSharedStore::Save(const tvrec::UNIT_RECORD& rec, std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.Save(rec, strError);
}

std::optional<std::string> CSharedStore::TakeSerial(const tvrec::SERIAL_RANGE& range, std::int64_t nUnitId,
                                                    std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.TakeSerial(range, nUnitId, strError);
}

std::vector<tvrec::UNIT_RECORD> CSharedStore::FindSerial(const std::string& strSerial,
                                                  std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_store.FindSerial(strSerial, strError);
}

CUnitRun::CUnitRun(const UNIT_CONTEXT& ctx, int nUnit, const std::string& strPort,
                   const std::string& strSerial)
    : m_ctx(ctx),
      m_nUnit(nUnit),
      m_strPort(strPort),
      m_strSerialFound(strSerial),
      m_strLastSerial(strSerial) {}

std::string CUnitRun::Port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strPort;
}

OPTIONS CUnitRun::Options() const {
    OPTIONS opt;
    opt.strPort = Port();
    opt.nWaitMs = m_ctx.nWaitMs;
    opt.nWaitSeconds = m_ctx.nWaitMs / 1000;
    opt.bMany = true;  // plain progress lines; found again after a reset by its serial number
    return opt;
}

void CUnitRun::Save() {
    std::string strError;
    if (!m_ctx.pStore->Save(m_rec, strError)) {
        m_ctx.pBoard->Note("record " + std::to_string(m_rec.nId) + " not saved: " + strError);
    }
}

void CUnitRun::Fail(const std::string& strStep, const std::string& strWhy) {
    if (m_rec.strError.empty()) {
        m_rec.strError = strStep + ": " + strWhy;
    }
}

template <class FN>
int CUnitRun::Step(const std::string& strName, FN fn) {
    const std::string strPort = Port();
    m_ctx.pBoard->Step(m_nUnit, strName, -1);
    tvrec::UNIT_STEP step;
    step.strName = strName;
    step.nStartMs = NowMs();
    std::ostringstream ossErr;
    std::string strDetail;
    const int rc = fn(strDetail, ossErr);
    step.nEndMs = NowMs();
    step.strResult = rc == EXIT_DONE ? "ok" : "failed";
    if (rc != EXIT_DONE) {
        std::string strWhy = Problems(ossErr.str());
        if (strWhy.empty()) {
            strWhy = !strDetail.empty() ? strDetail : ExitWord(rc);
        }
        step.strDetail = strWhy;
        Fail(strName, strWhy);
    } else {
        step.strDetail = strDetail;
    }
    m_rec.aSteps.push_back(step);
    Save();
    m_ctx.pBoard->StepDone(m_nUnit, strName, step.strResult, step.strDetail);
    return rc;
}

int CUnitRun::Identify(std::string& strIdentity, std::string& strVersion, std::string& strError,
                       json* pStatus) {
    OPTIONS opt = Options();
    opt.bJson = true;
    opt.bSecrets = true;  // read to compare; the record keeps none of it
    std::ostringstream ossOut;
    std::ostringstream ossErr;
    const int rc = CmdStatus(opt, ossOut, ossErr);
    if (rc != EXIT_DONE) {
        strError = Problems(ossErr.str());
        return rc;
    }
    json j = json::parse(ossOut.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("firmware")) {
        strError = "the device's status could not be read";
        return EXIT_COMM;
    }
    json id{{"device", j.value("device", "")},
            {"serial_number", j.value("serial_number", "")},
            {"firmware", j["firmware"]}};
    strIdentity = id.dump();
    strVersion = VersionText(j["firmware"].value("major", 0), j["firmware"].value("minor", 0));
    m_strLastSerial = j.value("serial_number", "");
    if (pStatus) {
        *pStatus = std::move(j);
    }
    return EXIT_DONE;
}

int CUnitRun::Firmware(std::string& strDetail, std::ostream& err) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    OPTIONS opt = Options();
    opt.strFile = prof.strImage;
    CLineBuf lines([&](const std::string& str) {
        long long nDone = 0;
        long long nTotal = 0;
        int nPercent = 0;
        unsigned nCom = 0;
        if (std::sscanf(str.c_str(), "%lld/%lld bytes (%d%%)", &nDone, &nTotal, &nPercent) == 3) {
            m_ctx.pBoard->Step(m_nUnit, "firmware", nPercent);
        } else if (str.rfind("Device found again:", 0) == 0) {
            // "... on COM4 (/dev/pts/7)": the port it came back on.
            const std::size_t nAt = str.rfind(" on COM");
            if (nAt != std::string::npos &&
                std::sscanf(str.c_str() + nAt, " on COM%u", &nCom) == 1) {
                const std::string strOld = Port();
                const std::string strNew = "COM" + std::to_string(nCom);
                if (strNew != strOld) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_strPort = strNew;
                    }
                    m_ctx.pBoard->Moved(m_nUnit, strNew);
                }
            }
        }
    });
    std::ostream out(&lines);
    // From the reset on, the device may come back on any port, even before the update says
    // it is waiting for it: the station must not take it for a new unit meanwhile.
    m_bRefinding = true;
    int rc = CmdFlash(opt, out, err);
    lines.Finish();
    m_bRefinding = false;
    if (rc != EXIT_DONE) {
        return rc;
    }
    // The device is back: it must be the same one, now with the image's version.
    std::string strIdentity;
    std::string strVersion;
    std::string strError;
    rc = Identify(strIdentity, strVersion, strError);
    if (rc != EXIT_DONE) {
        err << strError << "\n";
        return rc;
    }
    const std::string strWant = VersionText(prof.nVerMajor, prof.nVerMinor);
    if (strVersion != strWant) {
        err << "the device reports version " << strVersion << " after the update, not " << strWant
            << "\n";
        return EXIT_VERIFY;
    }
    strDetail = m_rec.strFirmwareBefore + " -> " + strVersion;
    return EXIT_DONE;
}

int CUnitRun::Verify(std::string& strDetail, std::ostream& err) {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    std::string strIdentity;
    std::string strVersion;
    std::string strError;
    json status;
    const int rc = Identify(strIdentity, strVersion, strError, &status);
    if (rc != EXIT_DONE) {
        err << strError << "\n";
        return rc;
    }
    m_rec.strIdentityAfter = strIdentity;
    m_rec.strFirmwareAfter = strVersion;
    if (!prof.bVerify) {
        strDetail = "not compared (verify is off)";
        return EXIT_DONE;
    }
    std::vector<std::string> astrDiff;
    if (prof.bSerial && status.value("serial_number", "") != m_rec.strSerial) {
        astrDiff.push_back("serial number ('" + status.value("serial_number", "") + "', not '" +
                           m_rec.strSerial + "')");
    }
    if (prof.bFirmware && strVersion != VersionText(prof.nVerMajor, prof.nVerMinor)) {
        astrDiff.push_back("firmware version (" + strVersion + ")");
    }
    if (prof.bConfig) {
        DEVICE_CONFIG back = InitialDeviceConfig();
        std::vector<std::string> astrErrors;
        const nlohmann::ordered_json jCfg = nlohmann::ordered_json::parse(
            status.contains("config") ? status["config"].dump() : "null");
        if (!ConfigFromJson(jCfg, back, astrErrors)) {
            astrDiff.push_back("configuration (unreadable)");
        } else {
            for (const std::string& str : ConfigDifferences(prof.cfg, back)) {
                astrDiff.push_back(str);
            }
        }
    }
    if (!astrDiff.empty()) {
        std::string str = "verification failed: the device differs in";
        for (std::size_t i = 0; i < astrDiff.size(); ++i) {
            str += (i ? ", " : " ") + astrDiff[i];
        }
        err << str << "\n";
        return EXIT_VERIFY;
    }
    strDetail = "serial number, firmware and configuration as written";
    return EXIT_DONE;
}

int CUnitRun::Run() {
    const STATION_PROFILE& prof = *m_ctx.pProfile;
    CStationBoard& board = *m_ctx.pBoard;
    m_rec.strStation = prof.strStation;
    m_rec.strPort = PortWhere(Port());
    m_rec.strResult = "running";
    m_rec.nStartMs = NowMs();
    if (prof.bConfig) {
        m_rec.strConfig = RecordedConfig(prof.cfg);
    }
    std::string strError;
    if (!m_ctx.pStore->Begin(m_rec, strError)) {
        // Nothing is done to a unit that would leave no trace.
        board.Unit(m_nUnit, Port(), 0, "");
        board.UnitDone(m_nUnit, "failed", EXIT_FAILED,
                       "the record could not be begun: " + strError);
        m_bFinished = true;
        return EXIT_FAILED;
    }
    board.Unit(m_nUnit, Port(), m_rec.nId, m_strSerialFound);
    if (!m_strSerialFound.empty()) {
        board.Serial(m_nUnit, m_strSerialFound);
    }

    int rc = Step("identify", [&](std::string& strDetail, std::ostream& err) {
        std::string strWhy;
        int n = Identify(m_rec.strIdentityBefore, m_rec.strFirmwareBefore, strWhy);
        if (n != EXIT_DONE) {
            err << strWhy << "\n";
        } else {
            strDetail = "firmware " + m_rec.strFirmwareBefore;
        }
        return n;
    });

    if (rc == EXIT_DONE && prof.bFirmware) {
        if (m_rec.strFirmwareBefore == VersionText(prof.nVerMajor, prof.nVerMinor)) {
            tvrec::UNIT_STEP step{"firmware", "skipped", "already " + m_rec.strFirmwareBefore, NowMs(),
                           NowMs()};
            m_rec.aSteps.push_back(step);
            Save();
            board.StepDone(m_nUnit, "firmware", "skipped", step.strDetail);
        } else {
            rc = Step("firmware", [&](std::string& strDetail, std::ostream& err) {
                return Firmware(strDetail, err);
            });
        }
    }

    // The test steps change the configuration (finish restores the defaults): they come
    // before the configuration that the unit leaves with.
    for (std::size_t i = 0; rc == EXIT_DONE && i < prof.astrTests.size(); ++i) {
        const std::string& strTest = prof.astrTests[i];
        rc = Step("test " + strTest, [&](std::string& strDetail, std::ostream& err) {
            OPTIONS opt = Options();
            std::ostringstream ossOut;
            int n = EXIT_FAILED;
            if (strTest == "wifi" || strTest == "lan") {
                n = CmdTestNetwork(opt, ossOut, err, strTest == "wifi");
            } else if (strTest == "tcp") {
                n = CmdTestTcp(opt, ossOut, err);
            } else {
                n = CmdTestFinish(opt, ossOut, err);
            }
            strDetail = Problems(ossOut.str());
            return n;
        });
    }

    if (rc == EXIT_DONE && prof.bConfig) {
        rc = Step("config", [&](std::string& strDetail, std::ostream& err) {
            OPTIONS opt = Options();
            opt.bVerify = prof.bVerify;
            std::ostringstream ossOut;
            const int n = CmdConfigWrite(opt, prof.cfg, ossOut, err);
            strDetail = n == EXIT_DONE
                            ? (prof.bVerify ? "written, applied, read back" : "written, applied")
                            : "";
            return n;
        });
    }

    // A unit worked on again (plugged anew, or at a new station process) that carries a number
    // this store gave from the range keeps it: a second number would leave the first one's
    // record naming no device.
    std::string strOwn;
    if (rc == EXIT_DONE && prof.bSerial && IsRangeNumber(prof.range, m_strLastSerial)) {
        std::string strWhy;
        const std::vector<tvrec::UNIT_RECORD> aEarlier = m_ctx.pStore->FindSerial(m_strLastSerial, strWhy);
        if (!aEarlier.empty()) {
            strOwn = m_strLastSerial;
        }
    }
    if (!strOwn.empty()) {
        m_rec.strSerial = strOwn;
        tvrec::UNIT_STEP step{"sn", "skipped", "already " + strOwn + " (given to this unit before)",
                       NowMs(), NowMs()};
        m_rec.aSteps.push_back(step);
        Save();
        board.Serial(m_nUnit, strOwn);
        board.StepDone(m_nUnit, "sn", "skipped", step.strDetail);
    } else if (rc == EXIT_DONE && prof.bSerial) {
        rc = Step("sn", [&](std::string& strDetail, std::ostream& err) {
            std::string strWhy;
            std::optional<std::string> sn = m_ctx.pStore->TakeSerial(prof.range, m_rec.nId, strWhy);
            if (!sn) {
                err << (strWhy.empty()
                            ? "the serial number range " + prof.range.strPrefix +
                                  std::to_string(prof.range.nFirst) + ".." + prof.range.strPrefix +
                                  std::to_string(prof.range.nLast) + " is used up"
                            : "no serial number: " + strWhy)
                    << "\n";
                return static_cast<int>(EXIT_FAILED);
            }
            // The number is the unit's from now on, whatever becomes of it.
            m_rec.strSerial = *sn;
            Save();
            board.Serial(m_nUnit, *sn);
            OPTIONS opt = Options();
            opt.strValue = *sn;
            std::ostringstream ossOut;
            const int n = CmdSnSet(opt, ossOut, err, false);
            if (n == EXIT_DONE) {
                m_strLastSerial = *sn;
            }
            strDetail = *sn;
            return n;
        });
    }

    if (rc == EXIT_DONE) {
        rc = Step("verify", [&](std::string& strDetail, std::ostream& err) {
            return Verify(strDetail, err);
        });
    } else if (rc != EXIT_INTERRUPTED && !plat::StopRequested()) {
        // What the unit says it is now, if it still answers.
        const int nWait = m_ctx.nWaitMs;
        m_ctx.nWaitMs = AFTER_FAILURE_WAIT_MS;
        std::string strWhy;
        std::string strIdentity;
        std::string strVersion;
        const std::string strExpected = m_strLastSerial;
        // Another unit plugged in its place is not this one.
        m_bGone = Identify(strIdentity, strVersion, strWhy) != EXIT_DONE ||
                  m_strLastSerial != strExpected;
        if (!m_bGone) {
            m_rec.strIdentityAfter = strIdentity;
            m_rec.strFirmwareAfter = strVersion;
        }
        m_strLastSerial = strExpected;
        m_ctx.nWaitMs = nWait;
    }

    m_rec.strPort = PortWhere(Port());
    m_rec.strResult = rc == EXIT_DONE ? "passed" : "failed";
    if (rc == EXIT_INTERRUPTED && m_rec.strError.empty()) {
        m_rec.strError = "interrupted";
    }
    m_rec.nEndMs = NowMs();
    std::string strSaveError;
    if (!m_ctx.pStore->Save(m_rec, strSaveError)) {
        // A unit that leaves no record of its end has not passed, whatever the device did.
        if (rc == EXIT_DONE) {
            rc = EXIT_FAILED;
        }
        m_rec.strResult = "failed";
        if (m_rec.strError.empty()) {
            m_rec.strError = "the record could not be saved: " + strSaveError;
        }
        board.Note("record " + std::to_string(m_rec.nId) + " not saved: " + strSaveError);
    }
    board.UnitDone(m_nUnit, m_rec.strResult, rc, m_rec.strError);
    m_bFinished = true;
    return rc;
}

}  // namespace tvcli
