// The flash progress bar's line: it fits the terminal, whatever its width and the figures.
#include <gtest/gtest.h>

#include "commands/progress.h"

using tvcli::ProgressBarLine;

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
    EXPECT_NE(str.find("11.0 KiB/s"), std::string::npos) << str;
    EXPECT_NE(str.find("0:54 left"), std::string::npos) << str;
    // The bar fills with the percentage.
    std::string strFull = ProgressBarLine(80, 100, 10, 10, 1.0, "0:00");
    EXPECT_EQ(strFull.find('.'), strFull.find(" KiB") - 2) << strFull;  // only the decimal point
    std::string strNarrow = ProgressBarLine(30, 42, 440401, 1048576, 11264.0, "0:54");
    EXPECT_NE(strNarrow.find(" 42%"), std::string::npos) << strNarrow;
    EXPECT_NE(strNarrow.find("0:54 left"), std::string::npos) << strNarrow;
}
