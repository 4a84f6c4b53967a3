// tvane records list: the records newest first, one line each (or a JSON array), as they are
// read.
#include "platform/console.h"
#include "platform/signals.h"
#include "records/jsonout.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "records/recordtime.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// On a terminal, unless --limit or --all says otherwise.
constexpr int TERMINAL_LIMIT = 50;

// A record's text as a cell: what a device sent shown harmless.
std::string Cell(const std::string& str) {
    // An empty field becomes "-", so that every column of a line has something in it.
    return str.empty() ? "-" : ShownText(str);
}

// Leaves at least two blanks after the text, so neighbouring columns never touch. With n = 8,
// "ABC" gets 7 blanks and ends at 10; a text of 10 gets 2 and pushes the rest of its line to the
// right.
void Padded(std::string& strOut, const std::string& str, std::size_t n) {
    strOut += str;
    strOut.append(str.size() >= n ? 2 : n - str.size() + 2, ' ');
}

}  // namespace

int CmdRecordsList(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    tvrec::RECORD_FILTER filter;
    if (!RecordsFilter(opt, filter, err)) {
        return EXIT_USAGE;
    }
    filter.bNewestFirst = true;
    filter.bSteps = false;  // not shown
    int64_t nLimit = opt.nLimit;
    // From here on 0 means no limit. --all wins over --limit, and a negative value stands for no
    // --limit given: then a terminal gets TERMINAL_LIMIT records, while a pipe or file gets them
    // all.
    if (opt.bAll) {
        nLimit = 0;
    } else if (nLimit < 0) {
        nLimit = plat::IsConsoleTerminal(plat::CONSOLE_STDOUT) ? TERMINAL_LIMIT : 0;
    }
    // One more than shown, to know whether there are more.
    filter.nLimit = nLimit > 0 ? nLimit + 1 : 0;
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
    CRecordsOut sink(out, "");
    std::string str;
    int64_t nShown = 0;
    bool bMore = false;
    tvrec::UNIT_RECORD r;
    if (opt.bJson) {
        str += "[";
    }
    while (pCursor->Next(r, strError)) {
        // With a limit of 50 the query asks for 51. The 51st record only proves that there are
        // more; it is not written.
        if (nLimit > 0 && nShown == nLimit) {
            bMore = true;
            break;
        }
        if (opt.bJson) {
            // The separator goes before a record because the cursor does not tell in advance
            // whether another one follows.
            str += nShown == 0 ? "\n  " : ",\n  ";
            tvrec::CJsonOut j(str, 1);
            j.BeginObject();
            j.Key("id");
            j.Int(r.nId);
            j.Key("start");
            j.String(tvrec::RecordTimeText(r.nStartMs));
            j.Key("serial_number");
            j.String(r.strSerial);
            j.Key("station");
            j.String(r.strStation);
            j.Key("batch");
            j.String(r.strBatch);
            j.Key("port");
            j.String(r.strPort);
            j.Key("result");
            j.String(r.strResult);
            j.Key("firmware_after");
            j.String(r.strFirmwareAfter);
            j.EndObject();
        } else {
            Padded(str, tvrec::RecordTimeText(r.nStartMs), 24);
            Padded(str, Cell(r.strSerial), 8);
            Padded(str, Cell(r.strStation), 12);
            Padded(str, Cell(r.strPort), 20);
            Padded(str, Cell(r.strResult), 11);
            str += Cell(r.strFirmwareAfter) + "\n";
        }
        ++nShown;
        sink.Put(str, err);
        if (plat::StopRequested()) {
            // What has been gathered goes out before the message, so the records read so far are
            // not lost.
            sink.Finish(str, err);
            err << "tvane: interrupted\n";
            return EXIT_INTERRUPTED;
        }
    }
    // Next returns false at the end as well as on an error; only strError tells the two apart.
    if (!strError.empty()) {
        sink.Finish(str, err);
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    if (opt.bJson) {
        // With no records the array closes on the same line and reads "[]".
        str += nShown == 0 ? "]\n" : "\n]\n";
    }
    sink.Finish(str, err);
    // The remarks go to err, so that standard output holds nothing but records and can be piped
    // on.
    if (nShown == 0 && FilterGiven(filter)) {
        err << "tvane: no records in " << pStore->Describe() << " match\n";
    } else if (nShown == 0) {
        err << "tvane: no records yet in " << pStore->Describe() << "\n";
    } else if (bMore) {
        err << "tvane: the " << nShown << " newest records; --limit N or --all for more\n";
    }
    return EXIT_DONE;
}

}  // namespace tvcli
