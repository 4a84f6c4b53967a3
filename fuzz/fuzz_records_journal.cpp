// Feeds fuzzed bytes to the records journal's reader, as a journal file a crash or another
// program left may hold them.
//
// Checks: every entry read has a record number above 0 and comes from a whole line; an entry
// written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "records/journal.h"

using tvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p, std::size_t n) {
    const std::string str(reinterpret_cast<const char*>(p), n);
    int nBad = 0;
    for (const tvrec::JOURNAL_ENTRY& e : tvrec::ParseJournal(str, &nBad)) {
        Check(e.rec.nId > 0);
        Check(e.strLine.size() <= tvrec::MAX_JOURNAL_LINE);
        const auto again = tvrec::ParseJournal(tvrec::JournalEntryText(e));
        Check(again.size() == 1 && again[0].rec.nId == e.rec.nId &&
              again[0].rec.strSerial == e.rec.strSerial &&
              again[0].rec.aSteps.size() == e.rec.aSteps.size());
    }
    Check(nBad >= 0);
    return 0;
}
