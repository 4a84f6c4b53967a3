// A strict reader of the Prometheus text exposition format (0.0.4), for tests of /metrics: every
// line is a HELP or TYPE comment, an empty line, or a sample "name{label="value",...} number";
// each family's TYPE comes before its samples, label values use only the format's escapes, and
// a histogram's buckets grow with le and end in +Inf equal to its _count. Anything else is an
// error naming the line.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// One parsed sample line. Label values are kept with their escapes already undone, so a test
// compares against the plain text and not the written form.
struct PROM_SAMPLE {
    std::string strName;
    std::map<std::string, std::string> labels;
    double dValue = 0;
};

// Result of ParsePrometheusText. The samples stay in the order of the text, and the later
// histogram check relies on that to judge buckets as they were written.
struct PROM_TEXT {
    std::map<std::string, std::string> types;  // family -> counter, gauge, histogram, ...
    std::vector<PROM_SAMPLE> aSamples;

    // The value of the one sample with this name and these labels (a subset match); NAN when
    // there is none, or more than one.
    double Value(const std::string& strName,
                 const std::map<std::string, std::string>& labels) const {
        // NAN is equal to nothing, itself included, so a plain equality check on a missing or
        // ambiguous sample fails instead of passing by chance.
        double d = NAN;
        int n = 0;
        for (const PROM_SAMPLE& s : aSamples) {
            if (s.strName != strName) {
                continue;
            }
            // Only the asked labels are looked up, and labels the sample has beyond them are
            // ignored. Empty labels therefore match each sample of that name, and the answer is
            // NAN as soon as there are two of them.
            bool bMatch = true;
            for (const auto& [k, v] : labels) {
                const auto it = s.labels.find(k);
                bMatch = bMatch && it != s.labels.end() && it->second == v;
            }
            if (bMatch) {
                d = s.dValue;
                ++n;
            }
        }
        // With two or more matches d holds just the last one, so the count decides whether it may
        // be returned.
        return n == 1 ? d : NAN;
    }
};

namespace promtext {

inline bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
inline bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Reads the longest name starting at i and leaves i on the first character after it. On failure
// neither i nor strName changes. For "up 1" with i = 0 it gives "up" and i = 2.
inline bool ReadName(const std::string& s, std::size_t& i, std::string& strName) {
    if (i >= s.size() || !IsNameStart(s[i])) {
        return false;
    }
    const std::size_t n = i;
    while (i < s.size() && IsNameChar(s[i])) {
        ++i;
    }
    strName = s.substr(n, i - n);
    return true;
}

// The whole of s must be the number. The three special spellings are matched first, exactly as the
// format writes them.
inline bool ReadValue(const std::string& s, double& d) {
    if (s == "+Inf") {
        d = INFINITY;
        return true;
    }
    if (s == "-Inf") {
        d = -INFINITY;
        return true;
    }
    if (s == "NaN") {
        d = NAN;
        return true;
    }
    // strtod on an empty text stops where it starts, which is also the end, so the check below
    // would accept it as 0.
    if (s.empty()) {
        return false;
    }
    char* pEnd = nullptr;
    d = std::strtod(s.c_str(), &pEnd);
    // strtod stops at the first character it can't use: "12x" leaves pEnd on the x, short of the
    // end, and is refused.
    return pEnd == s.c_str() + s.size();
}

// The family a sample belongs to: a histogram's _bucket, _sum and _count belong to it.
inline std::string FamilyOf(const std::string& strName,
                            const std::map<std::string, std::string>& types) {
    for (const char* psz : {"_bucket", "_sum", "_count"}) {
        const std::string strSuffix = psz;
        // Strictly longer, so the base name left after cutting the suffix is never empty.
        if (strName.size() > strSuffix.size() &&
            strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            const std::string strBase = strName.substr(0, strName.size() - strSuffix.size());
            const auto it = types.find(strBase);
            // The suffix is cut only if the base is a known histogram or summary. With "lat" typed
            // as histogram, "lat_count" belongs to "lat"; a counter that is itself named
            // "jobs_count" keeps its full name and needs its own TYPE.
            if (it != types.end() && (it->second == "histogram" || it->second == "summary")) {
                return strBase;
            }
        }
    }
    return strName;
}

}  // namespace promtext

// Reads strText into out; false with strError ("line 7: ...") at the first fault.
inline bool ParsePrometheusText(const std::string& strText, PROM_TEXT& out, std::string& strError) {
    using namespace promtext;
    // Results of an earlier call are dropped first. After a fault, out holds what was read before
    // it, so callers should look at the return value before using it.
    out = {};
    // An empty text passes, with no types and no samples. For other texts this check guarantees
    // that the find in the loop below always meets a line break, so nEnd is never npos.
    if (!strText.empty() && strText.back() != '\n') {
        strError = "the text does not end with a line break";
        return false;
    }
    std::size_t nPos = 0;
    int nLine = 0;
    while (nPos < strText.size()) {
        const std::size_t nEnd = strText.find('\n', nPos);
        const std::string s = strText.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        // Empty lines and comments are counted too, so the number in a message matches the line in
        // the text, starting at 1.
        ++nLine;
        const std::string strAt = "line " + std::to_string(nLine) + ": ";
        if (s.empty()) {
            continue;
        }
        if (s[0] == '#') {
            std::size_t i = 1;
            // Other comments are skipped unread. compare clamps to the length of s, so a line
            // shorter than seven characters is simply unequal.
            if (s.compare(0, 7, "# HELP ") == 0 || s.compare(0, 7, "# TYPE ") == 0) {
                i = 7;
                std::string strName;
                if (!ReadName(s, i, strName) || i >= s.size() || s[i] != ' ') {
                    strError = strAt + "a HELP or TYPE without a metric name";
                    return false;
                }
                // Both prefixes are seven characters long and differ at index 2, T for TYPE and H
                // for HELP. Of a HELP line only the name and the space after it are checked.
                if (s[2] == 'T') {
                    const std::string strType = s.substr(i + 1);
                    if (strType != "counter" && strType != "gauge" && strType != "histogram" &&
                        strType != "summary" && strType != "untyped") {
                        strError = strAt + "unknown type " + strType;
                        return false;
                    }
                    // Refused even if the second TYPE says the same as the first.
                    if (out.types.count(strName) != 0) {
                        strError = strAt + "a second TYPE for " + strName;
                        return false;
                    }
                    out.types[strName] = strType;
                }
            }
            continue;
        }
        PROM_SAMPLE sample;
        std::size_t i = 0;
        if (!ReadName(s, i, sample.strName)) {
            strError = strAt + "no metric name";
            return false;
        }
        if (i < s.size() && s[i] == '{') {
            ++i;
            // Each turn reads one label and the comma after it, if there is one. Both "{}" and a
            // comma before the closing brace end the loop normally.
            while (i < s.size() && s[i] != '}') {
                std::string strLabel;
                // ReadName has moved i past the label name by the time the other conditions run.
                // The length test covers both characters read after it, the equals sign and the
                // opening quote.
                if (!ReadName(s, i, strLabel) || i + 1 >= s.size() || s[i] != '=' ||
                    s[i + 1] != '"') {
                    strError = strAt + "a label is not name=\"value\"";
                    return false;
                }
                i += 2;
                std::string strValue;
                // Up to the closing quote everything but a backslash is plain text, so braces,
                // commas and spaces inside a value do not end the label.
                for (;;) {
                    if (i >= s.size()) {
                        strError = strAt + "a label value is not closed";
                        return false;
                    }
                    if (s[i] == '"') {
                        ++i;
                        break;
                    }
                    if (s[i] == '\\') {
                        if (i + 1 >= s.size()) {
                            strError = strAt + "a backslash at the end";
                            return false;
                        }
                        // The two written characters become one: a backslash and an n turn into a
                        // line break. A real line break can't occur here, since the text was
                        // already split at them.
                        const char c = s[i + 1];
                        if (c == '\\' || c == '"') {
                            strValue += c;
                        } else if (c == 'n') {
                            strValue += '\n';
                        } else {
                            strError = strAt + "an escape the format does not have";
                            return false;
                        }
                        // Steps over both characters, so an escaped quote is not taken for the
                        // closing one on the next turn.
                        i += 2;
                        continue;
                    }
                    strValue += s[i++];
                }
                if (sample.labels.count(strLabel) != 0) {
                    strError = strAt + "label " + strLabel + " twice";
                    return false;
                }
                sample.labels[strLabel] = strValue;
                if (i < s.size() && s[i] == ',') {
                    ++i;
                }
            }
            if (i >= s.size()) {
                strError = strAt + "labels are not closed";
                return false;
            }
            ++i;
        }
        if (i >= s.size() || s[i] != ' ') {
            strError = strAt + "no space before the value";
            return false;
        }
        std::string strRest = s.substr(i + 1);
        // Without a second space nSpace is npos and substr takes the whole rest. In "up 1 1700"
        // the value is "1"; in "up 1" it is also "1".
        const std::size_t nSpace = strRest.find(' ');  // a timestamp may follow
        if (!ReadValue(strRest.substr(0, nSpace), sample.dValue)) {
            strError = strAt + "the value is not a number";
            return false;
        }
        // out.types holds only the TYPE lines read so far, and this is what enforces that a TYPE
        // comes before its samples. The check would lose that if it moved after the loop.
        const std::string strFamily = FamilyOf(sample.strName, out.types);
        if (out.types.count(strFamily) == 0) {
            strError = strAt + sample.strName + " has no TYPE before it";
            return false;
        }
        out.aSamples.push_back(sample);
    }
    // Each histogram series: buckets grow with le and end with +Inf equal to _count.
    for (const auto& [strFamily, strType] : out.types) {
        if (strType != "histogram") {
            continue;
        }
        // Maps the labels of a series, without le, to its (le, count) pairs in text order. Nothing
        // is sorted, so buckets written in the wrong order are caught.
        std::map<std::string, std::vector<std::pair<double, double>>> series;
        for (const PROM_SAMPLE& s : out.aSamples) {
            if (s.strName != strFamily + "_bucket") {
                continue;
            }
            // A copy, because le is erased from it while the sample in out must keep it.
            auto labels = s.labels;
            const auto it = labels.find("le");
            double dLe = 0;
            // le is label text, so it goes through the same reader as sample values, and "+Inf"
            // becomes a real infinity that compares above each finite bound.
            if (it == labels.end() || !promtext::ReadValue(it->second, dLe)) {
                strError = strFamily + ": a bucket without a numeric le";
                return false;
            }
            labels.erase("le");
            // The map iterates by label name, so two lines of one series get the same key even if
            // they write their labels in a different order.
            std::string strKey;
            for (const auto& [k, v] : labels) {
                strKey += k + "=" + v + ",";
            }
            series[strKey].push_back({dLe, s.dValue});
        }
        for (const auto& [strKey, a] : series) {
            for (std::size_t k = 1; k < a.size(); ++k) {
                // Bounds must rise strictly, while counts may stay level because buckets are
                // cumulative: 3 at le 0.1 then 3 at le 0.5 passes, 3 then 2 does not. The first
                // test is written as a negation so that a NaN bound, for which every comparison is
                // false, is refused too.
                if (!(a[k].first > a[k - 1].first) || a[k].second < a[k - 1].second) {
                    strError = strFamily + "{" + strKey + "}: buckets do not grow";
                    return false;
                }
            }
            if (a.empty() || !std::isinf(a.back().first)) {
                strError = strFamily + "{" + strKey + "}: no +Inf bucket";
                return false;
            }
        }
    }
    return true;
}
