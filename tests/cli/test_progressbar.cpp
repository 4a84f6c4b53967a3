// The flash progress: the bar's line fits the terminal, whatever its width and the figures, and
// the rate and time left are right from the first blocks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/progress.h"

using tvcli::ProgressBarLine;

// Feeds ProgressBarLine fixed figures and terminal widths and inspects the string it returns, so
// no terminal or transfer is needed. One test pins the exact length for extreme figures, the other
// the text that must survive at 80 and at 30 columns.
TEST(ProgressBar, NeverReachesTheLastColumn) {
    const struct {
        int nPercent;
        std::int64_t nDone, nTotal;
        double dSpeed;
        const char* pszLeft;
    } aFigures[] = {
        {0, 0, 1048576, 0.0, "-:--"},
        {42, 440401, 1048576, 11264.0, "0:54"},
        {100, 16777216, 16777216, 1048576.0 * 999, "0:00"},
        {7, 123456789012, 999999999999, 5.0, "9999:59"},
    };
    // The length must match exactly, not just stay below the limit: 80 columns give 79 characters,
    // and a single column still gives one.
    for (int nColumns : {1, 10, 20, 40, 60, 79, 80, 81, 120, 300}) {
        for (const auto& f : aFigures) {
            std::string str =
                ProgressBarLine(nColumns, f.nPercent, f.nDone, f.nTotal, f.dSpeed, f.pszLeft);
            EXPECT_EQ(static_cast<int>(str.size()), std::max(nColumns - 1, 1))
                << nColumns << ": '" << str << "'";
            EXPECT_EQ(str.find('\n'), std::string::npos);
            EXPECT_EQ(str.find('\r'), std::string::npos);
        }
    }
}

TEST(ProgressBar, ShowsAllAtEightyColumnsAndThePercentWhenNarrow) {
    std::string str = ProgressBarLine(80, 42, 440401, 1048576, 11264.0, "0:54");
    EXPECT_EQ(str.rfind("[", 0), 0u) << str;
    EXPECT_NE(str.find(" 42%"), std::string::npos) << str;
    EXPECT_NE(str.find("440401/1048576 bytes"), std::string::npos) << str;
    // The speed goes in as bytes per second: 11264 / 1024 = 11.0.
    EXPECT_NE(str.find("11.0 KiB/s"), std::string::npos) << str;
    EXPECT_NE(str.find("0:54 left"), std::string::npos) << str;
    // The bar fills with the percentage.
    std::string strFull = ProgressBarLine(80, 100, 10, 10, 1.0, "0:00");
    // Unfilled cells would be dots ahead of the figures. In "0.0 KiB" the point stands two places
    // before " KiB", so finding the first dot there proves the bar is full.
    EXPECT_EQ(strFull.find('.'), strFull.find(" KiB") - 2) << strFull;  // only the decimal point
    std::string strNarrow = ProgressBarLine(30, 42, 440401, 1048576, 11264.0, "0:54");
    EXPECT_NE(strNarrow.find(" 42%"), std::string::npos) << strNarrow;
    EXPECT_NE(strNarrow.find("0:54 left"), std::string::npos) << strNarrow;
}

namespace {

// The plain lines of a progress fed with (time in ms, bytes done) reports of a 200000-byte image.
std::vector<std::string> PlainLines(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& aReports) {
    std::ostringstream out;
    tvcli::CProgress progress(out, false);
    for (const auto& [nMs, nDone] : aReports) {
        progress.Update(nDone, 200000, 1000000 + nMs);
    }
    std::vector<std::string> a;
    std::istringstream in(out.str());
    for (std::string str; std::getline(in, str);) {
        a.push_back(str);
    }
    return a;
}

}  // namespace

TEST(Progress, RateAndTimeLeftAreRightFromTheFirstBlocksOfAFastDevice) {
    // A block every millisecond: the whole image within a fifth of a second.
    std::vector<std::pair<std::int64_t, std::int64_t>> aFast;
    for (std::int64_t n = 0; n <= 195; ++n) {
        aFast.emplace_back(n, n * 1024);
    }
    // The last bytes come with the engine's reset line, after its pause before a new text.
    aFast.emplace_back(300, 200000);
    EXPECT_EQ(PlainLines(aFast),
              (std::vector<std::string>{"0/200000 bytes (0%), 0.0 KiB/s, -:-- left",
                                        "20480/200000 bytes (10%), 1000.0 KiB/s, 0:00 left",
                                        "40960/200000 bytes (20%), 1000.0 KiB/s, 0:00 left",
                                        "60416/200000 bytes (30%), 1000.0 KiB/s, 0:00 left",
                                        "80896/200000 bytes (40%), 1000.0 KiB/s, 0:00 left",
                                        "100352/200000 bytes (50%), 1000.0 KiB/s, 0:00 left",
                                        "120832/200000 bytes (60%), 1000.0 KiB/s, 0:00 left",
                                        "140288/200000 bytes (70%), 1000.0 KiB/s, 0:00 left",
                                        "160768/200000 bytes (80%), 1000.0 KiB/s, 0:00 left",
                                        "180224/200000 bytes (90%), 1000.0 KiB/s, 0:00 left",
                                        "200000/200000 bytes (100%), 1000.0 KiB/s, 0:00 left"}));
}

TEST(Progress, TimeLeftOfASlowDeviceCountsFromTheFirstReport) {
    // 11 KiB/s, the first report a while after the clock's start.
    std::vector<std::pair<std::int64_t, std::int64_t>> aSlow;
    for (std::int64_t n = 0; n * 1024 <= 40960; ++n) {
        aSlow.emplace_back(500 + n * 1000 / 11, n * 1024);
    }
    const std::vector<std::string> a = PlainLines(aSlow);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], "20480/200000 bytes (10%), 11.0 KiB/s, 0:15 left");
    EXPECT_EQ(a[2], "40960/200000 bytes (20%), 11.0 KiB/s, 0:14 left");
    // An image in one block: the rate of the whole, however it was reported.
    EXPECT_EQ(PlainLines({{0, 0}, {250, 200000}}).back(),
              "200000/200000 bytes (100%), 781.2 KiB/s, 0:00 left");
}
