// The line view's routes: the page and its files, the JSON the page draws, the downloads, the
// login form and /metrics. Every answer is read from the store through the adapter; none writes.
#include <nlohmann/json.hpp>

#include "metrics.h"
#include "records/recordscmds.h"
#include "records/recordutil.h"
#include "records/unitjson.h"
#include "viewassets.h"
#include "viewjson.h"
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
        const int64_t nNow = tvcli::RecordNowMs();
        OVERVIEW_QUERY oq;
        oq.nDayStartMs = q.filter.nSinceMs != 0 ? q.filter.nSinceMs : nNow - nNow % DAY_MS;
        oq.strBatch = q.filter.strBatch;
        const CHANGE_STATE state = m_watch.State();
        const std::string strKey =
            "overview\n" + std::to_string(oq.nDayStartMs) + "\n" + oq.strBatch;
        std::string strOut;
        if (!m_cache.Find(strKey, state.nGeneration, strOut)) {
            if (!OverviewJson(m_store, oq, nNow, strOut, strError)) {
                Fail(res, 503, "the records cannot be read: " + strError, true);
                return;
            }
            m_cache.Put(strKey, state.nGeneration, strOut);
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
        const bool bCsv = q.strFormat != "json";
        std::vector<VIEW_RECORD> aRecords;
        if (!m_store.ForEach(
                q.filter,
                [&](const VIEW_RECORD& rec) {
                    aRecords.push_back(rec);
                    return true;
                },
                strError)) {
            Fail(res, 503, "the records cannot be read: " + strError, true);
            return;
        }
        auto pBody = std::make_shared<std::string>();
        if (bCsv) {
            *pBody = tvcli::RecordsCsv(aRecords);
        } else {
            nlohmann::ordered_json arr = nlohmann::ordered_json::array();
            for (const VIEW_RECORD& rec : aRecords) {
                arr.push_back(tvcli::RecordToJson(rec));
            }
            *pBody =
                arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        }
        res.set_header("Content-Disposition", bCsv ? "attachment; filename=\"tvane-records.csv\""
                                                   : "attachment; filename=\"tvane-records.json\"");
        res.set_chunked_content_provider(bCsv ? "text/csv; charset=utf-8" : "application/json",
                                         [pBody](size_t nOffset, httplib::DataSink& sink) {
                                             constexpr size_t CHUNK = 64 * 1024;
                                             if (nOffset >= pBody->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const size_t n =
                                                 std::min(CHUNK, pBody->size() - nOffset);
                                             return sink.write(pBody->data() + nOffset, n);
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
        const int64_t nNow = tvcli::RecordNowMs();
        const int64_t nStamp = state.nGeneration * 100000 + (nNow / 1000) % 100000;
        if (!m_cache.Find("metrics", nStamp, strOut)) {
            if (!MetricsText(m_store, nNow, strOut, strError)) {
                Fail(res, 503, "the records cannot be read: " + strError, false);
                return;
            }
            m_cache.Put("metrics", nStamp, strOut);
        }
        res.set_content(strOut, "text/plain; version=0.0.4; charset=utf-8");
    });
}

}  // namespace tvview
