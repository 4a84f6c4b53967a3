// What the line view's server holds, shared by its lifecycle (viewserver.cpp), its gate
// (viewgate.cpp) and its routes (viewroutes.cpp, eventroute.cpp). Private to the server.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "changewatch.h"
#include "viewserver.h"

namespace tvview {

// Answers made once per change of the records and handed to every page that asks: fifty pages
// that follow the line cost one query per change, not fifty. Pages that ask at once while the
// answer is being made wait for it rather than make it again.
class CAnswerCache {
public:
    // Makes an answer: false with strError when it cannot.
    using MAKE = std::function<bool(std::string& strOut, std::string& strError)>;
    // The answer stored under strKey for generation nGeneration, made by fnMake when there is
    // none.
    bool Answer(const std::string& strKey, int64_t nGeneration, const MAKE& fnMake,
                std::string& strOut, std::string& strError);

private:
    bool Find(const std::string& strKey, int64_t nGeneration, std::string& strOut);
    static constexpr std::size_t MAX_ENTRIES = 64;
    std::mutex m_makeMutex;  // one answer made at a time: they all ask the one store anyway
    std::mutex m_mutex;
    std::map<std::string, std::pair<int64_t, std::string>> m_entries;
};

class CViewServer::CImpl {
public:
    CImpl(tvrec::CRecordStore& store, const VIEW_SERVER_OPTIONS& opt);

    void AddRoutes();      // viewroutes.cpp
    void AddEventRoute();  // eventroute.cpp
    void InstallGate();    // viewgate.cpp

    // An error answer: a short text, or JSON for the API ({"error": ...}).
    void Fail(httplib::Response& res, int nStatus, const std::string& strMessage, bool bJson);
    void Log(const httplib::Request& req, int nStatus, const std::string& strWhy);
    // A line of the view's own on standard error (when logging).
    void LogLine(const std::string& str);

    tvrec::CRecordStore& m_store;
    VIEW_SERVER_OPTIONS m_opt;
    httplib::Server m_server;
    CChangeWatch m_watch;
    CAnswerCache m_cache;
    std::string m_strSession;  // the cookie a browser gets for the token (one per run)
    std::atomic<int> m_nStreams{0};
    std::thread m_listener;
    std::mutex m_logMutex;
};

// The cookie that carries a browser's session.
constexpr const char* VIEW_SESSION_COOKIE = "tvane_view";

}  // namespace tvview
