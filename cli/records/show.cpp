// tvane records show SN: every record of a serial number (also as the number a unit held
// before it was given another), with its steps.
#include "platform/signals.h"
#include "records/recordforms.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "records/recordtime.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// A record's text as shown: what a device sent made harmless; "-" for none.
std::string Cell(const std::string& str) {
    return str.empty() ? "-" : ShownText(str);
}

std::string Padded(const std::string& str, std::size_t n) {
    return str.size() >= n ? str + "  " : str + std::string(n - str.size() + 2, ' ');
}

void ShowText(const tvrec::UNIT_RECORD& r, std::string& str) {
    str += "Record " + std::to_string(r.nId) + ": " + ShownText(r.strSerial) + " " +
           ShownText(r.strResult) + "\n";
    str += "  station   " + Cell(r.strStation) + " (" + Cell(r.strPort) + ")\n";
    if (!r.strPortBack.empty()) {
        str += "  back on   " + Cell(r.strPortBack) + "\n";
    }
    if (!r.strSerialBefore.empty()) {
        str += "  before    " + Cell(r.strSerialBefore) + "\n";
    }
    if (!r.strBatch.empty()) {
        str += "  batch     " + Cell(r.strBatch) + "\n";
    }
    if (!r.strOperator.empty()) {
        str += "  operator  " + Cell(r.strOperator) + "\n";
    }
    str += "  start     " + Cell(tvrec::RecordTimeText(r.nStartMs)) + "\n";
    str += "  end       " + Cell(tvrec::RecordTimeText(r.nEndMs)) + "\n";
    str += "  firmware  " + Cell(r.strFirmwareBefore) + " -> " + Cell(r.strFirmwareAfter) + "\n";
    if (r.nReworkOf > 0) {
        str += "  redoes    record " + std::to_string(r.nReworkOf) + "\n";
    }
    if (!r.strError.empty()) {
        str += "  error     " + Cell(r.strError) + "\n";
    }
    str += "  identity  " + Cell(r.strIdentityAfter) + "\n";
    str += "  config    " + Cell(r.strConfig) + "\n";
    for (const tvrec::UNIT_STEP& s : r.aSteps) {
        str += "  step      " + Padded(tvrec::RecordTimeText(s.nStartMs), 24) +
               Padded(ShownText(s.strName), 14) + Padded(ShownText(s.strResult), 8) +
               ShownText(s.strDetail) + "\n";
    }
}

}  // namespace

int CmdRecordsShow(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    auto pStore = OpenRecordsToRead(opt, err);
    if (!pStore) {
        return EXIT_FAILED;
    }
    tvrec::RECORD_FILTER filter;
    filter.strSerial = opt.strSerial;
    std::string strError;
    auto pCursor = opt.strSerial.empty() ? nullptr : pStore->Query(filter, strError);
    if (!pCursor && !strError.empty()) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    CRecordsOut sink(out, "");
    std::string str;
    tvrec::CRecordsJsonArray json(str);
    int64_t nShown = 0;
    tvrec::UNIT_RECORD r;
    while (pCursor && pCursor->Next(r, strError)) {
        if (opt.bJson) {
            json.Add(r);
        } else {
            if (nShown > 0) {
                str += "\n";
            }
            ShowText(r, str);
        }
        ++nShown;
        sink.Put(str, err);
        if (plat::StopRequested()) {
            sink.Finish(str, err);
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
    }
    if (!strError.empty()) {
        sink.Finish(str, err);
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    if (nShown == 0) {
        err << "tvane: no record of serial number " << opt.strSerial << " in " << pStore->Describe()
            << "\n";
        return EXIT_FAILED;
    }
    if (opt.bJson) {
        json.Finish();
    }
    sink.Finish(str, err);
    return EXIT_DONE;
}

}  // namespace tvcli
