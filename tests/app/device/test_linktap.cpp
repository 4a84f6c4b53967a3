// A traced link over an in-memory line: the bytes on the wire are those of an untraced link, the
// trace hears every frame, attempt and request, and a passphrase never reaches it: not from a
// configuration written (found in the frame whatever its bytes, DLE included), nor from one
// read, even when the answer comes damaged or late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/linktap.h"
#include "device/linktrace.h"
#include "device/tvanecmd.h"
#include "tvanecmd_fixture.h"
#include "ydstack/cliser.h"

using namespace tvtest;

namespace {

// Everything a trace hears.
class CRecordingTrace : public CVLinkTrace {
public:
    void Bytes(const std::string& strLink, const LINK_BYTES& b) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        aBytes.push_back(b);
        strLastLink = strLink;
    }
    void AttemptFailed(const std::string&, std::int64_t, const std::string& strWhy) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        astrFailed.push_back(strWhy);
    }
    void Request(const std::string&, const LINK_REQUEST& r) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        aRequests.push_back(r);
    }
    std::vector<LINK_BYTES> Received() const {
        std::vector<LINK_BYTES> a;
        std::copy_if(aBytes.begin(), aBytes.end(), std::back_inserter(a),
                     [](const LINK_BYTES& b) { return !b.bSent; });
        return a;
    }

    std::mutex m_mutex;
    std::vector<LINK_BYTES> aBytes;
    std::vector<std::string> astrFailed;
    std::vector<LINK_REQUEST> aRequests;
    std::string strLastLink;
};

// A command object over its own in-memory line with a device at the far end; traced when a
// trace is given.
struct LINE {
    explicit LINE(CVLinkTrace* pTrace) {
        SetLinkTrace(pTrace);
        EXPECT_EQ(CR_OK, cmd.OpenOn(new CForwardPhl(line.A())));
        SetLinkTrace(nullptr);
    }
    ~LINE() { cmd.Close(); }

    CMemoryDuplex line;
    CResponder device{line.B()};
    CTVaneCmd cmd;
};

void Copy(char (&sz)[CONFIG_TEXT_SIZE], const std::string& str) {
    std::memset(sz, 0, sizeof sz);
    std::memcpy(sz, str.data(), str.size());
}

// The values the bytes carry, each doubled DLE taken as one.
BYTE_VEC Undoubled(const BYTE_VEC& v) {
    BYTE_VEC out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        out.push_back(v[i]);
        if (v[i] == PCS_DLE && i + 1 < v.size() && v[i + 1] == PCS_DLE) {
            ++i;
        }
    }
    return out;
}

bool Contains(const BYTE_VEC& v, const std::string& str) {
    return std::search(v.begin(), v.end(), str.begin(), str.end()) != v.end();
}

}  // namespace

TEST(LinkTap, AConfigurationWrittenGoesOutAsUntracedWithOnlyItsPassphrasesHidden) {
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    // DLE bytes are doubled on the wire; the station's name is its passphrase's twin, and stays.
    const std::string strAp =
        "a\x10"
        "b\x10\x10"
        "c";
    const std::string strSta = "Pw\x10rd!";
    Copy(cfg.szApPassword, strAp);
    Copy(cfg.szStaPassword, strSta);
    Copy(cfg.szStaSSID, strSta);
    cfg.wPort = 0x1010;

    CRecordingTrace trace;
    LINE plain(nullptr);
    LINE traced(&trace);
    ASSERT_EQ(CR_OK, plain.cmd.WriteConfig(cfg));
    ASSERT_EQ(CR_OK, traced.cmd.WriteConfig(cfg));
    const BYTE_VEC wire = traced.line.A().Written();
    EXPECT_EQ(wire, plain.line.A().Written()) << "the trace changed the bytes on the wire";

    ASSERT_FALSE(trace.aBytes.empty());
    const LINK_BYTES& sent = trace.aBytes.front();
    ASSERT_TRUE(sent.bSent);
    ASSERT_EQ(sent.ab.size(), wire.size());
    ASSERT_EQ(sent.abSecret.size(), wire.size());
    BYTE_VEC hidden;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (sent.abSecret[i]) {
            EXPECT_EQ(sent.ab[i], 0) << i;
            hidden.push_back(wire[i]);
        } else {
            EXPECT_EQ(sent.ab[i], wire[i]) << i;
        }
    }
    // Exactly the passphrases' bytes are hidden, both bytes of a doubled DLE among them.
    const std::string strBoth = strAp + strSta;
    EXPECT_EQ(Undoubled(hidden), BYTE_VEC(strBoth.begin(), strBoth.end()));
    EXPECT_TRUE(Contains(Undoubled(sent.ab), "Pw\x10rd!")) << "the SSID stays";
    EXPECT_FALSE(Contains(sent.ab,
                          "a\x10\x10"
                          "b"))
        << "the passphrase shows";

    ASSERT_EQ(trace.aRequests.size(), 1u);
    EXPECT_STREQ(trace.aRequests[0].pszName, "CMD_WRITE_CONFIG");
    EXPECT_EQ(trace.aRequests[0].nResult, CR_OK);
    EXPECT_EQ(trace.strLastLink, "link");
}

TEST(LinkTap, AnAnswerThatMayHoldAPassphraseShowsOnlyItsFlagsAndHeadersAlsoWhenLate) {
    const std::string strSecret = "SeCrEt\x10Pw";
    CRecordingTrace trace;
    LINE traced(&trace);
    // A configuration answer with the passphrase in its last text.
    BYTE_VEC answer(29, 0);
    answer.insert(answer.end(), {0, 0, 0});
    answer.insert(answer.end(), strSecret.begin(), strSecret.end());
    answer.insert(answer.end(), {0, 0});
    traced.device.SetScript([&](const REQUEST&) { return REPLY::Ack(answer); });
    DEVICE_CONFIG cfg;
    ASSERT_EQ(CR_OK, traced.cmd.ReadConfig(cfg));
    ASSERT_EQ(std::string(cfg.szStaPassword), strSecret);
    std::vector<LINK_BYTES> aIn = trace.Received();
    ASSERT_EQ(aIn.size(), 1u);
    // Start flag, sequence, type and length shown; everything after them hidden.
    for (std::size_t i = 0; i < aIn[0].ab.size(); ++i) {
        EXPECT_EQ(aIn[0].abSecret[i], i >= 6) << i;
    }
    EXPECT_EQ(BYTE_VEC(aIn[0].ab.begin(), aIn[0].ab.begin() + 2), (BYTE_VEC{PCS_DLE, PCS_STX}));

    // The answer late: the first attempt gives up, the second takes the answer to the first,
    // and the second answer comes with the next request's bytes (a line whose flush keeps what
    // came, as a TCP link's does). Still hidden there.
    trace.aBytes.clear();
    traced.line.A().SetFlushDiscards(false);
    int nCall = 0;
    traced.device.SetScript([&](const REQUEST& req) {
        REPLY r = req.nCmd == CMD_READ_CONFIG ? REPLY::Ack(answer) : REPLY::Ack();
        if (req.nCmd == CMD_READ_CONFIG && nCall++ == 0) {
            r.nDelayMs = CMD_TIMEOUT_LONG + 300;
        }
        return r;
    });
    traced.cmd.ReadConfig(cfg);
    traced.cmd.Apply();
    aIn = trace.Received();
    std::size_t nIn = 0;
    for (const LINK_BYTES& b : aIn) {
        nIn += b.ab.size();
    }
    EXPECT_GT(nIn, 2 * answer.size()) << "the late answer did not come";
    for (const LINK_BYTES& b : aIn) {
        EXPECT_FALSE(Contains(b.ab, "SeCrEt")) << "a late answer showed its passphrase";
    }
    ASSERT_GE(trace.aRequests.size(), 3u);
    EXPECT_EQ(trace.aRequests[1].astrFailed, std::vector<std::string>{"TIMEOUT"});
}

TEST(LinkTap, ADamagedAnswerThatMayHoldAPassphraseShowsNoneOfItsData) {
    const std::string strSecret = "SeCrEt";
    BYTE_VEC answer(32, 0);
    answer.insert(answer.end(), strSecret.begin(), strSecret.end());
    answer.insert(answer.end(), {0, 0});
    CRecordingTrace trace;
    LINE traced(&trace);
    traced.device.SetScript([&](const REQUEST&) { return REPLY::Ack(answer); });
    // The first answer's start flag is lost: it is no frame, and the second try gets one.
    traced.line.B().DropBytes(0);
    DEVICE_CONFIG cfg;
    EXPECT_EQ(CR_OK, traced.cmd.ReadConfig(cfg));
    const std::vector<LINK_BYTES> aIn = trace.Received();
    ASSERT_EQ(aIn.size(), 2u);
    EXPECT_TRUE(
        std::all_of(aIn[0].abSecret.begin(), aIn[0].abSecret.end(), [](bool b) { return b; }));
    EXPECT_EQ(std::count(aIn[1].abSecret.begin(), aIn[1].abSecret.end(), false), 6);
    for (const LINK_BYTES& b : aIn) {
        EXPECT_FALSE(Contains(b.ab, strSecret));
    }
    ASSERT_EQ(trace.aRequests.size(), 1u);
    EXPECT_EQ(trace.aRequests[0].astrFailed.size(), 1u);
}

TEST(LinkTap, ItOffersTheInputWaitExactlyWhenTheLayerUnderItDoes) {
    CRecordingTrace trace;
    CMemoryDuplex line;
    std::unique_ptr<CLinkTap> pWaits = CLinkTap::Make(&line.A(), &trace, "COM3");
    EXPECT_NE(dynamic_cast<CVInputWait*>(pWaits.get()), nullptr);
    CScriptedPhl scripted;
    std::unique_ptr<CLinkTap> pPolls = CLinkTap::Make(&scripted, &trace, "COM4");
    EXPECT_EQ(dynamic_cast<CVInputWait*>(pPolls.get()), nullptr);
}

TEST(LinkTap, EachRequestIsToldWithItsResultAndEveryFailedAttempt) {
    CRecordingTrace trace;
    LINE traced(&trace);
    int nCall = 0;
    traced.device.SetScript([&](const REQUEST& req) {
        switch (req.nCmd) {
            case CMD_GET_SN:  // silent once, then answered
                return nCall++ == 0 ? REPLY::Silent() : REPLY::Ack(BYTE_VEC(7, 'A'));
            case CMD_DEFAULT_CONFIG:
                return REPLY::Nak(5);
            case CMD_IDENTIFY:  // acknowledged, but too short to be an identity
                return REPLY::Ack(BYTE_VEC(3, 0));
            default:
                return REPLY::Ack();
        }
    });
    unsigned char sn[7];
    IDENTITY id;
    EXPECT_EQ(CR_OK, traced.cmd.ReadSerialNumber(sn));
    EXPECT_EQ(CR_NAK, traced.cmd.DefaultConfig());
    EXPECT_EQ(CR_FAILED, traced.cmd.ReadIdentity(id));
    const unsigned char abData[2] = {1, 2};
    EXPECT_EQ(CR_OK, traced.cmd.Request(0x77, abData, 2, nullptr, 0, nullptr));
    ASSERT_EQ(trace.aRequests.size(), 4u);
    const LINK_REQUEST& sn1 = trace.aRequests[0];
    EXPECT_STREQ(sn1.pszName, "CMD_GET_SN");
    EXPECT_EQ(sn1.nResult, CR_OK);
    EXPECT_EQ(sn1.nAnswer, 7);
    EXPECT_EQ(sn1.astrFailed, std::vector<std::string>{"TIMEOUT"});
    EXPECT_LE(sn1.nStartMs, sn1.nEndMs);
    const LINK_REQUEST& nak = trace.aRequests[1];
    EXPECT_EQ(nak.nResult, CR_NAK);
    EXPECT_EQ(nak.nRefusal, 5);
    EXPECT_EQ(nak.strRefusal, "Not allowed");
    const LINK_REQUEST& shortId = trace.aRequests[2];
    EXPECT_EQ(shortId.nResult, CR_FAILED);
    EXPECT_EQ(shortId.nAnswer, 3);
    EXPECT_TRUE(shortId.astrFailed.empty());
    const LINK_REQUEST& other = trace.aRequests[3];
    EXPECT_STREQ(other.pszName, "");
    EXPECT_EQ(other.nCmd, 0x77);
    EXPECT_EQ(other.nData, 2);
    // The failed attempts were heard as they failed, the refusals among them.
    EXPECT_EQ(trace.astrFailed.front(), "TIMEOUT");
    EXPECT_NE(std::find(trace.astrFailed.begin(), trace.astrFailed.end(),
                        "refused, code 5 (Not allowed)"),
              trace.astrFailed.end());
}
