// The tables' and boards' columns: a text's width is its letters, and a line cut to the
// terminal's width never ends inside a letter (half a letter shows as a replacement mark).
#include <gtest/gtest.h>

#include <string>

#include "pad.h"

using namespace tvcli;

namespace {

TEST(Pad, WidthIsLettersAndACutNeverSplitsOne) {
    struct CASE {
        const char* psz;
        std::size_t nColumns;  // its width
        std::size_t nCutAt;    // cut to this many columns
        const char* pszCut;
    };
    const CASE aCases[] = {
        {"COM4  ready", 11, 4, "COM4"},
        {"Caf\xc3\xa9 \xc3\x89t\xc3\xa9", 8, 4, "Caf\xc3\xa9"},  // the cut falls after é, whole
        {"Caf\xc3\xa9", 4, 3, "Caf"},
        {"\xe2\x82\xac"
         "100",
         4, 1, "\xe2\x82\xac"},  // a three-byte letter
        {"short", 5, 80, "short"},
        {"", 0, 3, ""},
    };
    for (const CASE& c : aCases) {
        SCOPED_TRACE(c.psz);
        const std::string str = c.psz;
        EXPECT_EQ(TextColumns(str), c.nColumns);
        EXPECT_EQ(str.substr(0, ColumnsEnd(str, c.nCutAt)), c.pszCut);
    }
    EXPECT_EQ(Pad("Caf\xc3\xa9", 6), "Caf\xc3\xa9  ");
    EXPECT_EQ(Pad("Caf\xc3\xa9", 4), "Caf\xc3\xa9 ");
}

}  // namespace
