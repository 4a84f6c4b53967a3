// The line view's routes: the page and its files, the JSON the page draws, the downloads, the
// login form and /metrics. Every answer is read from the store through the adapter; none writes.
#include <memory>

#include "metrics.h"
#include "overview.h"
#include "records/recordforms.h"
#include "records/recordtime.h"
#include "viewassets.h"
#include "viewquery.h"
#include "viewserverimpl.h"
#include "viewtoken.h"

namespace tvview {

namespace {

QUERY_PARAMS ParamsOf(const httplib::Request& req) {
    QUERY_PARAMS a;
    for (const auto& [strKey, strValue] : req.params) {
        a.emplace_back(strKey, strValue);
    }
    return a;
}

void ServeEmbedded(httplib::Response& res, const EMBEDDED_FILE& file) {
    res.set_content(file.pData, file.nSize, file.pszType);
}

// The login page, with a fixed message in its place (never text from the request).
std::string LoginPage(const char* pszMessage) {
    const EMBEDDED_FILE* p = FindEmbedded("/login.html");
    std::string str(p->pData, p->nSize);
    const std::string strMark = "<!--MESSAGE-->";
    const std::size_t n = str.find(strMark);
    if (n != std::string::npos) {
        str.replace(n, strMark.size(), pszMessage);
    }
    return str;
}

// The form field token=... of an application/x-www-form-urlencoded body.
std::string FormToken(const httplib::Request& req) {
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    const auto it = params.find("token");
    return it == params.end() ? std::string() : it->second;
}

constexpr int64_t DAY_MS = 24 * 3600 * 1000;

// A download in the making: the cursor, and the records' form written a chunk at a time.
struct EXPORT_STREAM {
    std::unique_ptr<tvrec::CRecordCursor> pCursor;
    bool bCsv = true;
    bool bStarted = false;
    bool bDone = false;
    std::string strChunk;
    tvrec::CRecordsJsonArray json{strChunk};

    // The next chunk (about 64 KiB of records, the header first, the end last) in strChunk;
    // false with strError when the store fails meanwhile.
    bool Fill(std::string& strError) {
        strChunk.clear();
        if (!bStarted && bCsv) {
            strChunk = tvrec::RecordsCsvHeader();
        }
        bStarted = true;
        tvrec::UNIT_RECORD rec;
        while (!bDone && strChunk.size() < 64 * 1024) {
            if (!pCursor->Next(rec, strError)) {
                if (!strError.empty()) {
                    return false;
                }
                bDone = true;
                if (!bCsv) {
                    json.Finish();
                }
                break;
            }
            if (bCsv) {
                tvrec::AppendRecordCsv(strChunk, rec);
            } else {
                json.Add(rec);
            }
        }
        return true;
    }
};

}  // namespace

void CViewServer::CImpl::AddRoutes() {
    m_server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        ServeEmbedded(res, *FindEmbedded("/index.html"));
    });
    // The page's own files, by exact name: no path is joined, so "..", "%2e%2e" or "//" name
    // nothing.
    m_server.Get(R"(/[a-z0-9-]+\.(js|css|svg))",
                 [](const httplib::Request& req, httplib::Response& res) {
                     const EMBEDDED_FILE* p = FindEmbedded(req.path);
                     if (p == nullptr) {
                         res.status = 404;
                         return;
                     }
                     ServeEmbedded(res, *p);
                 });

    m_server.Get("/login", [this](const httplib::Request&, httplib::Response& res) {
        if (m_opt.strToken.empty()) {
            res.status = 303;
            res.set_header("Location", "/");
            return;
        }
        res.set_content(LoginPage(""), "text/html; charset=utf-8");
    });
    m_server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
        if (m_opt.strToken.empty()) {
            res.status = 303;
            res.set_header("Location", "/");
            return;
        }
        if (!ConstantTimeEquals(FormToken(req), m_opt.strToken)) {
            res.status = 401;
            res.set_content(LoginPage("That token is not the one this view was started with."),
                            "text/html; charset=utf-8");
            return;
        }
        // HttpOnly: the page's script never sees it; SameSite=Strict: no other site's page
        // sends it along. The cookie is this run's session, not the token itself.
        res.set_header("Set-Cookie", std::string(VIEW_SESSION_COOKIE) + "=" + m_strSession +
                                         "; Path=/; HttpOnly; SameSite=Strict");
        res.status = 303;
        res.set_header("Location", "/");
    });

    m_server.Get("/api/overview", [this](const httplib::Request& req, httplib::Response& res) {
        VIEW_QUERY q;
        std::string strError;
        if (!ParseViewQuery(ParamsOf(req), {"since", "batch"}, q, strError)) {
            Fail(res, 400, strError, true);
            return;
        }
        const int64_t nNow = tvrec::RecordNowMs();
        OVERVIEW_QUERY oq;
        oq.nDayStartMs = q.filter.nSinceMs != 0 ? q.filter.nSinceMs : nNow - nNow % DAY_MS;
        oq.strBatch = q.filter.strBatch;
        const CHANGE_STATE state = m_watch.State();
        const std::string strKey =
            "overview\n" + std::to_string(oq.nDayStartMs) + "\n" + oq.strBatch;
        std::string strOut;
        const auto fnMake = [&](std::string& str, std::string& strWhy) {
            return OverviewJson(m_store, oq, nNow, str, strWhy);
        };
        if (!m_cache.Answer(strKey, state.nGeneration, fnMake, strOut, strError)) {
            Fail(res, 503, "the records cannot be read: " + strError, true);
            return;
        }
        res.set_content(strOut, "application/json");
    });

    m_server.Get("/api/search", [this](const httplib::Request& req, httplib::Response& res) {
        VIEW_QUERY q;
        std::string strError;
        if (!ParseViewQuery(ParamsOf(req), {"serial"}, q, strError)) {
            Fail(res, 400, strError, true);
            return;
        }
        if (q.filter.strSerial.empty()) {
            Fail(res, 400, "serial: give the serial number to look for", true);
            return;
        }
        std::string strOut;
        if (!SearchJson(m_store, q.filter.strSerial, strOut, strError)) {
            Fail(res, 503, "the records cannot be read: " + strError, true);
            return;
        }
        res.set_content(strOut, "application/json");
    });

    m_server.Get(R"(/api/unit/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     int64_t nId = 0;
                     if (!ParseRecordId(req.matches[1], nId)) {
                         Fail(res, 400, "a unit's record is named by its number", true);
                         return;
                     }
                     std::string strOut;
                     std::string strError;
                     bool bFound = false;
                     if (!UnitJson(m_store, nId, strOut, bFound, strError)) {
                         Fail(res, 503, "the records cannot be read: " + strError, true);
                         return;
                     }
                     if (!bFound) {
                         Fail(res, 404, "no record " + std::to_string(nId), true);
                         return;
                     }
                     res.set_content(strOut, "application/json");
                 });

    m_server.Get("/export", [this](const httplib::Request& req, httplib::Response& res) {
        VIEW_QUERY q;
        std::string strError;
        if (!ParseViewQuery(ParamsOf(req),
                            {"format", "batch", "station", "result", "serial", "since", "until"}, q,
                            strError)) {
            Fail(res, 400, strError, true);
            return;
        }
        // Streamed: each record written as the cursor reads it, in one snapshot of the store,
        // so that a download of every record costs little memory whatever the store holds.
        auto pStream = std::make_shared<EXPORT_STREAM>();
        pStream->bCsv = q.strFormat != "json";
        pStream->pCursor = m_store.Query(q.filter, strError);
        if (!pStream->pCursor) {
            Fail(res, 503, "the records cannot be read: " + strError, true);
            return;
        }
        res.set_header("Content-Disposition", pStream->bCsv
                                                  ? "attachment; filename=\"tvane-records.csv\""
                                                  : "attachment; filename=\"tvane-records.json\"");
        res.set_chunked_content_provider(
            pStream->bCsv ? "text/csv; charset=utf-8" : "application/json",
            [this, pStream](size_t, httplib::DataSink& sink) {
                std::string strError;
                if (!pStream->Fill(strError)) {
                    // Cut short: the download ends unfinished rather than looking whole.
                    LogLine("/export: " + strError);
                    return false;
                }
                if (!pStream->strChunk.empty() &&
                    !sink.write(pStream->strChunk.data(), pStream->strChunk.size())) {
                    return false;
                }
                if (pStream->bDone) {
                    sink.done();
                }
                return true;
            });
    });

    m_server.Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.params.empty()) {
            Fail(res, 400, "/metrics takes no parameters", false);
            return;
        }
        const CHANGE_STATE state = m_watch.State();
        std::string strOut;
        std::string strError;
        // Station up and last seen move with the clock: kept for a second at most.
        const int64_t nNow = tvrec::RecordNowMs();
        const int64_t nStamp = state.nGeneration * 100000 + (nNow / 1000) % 100000;
        const auto fnMake = [&](std::string& str, std::string& strWhy) {
            return MetricsText(m_store, nNow, str, strWhy);
        };
        if (!m_cache.Answer("metrics", nStamp, fnMake, strOut, strError)) {
            Fail(res, 503, "the records cannot be read: " + strError, false);
            return;
        }
        res.set_content(strOut, "text/plain; version=0.0.4; charset=utf-8");
    });
}

}  // namespace tvview
