// What the line view's server holds, shared by its lifecycle (viewserver.cpp), its gate
// (viewgate.cpp) and its routes (viewroutes.cpp, eventroute.cpp). Private to the server.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "changewatch.h"
#include "viewserver.h"
#include "viewstore.h"

namespace tvview {

// Answers made once per change of the records and handed to every page that asks: fifty pages
// that follow the line cost one query per change, not fifty.
class CAnswerCache {
public:
    // The answer stored under strKey for generation nGeneration, if there is one.
    bool Find(const std::string& strKey, int64_t nGeneration, std::string& strOut);
    void Put(const std::string& strKey, int64_t nGeneration, const std::string& str);

private:
    static constexpr std::size_t MAX_ENTRIES = 64;
    std::mutex m_mutex;
    std::map<std::string, std::pair<int64_t, std::string>> m_entries;
};

class CViewServer::CImpl {
public:
    CImpl(CViewStore& store, const VIEW_SERVER_OPTIONS& opt);

    void AddRoutes();      // viewroutes.cpp
    void AddEventRoute();  // eventroute.cpp
    void InstallGate();    // viewgate.cpp

    // An error answer: a short text, or JSON for the API ({"error": ...}).
    void Fail(httplib::Response& res, int nStatus, const std::string& strMessage, bool bJson);
    void Log(const httplib::Request& req, int nStatus, const std::string& strWhy);

    CViewStore& m_store;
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
