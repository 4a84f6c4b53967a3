// The line view's HTTP server: cpp-httplib (Debian's libcpp-httplib) serving the embedded page,
// its JSON, the event stream, the downloads and /metrics over a records store it only reads.
// This class is where the HTTP library is wrapped: nothing else in the view includes it. What it
// guards, for every route: a bounded pool of threads and of event streams, time-outs on reads
// and writes, a small request body limit, GET and HEAD only (and the login form's POST), the
// Host of a server without a token (loopback names only, against DNS rebinding), the token when
// there is one, and the page's Content-Security-Policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "listenaddress.h"
#include "records/recordstore.h"

namespace tvview {

struct VIEW_SERVER_OPTIONS {
    LISTEN_ADDRESS listen{"127.0.0.1", 8080};
    std::string strToken;    // empty: no token (loopback only)
    int nThreads = 96;       // requests and event streams served at once
    int nMaxStreams = 80;    // open event streams (pages) at once; the rest are told 503
    int nPollMs = 250;       // how often the store's change stamp is read
    int nKeepAliveSec = 15;  // an event stream's comment line while nothing changes
    bool bLog = true;        // a line on standard error per refused or failed request
};

class CViewServer {
public:
    // store: opened read-only (OpenRecordStoreReadOnly), shared by every request.
    CViewServer(tvrec::CRecordStore& store, const VIEW_SERVER_OPTIONS& opt);
    ~CViewServer();
    CViewServer(const CViewServer&) = delete;
    CViewServer& operator=(const CViewServer&) = delete;

    // Binds and starts serving on a thread of its own; false with strError when the address
    // cannot be had. A non-loopback address without a token is refused here too.
    bool Start(std::string& strError);
    // The port it listens on (the one taken, for port 0).
    int Port() const { return m_nPort; }
    // "http://127.0.0.1:8080/"
    std::string Url() const;
    // Ends the event streams and the server, and waits for its threads.
    void Stop();

    class CImpl;

private:
    std::unique_ptr<CImpl> m_pImpl;
    int m_nPort = 0;
    std::string m_strHost;
};

}  // namespace tvview
