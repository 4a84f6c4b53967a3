/*
 * Writes production records as JSON and CSV text, appended to strings the caller owns and never
 * cleared here. For JSON, CRecordsJsonArray puts the brackets and commas around the objects that
 * AppendRecordJson writes. For CSV, RecordsCsv puts the header before the rows of AppendRecordCsv,
 * which passes each cell through AppendCsvCell. The column order stands in two places, the header
 * text and the cell array, so a column must be added to both at the same position.
 */
#include "records/recordforms.h"

#include "records/jsonout.h"
#include "records/recordtime.h"

namespace tvrec {

namespace {

// A record number that may be none.
void IdOrNull(CJsonOut& j, int64_t n) {
    // Zero and below mean no record: rework_of 0 is written as null, 57 as 57.
    if (n > 0) {
        j.Int(n);
    } else {
        j.Null();
    }
}

}  // namespace

// Each Key must be followed by exactly one value. String is for plain text; Stored is for members
// that already hold JSON, which String would turn into one quoted text.
void AppendRecordJson(std::string& str, const UNIT_RECORD& rec, int nLevel) {
    CJsonOut j(str, nLevel);
    j.BeginObject();
    j.Key("id");
    j.Int(rec.nId);
    j.Key("serial_number");
    j.String(rec.strSerial);
    j.Key("serial_before");
    j.String(rec.strSerialBefore);
    j.Key("station");
    j.String(rec.strStation);
    j.Key("host");
    j.String(rec.strHost);
    j.Key("operator");
    j.String(rec.strOperator);
    j.Key("batch");
    j.String(rec.strBatch);
    j.Key("port");
    j.String(rec.strPort);
    j.Key("port_back");
    j.String(rec.strPortBack);
    j.Key("result");
    j.String(rec.strResult);
    j.Key("step");
    j.String(rec.strStep);
    j.Key("error");
    j.String(rec.strError);
    j.Key("start");
    j.String(RecordTimeText(rec.nStartMs));
    j.Key("end");
    j.String(RecordTimeText(rec.nEndMs));
    j.Key("firmware_before");
    j.String(rec.strFirmwareBefore);
    j.Key("firmware_after");
    j.String(rec.strFirmwareAfter);
    j.Key("tvane_version");
    j.String(rec.strTvaneVersion);
    // Zero is written as 0 here, while the CSV row leaves the cell empty.
    j.Key("image_size");
    j.Int(rec.nImageSize);
    j.Key("image_sha256");
    j.String(rec.strImageSha256);
    j.Key("profile_sha256");
    j.String(rec.strProfileSha256);
    j.Key("rework_of");
    IdOrNull(j, rec.nReworkOf);
    j.Key("redone_by");
    IdOrNull(j, rec.nRedoneBy);
    j.Key("identity_before");
    j.Stored(rec.strIdentityBefore);
    j.Key("identity_after");
    j.Stored(rec.strIdentityAfter);
    j.Key("info");
    j.Stored(rec.strInfo);
    // Unlike info, this one goes out as plain text.
    j.Key("info_long");
    j.String(rec.strInfoLong);
    j.Key("config");
    j.Stored(rec.strConfig);
    j.Key("steps");
    j.BeginArray();
    for (const UNIT_STEP& s : rec.aSteps) {
        j.BeginObject();
        j.Key("name");
        j.String(s.strName);
        j.Key("result");
        j.String(s.strResult);
        j.Key("detail");
        j.String(s.strDetail);
        j.Key("start");
        j.String(RecordTimeText(s.nStartMs));
        j.Key("end");
        j.String(RecordTimeText(s.nEndMs));
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
}

// The separator goes before an element, never after it, so no comma is left over at the end. Level
// 1 fits the two spaces written here ahead of the object.
void CRecordsJsonArray::Add(const UNIT_RECORD& rec) {
    m_str += m_bAny ? ",\n  " : "[\n  ";
    m_bAny = true;
    AppendRecordJson(m_str, rec, 1);
}

// Call it once, after the last Add. With no Add the opening bracket was never written, so the
// whole empty array is written here.
void CRecordsJsonArray::Finish() {
    m_str += m_bAny ? "\n]\n" : "[]\n";
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& RecordsCsvHeader() {
    // The first fourteen columns as they always were; the later ones after them.
    static const std::string s_str =
        "id,serial_number,station,port,result,error,start,end,firmware_before,firmware_after,"
        "identity_before,identity_after,config,steps,serial_before,batch,operator,host,"
        "tvane_version,port_back,step,rework_of,redone_by,image_size,image_sha256,"
        "profile_sha256,info,info_long\r\n";
    return s_str;
}

// The text =1;2 needs both treatments and becomes "'=1;2" with its quotes. A negative number such
// as -5 counts as a formula too and becomes '-5.
void AppendCsvCell(std::string& str, std::string_view strCell) {
    // Only spaces are skipped, since a leading tab is itself one of the characters looked for. An
    // empty or all-blank cell gives npos, which must be ruled out before it is used as an index.
    const std::size_t nText = strCell.find_first_not_of(' ');
    const bool bFormula =
        nText != std::string_view::npos &&
        std::string_view("=+-@\t\r").find(strCell[nText]) != std::string_view::npos;
    const bool bQuote = strCell.find_first_of(",;\"\r\n") != std::string_view::npos;
    if (bQuote) {
        str += '"';
    }
    // Comes after the opening quote so that the apostrophe is part of the cell's content; before
    // it, the cell would no longer start as a quoted one.
    if (bFormula) {
        str += '\'';
    }
    if (!bQuote) {
        str.append(strCell);
        return;
    }
    // Each round copies up to and including a quote, then adds a second one: a"b becomes "a""b".
    std::size_t nFrom = 0;
    for (std::size_t n = strCell.find('"'); n != std::string_view::npos;
         n = strCell.find('"', nFrom)) {
        str.append(strCell.substr(nFrom, n + 1 - nFrom));
        str += '"';
        nFrom = n + 1;
    }
    // If the cell ends in a quote, nFrom equals its length here, for which substr gives an empty
    // view and does not throw.
    str.append(strCell.substr(nFrom));
    str += '"';
}

std::string StepsText(const UNIT_RECORD& rec) {
    std::string str;
    for (const UNIT_STEP& s : rec.aSteps) {
        // After the first step the text holds at least a space, so the separator is written even
        // if that step had no name.
        str += (str.empty() ? "" : "; ") + s.strName + " " + s.strResult;
        if (!s.strDetail.empty()) {
            str += " (" + s.strDetail + ")";
        }
    }
    return str;
}

void AppendRecordCsv(std::string& str, const UNIT_RECORD& r) {
    // The converted values need named strings that live to the end of the function: aCells holds
    // views only, and a view of a temporary would dangle.
    const std::string strId = std::to_string(r.nId);
    const std::string strStart = RecordTimeText(r.nStartMs);
    const std::string strEnd = RecordTimeText(r.nEndMs);
    const std::string strSteps = StepsText(r);
    // No record, or no known size, becomes an empty cell instead of a 0.
    const std::string strRework = r.nReworkOf > 0 ? std::to_string(r.nReworkOf) : "";
    const std::string strRedone = r.nRedoneBy > 0 ? std::to_string(r.nRedoneBy) : "";
    const std::string strImage = r.nImageSize > 0 ? std::to_string(r.nImageSize) : "";
    // Must keep the order and number of the names in RecordsCsvHeader, 28 in both; nothing checks
    // this at compile time.
    const std::string_view aCells[] = {strId,
                                       r.strSerial,
                                       r.strStation,
                                       r.strPort,
                                       r.strResult,
                                       r.strError,
                                       strStart,
                                       strEnd,
                                       r.strFirmwareBefore,
                                       r.strFirmwareAfter,
                                       r.strIdentityBefore,
                                       r.strIdentityAfter,
                                       r.strConfig,
                                       strSteps,
                                       r.strSerialBefore,
                                       r.strBatch,
                                       r.strOperator,
                                       r.strHost,
                                       r.strTvaneVersion,
                                       r.strPortBack,
                                       r.strStep,
                                       strRework,
                                       strRedone,
                                       strImage,
                                       r.strImageSha256,
                                       r.strProfileSha256,
                                       r.strInfo,
                                       r.strInfoLong};
    bool bFirst = true;
    for (std::string_view cell : aCells) {
        if (!bFirst) {
            str += ',';
        }
        bFirst = false;
        AppendCsvCell(str, cell);
    }
    str += "\r\n";
}

std::string RecordsCsv(const std::vector<UNIT_RECORD>& aRecords) {
    std::string str = RecordsCsvHeader();
    for (const UNIT_RECORD& r : aRecords) {
        AppendRecordCsv(str, r);
    }
    return str;
}

}  // namespace tvrec
