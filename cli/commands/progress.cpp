// The progress bar and the progress lines of a firmware update.
#include "commands/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"

namespace tvcli {

namespace {

constexpr int BAR_WIDTH = 30;
constexpr int BAR_MIN_WIDTH = 10;  // narrower, the bar is left out
constexpr int BAR_REDRAW_MS = 100;

std::string Duration(std::int64_t nSeconds) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%d:%02d", static_cast<int>(nSeconds / 60),
                  static_cast<int>(nSeconds % 60));
    return sz;
}

}  // namespace

std::string ProgressBarLine(int nColumns, int nPercent, std::int64_t nDone, std::int64_t nTotal,
                            double dSpeed, const std::string& strLeft) {
    // The last column stays free: writing into it makes some terminals wrap at once.
    const int nRoom = std::max(nColumns - 1, 1);
    char sz[160];
    std::snprintf(sz, sizeof sz, " %3d%%  %lld/%lld bytes  %.1f KiB/s  %s left", nPercent,
                  static_cast<long long>(nDone), static_cast<long long>(nTotal), dSpeed / 1024.0,
                  strLeft.c_str());
    std::string strText = sz;
    if (static_cast<int>(strText.size()) + 2 + BAR_MIN_WIDTH > nRoom) {
        std::snprintf(sz, sizeof sz, " %3d%%  %s left", nPercent, strLeft.c_str());
        strText = sz;
    }
    const int nBar = std::clamp(nRoom - 2 - static_cast<int>(strText.size()), 0, BAR_WIDTH);
    std::string strLine;
    if (nBar >= BAR_MIN_WIDTH) {
        const int nFill = std::clamp(nPercent, 0, 100) * nBar / 100;
        strLine = "[" + std::string(static_cast<std::size_t>(nFill), '#') +
                  std::string(static_cast<std::size_t>(nBar - nFill), '.') + "]";
    }
    strLine += strText;
    // Padded to the width, so that a shorter line covers all of the one before it.
    strLine.resize(static_cast<std::size_t>(nRoom), ' ');
    return strLine;
}

void CProgress::Update(std::int64_t nDone, std::int64_t nTotal) {
    Update(nDone, nTotal, plat::ClockMs());
}

void CProgress::Update(std::int64_t nDone, std::int64_t nTotal, std::int64_t nNow) {
    nDone = std::min(nDone, nTotal);
    if (m_nStart < 0) {
        m_nStart = nNow;
        m_nStartDone = nDone;
    }
    int nPercent = nTotal > 0 ? static_cast<int>(nDone * 100 / nTotal) : 100;
    // The rate since the first report, as soon as any time has passed, so that a fast device
    // shows it from its first blocks. The whole image is reported with the engine's reset line,
    // after the pause the engine makes before it shows a new text: the rate measured up to the
    // last block stays.
    const std::int64_t nMs = nNow - m_nStart;
    if (nMs > 0 && nDone > m_nStartDone && (nDone < nTotal || m_dSpeed <= 0.0)) {
        m_dSpeed = static_cast<double>(nDone - m_nStartDone) * 1000.0 / static_cast<double>(nMs);
    }
    const double dSpeed = m_dSpeed;
    std::string strLeft =
        dSpeed > 0 ? Duration(static_cast<std::int64_t>((nTotal - nDone) / dSpeed)) : "-:--";
    char szLine[160];
    if (m_bBar) {
        // Every block is published; a fast link would otherwise redraw hundreds of times a
        // second.
        if (m_bDrawn && nDone < nTotal && nNow - m_nLastDraw < BAR_REDRAW_MS) {
            return;
        }
        m_nLastDraw = nNow;
        m_out << "\r"
              << ProgressBarLine(plat::ConsoleColumns(plat::CONSOLE_STDOUT), nPercent, nDone,
                                 nTotal, dSpeed, strLeft)
              << std::flush;
        m_bDrawn = true;
    } else if (nPercent / 10 != m_nLastTenth) {
        m_nLastTenth = nPercent / 10;
        std::snprintf(szLine, sizeof szLine, "%lld/%lld bytes (%d%%), %.1f KiB/s, %s left\n",
                      static_cast<long long>(nDone), static_cast<long long>(nTotal), nPercent,
                      dSpeed / 1024.0, strLeft.c_str());
        m_out << szLine << std::flush;
    }
}

void CProgress::Break() {
    if (m_bDrawn) {
        m_out << "\n";
        m_bDrawn = false;
    }
}

}  // namespace tvcli
