// Feeds fuzzed text to the records' readers of outside input: the location of a store (from
// --records, TVANE_RECORDS, the settings store or a profile) and the times of --since and
// --until.
//
// Checks: a refusal says why; an accepted location names a kind the opener knows, reads back
// from its own text as the same location, and its shown form, read as a location again, holds
// no password; an accepted time is the same time shown and read again (to the millisecond).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "records/location.h"
#include "records/recordtime.h"

using tvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p, std::size_t n) {
    const std::string strText(reinterpret_cast<const char*>(p), n);
    tvrec::RECORDS_LOCATION loc;
    std::string strError;
    if (!tvrec::ParseRecordsLocation(strText, "/base", loc, strError)) {
        Check(!strError.empty());
    } else {
        Check(loc.strKind == tvrec::RECORDS_SQLITE || loc.strKind == tvrec::RECORDS_POSTGRESQL);
        tvrec::RECORDS_LOCATION again;
        Check(tvrec::ParseRecordsLocation(loc.Text(), "/elsewhere", again, strError));
        Check(again.strKind == loc.strKind && again.strTarget == loc.strTarget);
        const std::string strShown = tvrec::ShownLocation(loc);
        Check(!strShown.empty());
        if (loc.strKind == tvrec::RECORDS_SQLITE) {
            Check(!loc.strTarget.empty() && loc.strTarget[0] == '/');
        }
        tvrec::RECORDS_LOCATION shown;
        if (tvrec::ParseRecordsLocation(strShown, "/base", shown, strError)) {
            Check(!tvrec::LocationHasPassword(shown));
        }
    }
    int64_t nMs = 0;
    if (tvrec::ParseRecordTime(strText, 1798956620123, nMs) && nMs > 0 &&
        nMs < 253402300800000) {  // before the year 10000, which the text form holds
        int64_t nBack = 0;
        Check(tvrec::ParseRecordTime(tvrec::RecordTimeText(nMs), 0, nBack) && nBack == nMs);
    }
    return 0;
}
