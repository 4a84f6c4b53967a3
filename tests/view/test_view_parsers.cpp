// The line view's readers of outside input: --listen, the token file's text, the query
// parameters and record ids, and the Prometheus label values its /metrics writes.
#include <gtest/gtest.h>

#include "view/listenaddress.h"
#include "view/metrics.h"
#include "view/viewquery.h"
#include "view/viewtoken.h"

using namespace tvview;

TEST(ViewListen, AddressesAndWhetherTheyAreLoopback) {
    struct CASE {
        const char* pszText;
        bool bOk;
        const char* pszHost;
        int nPort;
        bool bLoopback;
    };
    const CASE aCases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"127.9.8.7:1", true, "127.9.8.7", 1, true},
        {"[::1]:8080", true, "::1", 8080, true},
        {"localhost:0", true, "localhost", 0, true},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
        {":8080", true, "0.0.0.0", 8080, false},
        {"[::]:8080", true, "::", 8080, false},
        {"192.0.2.7:80", true, "192.0.2.7", 80, false},
        {"line-view.plant:8080", true, "line-view.plant", 8080, false},
        {"127.0.0.1", false, "", 0, false},        // no port
        {"127.0.0.1:65536", false, "", 0, false},  // out of range
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1:80a", false, "", 0, false},
        {"[::1:8080", false, "", 0, false},  // unclosed bracket
        {"[::1]8080", false, "", 0, false},
        {"[zz]:80", false, "", 0, false},
        {"a b:80", false, "", 0, false},                   // not a host name
        {"0127.0.0.1:80", true, "0127.0.0.1", 80, false},  // a name, not an octal address
        {"", false, "", 0, false},
    };
    for (const CASE& c : aCases) {
        // New for each row, so a value left by the row before can't make a check pass.
        LISTEN_ADDRESS addr;
        std::string strError;
        EXPECT_EQ(ParseListenAddress(c.pszText, addr, strError), c.bOk) << c.pszText;
        if (c.bOk) {
            EXPECT_EQ(addr.strHost, c.pszHost) << c.pszText;
            EXPECT_EQ(addr.nPort, c.nPort) << c.pszText;
            EXPECT_EQ(IsLoopbackHost(addr.strHost), c.bLoopback) << c.pszText;
        } else {
            // A refusal has to name the option, so that whoever started the program knows which
            // argument to correct.
            EXPECT_NE(strError.find("--listen"), std::string::npos) << c.pszText;
        }
    }
    // The way back from host to text: an IPv6 host gets its brackets again, since its own colons
    // would otherwise run into the port.
    EXPECT_EQ(AuthorityText("::1", 80), "[::1]:80");
    EXPECT_EQ(AuthorityText("127.0.0.1", 80), "127.0.0.1:80");
}

// Trailing spaces and line breaks are dropped, but a space or line break inside the text refuses
// it. The length is tested at both ends: five characters are too few, TOKEN_MAX_LENGTH is accepted
// and one more is not.
TEST(ViewToken, FileTextIsOneLineOfPrintableAscii) {
    struct CASE {
        std::string strText;
        bool bOk;
        std::string strToken;
    };
    const std::string strGood = "s3cret-token-of-24-chars";
    const CASE aCases[] = {
        {strGood, true, strGood},
        {strGood + "\n", true, strGood},
        {strGood + "\r\n", true, strGood},
        {strGood + "  \n\n", true, strGood},
        {"short\n", false, ""},
        {"", false, ""},
        {"two words are not one token\n", false, ""},
        {strGood + "\n" + strGood, false, ""},  // two lines
        {strGood + "\xc3\xa9", false, ""},      // not ASCII
        {std::string(TOKEN_MAX_LENGTH, 'x'), true, std::string(TOKEN_MAX_LENGTH, 'x')},
        {std::string(TOKEN_MAX_LENGTH + 1, 'x'), false, ""},
    };
    for (const CASE& c : aCases) {
        std::string strToken;
        std::string strError;
        EXPECT_EQ(ParseTokenText(c.strText, strToken, strError), c.bOk) << c.strText;
        // Checked for refused rows as well: strToken starts empty and must still be empty, so no
        // part of a refused text reaches the caller.
        EXPECT_EQ(strToken, c.strToken);
        if (!c.bOk) {
            // The message never repeats the text it refused: it may be most of a secret.
            EXPECT_FALSE(strError.empty());
            // Searching for an empty text succeeds at position 0 in any string, so the empty row
            // looks for a character that no message should contain.
            EXPECT_EQ(strError.find(c.strText.empty() ? "\x01" : c.strText), std::string::npos);
        }
    }
}

TEST(ViewToken, MissingFileAndAFolderAreRefused) {
    std::string strToken;
    std::string strError;
    // The message must give both the option and the path, which tells a mistyped path from other
    // start-up errors.
    EXPECT_FALSE(ReadTokenFile("/nonexistent/token", strToken, strError));
    EXPECT_NE(strError.find("--token-file /nonexistent/token"), std::string::npos);
    // On Linux a folder can be opened for reading and fails only when it is read, so this is a
    // different case from the missing file above.
    EXPECT_FALSE(ReadTokenFile("/", strToken, strError));
}

// Texts of different length are unequal whichever side is longer, even if one begins with the
// other.
TEST(ViewToken, ConstantTimeEqualsComparesWholeTexts) {
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("", "a"));
    // The length is given because a std::string made from the bare literal would end at the zero
    // byte. A comparison that stopped there would call the two texts equal.
    EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), "a"));
    // The argument counts bytes, and each byte becomes two lowercase hex digits, hence 64
    // characters. Two calls in a row must not give the same text.
    const std::string strA = RandomHex(32);
    const std::string strB = RandomHex(32);
    EXPECT_EQ(strA.size(), 64u);
    EXPECT_NE(strA, strB);
    EXPECT_EQ(strA.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The rows test each bound from both sides: limit accepts 1000 but neither 0 nor 1001, and until
// accepts 253402300799999 but not one more. Numbers are plain digits, so a sign, an exponent, an
// empty text or a value too large for 64 bits is refused.
TEST(ViewQuery, ValuesAreCheckedAndBounded) {
    // The parameter names the route accepts. The caller passes them in, so one parser serves
    // routes with different sets.
    const std::vector<std::string> astrAll = {"batch", "station", "result", "serial",
                                              "since", "until",   "limit",  "format"};
    struct CASE {
        // A list of pairs and not a map, so a name given twice arrives twice and can be refused.
        QUERY_PARAMS aParams;
        bool bOk;
    };
    const CASE aCases[] = {
        {{}, true},
        {{{"batch", "WO-42"}, {"station", "bench-1"}, {"result", "failed"}}, true},
        {{{"since", "0"}, {"until", "253402300799999"}, {"limit", "1000"}}, true},
        {{{"format", "csv"}}, true},
        {{{"format", "json"}}, true},
        {{{"serial", "<script>alert(1)</script>"}}, true},  // any text: it is only compared
        {{{"unknown", "1"}}, false},
        {{{"batch", "a"}, {"batch", "b"}}, false},  // twice
        {{{"batch", std::string(QUERY_TEXT_MAX + 1, 'x')}}, false},
        {{{"result", "maybe"}}, false},
        {{{"since", "-1"}}, false},
        {{{"since", "1e9"}}, false},
        {{{"since", "99999999999999999999"}}, false},
        {{{"since", ""}}, false},
        {{{"until", "253402300800000"}}, false},
        {{{"limit", "0"}}, false},
        {{{"limit", "1001"}}, false},
        {{{"format", "xml"}}, false},
    };
    for (const CASE& c : aCases) {
        VIEW_QUERY q;
        std::string strError;
        // The name of the first parameter labels a failure. The empty row has no first element to
        // read, so it gets a fixed label.
        EXPECT_EQ(ParseViewQuery(c.aParams, astrAll, q, strError), c.bOk)
            << (c.aParams.empty() ? "(none)" : c.aParams.front().first);
        // The message must be empty on success and filled on refusal, so both directions are
        // checked at once.
        EXPECT_EQ(strError.empty(), c.bOk) << strError;
    }
    VIEW_QUERY q;
    std::string strError;
    // ASSERT and not EXPECT, because the checks below read fields that are meaningful only after a
    // successful parse.
    ASSERT_TRUE(ParseViewQuery({{"batch", "WO-42"}, {"since", "1700000000000"}, {"limit", "5"}},
                               astrAll, q, strError));
    EXPECT_EQ(q.filter.strBatch, "WO-42");
    EXPECT_EQ(q.filter.nSinceMs, 1700000000000);
    EXPECT_EQ(q.filter.nLimit, 5);
    // A parameter another route takes is still unknown here.
    EXPECT_FALSE(ParseViewQuery({{"batch", "x"}}, {"serial"}, q, strError));
    EXPECT_NE(strError.find("unknown parameter \"batch\""), std::string::npos);
}

// Ids run from 1 to 9007199254740992, which is 2^53; the next number is refused. The whole text
// must be digits, so signs, a trailing space, a decimal point and hex are refused too.
TEST(ViewQuery, RecordIds) {
    int64_t n = 0;
    EXPECT_TRUE(ParseRecordId("1", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(ParseRecordId("9007199254740992", n));
    for (const char* psz : {"", "0", "-1", "+1", "1.0", "0x10", "9007199254740993", "1 ",
                            "99999999999999999999", "abc", "..%2f"}) {
        EXPECT_FALSE(ParseRecordId(psz, n)) << psz;
    }
}

// Backslash, quote and line break are escaped, the same three that ParsePrometheusText undoes.
// Valid UTF-8 passes unchanged, and bytes that are not valid become U+FFFD, written here as ef bf
// bd.
TEST(ViewMetrics, LabelValuesAreEscapedAndUtf8) {
    EXPECT_EQ(MetricLabelValue("bench-1"), "bench-1");
    EXPECT_EQ(MetricLabelValue("a\"b"), "a\\\"b");
    EXPECT_EQ(MetricLabelValue("a\\b"), "a\\\\b");
    // The line break turns into a backslash and an n. Left as it is, it would split the sample
    // over two lines.
    EXPECT_EQ(MetricLabelValue("a\nb"), "a\\nb");
    EXPECT_EQ(MetricLabelValue("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(MetricLabelValue("bad\xff"), "bad\xef\xbf\xbd");
    EXPECT_EQ(MetricLabelValue("\xc3"), "\xef\xbf\xbd");  // cut short
    // The three bytes would encode U+D800, which UTF-8 does not allow. Each byte is replaced on
    // its own, so three replacements are expected, not one.
    EXPECT_EQ(MetricLabelValue("\xed\xa0\x80"),
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");                    // surrogate
    // The slash fits in one byte, so this two-byte form is invalid and must not be decoded to it.
    // Again there is one replacement for each byte.
    EXPECT_EQ(MetricLabelValue("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // over-long '/'
}
