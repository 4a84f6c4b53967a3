// Reading --listen, and telling loopback from the rest.
#include "listenaddress.h"

#include <cctype>

namespace tvview {

namespace {

// Refuses the empty text, signs and spaces, so std::stoi finds a number in whatever passes.
// Callers limit the length themselves to keep it from overflowing.
bool AllDigits(const std::string& str) {
    if (str.empty()) {
        return false;
    }
    for (const char c : str) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Four decimal octets of at most 255, with no leading zeros that could read as octal.
bool ParseIpv4(const std::string& str, int anOctet[4]) {
    std::size_t nPos = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth part runs to the end of the text, so anything extra lands in it: "1.2.3.4.5"
        // leaves "4.5", which AllDigits refuses.
        const std::size_t nDot = i < 3 ? str.find('.', nPos) : str.size();
        if (nDot == std::string::npos) {
            return false;
        }
        const std::string strPart = str.substr(nPos, nDot - nPos);
        // "0" passes and "01" does not. Three digits at most keep std::stoi within range.
        if (!AllDigits(strPart) || strPart.size() > 3 ||
            (strPart.size() > 1 && strPart[0] == '0')) {
            return false;
        }
        anOctet[i] = std::stoi(strPart);
        if (anOctet[i] > 255) {
            return false;
        }
        nPos = nDot + 1;
    }
    return true;
}

// A host name as a resolver takes it: letters, digits, '-' and '.', at most 253 characters.
bool IsHostName(const std::string& str) {
    if (str.empty() || str.size() > 253) {
        return false;
    }
    for (const char c : str) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsIpv6Text(const std::string& str) {
    if (str.empty() || str.size() > 45 || str.find(':') == std::string::npos) {
        return false;
    }
    for (const char c : str) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

// addr is written only after every check has passed, so a false return leaves it as it was.
bool ParseListenAddress(const std::string& strText, LISTEN_ADDRESS& addr, std::string& strError) {
    const std::string strUsage = "--listen \"" + strText +
                                 "\": give HOST:PORT (127.0.0.1:8080, [::1]:8080, "
                                 "0.0.0.0:8080 or :8080 for every address)";
    std::string strHost;
    std::string strPort;
    if (!strText.empty() && strText[0] == '[') {
        const std::size_t nClose = strText.find(']');
        if (nClose == std::string::npos || nClose + 1 >= strText.size() ||
            strText[nClose + 1] != ':') {
            strError = strUsage;
            return false;
        }
        // For "[::1]:8080" nClose is 4: the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        strHost = strText.substr(1, nClose - 1);
        strPort = strText.substr(nClose + 2);
        if (!IsIpv6Text(strHost)) {
            strError = strUsage;
            return false;
        }
    } else {
        // Splits at the last colon. An IPv6 address without brackets, "::1:8080", leaves the host
        // "::1", which both checks below refuse because of its colons.
        const std::size_t nColon = strText.rfind(':');
        if (nColon == std::string::npos) {
            strError = strUsage;
            return false;
        }
        strHost = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
        int anOctet[4];
        if (strHost.empty()) {
            strHost = "0.0.0.0";
        } else if (!ParseIpv4(strHost, anOctet) && !IsHostName(strHost)) {
            strError = strUsage;
            return false;
        }
    }
    // The order matters: digits only, then at most five of them, so std::stoi sees 99999 at the
    // most and cannot throw.
    if (!AllDigits(strPort) || strPort.size() > 5 || std::stoi(strPort) > 65535) {
        strError = "--listen \"" + strText + "\": the port must be a number from 0 to 65535";
        return false;
    }
    addr.strHost = strHost;
    addr.nPort = std::stoi(strPort);
    return true;
}

// Compares text and resolves nothing: another name or spelling of the loopback address,
// "LOCALHOST" for one, gives false.
bool IsLoopbackHost(const std::string& strHost) {
    if (strHost == "localhost" || strHost == "::1" || strHost == "0:0:0:0:0:0:0:1") {
        return true;
    }
    int anOctet[4];
    return ParseIpv4(strHost, anOctet) && anOctet[0] == 127;
}

// Takes the host without brackets, as ParseListenAddress stores it. A colon in it marks IPv6,
// where brackets keep the port apart from the address.
std::string AuthorityText(const std::string& strHost, int nPort) {
    const std::string strPort = std::to_string(nPort);
    return strHost.find(':') != std::string::npos ? "[" + strHost + "]:" + strPort
                                                  : strHost + ":" + strPort;
}

}  // namespace tvview
