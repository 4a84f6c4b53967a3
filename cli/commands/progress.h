// The firmware update's progress as people read it: one redrawn bar on a terminal, a plain line
// at every tenth otherwise (several devices at once, or a pipe).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tvcli {

// The flash progress bar's line for a terminal nColumns wide: it never reaches the last column
// (so it never wraps) and is padded to cover the line before it; the bar narrows, then goes,
// and then the byte counts go, as the terminal narrows.
std::string ProgressBarLine(int nColumns, int nPercent, std::int64_t nDone, std::int64_t nTotal,
                            double dSpeed, const std::string& strLeft);

// Progress of the block transfer: bytes, percent, speed and time left.
class CProgress {
public:
    CProgress(std::ostream& out, bool bBar) : m_out(out), m_bBar(bBar) {}

    void Update(std::int64_t nDone, std::int64_t nTotal);
    // The same at a given time of the clock (plat::ClockMs).
    void Update(std::int64_t nDone, std::int64_t nTotal, std::int64_t nNowMs);
    // Ends the bar's line before any other text.
    void Break();

private:
    std::ostream& m_out;
    bool m_bBar;
    bool m_bDrawn = false;
    std::int64_t m_nStart = -1;  // the first report: its time and bytes
    std::int64_t m_nStartDone = 0;
    double m_dSpeed = 0.0;  // bytes per second since then; 0 until it is known
    int m_nLastTenth = -1;
    std::int64_t m_nLastDraw = 0;
};

}  // namespace tvcli
