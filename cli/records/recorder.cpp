#include "recorder.h"

#include <cstdlib>
#include <sstream>
#include <streambuf>

#include "multidevice.h"
#include "records/recordtime.h"
#include "session.h"
#include "unitnotes.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tvcli {

namespace {

// Passes everything on to one stream buffer and keeps a copy.
class CTeeBuf : public std::streambuf {
public:
    explicit CTeeBuf(std::streambuf* pTo) : m_pTo(pTo) {}
    std::string Text() const { return m_strCopy; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) {
            return traits_type::not_eof(c);
        }
        m_strCopy.push_back(static_cast<char>(c));
        return m_pTo->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        m_strCopy.append(p, static_cast<std::size_t>(n));
        return m_pTo->sputn(p, n);
    }
    int sync() override { return m_pTo->pubsync(); }

private:
    std::streambuf* m_pTo;
    std::string m_strCopy;
};

// The first problem the command told: its first line, without the program's name.
std::string FirstProblem(const std::string& strErr, int rc) {
    std::string str = strErr.substr(0, strErr.find('\n'));
    if (str.rfind("tvane: ", 0) == 0) {
        str = str.substr(7);
    }
    if (str.empty()) {
        str = ExitWord(rc) + " (exit " + std::to_string(rc) + ")";
    }
    return str;
}

bool SetsSerial(const std::string& strCommand) {
    return strCommand == "sn set" || strCommand == "test sn";
}

COMMAND_FN g_pArmed = nullptr;
std::shared_ptr<tvrec::CRecordStore> g_pArmedStore;
RECORD_OPTIONS g_armed;

}  // namespace

std::string DefaultStationName() {
#ifdef _WIN32
    // The project's Win32 vocabulary stands in for windows.h: the name from the environment.
    const char* psz = std::getenv("COMPUTERNAME");
    return psz && *psz ? psz : "station";
#else
    char sz[256] = {};
    if (gethostname(sz, sizeof sz - 1) != 0 || !sz[0]) {
        return "station";
    }
    return sz;
#endif
}

int RunRecorded(COMMAND_FN pRun, const OPTIONS& opt, tvrec::CRecordStore& store,
                const RECORD_OPTIONS& ro, std::ostream& out, std::ostream& err) {
    tvrec::UNIT_RECORD rec;
    rec.strStation = ro.strStation.empty() ? DefaultStationName() : ro.strStation;
    rec.strPort = opt.strPort;
    std::string strError;
    if (!store.Begin(rec, strError)) {
        err << "tvane: " << strError << "; nothing was sent\n";
        return EXIT_FAILED;
    }
    tvrec::UNIT_STEP step;
    step.strName = ro.strCommand;
    step.nStartMs = rec.nStartMs;

    CTeeBuf tee(err.rdbuf());
    std::ostream errTee(&tee);
    StartUnitNotes();
    const int rc = pRun(opt, out, errTee);
    errTee.flush();
    const UNIT_NOTES notes = StopUnitNotes();

    rec.nEndMs = step.nEndMs = tvrec::RecordNowMs();
    if (notes.bFound) {
        rec.strPort = notes.strWhere;
        rec.strIdentityBefore = notes.strIdentityFirst;
        rec.strIdentityAfter = notes.strIdentityLast;
        rec.strFirmwareBefore = notes.strFirmwareFirst;
        rec.strFirmwareAfter = notes.strFirmwareLast;
        rec.strSerial = notes.strSerialLast;
    }
    if (SetsSerial(ro.strCommand) && rc == EXIT_DONE) {
        rec.strSerial = opt.strValue;
    }
    rec.strConfig = notes.strConfig;
    if (rc == EXIT_DONE) {
        rec.strResult = "passed";
        step.strResult = "ok";
        if (notes.bFound && notes.strFirmwareFirst != notes.strFirmwareLast) {
            step.strDetail = notes.strFirmwareFirst + " -> " + notes.strFirmwareLast;
        } else if (SetsSerial(ro.strCommand)) {
            step.strDetail = opt.strValue;
        }
    } else {
        rec.strResult = "failed";
        step.strResult = "failed";
        rec.strError = step.strDetail = FirstProblem(tee.Text(), rc);
    }
    rec.aSteps.push_back(step);
    if (!store.Save(rec, strError)) {
        err << "tvane: the record of this run could not be kept: " << strError << "\n";
        return rc == EXIT_DONE ? EXIT_FAILED : rc;
    }
    return rc;
}

void ArmRecorder(COMMAND_FN pRun, std::shared_ptr<tvrec::CRecordStore> pStore,
                 const RECORD_OPTIONS& ro) {
    g_pArmed = pRun;
    g_pArmedStore = std::move(pStore);
    g_armed = ro;
}

int RecordedCommand(const OPTIONS& opt, std::ostream& out, std::ostream& err) {
    if (!g_pArmed || !g_pArmedStore) {
        err << "tvane: no command to record\n";
        return EXIT_FAILED;
    }
    return RunRecorded(g_pArmed, opt, *g_pArmedStore, g_armed, out, err);
}

}  // namespace tvcli
