/*
 * Suggests the known name closest to a mistyped word. Distance fills an edit-distance table,
 * NearestName keeps the best name within a limit, and DidYouMean words the hint.
 */
#include "nearest.h"

#include <algorithm>
#include <cctype>

namespace tvcli {

namespace {

char Lower(char c) {
    // The cast matters: tolower is undefined for negative char values other than EOF.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Optimal string alignment distance, case-insensitive.
std::size_t Distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 stand for an empty prefix.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= m; ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t nCost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + nCost});
            // "flahs" against "flash" costs 1: the swapped pair adds one to d[3][3], which is 0.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

std::string NearestName(const std::string& str, const std::vector<std::string>& astrNames) {
    // A third of the word may be wrong, at least one letter and at most three.
    const std::size_t nMax = std::clamp<std::size_t>(str.size() / 3, 1, 3);
    std::string strBest;
    std::size_t nBest = nMax + 1;
    for (const auto& strName : astrNames) {
        std::size_t n = Distance(str, strName);
        // Strictly less, so the first of equally near names wins.
        if (n < nBest) {
            nBest = n;
            strBest = strName;
        }
    }
    return strBest;
}

std::string DidYouMean(const std::string& str, const std::vector<std::string>& astrNames) {
    std::string strName = NearestName(str, astrNames);
    return strName.empty() ? std::string() : "; did you mean '" + strName + "'?";
}

}  // namespace tvcli
