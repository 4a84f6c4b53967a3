// Step figures worked out from the durations themselves, row by row as a store reads them, for a
// store whose SQL has no ordered-set aggregate (SQLite): count, sum, the median and 95th
// percentile by nearest rank, or a histogram. Sorting the few thousand durations of a day here
// is several times quicker than SQLite's window functions over them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/recordstore.h"

namespace tvrec {

// The nearest rank of percentile nPercent among n values in order: the ceil(p * n)th, from 1.
int64_t NearestRank(int64_t n, int nPercent);

class CStepFigures {
public:
    // panBoundsMs null: median and 95th percentile; else a histogram over these bounds.
    explicit CStepFigures(const std::vector<int64_t>* panBoundsMs) : m_panBounds(panBoundsMs) {}

    // One step that ran and ended: its name, its place among its unit's steps, how long it took.
    void Add(std::string_view strName, int64_t nSeq, int64_t nMs);
    // The figures, in the order units go through the steps.
    std::vector<STEP_TIMES> Take();

private:
    struct STEP {
        STEP_TIMES t;
        int64_t nFirstSeq = 0;
        std::vector<int64_t> anMs;  // for the ranks only
    };
    STEP& Find(std::string_view strName, int64_t nSeq);

    const std::vector<int64_t>* m_panBounds;
    std::vector<STEP> m_aSteps;  // a handful: found by looking along, the last one first
    std::size_t m_nLast = 0;
};

}  // namespace tvrec
