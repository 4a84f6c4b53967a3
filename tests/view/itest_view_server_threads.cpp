// The line view's server over both record stores, from a loopback client: every route, the
// token and the login form, the Host check, the bad requests (which never stop it), /metrics
// read by a strict Prometheus text parser, the event stream telling of a change, and that no
// request changes the store.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "pg_server.h"
#include "platform/tcp.h"
#include "prometheus_text.h"
#include "records/recordtime.h"
#include "records_backends.h"
#include "view/viewserver.h"

using namespace tvview;
using JSON = nlohmann::json;

namespace {

// Letters, digits and hyphens only, so the login test can put it into a form body without
// encoding. The near misses there are made from it by adding or dropping one character.
const std::string TOKEN = "line-view-test-token-0123456789";
// Holds quotes as well as angle brackets, so both the JSON answers and the label values of
// /metrics have something to escape.
const std::string SCRIPT = "<script>alert(\"x\")</script>";
// Starts with a quote and a closing bracket, the text that would end an HTML attribute and its tag
// if it were written out raw.
const std::string IMG = "\"><img src=x onerror=alert(1)>";

// Makes a step that ends nMs after its start; only a failed "config" gets a reason, "ap_ssid".
// Step("config", "failed", nNow + 3560, 70) ends at nNow + 3630, which is the end time of the unit
// it belongs to.
tvrec::UNIT_STEP Step(const std::string& strName, const std::string& strResult, int64_t nStart,
                      int64_t nMs) {
    return {strName, strResult, strName == "config" && strResult == "failed" ? "ap_ssid" : "",
            nStart, nStart + nMs};
}

// Four units as a station records them (the step each reached): one passed and one failed on
// bench-1, one under way on bench-2, and one whose every text is markup.
void FillStore(tvrec::CRecordStore& store) {
    // The ASSERT macros return from the enclosing function, so it has to return void and reports
    // through the test's failure state.
    std::string strError;
    // A minute back puts all steps in the past (the last ends at nNow + 3630) and leaves each
    // station without a sign of life for more than 15 s.
    const int64_t nNow = tvrec::RecordNowMs() - 60000;
    tvrec::UNIT_RECORD a;
    a.strStation = "bench-1";
    a.strPort = "COM3";
    a.strSerial = "TV1000";
    a.nStartMs = nNow;
    // The order of the four Begin calls is part of the fixture: tests ask for /api/unit/1 and
    // /api/unit/4 by number and take List()[2] as the unit on bench-2.
    ASSERT_TRUE(store.Begin(a, strError)) << strError;
    a.aSteps = {Step("identify", "ok", nNow, 40), Step("firmware", "ok", nNow + 40, 3000),
                Step("config", "ok", nNow + 3040, 60), Step("sn", "ok", nNow + 3100, 30)};
    a.strIdentityAfter = R"({"serial":"TV1000","version":"1.3"})";
    a.strConfig = R"({"ap_ssid":"Plant","ap_passphrase":{"set":true}})";
    a.strResult = "passed";
    a.strStep = "sn";
    a.nEndMs = nNow + 3130;
    ASSERT_TRUE(store.Save(a, strError)) << strError;

    tvrec::UNIT_RECORD b;
    b.strStation = "bench-1";
    b.strPort = "COM4";
    b.nStartMs = nNow + 10;
    ASSERT_TRUE(store.Begin(b, strError)) << strError;
    // Each step starts where the one before it ended: 10 + 50 = 60, 60 + 3500 = 3560, 3560 + 70 =
    // 3630. The firmware times of 3000 and 3500 ms here and in the first unit are what the median,
    // p95 and histogram checks are worked out from.
    b.aSteps = {Step("identify", "ok", nNow + 10, 50), Step("firmware", "ok", nNow + 60, 3500),
                Step("config", "failed", nNow + 3560, 70)};
    b.strResult = "failed";
    b.strStep = "config";
    b.strError = "config: ap_ssid differs";
    b.nEndMs = nNow + 3630;
    ASSERT_TRUE(store.Save(b, strError)) << strError;

    tvrec::UNIT_RECORD c;
    c.strStation = "bench-2";
    c.strPort = "COM5";
    c.nStartMs = nNow + 20;
    ASSERT_TRUE(store.Begin(c, strError)) << strError;
    // No result and no end time are set: that is what makes this unit count as running and its
    // station as having one under way.
    c.aSteps = {Step("identify", "ok", nNow + 20, 45)};
    c.strStep = "identify";
    ASSERT_TRUE(store.Save(c, strError)) << strError;

    tvrec::UNIT_RECORD d;
    d.strStation = SCRIPT;
    d.strPort = IMG;
    d.strSerial = IMG;
    d.nStartMs = nNow + 30;
    ASSERT_TRUE(store.Begin(d, strError)) << strError;
    // Built as JSON and dumped, because the quotes in the markup would break a hand-written
    // literal. The inner pair becomes an array, so the test finds SCRIPT at info[0].
    d.strIdentityBefore = JSON({{"info", {SCRIPT, IMG}}}).dump();
    d.strConfig = JSON({{"sta_ssid", SCRIPT}}).dump();
    d.aSteps = {Step("identify", "failed", nNow + 30, 10)};
    d.strResult = "failed";
    d.strStep = "identify";
    d.strError = IMG;
    d.nEndMs = nNow + 40;
    ASSERT_TRUE(store.Save(d, strError)) << strError;
}

// One request on a raw connection: the answer's head (and what came with it), or everything until
// the server closed when bWhole, or what came within nWaitMs.
std::string RawRequest(int nPort, const std::string& strRequest, int nWaitMs = 8000,
                       bool bWhole = false) {
    plat::CTcpStream s;
    if (s.Connect("127.0.0.1", nPort, 2000) != 0) {
        // A text no answer can contain, so the caller's search for a status fails and a printed
        // answer shows the reason.
        return "(no connection)";
    }
    s.SetSendTimeOut(2000);
    s.Send(strRequest.data(), static_cast<int>(strRequest.size()));
    std::string strAnswer;
    // The steady clock keeps the deadline right if the system time is set meanwhile. It is checked
    // between receives, so the total wait can run over by the length of one receive.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    char buf[4096];
    while (std::chrono::steady_clock::now() < tEnd) {
        const int n = s.Receive(buf, sizeof buf, 200);
        // 0 and -1 end the reading; any other negative value counts as nothing received yet, and
        // the loop tries again until the deadline.
        if (n == 0 || n == -1) {
            break;
        }
        if (n > 0) {
            strAnswer.append(buf, static_cast<std::size_t>(n));
        }
        // The blank line ends the head. Stopping here matters for /events, whose answer stays open
        // and would otherwise use up the whole wait.
        if (!bWhole && strAnswer.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    return strAnswer;
}

// Opened in binary so that no line ending is translated and two readings can be compared byte for
// byte. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Fixture that runs against each record store. The test writes through m_pWriter while the server
// reads through its own read-only store on the same place, so a change reaches the server only by
// way of the store. Serve() is a separate call, not part of SetUp, so a test can add records or
// heartbeats first and choose the token, the stream limit and the poll time.
class CViewServerTest : public CRecordsBackendTest {
protected:
    void SetUp() override {
        CRecordsBackendTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; without this check
        // the code would go on to open a store that was not prepared.
        if (HasFatalFailure()) {
            return;
        }
        m_pWriter = Open();
        ASSERT_TRUE(m_pWriter);
        FillStore(*m_pWriter);
    }
    void TearDown() override {
        // Null when a test did not get as far as Serve() or has reset the server itself. The event
        // stream test has already called Stop(), so a second call has to be harmless.
        if (m_pServer) {
            m_pServer->Stop();
        }
    }

    // Starts the server on a free loopback port.
    void Serve(const std::string& strToken = "", int nMaxStreams = 8, int nPollMs = 100) {
        std::string strError;
        // A second handle beside m_pWriter, opened read-only as the view does it. It has to exist
        // before the server, which is built on it.
        m_pStore = tvrec::OpenRecordStoreReadOnly(Where(), strError);
        ASSERT_TRUE(m_pStore) << strError;
        VIEW_SERVER_OPTIONS opt;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide;
        // Port() gives the chosen one after Start().
        opt.listen = {"127.0.0.1", 0};
        opt.strToken = strToken;
        opt.nThreads = 16;
        opt.nMaxStreams = nMaxStreams;
        opt.nPollMs = nPollMs;
        // One second between keep-alive lines lets the stream test see one well within its wait of
        // 5 s.
        opt.nKeepAliveSec = 1;
        opt.bLog = false;
        m_pServer = std::make_unique<CViewServer>(*m_pStore, opt);
        ASSERT_TRUE(m_pServer->Start(strError)) << strError;
        ASSERT_GT(m_pServer->Port(), 0);
    }

    httplib::Client Client() {
        httplib::Client cli("127.0.0.1", m_pServer->Port());
        // Long enough for a slow machine, yet a route that hangs fails its test instead of
        // blocking the run.
        cli.set_read_timeout(10, 0);
        cli.set_connection_timeout(5, 0);
        return cli;
    }

    // Uses EXPECT and a plain return because ASSERT cannot be used in a function that returns a
    // value. With no answer at all the result is a null JSON.
    JSON GetJson(const std::string& strPath, int nStatus = 200) {
        auto cli = Client();
        auto res = cli.Get(strPath.c_str());
        EXPECT_TRUE(res) << strPath;
        if (!res) {
            return {};
        }
        EXPECT_EQ(res->status, nStatus) << strPath << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << strPath;
        // The last argument turns exceptions off: a body that is not JSON comes back as a
        // discarded value, and the caller's checks fail instead of the test being thrown out of.
        return JSON::parse(res->body, nullptr, false);
    }

    std::unique_ptr<tvrec::CRecordStore> m_pWriter;
    std::unique_ptr<tvrec::CRecordStore> m_pStore;
    std::unique_ptr<CViewServer> m_pServer;
};

TEST_P(CViewServerTest, EveryRouteAnswersWithItsTypeAndTheSecurityHeaders) {
    Serve();
    struct CASE {
        const char* pszPath;
        const char* pszType;
        const char* pszHolds;
    };
    // Each row gives a path, its exact content type and a text the body must hold, so an empty
    // page with status 200 does not pass. /api/unit/1 exists because FillStore began four units.
    const CASE aCases[] = {
        {"/", "text/html; charset=utf-8", "<script src=\"/view.js\""},
        {"/view.js", "text/javascript; charset=utf-8", "EventSource"},
        {"/view.css", "text/css; charset=utf-8", ".station"},
        {"/favicon.svg", "image/svg+xml", "<svg"},
        {"/api/overview", "application/json", "\"stations\""},
        {"/api/search?serial=TV1000", "application/json", "\"TV1000\""},
        {"/api/unit/1", "application/json", "\"steps\""},
        {"/export?format=csv", "text/csv; charset=utf-8", "TV1000"},
        {"/export?format=json", "application/json", "\"TV1000\""},
        {"/metrics", "text/plain; version=0.0.4; charset=utf-8", "tvane_units"},
    };
    auto cli = Client();
    for (const CASE& c : aCases) {
        auto res = cli.Get(c.pszPath);
        ASSERT_TRUE(res) << c.pszPath;
        EXPECT_EQ(res->status, 200) << c.pszPath;
        EXPECT_EQ(res->get_header_value("Content-Type"), c.pszType) << c.pszPath;
        EXPECT_NE(res->body.find(c.pszHolds), std::string::npos) << c.pszPath;
        const std::string strCsp = res->get_header_value("Content-Security-Policy");
        // Both halves are needed: scripts from the server itself are allowed, and no
        // "unsafe-inline" anywhere in the policy takes that limit away again.
        EXPECT_NE(strCsp.find("script-src 'self'"), std::string::npos) << c.pszPath;
        EXPECT_EQ(strCsp.find("unsafe-inline"), std::string::npos) << c.pszPath;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.pszPath;
    }
    // The page's own HTML holds no inline script for the policy to forbid.
    auto res = cli.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    // Looks for a blank, "on", small letters and "=", the form of an inline event handler inside a
    // tag.
    EXPECT_FALSE(std::regex_search(res->body, std::regex(R"( on[a-z]+=)")));  // no onclick=
    auto csv = cli.Get("/export?format=csv");
    ASSERT_TRUE(csv);
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
}

TEST_P(CViewServerTest, OverviewCountsWhatTheStoreHolds) {
    Serve();
    // With since=0 the figures cover the whole store, so the counts do not depend on the time of
    // day at which the test runs.
    const JSON j = GetJson("/api/overview?since=0");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["today"]["units"], 4);
    EXPECT_EQ(j["today"]["passed"], 1);
    EXPECT_EQ(j["today"]["failed"], 2);
    EXPECT_EQ(j["today"]["running"], 1);
    // Passed over ended units: 1 / (1 + 2). The unit still running is left out; counting it would
    // give 1 / 4.
    EXPECT_DOUBLE_EQ(j["today"]["yield"].get<double>(), 1.0 / 3.0);
    // Failures by step and reason, most first: one each here.
    ASSERT_EQ(j["today"]["failures"].size(), 2u);
    // The two groups tie with one unit each, so their order is not relied on; only the sum is
    // checked.
    int64_t nFailed = 0;
    for (const JSON& f : j["today"]["failures"]) {
        nFailed += f["units"].get<int64_t>();
    }
    EXPECT_EQ(nFailed, 2);
    // Summed over all hours, because the test may run just after the full hour and the records may
    // fall on both sides of it.
    int64_t nHourly = 0;
    for (const JSON& h : j["hourly"]) {
        nHourly += h["passed"].get<int64_t>() + h["failed"].get<int64_t>();
    }
    EXPECT_EQ(nHourly, 3);  // the ended units
    // Four units but three stations: bench-1 has two of them, bench-2 one, and the station named
    // with markup one.
    ASSERT_EQ(j["stations"].size(), 3u);
    // Set when the station is found. Without it the loop would pass silently if bench-2 were
    // missing from the answer.
    bool bUnderWay = false;
    for (const JSON& st : j["stations"]) {
        if (st["name"] == "bench-2") {
            ASSERT_EQ(st["units_under_way"].size(), 1u);
            EXPECT_EQ(st["units_under_way"][0]["step"], "identify");
            bUnderWay = true;
        }
    }
    EXPECT_TRUE(bUnderWay);
    // Step times: firmware's median of 3000 and 3500 ms is one of them (nearest rank).
    bool bFirmware = false;
    for (const JSON& t : j["step_times"]) {
        if (t["step"] == "firmware") {
            // Nearest rank with two values: the median is at rank ceil(0.5 * 2) = 1, so 3000, and
            // the 95th percentile at rank ceil(0.95 * 2) = 2, so 3500. Nothing is interpolated to
            // 3250.
            EXPECT_EQ(t["count"], 2);
            EXPECT_EQ(t["median_ms"], 3000);
            EXPECT_EQ(t["p95_ms"], 3500);
            bFirmware = true;
        }
    }
    EXPECT_TRUE(bFirmware);
}

TEST_P(CViewServerTest, MarkupInRecordsComesBackAsTheSameText) {
    Serve();
    const JSON j = GetJson("/api/overview?since=0");
    bool bSeen = false;
    for (const JSON& st : j["stations"]) {
        // Compared after parsing, so the text has to survive storing, JSON escaping and reading
        // back without one character lost or doubled.
        if (st["name"] == SCRIPT) {
            ASSERT_EQ(st["last_units"].size(), 1u);
            EXPECT_EQ(st["last_units"][0]["serial"], IMG);
            EXPECT_EQ(st["last_units"][0]["error"], IMG);
            bSeen = true;
        }
    }
    EXPECT_TRUE(bSeen);
    // The unit with markup was the fourth to begin in FillStore, hence number 4.
    const JSON unit = GetJson("/api/unit/4");
    EXPECT_EQ(unit["identity_before"]["info"][0], SCRIPT);
    EXPECT_EQ(unit["config"]["sta_ssid"], SCRIPT);
    // Over the wire a JSON string, never raw markup in an HTML answer.
    auto cli = Client();
    auto res = cli.Get("/api/unit/4");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // IMG in percent encoding: the server has to decode it to exactly the stored serial for the
    // one unit to be found.
    const JSON found = GetJson(std::string("/api/search?serial=") +
                               "%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E");
    ASSERT_EQ(found["units"].size(), 1u);
    EXPECT_EQ(found["units"][0]["station"], SCRIPT);
    // In a label value of /metrics the quote is escaped.
    auto metrics = cli.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The C++ literal stands for a backslash before each inner quote. The angle brackets stay as
    // they are, since the answer is plain text and the format does not escape them.
    EXPECT_NE(metrics->body.find("station=\"<script>alert(\\\"x\\\")</script>\""),
              std::string::npos);
}

TEST_P(CViewServerTest, MetricsParseAndAgreeWithTheStore) {
    Serve();
    auto cli = Client();
    auto res = cli.Get("/metrics");
    ASSERT_TRUE(res);
    PROM_TEXT prom;
    std::string strError;
    // The whole body has to parse before any value is looked at, so a single malformed line fails
    // the test even if the wanted metrics are fine.
    ASSERT_TRUE(ParsePrometheusText(res->body, prom, strError)) << strError << "\n" << res->body;
    EXPECT_EQ(prom.types["tvane_units"], "gauge");
    EXPECT_EQ(prom.types["tvane_step_duration_seconds"], "histogram");
    EXPECT_EQ(prom.Value("tvane_units", {{"station", "bench-1"}, {"result", "passed"}}), 1);
    EXPECT_EQ(prom.Value("tvane_units", {{"station", "bench-1"}, {"result", "failed"}}), 1);
    EXPECT_EQ(prom.Value("tvane_units", {{"station", "bench-2"}, {"result", "running"}}), 1);
    // Counted by step alone: the two failed units stopped at different steps, so each has one.
    EXPECT_EQ(prom.Value("tvane_unit_failures", {{"step", "config"}}), 1);
    EXPECT_EQ(prom.Value("tvane_unit_failures", {{"step", "identify"}}), 1);
    EXPECT_EQ(prom.Value("tvane_step_duration_seconds_count", {{"step", "firmware"}}), 2);
    // Buckets count the steps that took at most "le" seconds. The firmware steps took 3.0 and 3.5
    // s, so none is in 2.5 and both are in 5.
    EXPECT_EQ(
        prom.Value("tvane_step_duration_seconds_bucket", {{"step", "firmware"}, {"le", "2.5"}}), 0);
    EXPECT_EQ(prom.Value("tvane_step_duration_seconds_bucket", {{"step", "firmware"}, {"le", "5"}}),
              2);
    // 3000 ms + 3500 ms, given in seconds. The tolerance covers the rounding of the floating-point
    // sum.
    EXPECT_NEAR(prom.Value("tvane_step_duration_seconds_sum", {{"step", "firmware"}}), 6.5, 1e-9);
    EXPECT_EQ(prom.Value("tvane_units_under_way", {{"station", "bench-2"}}), 1);
    // The records are a minute old: no station gave a sign of life within 15 s.
    EXPECT_EQ(prom.Value("tvane_station_up", {{"station", "bench-1"}}), 0);
}

TEST_P(CViewServerTest, HeartbeatsSayWhichStationIsUpAndWhichIsSilent) {
    std::string strError;
    const int64_t nNow = tvrec::RecordNowMs();
    // The last two fields are the units under way and the time of the beat. The time is 0 here and
    // the station is still expected to be up, so 0 stands for the present moment.
    ASSERT_TRUE(m_pWriter->WriteHeartbeat({"bench-1", "pc-1", "line.json", "WO-7", 2, 0}, strError))
        << strError;
    ASSERT_TRUE(m_pWriter->WriteHeartbeat(
        {"bench-9", "pc-9", "other.json", "WO-8", 0, nNow - 60000}, strError));
    // One that has 14 of its 15 s left: silent soon, with no change in the store.
    ASSERT_TRUE(
        m_pWriter->WriteHeartbeat({"bench-3", "pc-3", "line.json", "", 1, nNow - 14000}, strError));
    Serve();
    const JSON j = GetJson("/api/overview?since=0");
    // Keyed by name so that the order of the stations does not matter. The size is checked first
    // because looking up a missing name in the map would quietly add a null entry.
    std::map<std::string, JSON> byName;
    for (const JSON& st : j["stations"]) {
        byName[st["name"].get<std::string>()] = st;
    }
    ASSERT_EQ(byName.size(), 5u) << j["stations"].dump();  // three beat, two only recorded
    EXPECT_EQ(byName["bench-1"]["heartbeat"], true);
    EXPECT_EQ(byName["bench-1"]["up"], true);
    EXPECT_EQ(byName["bench-1"]["host"], "pc-1");
    EXPECT_EQ(byName["bench-1"]["profile"], "line.json");
    EXPECT_EQ(byName["bench-1"]["batch"], "WO-7");
    // Taken from the heartbeat: the records of bench-1 hold no unit under way, since one passed
    // and one failed.
    EXPECT_EQ(byName["bench-1"]["under_way"], 2);
    EXPECT_EQ(byName["bench-1"]["last_units"].size(), 2u);  // its records, as before
    EXPECT_EQ(byName["bench-9"]["up"], false);
    EXPECT_TRUE(byName["bench-9"]["last_units"].empty());
    EXPECT_EQ(byName["bench-2"]["heartbeat"], false);  // its records a minute old
    EXPECT_EQ(byName["bench-2"]["up"], false);
    // Without a heartbeat the number comes from the records, where bench-2 has one unit that has
    // not ended.
    EXPECT_EQ(byName["bench-2"]["under_way"], 1);

    auto cli = Client();
    PROM_TEXT prom;
    auto res = cli.Get("/metrics");
    ASSERT_TRUE(res);
    ASSERT_TRUE(ParsePrometheusText(res->body, prom, strError)) << strError;
    EXPECT_EQ(prom.Value("tvane_station_up", {{"station", "bench-1"}, {"host", "pc-1"}}), 1);
    EXPECT_EQ(prom.Value("tvane_station_up", {{"station", "bench-9"}, {"host", "pc-9"}}), 0);
    EXPECT_EQ(prom.Value("tvane_units_under_way", {{"station", "bench-1"}}), 2);
    // The beat's time is in milliseconds and the metric in seconds; 2 ms of slack allow for
    // rounding in the text.
    EXPECT_NEAR(prom.Value("tvane_station_last_seen_timestamp_seconds", {{"station", "bench-9"}}),
                static_cast<double>(nNow - 60000) / 1000, 0.002);

    // bench-3 turns silent on the page by itself: an event, then the overview says so.
    plat::CTcpStream s;
    // A raw connection, because the answer to /events does not end and has to be read piece by
    // piece.
    ASSERT_EQ(s.Connect("127.0.0.1", m_pServer->Port(), 2000), 0);
    const std::string strRequest = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    s.Send(strRequest.data(), static_cast<int>(strRequest.size()));
    std::string strSeen;
    // The beat was written with about 1 s left of its 15 s; the rest of the 20 s is room for a
    // slow machine.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[2048];
    while (strSeen.find("event: change") == std::string::npos &&
           std::chrono::steady_clock::now() < tEnd) {
        const int n = s.Receive(buf, sizeof buf, 100);
        if (n > 0) {
            strSeen.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || n == -1) {
            break;
        }
    }
    ASSERT_NE(strSeen.find("event: change"), std::string::npos) << strSeen;
    // Held whole: a loop over a member of the temporary would read it after its end.
    const JSON overview = GetJson("/api/overview?since=0");
    bool bSeen = false;
    for (const JSON& st : overview["stations"]) {
        if (st["name"] == "bench-3") {
            bSeen = true;
            EXPECT_EQ(st["up"], false);
        }
    }
    EXPECT_TRUE(bSeen) << overview.dump();
}

TEST_P(CViewServerTest, TheBatchesAreOfferedNewestFirstAndAChosenOneIsSummed) {
    std::string strError;
    // Half a minute back, so these units are newer than the ones from FillStore and still all in
    // the past.
    const int64_t nNow = tvrec::RecordNowMs() - 30000;
    for (const auto& [pszBatch, nAt, pszResult] :
         {std::tuple{"WO-1", nNow, "passed"}, std::tuple{"WO-1", nNow + 10, "failed"},
          std::tuple{"WO-2", nNow + 20, "passed"}}) {
        tvrec::UNIT_RECORD rec;
        rec.strStation = "bench-1";
        rec.strBatch = pszBatch;
        rec.nStartMs = nAt;
        // 7000 ms is unlike the 3000 and 3500 ms of the other units, so a median of 7000 shows
        // that the step times were narrowed to the batch.
        rec.aSteps = {Step("identify", "ok", nAt, 40), Step("firmware", "ok", nAt + 40, 7000)};
        // Made a std::string first: comparing the two char pointers would compare addresses, not
        // text.
        if (std::string(pszResult) == "failed") {
            rec.aSteps.push_back(Step("config", "failed", nAt + 7040, 60));
            rec.strError = "config: ap_ssid differs";
        }
        rec.strResult = pszResult;
        rec.nEndMs = nAt + 7100;
        // The unit is already complete, so Begin alone stores it with its result and steps; no
        // Save follows.
        ASSERT_TRUE(m_pWriter->Begin(rec, strError)) << strError;
    }
    Serve();
    JSON j = GetJson("/api/overview?since=0");
    // WO-2 began 10 ms after the last unit of WO-1, so it comes first. WO-1 is listed once
    // although it has two units, and the records without a batch add no entry.
    EXPECT_EQ(j["batches"], JSON::array({"WO-2", "WO-1"}));
    EXPECT_TRUE(j["batch"].is_null());
    j = GetJson("/api/overview?since=0&batch=WO-1");
    ASSERT_TRUE(j["batch"].is_object());
    EXPECT_EQ(j["batch"]["name"], "WO-1");
    EXPECT_EQ(j["batch"]["units"], 2);
    EXPECT_EQ(j["batch"]["passed"], 1);
    EXPECT_DOUBLE_EQ(j["batch"]["yield"].get<double>(), 0.5);
    ASSERT_EQ(j["batch"]["failures"].size(), 1u);
    EXPECT_EQ(j["batch"]["failures"][0]["step"], "config");
    // The four units from FillStore and the three added here: choosing a batch does not narrow
    // these figures.
    EXPECT_EQ(j["today"]["units"], 7);  // the day's figures stay the day's
    // The step times are the batch's: its two firmware steps of 7 s, not the day's.
    bool bFirmware = false;
    for (const JSON& t : j["step_times"]) {
        if (t["step"] == "firmware") {
            EXPECT_EQ(t["count"], 2);
            EXPECT_EQ(t["median_ms"], 7000);
            bFirmware = true;
        }
    }
    EXPECT_TRUE(bFirmware);
    // The batch's download holds its records only.
    auto cli = Client();
    auto res = cli.Get("/export?format=csv&batch=WO-1");
    ASSERT_TRUE(res);
    // The header line and the two records of WO-1, each ended by a line break.
    EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 3) << res->body;
    // An unknown batch is not an error: it is answered with status 200 and zero units.
    EXPECT_EQ(GetJson("/api/overview?since=0&batch=WO-9")["batch"]["units"], 0);
}

TEST_P(CViewServerTest, BadRequestsGetAnErrorAndTheServerGoesOn) {
    Serve();
    struct CASE {
        const char* pszMethod;
        // A std::string, unlike the method, because some paths are put together in the table and a
        // pointer into such a temporary would dangle.
        std::string strPath;
        int nStatus;
    };
    // The status tells the cases apart: 404 for a path or unit that does not exist, 400 for a bad,
    // unknown, repeated or missing parameter, 405 for a method other than GET, 414 for a path that
    // is too long. The quoted SQL in the serial search is a valid question and gets 200.
    const CASE aCases[] = {
        {"GET", "/nothing-here", 404},
        {"GET", "/../../etc/passwd", 404},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404},
        {"GET", "/view.js/../index.html", 404},
        {"GET", "/..%2fview.js", 404},
        {"GET", "//etc/passwd", 404},
        {"GET", "/index.html", 404},  // the page is "/", its template no file
        {"GET", "/login.html", 404},
        {"GET", "/api/unit/abc", 400},
        {"GET", "/api/unit/0", 400},
        {"GET", "/api/unit/-1", 400},
        {"GET", "/api/unit/99999", 404},
        {"GET", "/api/overview?since=yesterday", 400},
        {"GET", "/api/overview?drop=table", 400},
        {"GET", "/api/overview?batch=a&batch=b", 400},
        {"GET", "/api/overview?batch=" + std::string(500, 'x'), 400},
        {"GET", "/api/search", 400},
        {"GET", "/api/search?serial='%3B%20DROP%20TABLE%20units%3B--", 200},  // only compared
        {"GET", "/export?format=xml", 400},
        {"GET", "/export?limit=5", 400},
        {"GET", "/metrics?x=1", 400},
        {"GET", "/events?x=1", 400},
        {"POST", "/api/overview", 405},
        {"PUT", "/", 405},
        {"DELETE", "/api/unit/1", 405},
        {"PATCH", "/metrics", 405},
        {"GET", "/" + std::string(9000, 'a'), 414},
    };
    auto cli = Client();
    for (const CASE& c : aCases) {
        // Sent as a hand-made request, so one loop can use any method together with any path.
        httplib::Request req;
        req.method = c.pszMethod;
        req.path = c.strPath;
        auto res = cli.send(req);
        // Only the first 60 characters are printed, since one of the paths is 9000 long.
        ASSERT_TRUE(res) << c.pszMethod << " " << c.strPath.substr(0, 60);
        EXPECT_EQ(res->status, c.nStatus) << c.pszMethod << " " << c.strPath.substr(0, 60);
        EXPECT_FALSE(res->body.empty()) << c.strPath.substr(0, 60);
    }
    const int nPort = m_pServer->Port();
    // Not HTTP at all, a header line longer than the limit, a body over the limit.
    EXPECT_NE(RawRequest(nPort, "HELLO\r\n\r\n").find("400"), std::string::npos);
    // Any 4xx status will do here; what counts is that the header line of 10000 characters is
    // refused with an answer.
    EXPECT_NE(RawRequest(nPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                    std::string(10000, 'b') + "\r\n\r\n")
                  .find("HTTP/1.1 4"),
              std::string::npos);
    // Only 5000 of the announced 100000 bytes are sent, so the 413 has to come without waiting for
    // the rest of the body.
    EXPECT_NE(RawRequest(nPort,
                         "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                         "100000\r\n\r\n" +
                             std::string(5000, 't'))
                  .find("HTTP/1.1 413"),
              std::string::npos);
    // A client that sends half a request and nothing more is cut off by the read time-out,
    // while others are served meanwhile.
    plat::CTcpStream slow;
    ASSERT_EQ(slow.Connect("127.0.0.1", nPort, 2000), 0);
    // The blank line that would end the head is missing, so the server has to go on waiting for
    // more.
    const std::string strHalf = "GET /api/overview HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    slow.Send(strHalf.data(), static_cast<int>(strHalf.size()));
    // Asked while the half request is still pending: a slow client must not hold up the others.
    EXPECT_EQ(GetJson("/api/overview")["today"].is_object(), true);
    ASSERT_EQ(slow.WaitReadable(15000), plat::TCP_WAIT_READABLE);
    char buf[1024];
    const int n = slow.Receive(buf, sizeof buf, 1000);
    ASSERT_GT(n, 0);
    // rfind with position 0 tests only the start of the text, so the status line has to be the
    // first thing received.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 400", 0), 0u);
    // Reads away what is left of the answer, since unread bytes would keep the socket readable and
    // hide the close checked next. The count bounds the loop if the data does not stop.
    for (int i = 0; i < 100 && slow.WaitReadable(200) == plat::TCP_WAIT_READABLE; ++i) {
        slow.Receive(buf, sizeof buf, 100);
    }
    EXPECT_EQ(slow.WaitReadable(15000), plat::TCP_WAIT_CLOSED);

    // After all of it the server still answers.
    auto res = cli.Get("/api/overview");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_P(CViewServerTest, WithoutATokenOnlyLoopbackNamesAreAnswered) {
    Serve();
    auto cli = Client();
    // The connection itself comes from loopback each time; only the Host header differs. Names,
    // IPv4 and bracketed IPv6 addresses are tried, with and without a port.
    for (const char* psz : {"evil.example", "evil.example:80", "192.0.2.1", "[2001:db8::1]:80"}) {
        auto res = cli.Get("/api/overview", {{"Host", psz}});
        ASSERT_TRUE(res) << psz;
        EXPECT_EQ(res->status, 403) << psz;
    }
    for (const char* psz : {"localhost", "localhost:8080", "127.0.0.1:8080", "[::1]:8080"}) {
        auto res = cli.Get("/api/overview", {{"Host", psz}});
        ASSERT_TRUE(res) << psz;
        EXPECT_EQ(res->status, 200) << psz;
    }
    // A server that would reach beyond this machine does not start without a token.
    VIEW_SERVER_OPTIONS opt;
    opt.listen = {"0.0.0.0", 0};
    CViewServer open(*m_pStore, opt);
    std::string strError;
    EXPECT_FALSE(open.Start(strError));
    EXPECT_NE(strError.find("--token-file"), std::string::npos);
}

TEST_P(CViewServerTest, TheTokenGuardsEveryRouteButTheLoginForm) {
    Serve(TOKEN);
    auto cli = Client();
    // Redirects are not followed, so the 303 and its headers can be checked instead of the page
    // behind them.
    cli.set_follow_location(false);
    // Without it: the page sends the browser to the form, the rest say 401.
    auto res = cli.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), "/login");
    for (const char* psz : {"/api/overview", "/api/unit/1", "/export?format=csv", "/metrics",
                            "/events", "/view.js"}) {
        auto r = cli.Get(psz, {{"Accept", "application/json"}});
        ASSERT_TRUE(r) << psz;
        EXPECT_TRUE(r->status == 401 || r->status == 303) << psz << " " << r->status;
        // Whichever refusal is given, its body must not carry data from the records.
        EXPECT_EQ(r->body.find("TV1000"), std::string::npos) << psz;
    }
    // A wrong token, the right one with a character too many, the right one without its first
    // character, another scheme, and an empty token. The two near misses would get through a
    // comparison of the beginning or the end alone.
    for (const std::string& strBad :
         {std::string("Bearer wrong"), "Bearer " + TOKEN + "x", "Bearer " + TOKEN.substr(1),
          std::string("Basic abc"), std::string("Bearer ")}) {
        auto r = cli.Get("/api/overview", {{"Authorization", strBad}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << strBad;
    }
    // The form and its style sheet are open; a Host other than loopback is fine with a token.
    EXPECT_EQ(cli.Get("/login")->status, 200);
    EXPECT_EQ(cli.Get("/view.css")->status, 200);
    // A program gives the token as a bearer token.
    auto bearer =
        cli.Get("/metrics", {{"Authorization", "Bearer " + TOKEN}, {"Host", "line.plant"}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
    // A browser posts it on the form and gets a session cookie, not the token itself.
    auto wrong = cli.Post("/login", "token=guess", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    auto login = cli.Post("/login", "token=" + TOKEN, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    const std::string strCookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(strCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(strCookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(strCookie.find(TOKEN), std::string::npos);
    // The part before the first semicolon is the name and value, which is all a browser sends
    // back; the attributes after it stay behind.
    const std::string strPair = strCookie.substr(0, strCookie.find(';'));
    // Another cookie stands in front, so the server has to search the list and cannot just take
    // the first.
    auto page = cli.Get("/api/overview", {{"Cookie", "other=1; " + strPair}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // One added character must spoil the session; a comparison by prefix would let it in.
    auto forged = cli.Get("/api/overview", {{"Cookie", strPair + "0"}});
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 401);
}

TEST_P(CViewServerTest, TheEventStreamTellsOfAChange) {
    // Only two streams, so that the third connection further down goes over the limit.
    Serve("", 2);
    plat::CTcpStream s;
    ASSERT_EQ(s.Connect("127.0.0.1", m_pServer->Port(), 2000), 0);
    const std::string strRequest = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    s.Send(strRequest.data(), static_cast<int>(strRequest.size()));
    std::string strSeen;
    // Collects into strSeen and searches all of it, so a text that came earlier is found at once.
    // That is why the check that no change was told has to stand before the Save.
    const auto readUntil = [&](const std::string& strWhat, int nMs) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        char buf[2048];
        while (strSeen.find(strWhat) == std::string::npos &&
               std::chrono::steady_clock::now() < tEnd) {
            const int n = s.Receive(buf, sizeof buf, 100);
            if (n > 0) {
                strSeen.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || n == -1) {
                break;
            }
        }
        return strSeen.find(strWhat) != std::string::npos;
    };
    ASSERT_TRUE(readUntil("event: hello", 10000)) << strSeen;
    EXPECT_NE(strSeen.find("text/event-stream"), std::string::npos);
    EXPECT_NE(strSeen.find("retry: 2000"), std::string::npos);
    // 500 ms are about five turns of the watch at 100 ms each, enough for a false change to show
    // up.
    EXPECT_FALSE(readUntil("event: change", 500)) << "a change before any";
    // A unit's step ends: the page is told.
    std::string strError;
    auto a = m_pWriter->List(strError);
    ASSERT_FALSE(a.empty());
    // Index 2 is the unit under way on bench-2, the third that FillStore began.
    tvrec::UNIT_RECORD rec = a[2];
    rec.aSteps.push_back(Step("firmware", "ok", rec.nStartMs + 100, 2000));
    const auto tSaved = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_pWriter->Save(rec, strError)) << strError;
    ASSERT_TRUE(readUntil("event: change", 20000)) << strSeen;
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - tSaved)
                         .count();
    // Printed for information only; the test sets no limit tighter than the 20 s of the wait.
    std::cout << "change told after " << nMs << " ms\n";
    // While nothing changes the stream keeps itself alive with comment lines.
    EXPECT_TRUE(readUntil(": keep-alive", 5000));
    // The number of streams is bounded: a third page of two is told to come back later.
    httplib::Client cli = Client();
    plat::CTcpStream second;
    ASSERT_EQ(second.Connect("127.0.0.1", m_pServer->Port(), 2000), 0);
    second.Send(strRequest.data(), static_cast<int>(strRequest.size()));
    char buf[512];
    // Waiting for the first bytes makes sure the second stream has its place before the third asks
    // for one. The first, s, is still open.
    EXPECT_GT(second.Receive(buf, sizeof buf, 5000), 0);
    const std::string strThird = RawRequest(m_pServer->Port(), strRequest, 3000);
    EXPECT_NE(strThird.find("HTTP/1.1 503"), std::string::npos) << strThird.substr(0, 200);
    // Stopping the server ends the open streams at once.
    const auto tStop = std::chrono::steady_clock::now();
    m_pServer->Stop();
    // Both open streams have to be ended for Stop() to return; if it waited for the clients to
    // leave, it would hang here, as this test keeps them connected.
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(10));
    // Empties what is still buffered, so that the wait below sees the close and not old data.
    for (int i = 0; i < 100 && s.WaitReadable(100) == plat::TCP_WAIT_READABLE; ++i) {
        s.Receive(buf, sizeof buf, 100);
    }
    EXPECT_EQ(s.WaitReadable(5000), plat::TCP_WAIT_CLOSED);
}

TEST_P(CViewServerTest, AChangeRightAfterTheStartIsNotLost) {
    // The store is read a first time before the server answers: a page that loads at once and
    // a change that comes before the watch's first turn (2 s here) are still told apart.
    Serve("", 8, 2000);
    // Read before the Save, so it shows the state from which the change has to be told apart.
    const JSON before = GetJson("/api/overview?since=0");
    std::string strError;
    tvrec::UNIT_RECORD rec = m_pWriter->List(strError)[2];
    rec.aSteps.push_back(Step("firmware", "ok", rec.nStartMs + 100, 2000));
    ASSERT_TRUE(m_pWriter->Save(rec, strError)) << strError;
    const std::string strRequest = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string strSeen;
    // Each try opens a new stream and reads for up to 5 s, longer than two turns of the watch,
    // because the stream does not end by itself. Up to three tries are joined, and the loop stops
    // once the event has been seen.
    for (int i = 0; i < 3 && strSeen.find("event: change") == std::string::npos; ++i) {
        strSeen += RawRequest(m_pServer->Port(), strRequest, 5000, true);
    }
    EXPECT_NE(strSeen.find("event: change"), std::string::npos) << strSeen;
    // Gives -1 when bench-2 is missing or does not have exactly one unit under way, so neither
    // comparison below can pass by accident.
    const auto stepsDone = [](const JSON& j) {
        for (const JSON& st : j["stations"]) {
            if (st["name"] == "bench-2" && st["units_under_way"].size() == 1) {
                return st["units_under_way"][0]["steps_done"].get<int>();
            }
        }
        return -1;
    };
    // One step (identify) before the change, and two after firmware was added.
    EXPECT_EQ(stepsDone(before), 1);
    EXPECT_EQ(stepsDone(GetJson("/api/overview?since=0")), 2);
}

TEST_P(CViewServerTest, NoRequestChangesTheStore) {
    std::string strError;
    const std::vector<tvrec::UNIT_RECORD> aBefore = m_pWriter->List(strError);
    // Closed before the file is read, so that nothing the test itself holds open can alter the
    // bytes between the two readings.
    m_pWriter.reset();
    // "sqlite:" is 7 characters long, so the rest is the path of the file. For the other store the
    // name stays empty and the byte comparison is left out.
    const std::string strFile = Where().rfind("sqlite:", 0) == 0 ? Where().substr(7) : "";
    const std::string strBytes = strFile.empty() ? "" : FileBytes(strFile);
    Serve();
    auto cli = Client();
    for (const char* psz : {"/", "/api/overview", "/api/unit/1", "/api/search?serial=TV1000",
                            "/export?format=csv", "/export?format=json", "/metrics"}) {
        // Only that an answer came is checked here; the other tests look at what it holds.
        EXPECT_TRUE(cli.Get(psz)) << psz;
    }
    for (const char* pszMethod : {"POST", "PUT", "DELETE", "PATCH"}) {
        httplib::Request req;
        req.method = pszMethod;
        req.path = "/api/unit/1";
        // A body that would turn the result into "passed" if one of these methods were carried
        // out.
        req.body = "{\"result\":\"passed\"}";
        auto res = cli.send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
    }
    // The server goes first and the store it reads from after it; then the store is opened afresh,
    // so the comparison sees what was really kept and not a state in memory.
    m_pServer->Stop();
    m_pServer.reset();
    m_pStore.reset();
    auto pAgain = Open();
    ASSERT_TRUE(pAgain);
    const std::vector<tvrec::UNIT_RECORD> aAfter = pAgain->List(strError);
    ASSERT_EQ(aAfter.size(), aBefore.size());
    for (std::size_t i = 0; i < aAfter.size(); ++i) {
        EXPECT_EQ(aAfter[i].strResult, aBefore[i].strResult);
        EXPECT_EQ(aAfter[i].aSteps.size(), aBefore[i].aSteps.size());
    }
    if (!strFile.empty()) {
        // Stricter than comparing the records: it also catches a write that leaves them looking
        // the same.
        EXPECT_EQ(FileBytes(strFile), strBytes) << "the SQLite file was written";
    }
}

// TEST_P only defines the tests; this line is what makes them run over the record stores.
INSTANTIATE_RECORDS_BACKENDS(CViewServerTest);

// The PostgreSQL server goes away under the view and comes back: the pages are told of both, the
// answers between are errors that say why, and the view needs no restart.
TEST(ViewStoreOutage, PagesAreToldTheStoreWentAndCameBack) {
    CPgServer pg;  // its own: this test stops it
    std::string strError;
    ASSERT_TRUE(pg.Start(strError)) << strError;
    // A fresh database, so the test's records are the only ones in it.
    const std::string strWhere = pg.NewDatabase("outage", strError);
    ASSERT_FALSE(strWhere.empty()) << strError;
    {
        // The block closes the writer before the outage, leaving the server's read-only store as
        // the one connection under test.
        auto pWriter = tvrec::OpenRecordStore(strWhere, strError);
        ASSERT_TRUE(pWriter) << strError;
        FillStore(*pWriter);
    }
    auto pStore = tvrec::OpenRecordStoreReadOnly(strWhere, strError);
    ASSERT_TRUE(pStore) << strError;
    VIEW_SERVER_OPTIONS opt;
    opt.listen = {"127.0.0.1", 0};
    opt.nPollMs = 100;
    opt.nKeepAliveSec = 1;
    opt.bLog = false;
    CViewServer server(*pStore, opt);
    ASSERT_TRUE(server.Start(strError)) << strError;
    httplib::Client cli("127.0.0.1", server.Port());
    cli.set_read_timeout(15, 0);
    // Shows that the view works before the outage, so the errors later on come from the stopped
    // database.
    ASSERT_EQ(cli.Get("/api/overview")->status, 200);

    plat::CTcpStream s;
    ASSERT_EQ(s.Connect("127.0.0.1", server.Port(), 2000), 0);
    const std::string strRequest = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    s.Send(strRequest.data(), static_cast<int>(strRequest.size()));
    std::string strSeen;
    // Searches all that has been collected since the last clear, so a text received earlier counts
    // as well.
    const auto readUntil = [&](const std::string& strWhat) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buf[2048];
        while (strSeen.find(strWhat) == std::string::npos &&
               std::chrono::steady_clock::now() < tEnd) {
            const int n = s.Receive(buf, sizeof buf, 100);
            if (n > 0) {
                strSeen.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || n == -1) {
                break;
            }
        }
        return strSeen.find(strWhat) != std::string::npos;
    };
    // The stream has to stand before the database is paused; otherwise the event about the outage
    // could pass unseen.
    ASSERT_TRUE(readUntil("event: hello")) << strSeen;
    ASSERT_TRUE(pg.Pause(strError)) << strError;
    ASSERT_TRUE(readUntil("\"store_ok\": false")) << strSeen;
    EXPECT_NE(strSeen.find("event: store"), std::string::npos) << strSeen;
    auto res = cli.Get("/api/overview?since=1");  // not the cached answer
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(res->body.find("the records cannot be read"), std::string::npos) << res->body;
    // The metrics fail too and do not repeat old figures, so a monitoring system notices the
    // outage.
    res = cli.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);

    // The event of the outage is still in the text; without clearing it, the check for "event:
    // store" after the return would pass on the old one.
    strSeen.clear();
    ASSERT_TRUE(pg.Resume(strError)) << strError;
    // The stream opened before the outage brings the news, so it has outlived the time without a
    // store.
    ASSERT_TRUE(readUntil("\"store_ok\": true")) << strSeen;
    EXPECT_NE(strSeen.find("event: store"), std::string::npos) << strSeen;
    res = cli.Get("/api/overview?since=0");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // What the store holds now (this server may drop its last commits when cut off).
    auto pAfter = tvrec::OpenRecordStore(strWhere, strError);
    ASSERT_TRUE(pAfter) << strError;
    tvrec::RECORDS_SUMMARY held;
    ASSERT_TRUE(pAfter->Summarize({}, held, strError)) << strError;
    // Without this a store that came back empty would let the next comparison pass as 0 equal to
    // 0.
    EXPECT_GT(held.nUnits, 0);
    // Compared with a fresh count from the store and not with the fixed 4, because commits may
    // have been lost in the cut.
    EXPECT_EQ(JSON::parse(res->body)["today"]["units"], held.nUnits);
    EXPECT_EQ(cli.Get("/metrics")->status, 200);
    // Stopped by hand while the store and the database are still there; the event stream s is open
    // at this point and is ended by it.
    server.Stop();
}
