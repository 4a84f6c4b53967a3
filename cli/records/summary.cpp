// tvane records summary: how a batch (or every record a filter selects) went: units, passed,
// failed by step and reason, yield, first and last unit, units per hour. Counted by the store's
// indexes, not by reading the records.
#include <cstdio>

#include "records/jsonout.h"
#include "records/recordsargs.h"
#include "records/recordscmds.h"
#include "records/recordtime.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

// Rounds to nDigits decimals: Fixed(0.975, 4) gives "0.9750". A result longer than 63 characters
// would be cut, not overflow the buffer.
std::string Fixed(double d, int nDigits) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", nDigits, d);
    return sz;
}

// Pads the name to 16 columns so that the values line up: "units" gets 11 spaces. A name of 16 or
// more characters still gets one space, so name and value never run together.
std::string Line(const std::string& strName, const std::string& strValue) {
    std::string str = "  " + strName;
    str.append(strName.size() < 16 ? 16 - strName.size() : 1, ' ');
    return str + strValue + "\n";
}

// Appends to str and leaves what it already holds. strWhat goes in unchanged, so the caller passes
// it through ShownText first.
void SummaryText(const tvrec::RECORDS_SUMMARY& s, const std::string& strWhat, std::string& str) {
    str += "Summary of " + strWhat + "\n";
    str += Line("units", std::to_string(s.nUnits));
    str += Line("passed", std::to_string(s.nPassed));
    str += Line("failed", std::to_string(s.nFailed));
    for (const tvrec::STEP_FAILURES& f : s.aFailures) {
        // The station words a failure "step: why"; the step is not said twice.
        const std::string strStep = f.strStep.empty() ? "-" : f.strStep;
        // With step "flash", the reason "flash: no answer" is printed as it stands, while "no
        // answer" becomes "flash: no answer". An empty step or reason shows as "-", so a failure
        // with neither reads "-: -".
        const bool bNamed = f.strReason.rfind(strStep + ": ", 0) == 0;
        str += "    " + std::to_string(f.nUnits) + "  " +
               ShownText(bNamed ? f.strReason
                                : strStep + ": " + (f.strReason.empty() ? "-" : f.strReason)) +
               "\n";
    }
    str += Line("interrupted", std::to_string(s.nInterrupted));
    str += Line("running", std::to_string(s.nRunning));
    // Running units have no outcome yet and are left out. While no unit has ended, the yield is
    // shown as "-" and not as a misleading 0 %.
    const int64_t nEnded = s.nPassed + s.nFailed + s.nInterrupted;
    str += Line("yield", nEnded ? Fixed(100.0 * s.Yield(), 1) + " %" : "-");
    // A time of 0 means that there is no such unit.
    str += Line("first unit", s.nFirstMs ? tvrec::RecordTimeText(s.nFirstMs) : "-");
    str += Line("last unit", s.nLastMs ? tvrec::RecordTimeText(s.nLastMs) : "-");
    str += Line("units per hour", s.UnitsPerHour() > 0 ? Fixed(s.UnitsPerHour(), 1) : "-");
}

// Unlike the text form, this puts no "-" in place of missing values: an empty step, reason or
// batch goes out as an empty string, so a reader of the JSON can tell it from real text.
void SummaryJson(const tvrec::RECORDS_SUMMARY& s, const std::string& strStore,
                 const tvrec::RECORD_FILTER& filter, std::string& str) {
    tvrec::CJsonOut j(str);
    j.BeginObject();
    j.Key("records");
    j.String(strStore);
    j.Key("batch");
    j.String(filter.strBatch);
    j.Key("units");
    j.Int(s.nUnits);
    j.Key("passed");
    j.Int(s.nPassed);
    j.Key("failed");
    j.Int(s.nFailed);
    j.Key("interrupted");
    j.Int(s.nInterrupted);
    j.Key("running");
    j.Int(s.nRunning);
    j.Key("failures");
    j.BeginArray();
    for (const tvrec::STEP_FAILURES& f : s.aFailures) {
        j.BeginObject();
        j.Key("step");
        j.String(f.strStep);
        j.Key("reason");
        j.String(f.strReason);
        j.Key("units");
        j.Int(f.nUnits);
        j.EndObject();
    }
    j.EndArray();
    // Numbers as JSON numbers, computed here from the counts above.
    j.Key("yield");
    // The yield is a fraction here and a percentage in the text form: 0.9750 against 97.5 %. It is
    // formatted first, so the number of decimals stays fixed.
    j.Stored(Fixed(s.Yield(), 4));
    j.Key("first");
    j.String(tvrec::RecordTimeText(s.nFirstMs));
    j.Key("last");
    j.String(tvrec::RecordTimeText(s.nLastMs));
    j.Key("units_per_hour");
    j.Stored(Fixed(s.UnitsPerHour(), 2));
    j.EndObject();
    str += "\n";
}

}  // namespace

// The whole output is built in str before any of it is written, so a failed filter, open or count
// leaves out untouched. A bad filter ends with the usage code, the other two with the failure
// code.
int CmdRecordsSummary(const RECORDS_ARGS& opt, std::ostream& out, std::ostream& err) {
    tvrec::RECORD_FILTER filter;
    if (!RecordsFilter(opt, filter, err)) {
        return EXIT_USAGE;
    }
    auto pStore = OpenRecordsToRead(opt, err);
    if (!pStore) {
        return EXIT_FAILED;
    }
    tvrec::RECORDS_SUMMARY summary;
    std::string strError;
    if (!pStore->Summarize(filter, summary, strError)) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    std::string str;
    if (opt.bJson) {
        SummaryJson(summary, pStore->Describe(), filter, str);
    } else {
        // Batch "B7" at station "S2" reads "batch B7 at station S2 in ...", and a filter with only
        // the station reads "every batch at station S2 in ...".
        std::string strWhat = filter.strBatch.empty() ? "every batch" : "batch " + filter.strBatch;
        if (!filter.strStation.empty()) {
            strWhat += " at station " + filter.strStation;
        }
        SummaryText(summary, ShownText(strWhat + " in " + pStore->Describe()), str);
    }
    out << str;
    return EXIT_DONE;
}

}  // namespace tvcli
