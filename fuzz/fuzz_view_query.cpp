// Feeds fuzzed text to the line view's readers of outside input: a query string (split and
// decoded by cpp-httplib, as the server's routes get it) into the parameter check, a path
// segment into the record id, and the same bytes as --listen and as a token file's text.
//
// Checks: a refused query says why and an accepted one holds only bounded values; an id is in
// range; a parsed --listen has a port in range; an accepted token is printable, within its
// bounds, and a refusal is one of the fixed messages (nothing of the text in it).
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "view/listenaddress.h"
#include "view/viewquery.h"
#include "view/viewtoken.h"

namespace {

using tvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);

    httplib::Params params;
    httplib::detail::parse_query_text(strText, params);
    tvview::QUERY_PARAMS aParams(params.begin(), params.end());
    tvview::VIEW_QUERY q;
    std::string strError;
    const std::vector<std::string> astrAll = {"batch", "station", "result", "serial",
                                              "since", "until",   "limit",  "format"};
    if (tvview::ParseViewQuery(aParams, astrAll, q, strError)) {
        const tvrec::RECORD_FILTER& f = q.filter;
        Check(f.strBatch.size() <= tvview::QUERY_TEXT_MAX);
        Check(f.strStation.size() <= tvview::QUERY_TEXT_MAX);
        Check(f.strSerial.size() <= tvview::QUERY_TEXT_MAX);
        Check(f.nLimit >= 0 && f.nLimit <= tvview::QUERY_LIMIT_MAX);
        Check(f.nSinceMs >= 0 && f.nUntilMs >= 0);
        Check(q.strFormat.empty() || q.strFormat == "csv" || q.strFormat == "json");
    } else {
        Check(!strError.empty() && strError.size() < 256);
    }

    int64_t nId = 0;
    if (tvview::ParseRecordId(strText, nId)) {
        Check(nId >= 1 && nId <= (int64_t{1} << 53));
    }

    tvview::LISTEN_ADDRESS addr;
    if (tvview::ParseListenAddress(strText, addr, strError)) {
        Check(addr.nPort >= 0 && addr.nPort <= 65535);
        Check(!addr.strHost.empty());
    }

    std::string strToken;
    if (tvview::ParseTokenText(strText, strToken, strError)) {
        Check(strToken.size() >= tvview::TOKEN_MIN_LENGTH &&
              strToken.size() <= tvview::TOKEN_MAX_LENGTH);
        for (const char c : strToken) {
            Check(c > 0x20 && c < 0x7f);
        }
    } else {
        // One of the fixed messages, which hold nothing of the text.
        Check(strError.rfind("the token ", 0) == 0 && strError.size() < 120);
    }
    return 0;
}
