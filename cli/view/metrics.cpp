// Writing the Prometheus exposition of the records.
#include "metrics.h"

#include <cstdio>
#include <map>

#include "stations.h"

namespace tvview {

namespace {

// The length of the UTF-8 sequence at p (1 to 4), 0 when it is not a well-formed one.
std::size_t Utf8Length(std::string_view str, std::size_t i) {
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and miss the
    // ranges below. The caller keeps i inside the text.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(str[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    unsigned nMin = 0;
    // The first byte sets the length. Continuation bytes, 0xc0 and 0xc1 (overlong forms only) and
    // bytes above 0xf4 (past the last code point) cannot start a sequence and give 0.
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        nMin = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        nMin = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        nMin = 0x10000;
    } else {
        return 0;
    }
    if (i + n > str.size()) {
        return 0;
    }
    // The mask keeps the first byte's payload: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // goes from 0x2 to 0x82 to 0x20AC.
    unsigned nCode = c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        nCode = (nCode << 6) | (at(i + k) & 0x3f);
    }
    // nMin catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and codes past
    // 0x10FFFF are refused too.
    if (nCode < nMin || nCode > 0x10ffff || (nCode >= 0xd800 && nCode <= 0xdfff)) {
        return 0;
    }
    return n;
}

std::string Seconds(int64_t nMs) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.3f", static_cast<double>(nMs) / 1000.0);
    return sz;
}

// A bucket's bound as Prometheus writes it: "0.1", "2.5", "300".
std::string Bound(int64_t nMs) {
    std::string str = Seconds(nMs);
    // Seconds writes three decimals, so the point stops this loop before it reaches the whole
    // part: 300000 goes from "300.000" to "300." and then to "300".
    while (str.back() == '0') {
        str.pop_back();
    }
    if (str.back() == '.') {
        str.pop_back();
    }
    return str;
}

// Must come before the family's samples, under the name they use. The help text goes out
// unescaped, so it must hold no line break or backslash.
void Family(std::string& str, const char* pszName, const char* pszType, const char* pszHelp) {
    str += "# HELP ";
    str += pszName;
    str += ' ';
    str += pszHelp;
    str += "\n# TYPE ";
    str += pszName;
    str += ' ';
    str += pszType;
    str += '\n';
}

}  // namespace

std::string MetricLabelValue(std::string_view str) {
    std::string strOut;
    strOut.reserve(str.size());
    for (std::size_t i = 0; i < str.size();) {
        const std::size_t n = Utf8Length(str, i);
        // Each bad byte becomes one U+FFFD and the scan moves on by just that byte, so valid text
        // right after it is kept.
        if (n == 0) {
            strOut += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        const char c = str[i];
        if (c == '\\') {
            strOut += "\\\\";
        } else if (c == '"') {
            strOut += "\\\"";
        } else if (c == '\n') {
            strOut += "\\n";
        } else {
            strOut.append(str.substr(i, n));
        }
        i += n;
    }
    return strOut;
}

// Both the bounds the store is asked to count by and the "le" labels come from this list, so the
// two agree by index. Keep it ascending.
const std::vector<int64_t>& StepBucketsMs() {
    static const std::vector<int64_t> s_an = {100,   250,   500,   1000,   2500,  5000,
                                              10000, 30000, 60000, 120000, 300000};
    return s_an;
}

bool MetricsText(tvrec::CRecordStore& store, int64_t nNowMs, std::string& strOut,
                 std::string& strError) {
    std::vector<tvrec::UNIT_COUNT> aCounts;
    tvrec::RECORDS_SUMMARY all;
    std::vector<tvrec::STEP_TIMES> aTimes;
    std::vector<VIEW_STATION> aStations;
    // Everything is read before strOut is touched: on failure it keeps its old text, and strError
    // comes from the first read that failed.
    if (!store.CountUnits(aCounts, strError) || !store.Summarize({}, all, strError) ||
        !store.StepHistogram({}, StepBucketsMs(), aTimes, strError) ||
        !ReadStations(store, aStations, strError)) {
        return false;
    }
    std::string& s = strOut;
    s.clear();
    const auto label = [](const char* pszName, const std::string& strValue) {
        return std::string(pszName) + "=\"" + MetricLabelValue(strValue) + "\"";
    };

    Family(s, "tvane_units", "gauge",
           "Units in the records, by station, batch and result (a unit worked on again counts "
           "once, with its last attempt).");
    // Running units per station, added up over the batches, for stations without a heartbeat
    // further down.
    std::map<std::string, int64_t> running;
    for (const tvrec::UNIT_COUNT& c : aCounts) {
        s += "tvane_units{" + label("station", c.strStation) + "," + label("batch", c.strBatch) +
             "," + label("result", c.strResult) + "} " + std::to_string(c.nUnits) + "\n";
        if (c.strResult == tvrec::RESULT_RUNNING) {
            running[c.strStation] += c.nUnits;
        }
    }

    Family(s, "tvane_unit_failures", "gauge", "Failed units, by the step they failed at.");
    std::map<std::string, int64_t> byStep;
    for (const tvrec::STEP_FAILURES& f : all.aFailures) {
        // Added up because a step may occur in several entries, and a repeated label set would be
        // a duplicate sample.
        byStep[f.strStep] += f.nUnits;
    }
    for (const auto& [strStep, n] : byStep) {
        s += "tvane_unit_failures{" + label("step", strStep) + "} " + std::to_string(n) + "\n";
    }

    Family(s, "tvane_step_duration_seconds", "histogram", "How long each step of a unit took.");
    const std::vector<int64_t>& anBounds = StepBucketsMs();
    for (const tvrec::STEP_TIMES& t : aTimes) {
        const std::string strStep = label("step", t.strStep);
        for (std::size_t i = 0; i < anBounds.size() && i < t.anAtMost.size(); ++i) {
            // Written as they come, with no running sum here: anAtMost must already be cumulative,
            // as Prometheus expects of its buckets.
            s += "tvane_step_duration_seconds_bucket{" + strStep + ",le=\"" + Bound(anBounds[i]) +
                 "\"} " + std::to_string(t.anAtMost[i]) + "\n";
        }
        // The +Inf bucket has to equal the count below, so both print nCount.
        s += "tvane_step_duration_seconds_bucket{" + strStep + ",le=\"+Inf\"} " +
             std::to_string(t.nCount) + "\n";
        s += "tvane_step_duration_seconds_sum{" + strStep + "} " + Seconds(t.nSumMs) + "\n";
        s +=
            "tvane_step_duration_seconds_count{" + strStep + "} " + std::to_string(t.nCount) + "\n";
    }

    // Under way: as a station's heartbeat says, else its records left running.
    Family(s, "tvane_units_under_way", "gauge", "Units a station is working on now.");
    for (const VIEW_STATION& st : aStations) {
        // For a station with no running records the lookup inserts 0, so it still gets a sample.
        const int64_t n = st.bHeartbeat ? st.nUnderWay : running[st.strName];
        s += "tvane_units_under_way{" + label("station", st.strName) + "} " + std::to_string(n) +
             "\n";
    }
    Family(s, "tvane_station_up", "gauge",
           "1 while a station gives signs of life, 0 once it has been silent for 15 s.");
    for (const VIEW_STATION& st : aStations) {
        // Judged at the caller's nNowMs, so one scrape measures every station against the same
        // moment.
        s += "tvane_station_up{" + label("station", st.strName) + "," + label("host", st.strHost) +
             "} " + (st.Up(nNowMs) ? "1" : "0") + "\n";
    }
    Family(s, "tvane_station_last_seen_timestamp_seconds", "gauge",
           "When a station last gave a sign of life.");
    for (const VIEW_STATION& st : aStations) {
        s += "tvane_station_last_seen_timestamp_seconds{" + label("station", st.strName) + "} " +
             Seconds(st.nLastSeenMs) + "\n";
    }
    return true;
}

}  // namespace tvview
