// Checking the line view's query parameters.
#include "viewquery.h"

#include <algorithm>

namespace tvview {

namespace {

// A decimal integer of at most 16 digits, optionally negative; false for anything else.
bool ParseInt(const std::string& str, int64_t& n) {
    std::size_t i = 0;
    const bool bNegative = !str.empty() && str[0] == '-';
    if (bNegative) {
        i = 1;
    }
    // Covers the empty text and a lone minus sign, which leave no digit to read. Sixteen digits
    // end at 9999999999999999, far below the limit of int64_t, so the sum built below cannot
    // overflow.
    if (i >= str.size() || str.size() - i > 16) {
        return false;
    }
    int64_t nValue = 0;
    for (; i < str.size(); ++i) {
        if (str[i] < '0' || str[i] > '9') {
            return false;
        }
        nValue = nValue * 10 + (str[i] - '0');
    }
    // Written only once the whole text has been read, so a refused text leaves the caller's value
    // as it was.
    n = bNegative ? -nValue : nValue;
    return true;
}

// Milliseconds since the epoch from 1970 to 9999.
bool ParseTimeMs(const std::string& str, int64_t& n) {
    return ParseInt(str, n) && n >= 0 && n <= 253402300799999;
}

bool IsResult(const std::string& str) {
    return str == "running" || str == "passed" || str == "failed" || str == "interrupted";
}

}  // namespace

bool ParseViewQuery(const QUERY_PARAMS& aParams, const std::vector<std::string>& astrAllowed,
                    VIEW_QUERY& query, std::string& strError) {
    // Starts from a fresh query, so nothing of an earlier one stays. A refusal further down can
    // leave some fields filled already: query counts only when true is returned.
    query = {};
    std::vector<std::string> astrSeen;
    for (const auto& [strKey, strValue] : aParams) {
        if (std::find(astrAllowed.begin(), astrAllowed.end(), strKey) == astrAllowed.end()) {
            // The name comes from the request, so just its first 32 bytes go into the message. The
            // messages below quote the name whole, as it has matched an allowed one by then.
            strError = "unknown parameter \"" + strKey.substr(0, 32) + "\"";
            return false;
        }
        if (std::find(astrSeen.begin(), astrSeen.end(), strKey) != astrSeen.end()) {
            strError = strKey + ": given twice";
            return false;
        }
        astrSeen.push_back(strKey);
        if (strValue.size() > QUERY_TEXT_MAX) {
            strError = strKey + ": longer than " + std::to_string(QUERY_TEXT_MAX) + " bytes";
            return false;
        }
        tvrec::RECORD_FILTER& f = query.filter;
        if (strKey == "batch") {
            f.strBatch = strValue;
        } else if (strKey == "station") {
            f.strStation = strValue;
        } else if (strKey == "serial") {
            f.strSerial = strValue;
        } else if (strKey == "result") {
            // An empty result is let through and filters nothing. The times, the limit and the
            // format have no such case: an empty value is refused there.
            if (!strValue.empty() && !IsResult(strValue)) {
                strError = "result: one of running, passed, failed, interrupted";
                return false;
            }
            f.strResult = strValue;
        } else if (strKey == "since" || strKey == "until") {
            int64_t n = 0;
            if (!ParseTimeMs(strValue, n)) {
                strError = strKey + ": not a time (milliseconds since 1970)";
                return false;
            }
            (strKey == "since" ? f.nSinceMs : f.nUntilMs) = n;
        } else if (strKey == "limit") {
            int64_t n = 0;
            if (!ParseInt(strValue, n) || n < 1 || n > QUERY_LIMIT_MAX) {
                strError = "limit: a number from 1 to " + std::to_string(QUERY_LIMIT_MAX);
                return false;
            }
            f.nLimit = n;
        } else if (strKey == "format") {
            if (strValue != "csv" && strValue != "json") {
                strError = "format: csv or json";
                return false;
            }
            query.strFormat = strValue;
        }
    }
    return true;
}

bool ParseRecordId(const std::string& str, int64_t& nId) {
    int64_t n = 0;
    // Sixteen digits are just enough for this bound: 2^53 is 9007199254740992, so 9007199254740993
    // still parses and is refused here. Leading zeros pass, so 007 gives 7.
    if (str.empty() || str[0] == '-' || !ParseInt(str, n) || n < 1 || n > (int64_t{1} << 53)) {
        return false;
    }
    nId = n;
    return true;
}

}  // namespace tvview
