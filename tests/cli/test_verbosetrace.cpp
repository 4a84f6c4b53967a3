// The lines of tvane -v and -vv: each request with its result in words, the frames in hex with
// the secret bytes as **, and, once, all that was heard in the order it was heard.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "device/tvanecmd.h"
#include "verbosetrace.h"

using tvcli::CVerboseTrace;

namespace {

// Hands CVerboseTrace requests and frames built by hand and compares the text it produces exactly,
// spaces included. RequestLine and BytesLines are first checked on their own; the last test then
// sends the same events through a whole trace at both levels, ending with Flush. Request() fixes
// the start at 1000 ms and the end at 1012 ms, which is why the expected request lines say 12 ms.
// An answer length of -1 stands for no answer.
LINK_REQUEST Request(const char* pszName, int nResult, int nAnswer = -1) {
    LINK_REQUEST r;
    r.pszName = pszName;
    r.nResult = nResult;
    r.nAnswer = nAnswer;
    r.nStartMs = 1000;
    r.nEndMs = 1012;
    return r;
}

}  // namespace

TEST(VerboseTrace, EachRequestIsNamedWithItsResult) {
    LINK_REQUEST retried = Request("CMD_IDENTIFY", CR_OK, 177);
    retried.astrFailed = {"WRONG CHKSUM"};
    LINK_REQUEST written = Request("CMD_WRITE_CONFIG", CR_NAK);
    written.nData = 58;
    written.nRefusal = 5;
    written.strRefusal = "Not allowed";
    // With an empty name the line falls back on the command's code in hex, and without a refusal
    // text only the number of the refusal is shown.
    LINK_REQUEST odd = Request("", CR_NAK);
    odd.nCmd = 0x77;
    odd.nRefusal = 9;
    LINK_REQUEST lost = Request("CMD_READ_CONFIG", CR_FAILED);
    lost.astrFailed = {"TIMEOUT", "TIMEOUT", "BAD FRAME"};
    LINK_REQUEST sync = Request("CMD_NOP", CR_OK, 0);
    sync.bSynchronise = true;
    // CR_FAILED has two wordings: with -1 as the answer's length the failed attempts are listed,
    // and with a length such as 3 the line says that the answer cannot be that long. A successful
    // request with 0 bytes back leaves the byte count out.
    const struct {
        LINK_REQUEST req;
        const char* pszLine;
    } cases[] = {
        {Request("CMD_APPLY", CR_OK, 0), "COM3 CMD_APPLY: ok, 12 ms"},
        {Request("CMD_GET_SN", CR_OK, 7), "COM3 CMD_GET_SN: ok, 7 bytes back, 12 ms"},
        {retried, "COM3 CMD_IDENTIFY: ok, 177 bytes back (failed first: WRONG CHKSUM), 12 ms"},
        {written, "COM3 CMD_WRITE_CONFIG with 58 bytes: refused, code 5 (Not allowed), 12 ms"},
        {odd, "COM3 command 0x77: refused, code 9, 12 ms"},
        {lost,
         "COM3 CMD_READ_CONFIG: no valid answer (every attempt failed: TIMEOUT, TIMEOUT, BAD "
         "FRAME), 12 ms"},
        {Request("CMD_IDENTIFY", CR_FAILED, 3),
         "COM3 CMD_IDENTIFY: an answer of 3 bytes, which it cannot have, 12 ms"},
        {sync, "COM3 CMD_NOP emptying the line: ok, 12 ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVerboseTrace::RequestLine("COM3", c.req), c.pszLine);
    }
}

TEST(VerboseTrace, FramesAreHexInLinesOfSixteenWithTheSecretsHidden) {
    LINK_BYTES b;
    b.nClockMs = 1250;
    b.bSent = true;
    // Twenty bytes fill one line of sixteen and put four on a second. One secret byte lies in each
    // line, so hiding has to work past the break too.
    for (int i = 0; i < 20; ++i) {
        // Other bytes show their own position: index 0 is a0 and index 16 is b0. The secret ones
        // are 0, and they must still appear as ** and not as 00.
        b.ab.push_back(static_cast<unsigned char>(i == 3 || i == 17 ? 0 : 0xa0 + i));
        b.abSecret.push_back(i == 3 || i == 17);
    }
    EXPECT_EQ(CVerboseTrace::BytesLines("COM12", b),
              "    1.250 COM12 > a0 a1 a2 ** a4 a5 a6 a7 a8 a9 aa ab ac ad ae af\n"
              "                  b0 ** b2 b3\n");
    b.bSent = false;
    // Bytes and secret flags run in parallel, one flag for each byte, so both are cut to the same
    // length.
    b.ab.resize(2);
    b.abSecret.resize(2);
    EXPECT_EQ(CVerboseTrace::BytesLines("tcp:127.0.0.1:5000", b),
              "    1.250 tcp:127.0.0.1:5000 < a0 a1\n");
}

TEST(VerboseTrace, OnceTheRequestsTwiceTheFramesTooInTheOrderHeard) {
    LINK_BYTES b;
    b.nClockMs = 10;
    b.bSent = true;
    b.ab = {0x10, 0x02};
    b.abSecret = {false, false};
    for (int nLevel : {1, 2}) {
        std::ostringstream err;
        {
            // The inner block ends the trace before the text is compared, so anything written on
            // destruction would show up as an extra line.
            CVerboseTrace trace(err, nLevel);
            trace.Bytes("COM3", b);
            trace.AttemptFailed("COM3", 11, "TIMEOUT");
            trace.Request("COM3", Request("CMD_APPLY", CR_OK, 0));
            trace.Flush();
            EXPECT_FALSE(err.str().empty()) << "written before Flush returns";
        }
        if (nLevel == 1) {
            EXPECT_EQ(err.str(), "COM3 CMD_APPLY: ok, 12 ms\n");
        } else {
            // The frame and the failed attempt carry the times they were given, 10 and 11 ms. The
            // request is stamped with its end, 1012 ms, and so comes last.
            EXPECT_EQ(err.str(),
                      "    0.010 COM3 > 10 02\n"
                      "    0.011 COM3 attempt failed: TIMEOUT\n"
                      "    1.012 COM3 CMD_APPLY: ok, 12 ms\n");
        }
    }
}
