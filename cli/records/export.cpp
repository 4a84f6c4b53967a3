// tvane records export --csv|--json [FILE]: the records oldest first, each written as it is
// read, so that any number of them takes little memory; a file is put in place only whole.
#include "platform/signals.h"
#include "records/recordforms.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "session.h"

namespace tvcli {

int CmdRecordsExport(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    if (opt.bCsv == opt.bJson) {
        err << "tvane: records export needs one of --csv and --json\n";
        return EXIT_USAGE;
    }
    tvrec::RECORD_FILTER filter;
    if (!RecordsFilter(opt, filter, err)) {
        return EXIT_USAGE;
    }
    auto pStore = OpenRecordsToRead(opt, err);
    if (!pStore) {
        return EXIT_FAILED;
    }
    std::string strError;
    auto pCursor = pStore->Query(filter, strError);
    if (!pCursor) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    CRecordsOut sink(out, opt.strFile);
    if (!sink.Open(err)) {
        return EXIT_FILE;
    }
    std::string str;
    tvrec::CRecordsJsonArray json(str);
    if (opt.bCsv) {
        str = tvrec::RecordsCsvHeader();
    }
    int64_t nCount = 0;
    tvrec::UNIT_RECORD r;
    while (pCursor->Next(r, strError)) {
        if (opt.bCsv) {
            tvrec::AppendRecordCsv(str, r);
        } else {
            json.Add(r);
        }
        ++nCount;
        if (!sink.Put(str, err)) {
            return EXIT_FILE;
        }
        if (plat::StopRequested()) {
            // A file is not put in place half written.
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
    }
    if (!strError.empty()) {
        // A file stays as it was; standard output has what came before.
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    if (!opt.bCsv) {
        json.Finish();
    }
    if (!sink.Finish(str, err)) {
        return EXIT_FILE;
    }
    if (sink.ToFile()) {
        out << nCount << " records written to " << opt.strFile << "\n";
    }
    return EXIT_DONE;
}

}  // namespace tvcli
