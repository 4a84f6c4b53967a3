// Working out step times and histograms from the durations.
#include "records/stepfigures.h"

#include <algorithm>
#include <utility>

#include "records/recordsql.h"

namespace tvrec {

int64_t NearestRank(int64_t n, int nPercent) {
    // Integer ceiling: 5 values at 50 give (250 + 99) / 100 = 3, the third. No values give rank 0,
    // which is no position.
    return (n * nPercent + 99) / 100;
}

// The reference returned holds only until the next new step, since growing m_aSteps may move its
// elements.
CStepFigures::STEP& CStepFigures::Find(std::string_view strName, int64_t nSeq) {
    // Steps come unit by unit, in their order: the one after the last found is the likely one.
    for (std::size_t k = 0; k < m_aSteps.size(); ++k) {
        const std::size_t i = (m_nLast + k) % m_aSteps.size();
        if (m_aSteps[i].t.strStep == strName) {
            m_nLast = i;
            // The smallest place seen for the name becomes its sort key in Take().
            m_aSteps[i].nFirstSeq = std::min(m_aSteps[i].nFirstSeq, nSeq);
            return m_aSteps[i];
        }
    }
    STEP& s = m_aSteps.emplace_back();
    s.t.strStep = strName;
    s.nFirstSeq = nSeq;
    if (m_panBounds) {
        s.t.anAtMost.assign(m_panBounds->size(), 0);
    }
    m_nLast = m_aSteps.size() - 1;
    return s;
}

void CStepFigures::Add(std::string_view strName, int64_t nSeq, int64_t nMs) {
    STEP& s = Find(strName, nSeq);
    ++s.t.nCount;
    s.t.nSumMs += nMs;
    if (!m_panBounds) {
        s.anMs.push_back(nMs);
        return;
    }
    for (std::size_t i = 0; i < m_panBounds->size(); ++i) {
        // Counts are cumulative: with bounds 100 and 200, 150 ms adds to the second only, and 250
        // ms shows in nCount alone.
        s.t.anAtMost[i] += nMs <= (*m_panBounds)[i] ? 1 : 0;
    }
}

std::vector<STEP_TIMES> CStepFigures::Take() {
    std::vector<std::pair<int64_t, STEP_TIMES>> aRows;
    for (STEP& s : m_aSteps) {
        if (!m_panBounds && !s.anMs.empty()) {
            const auto At = [&](int nPercent) {
                // Ranks start at 1, iterators at 0. nth_element only reorders the durations, so
                // the second call can work on what the first left.
                const auto it = s.anMs.begin() + (NearestRank(s.t.nCount, nPercent) - 1);
                std::nth_element(s.anMs.begin(), it, s.anMs.end());
                return *it;
            };
            s.t.nMedianMs = At(50);
            s.t.nP95Ms = At(95);
        }
        aRows.emplace_back(s.nFirstSeq, std::move(s.t));
    }
    m_aSteps.clear();
    m_nLast = 0;
    return InStepOrder(aRows);
}

}  // namespace tvrec
