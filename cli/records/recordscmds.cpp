/*
 * Lists, shows and exports production records as aligned text, JSON or CSV. Each command first
 * reads its records into memory through ReadRecords, which opens the store and says on the error
 * stream why it couldn't, then formats them. Data goes to the output stream and messages about
 * failures to the error stream, so the output can be piped. The return value is the exit code of
 * the program's command.
 */
#include "recordscmds.h"

#include <cstdio>
#include <memory>

#include "platform/file.h"
#include "session.h"
#include "unitjson.h"

namespace tvcli {

namespace {

using json = nlohmann::ordered_json;

// The records (every one, or those of *pstrSerial) and what the store is; false after saying
// why on err.
bool ReadRecords(const RECORDS_ARGS& opt, const std::string* pstrSerial, std::ostream& err,
                 std::vector<UNIT_RECORD>& aRecords, std::string& strStore) {
    std::string strError;
    auto pStore = OpenRecordStore(opt.strRecords, strError, false);
    if (pStore) {
        aRecords = pstrSerial ? pStore->FindSerial(*pstrSerial, strError) : pStore->List(strError);
        strStore = strStore;
    }
    // This one test covers both failures, a store that didn't open and a query that failed. List
    // and FindSerial return a plain vector, so an empty one can mean no matches or an error, and
    // only strError tells them apart.
    if (!strError.empty()) {
        err << "tvane: " << strError << "\n";
        return false;
    }
    return true;
}

// A dash keeps an empty value visible, so that the columns after it can still be told apart.
std::string Cell(const std::string& str) {
    return str.empty() ? "-" : str;
}

// Pads to n bytes plus a gap of two: "ab" with n = 8 gets 8 spaces, 10 bytes in all. Text of n
// bytes or more is never cut, only followed by the gap, and shifts the rest of its row. The size
// test also keeps the unsigned subtraction from wrapping.
std::string Padded(const std::string& str, std::size_t n) {
    return str.size() >= n ? str + "  " : str + std::string(n - str.size() + 2, ' ');
}

std::string CsvField(const std::string& strIn) {
    std::string str = strIn;
    // Spreadsheets take a field that begins with one of these characters as a formula, so an
    // apostrophe makes it text. Programs reading the CSV see it too: -5 becomes '-5.
    if (!str.empty() && std::string("=+-@\t\r").find(str[0]) != std::string::npos) {
        str.insert(str.begin(), '\'');
    }
    // Quoting comes after the apostrophe so that it ends up inside the quotes: =1,2 becomes
    // "'=1,2". A quote within the field is doubled, so a"b becomes "a""b".
    if (str.find_first_of(",\"\r\n") == std::string::npos) {
        return str;
    }
    std::string strQuoted = "\"";
    for (char c : str) {
        if (c == '"') {
            strQuoted += '"';
        }
        strQuoted += c;
    }
    return strQuoted + "\"";
}

// Puts all steps into one field, the detail in brackets when there is one, as in "flash ok (1.0 ->
// 1.1); sn set ok".
std::string StepsText(const UNIT_RECORD& rec) {
    std::string str;
    for (const UNIT_STEP& s : rec.aSteps) {
        str += (str.empty() ? "" : "; ") + s.strName + " " + s.strResult;
        if (!s.strDetail.empty()) {
            str += " (" + s.strDetail + ")";
        }
    }
    return str;
}

}  // namespace

// The header names and aFields are matched by position alone, 14 of each, so a column must be
// added to both at the same place. With no records the result is just the header row.
std::string RecordsCsv(const std::vector<UNIT_RECORD>& aRecords) {
    std::string str =
        "id,serial_number,station,port,result,error,start,end,firmware_before,firmware_after,"
        "identity_before,identity_after,config,steps\r\n";
    for (const UNIT_RECORD& r : aRecords) {
        const std::string aFields[] = {std::to_string(r.nId),
                                       r.strSerial,
                                       r.strStation,
                                       r.strPort,
                                       r.strResult,
                                       r.strError,
                                       RecordTimeText(r.nStartMs),
                                       RecordTimeText(r.nEndMs),
                                       r.strFirmwareBefore,
                                       r.strFirmwareAfter,
                                       r.strIdentityBefore,
                                       r.strIdentityAfter,
                                       r.strConfig,
                                       StepsText(r)};
        bool bFirst = true;
        for (const std::string& f : aFields) {
            // Every field goes through CsvField, even numbers and times, so no value can break the
            // row apart.
            str += (bFirst ? "" : ",") + CsvField(f);
            bFirst = false;
        }
        str += "\r\n";
    }
    return str;
}

int CmdRecordsList(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    std::vector<UNIT_RECORD> aRecords;
    std::string strStore;
    if (!ReadRecords(opt, nullptr, err, aRecords, strStore)) {
        return EXIT_FAILED;
    }
    if (opt.bJson) {
        // Starting from an array makes an empty list print as [] and not as null.
        json j = json::array();
        for (const UNIT_RECORD& r : aRecords) {
            // A short form with seven fields; show and export give the whole record through
            // RecordToJson.
            j.push_back(json{{"id", r.nId},
                             {"start", RecordTimeText(r.nStartMs)},
                             {"serial_number", r.strSerial},
                             {"station", r.strStation},
                             {"port", r.strPort},
                             {"result", r.strResult},
                             {"firmware_after", r.strFirmwareAfter}});
        }
        out << j.dump(2) << "\n";
        return EXIT_DONE;
    }
    for (const UNIT_RECORD& r : aRecords) {
        out << Padded(RecordTimeText(r.nStartMs), 24) << Padded(Cell(r.strSerial), 8)
            << Padded(Cell(r.strStation), 12) << Padded(Cell(r.strPort), 20)
            << Padded(Cell(r.strResult), 8) << Cell(r.strFirmwareAfter) << "\n";
    }
    // An empty store is no failure: the note goes to the error stream and the exit code is still
    // EXIT_DONE. With JSON the function has returned before this, so there is no note.
    if (aRecords.empty()) {
        err << "tvane: no records yet in " << strStore << "\n";
    }
    return EXIT_DONE;
}

int CmdRecordsShow(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    std::vector<UNIT_RECORD> aRecords;
    std::string strStore;
    if (!ReadRecords(opt, &opt.strSerial, err, aRecords, strStore)) {
        return EXIT_FAILED;
    }
    // Unlike in the list, finding nothing is a failure here. The test comes before the JSON
    // branch, so a script gets the exit code and no output, not an empty array.
    if (aRecords.empty()) {
        err << "tvane: no record of serial number " << opt.strSerial << " in " << strStore << "\n";
        return EXIT_FAILED;
    }
    if (opt.bJson) {
        json j = json::array();
        for (const UNIT_RECORD& r : aRecords) {
            j.push_back(RecordToJson(r));
        }
        out << j.dump(2) << "\n";
        return EXIT_DONE;
    }
    bool bFirst = true;
    for (const UNIT_RECORD& r : aRecords) {
        // The blank line goes before each record but the first, so none trails the last.
        if (!bFirst) {
            out << "\n";
        }
        bFirst = false;
        out << "Record " << r.nId << ": " << r.strSerial << " " << r.strResult << "\n";
        out << "  station   " << Cell(r.strStation) << " (" << Cell(r.strPort) << ")\n";
        out << "  start     " << Cell(RecordTimeText(r.nStartMs)) << "\n";
        out << "  end       " << Cell(RecordTimeText(r.nEndMs)) << "\n";
        out << "  firmware  " << Cell(r.strFirmwareBefore) << " -> " << Cell(r.strFirmwareAfter)
            << "\n";
        if (!r.strError.empty()) {
            out << "  error     " << r.strError << "\n";
        }
        out << "  identity  " << Cell(r.strIdentityAfter) << "\n";
        out << "  config    " << Cell(r.strConfig) << "\n";
        for (const UNIT_STEP& s : r.aSteps) {
            // The detail comes last and isn't padded, so its length can't disturb the columns.
            out << "  step      " << Padded(RecordTimeText(s.nStartMs), 24) << Padded(s.strName, 14)
                << Padded(s.strResult, 8) << s.strDetail << "\n";
        }
    }
    return EXIT_DONE;
}

int CmdRecordsExport(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    // Equal flags mean both or neither was given. This is tested before the store is opened, so a
    // usage error reads nothing.
    if (opt.bCsv == opt.bJson) {
        err << "tvane: records export needs one of --csv and --json\n";
        return EXIT_USAGE;
    }
    std::vector<UNIT_RECORD> aRecords;
    std::string strStore;
    if (!ReadRecords(opt, nullptr, err, aRecords, strStore)) {
        return EXIT_FAILED;
    }
    std::string strText;
    if (opt.bCsv) {
        strText = RecordsCsv(aRecords);
    } else {
        json j = json::array();
        for (const UNIT_RECORD& r : aRecords) {
            j.push_back(RecordToJson(r));
        }
        strText = j.dump(2) + "\n";
    }
    // On standard output the text stands alone; the count printed further down would mix with the
    // exported data.
    if (opt.strFile.empty() || opt.strFile == "-") {
        out << strText;
        return EXIT_DONE;
    }
    std::string strWhy;
    // The whole text is ready before the file is touched, so a failed read leaves an existing file
    // as it was. A failed write has its own exit code, EXIT_FILE, apart from the EXIT_FAILED of a
    // failed read.
    if (plat::WriteFileAtomic(opt.strFile, strText, &strWhy) != 0) {
        err << "tvane: cannot write " << opt.strFile << ": " << strWhy << "\n";
        return EXIT_FILE;
    }
    out << aRecords.size() << " records written to " << opt.strFile << "\n";
    return EXIT_DONE;
}

}  // namespace tvcli
