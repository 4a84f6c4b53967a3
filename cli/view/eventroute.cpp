// /events: the page's Server-Sent Events. Each open page holds one stream (and one of the pool's
// threads, bounded by VIEW_SERVER_OPTIONS::nMaxStreams); it is told "change" whenever the records
// change (the page then asks for the overview again), "store" when the store cannot be read or
// can again, and a comment line every few seconds that keeps proxies from closing it and shows
// the server when the page has gone.
#include "records/jsonout.h"
#include "viewserverimpl.h"

namespace tvview {

namespace {

std::string EventText(const char* pszEvent, const CHANGE_STATE& state) {
    // One line of JSON: an event's data ends at its first line break.
    std::string str = std::string("event: ") + pszEvent +
                      "\ndata: {\"generation\": " + std::to_string(state.nGeneration) +
                      ", \"store_ok\": " + (state.bStoreOk ? "true" : "false") + ", \"error\": ";
    tvrec::CJsonOut::AppendString(str, state.strError);
    return str + "}\n\n";
}

}  // namespace

void CViewServer::CImpl::AddEventRoute() {
    m_server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.params.empty()) {
            Fail(res, 400, "/events takes no parameters", true);
            return;
        }
        if (++m_nStreams > m_opt.nMaxStreams) {
            --m_nStreams;
            res.set_header("Retry-After", "10");
            Fail(res, 503, "too many pages follow the line now", true);
            return;
        }
        // What this page was told last.
        auto pSent = std::make_shared<CHANGE_STATE>();
        pSent->nGeneration = -1;
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, pSent](size_t, httplib::DataSink& sink) {
                CHANGE_STATE state;
                if (pSent->nGeneration < 0) {
                    // The first lines: how long to wait before reconnecting, and the state now.
                    *pSent = m_watch.State();
                    const std::string str = "retry: 2000\n\n" + EventText("hello", *pSent);
                    return sink.write(str.data(), str.size());
                }
                if (!m_watch.Wait(pSent->nGeneration, m_opt.nKeepAliveSec * 1000, state)) {
                    return false;  // the server is stopping
                }
                if (state.nGeneration == pSent->nGeneration) {
                    static const std::string s_strKeep = ": keep-alive\n\n";
                    return sink.write(s_strKeep.data(), s_strKeep.size());
                }
                const bool bStore =
                    state.bStoreOk != pSent->bStoreOk || state.strError != pSent->strError;
                *pSent = state;
                const std::string str = EventText(bStore ? "store" : "change", state);
                return sink.write(str.data(), str.size());
            },
            [this](bool) { --m_nStreams; });
    });
}

}  // namespace tvview
