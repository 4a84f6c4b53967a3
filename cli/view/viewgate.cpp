// What every request meets before its route: the methods served, the Host a server without a
// token answers to, the token, and the headers every answer carries.
#include <algorithm>
#include <cctype>

#include "listenaddress.h"
#include "viewserverimpl.h"
#include "viewtoken.h"

namespace tvview {

namespace {

// The page loads its own script and style only; nothing inline, nothing from elsewhere.
constexpr const char* VIEW_CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The host part of a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost").
std::string HostOf(const std::string& strHeader) {
    if (!strHeader.empty() && strHeader[0] == '[') {
        const std::size_t n = strHeader.find(']');
        return n == std::string::npos ? std::string() : strHeader.substr(1, n - 1);
    }
    std::string str = strHeader.substr(0, strHeader.find(':'));
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

// The value of one cookie in a Cookie header; empty when it is not there.
std::string CookieValue(const std::string& strHeader, const std::string& strName) {
    std::size_t nPos = 0;
    while (nPos < strHeader.size()) {
        std::size_t nEnd = strHeader.find(';', nPos);
        if (nEnd == std::string::npos) {
            nEnd = strHeader.size();
        }
        std::size_t nStart = strHeader.find_first_not_of(' ', nPos);
        if (nStart != std::string::npos && nStart < nEnd) {
            const std::string strPair = strHeader.substr(nStart, nEnd - nStart);
            const std::size_t nEq = strPair.find('=');
            if (nEq != std::string::npos && strPair.compare(0, nEq, strName) == 0 &&
                nEq == strName.size()) {
                return strPair.substr(nEq + 1);
            }
        }
        nPos = nEnd + 1;
    }
    return {};
}

bool IsPublicPath(const std::string& strPath) {
    return strPath == "/login" || strPath == "/view.css" || strPath == "/favicon.svg";
}

bool IsApiPath(const std::string& strPath) {
    return strPath.rfind("/api/", 0) == 0 || strPath == "/events" || strPath == "/metrics" ||
           strPath == "/export";
}

}  // namespace

void CViewServer::CImpl::InstallGate() {
    m_server.set_default_headers({
        {"Content-Security-Policy", VIEW_CSP},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });

    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const bool bJson = IsApiPath(req.path);
        const bool bLoginPost = req.method == "POST" && req.path == "/login";
        if (req.method != "GET" && req.method != "HEAD" && !bLoginPost) {
            // The view changes nothing: there is nothing to put, post or delete.
            res.set_header("Allow", "GET, HEAD");
            Fail(res, 405, "method not allowed: this view only reads", bJson);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (m_opt.strToken.empty()) {
            // Without a token only this machine may ask, and only by a loopback name: a page
            // elsewhere that points its own name at 127.0.0.1 (DNS rebinding) is refused.
            const std::string strHost = HostOf(req.get_header_value("Host"));
            if (!IsLoopbackHost(strHost)) {
                Fail(res, 403, "this view answers to its loopback address only", bJson);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (IsPublicPath(req.path)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // A browser shows its session cookie; a program (Prometheus, curl) the token itself.
        const std::string strAuth = req.get_header_value("Authorization");
        const std::string strBearer = "Bearer ";
        bool bOk = false;
        if (strAuth.compare(0, strBearer.size(), strBearer) == 0) {
            bOk = ConstantTimeEquals(strAuth.substr(strBearer.size()), m_opt.strToken);
        } else {
            bOk = ConstantTimeEquals(
                CookieValue(req.get_header_value("Cookie"), VIEW_SESSION_COOKIE), m_strSession);
        }
        if (bOk) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (!bJson && req.method == "GET") {
            res.status = 303;
            res.set_header("Location", "/login");
            return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("WWW-Authenticate", "Bearer");
        Fail(res, 401, "the token is missing or wrong", bJson);
        return httplib::Server::HandlerResponse::Handled;
    });

    m_server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty()) {
            const char* psz = res.status == 404   ? "not found"
                              : res.status == 400 ? "bad request"
                              : res.status == 413 ? "request too large"
                              : res.status == 414 ? "address too long"
                                                  : "refused";
            Fail(res, res.status, psz, IsApiPath(req.path));
        }
        Log(req, res.status, "");
    });

    m_server.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            Fail(res, 500, "the view failed on this request", IsApiPath(req.path));
        });
}

}  // namespace tvview
