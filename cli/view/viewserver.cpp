// Starting and stopping the line view's server, its limits, and its error answers.
#include "viewserver.h"

#include <chrono>
#include <iostream>

#include "records/jsonout.h"
#include "viewserverimpl.h"
#include "viewtoken.h"

namespace tvview {

// A hit needs exactly the same generation; an entry of another one counts as missing and stays
// until Answer replaces it. Takes m_mutex itself, so a caller must not hold that lock already.
bool CAnswerCache::Find(const std::string& strKey, int64_t nGeneration, std::string& strOut) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(strKey);
    if (it == m_entries.end() || it->second.first != nGeneration) {
        return false;
    }
    strOut = it->second.second;
    return true;
}

// Looks once without m_makeMutex, so that a stored answer is handed out even while another is
// being made. The locks are taken in the order m_makeMutex, then m_mutex; keep to it, or two
// requests can block each other.
bool CAnswerCache::Answer(const std::string& strKey, int64_t nGeneration, const MAKE& fnMake,
                          std::string& strOut, std::string& strError) {
    if (Find(strKey, nGeneration, strOut)) {
        return true;
    }
    std::lock_guard<std::mutex> make(m_makeMutex);
    if (Find(strKey, nGeneration, strOut)) {
        return true;  // made by the page that asked first
    }
    // Runs without m_mutex, as a slow read of the store would otherwise hold up pages whose answer
    // is ready. A failure is not stored, so the next request tries again.
    if (!fnMake(strOut, strError)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears only for a new key: with 64 entries held, a 65th key empties the map, while a known
    // key is replaced in place.
    if (m_entries.size() >= MAX_ENTRIES && m_entries.find(strKey) == m_entries.end()) {
        m_entries.clear();  // many different questions: start again rather than grow
    }
    m_entries[strKey] = {nGeneration, strOut};
    return true;
}

// The store is held by reference and must outlive the server; the options are copied.
CViewServer::CImpl::CImpl(tvrec::CRecordStore& store, const VIEW_SERVER_OPTIONS& opt)
    : m_store(store), m_opt(opt), m_watch(store, opt.nPollMs), m_strSession(RandomHex(32)) {}

void CViewServer::CImpl::Fail(httplib::Response& res, int nStatus, const std::string& strMessage,
                              bool bJson) {
    res.status = nStatus;
    if (bJson) {
        // Written through CJsonOut rather than pasted together, because the message can quote a
        // piece of the request, such as an unknown parameter's name.
        std::string str;
        tvrec::CJsonOut j(str);
        j.BeginObject();
        j.Key("error");
        j.String(strMessage);
        j.EndObject();
        res.set_content(str + "\n", "application/json");
    } else {
        res.set_content(std::to_string(nStatus) + " " + strMessage + "\n",
                        "text/plain; charset=utf-8");
    }
}

void CViewServer::CImpl::Log(const httplib::Request& req, int nStatus, const std::string& strWhy) {
    if (!m_opt.bLog) {
        return;
    }
    // The path only (no query, no header: a token never reaches the log), unprintable bytes
    // shown as \xNN so that a request cannot write lines of its own into the log.
    std::string strPath;
    for (const char c : req.path.substr(0, 200)) {
        // Unsigned, so that bytes from 0x80 up do not turn negative in the comparison and the
        // shift. A line feed, 0x0a, comes out as \x0a; the backslash is escaped as well, so that
        // such a text typed in the path is not taken for a real one.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '\\') {
            static const char s_szHex[] = "0123456789abcdef";
            strPath += "\\x";
            strPath += s_szHex[u >> 4];
            strPath += s_szHex[u & 15];
        } else {
            strPath += c;
        }
    }
    // Taken after the path is built, and just long enough to keep lines of different threads from
    // mixing.
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::cerr << "tvane records serve: " << (req.remote_addr.empty() ? "-" : req.remote_addr) << " "
              << req.method.substr(0, 16) << " " << strPath << ": " << nStatus << " " << strWhy
              << "\n";
}

void CViewServer::CImpl::LogLine(const std::string& str) {
    if (m_opt.bLog) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::cerr << "tvane records serve: " << str << "\n";
    }
}

CViewServer::CViewServer(tvrec::CRecordStore& store, const VIEW_SERVER_OPTIONS& opt)
    : m_pImpl(std::make_unique<CImpl>(store, opt)) {}

// The listener thread has to be joined before m_pImpl goes: destroying a std::thread that is still
// joinable ends the process.
CViewServer::~CViewServer() {
    Stop();
}

std::string CViewServer::Url() const {
    std::string strHost = m_strHost;
    // The wildcard addresses are for listening, not for opening in a browser, so the loopback
    // address of the same family stands in for them.
    if (strHost == "0.0.0.0") {
        strHost = "127.0.0.1";
    } else if (strHost == "::") {
        strHost = "::1";
    }
    return "http://" + AuthorityText(strHost, m_nPort) + "/";
}

bool CViewServer::Start(std::string& strError) {
    CImpl& im = *m_pImpl;
    const VIEW_SERVER_OPTIONS& opt = im.m_opt;
    if (!IsLoopbackHost(opt.listen.strHost) && opt.strToken.empty()) {
        strError = "--listen " + opt.listen.strHost +
                   " reaches beyond this machine: give --token-file too (see docs/line-view.md)";
        return false;
    }
    httplib::Server& svr = im.m_server;
    const int nThreads = opt.nThreads;
    // The library owns and deletes the pool. An open event stream keeps one of its threads, so
    // nThreads has to stay above nMaxStreams: the defaults, 96 and 80, leave 16 for other
    // requests.
    svr.new_task_queue = [nThreads] { return new httplib::ThreadPool(nThreads); };
    svr.set_read_timeout(5, 0);
    svr.set_write_timeout(5, 0);
    svr.set_keep_alive_timeout(5);
    svr.set_keep_alive_max_count(100);
    svr.set_payload_max_length(4096);  // the login form is the only body taken
    svr.set_tcp_nodelay(true);
    // The host is kept apart from the port, so a colon in it can only mean an IPv6 address.
    if (opt.listen.strHost.find(':') != std::string::npos) {
        svr.set_address_family(AF_INET6);
    }
    // All handlers are in place before the listener thread starts, since the library reads its
    // handler lists without a lock.
    im.InstallGate();
    im.AddRoutes();
    im.AddEventRoute();

    const std::string strHost = opt.listen.strHost;
    if (opt.listen.nPort == 0) {
        m_nPort = svr.bind_to_any_port(strHost);
    } else {
        // A failure becomes -1, as bind_to_any_port gives it, so that one test below serves both
        // ways.
        m_nPort = svr.bind_to_port(strHost, opt.listen.nPort) ? opt.listen.nPort : -1;
    }
    if (m_nPort <= 0) {
        strError = "cannot listen on " + AuthorityText(strHost, opt.listen.nPort) +
                   " (in use, or not an address of this machine)";
        m_nPort = 0;
        return false;
    }
    m_strHost = strHost;
    // Started only once the port is bound, so a refused address leaves no thread behind.
    im.m_watch.Start();
    im.m_listener = std::thread([&svr] { svr.listen_after_bind(); });
    // Serving before Start returns, so that a Stop right after it finds a server to stop.
    for (int i = 0; i < 5000 && !svr.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CViewServer::Stop() {
    if (!m_pImpl) {
        return;
    }
    CImpl& im = *m_pImpl;
    im.m_watch.Stop();  // event streams end first: they hold pool threads
    // False when Start never got as far as listening or an earlier Stop has joined already, so the
    // destructor can call Stop again after an explicit one.
    if (im.m_listener.joinable()) {
        im.m_server.stop();
        im.m_listener.join();
    }
}

}  // namespace tvview
