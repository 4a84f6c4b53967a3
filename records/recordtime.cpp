/*
 * Turns moments into text and back, all as milliseconds since 1970-01-01 UTC. RecordTimeText
 * splits a moment into whole days and the rest of the day and has CivilFromDays make the date;
 * ParseRecordTime goes the other way through DaysFromCivil, after trying the text as a span back
 * from the caller's now. The parser moves one index through the text with Digits and Expect, and
 * accepts only a text used up to its end. Nothing is kept between calls.
 */
#include "records/recordtime.h"

#include <chrono>
#include <cstdio>

namespace tvrec {

namespace {

constexpr int64_t MS_PER_DAY = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the civil
// calendar's arithmetic, exact for every year the records can hold).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so that a leap day falls at its end and shifts no later
    // month: January and February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero; taking 399 off a negative year first makes it round down, so
    // yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // 153 days per five months gives the days before each month from March: 0, 31, 61, 92.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 0000-03-01 to 1970-01-01. That date gives era 4, yoe 369, doy 306
    // and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next one.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int64_t y, int m) {
    static const int aDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table.
    return m == 2 && IsLeap(y) ? 29 : aDays[m - 1];
}

// Reads exactly nDigits decimal digits at str[n], moving n past them.
bool Digits(const std::string& str, std::size_t& n, int nDigits, int& nValue) {
    nValue = 0;
    for (int i = 0; i < nDigits; ++i, ++n) {
        if (n >= str.size() || str[n] < '0' || str[n] > '9') {
            return false;
        }
        nValue = nValue * 10 + (str[n] - '0');
    }
    return true;
}

// Leaves n where it is when c is not there, so that callers can also use it to test for an
// optional part.
bool Expect(const std::string& str, std::size_t& n, char c) {
    if (n < str.size() && str[n] == c) {
        ++n;
        return true;
    }
    return false;
}

// "90m", "8h", "2d", "30s" before nNowMs.
bool Relative(const std::string& str, int64_t nNowMs, int64_t& nMs) {
    // At most nine digits and a unit, so that even 999999999d fits in 64 bits.
    if (str.size() < 2 || str.size() > 10) {
        return false;
    }
    int64_t nCount = 0;
    for (std::size_t i = 0; i + 1 < str.size(); ++i) {
        if (str[i] < '0' || str[i] > '9') {
            return false;
        }
        nCount = nCount * 10 + (str[i] - '0');
    }
    int64_t nUnit = 0;
    switch (str.back()) {
        case 's':
            nUnit = 1000;
            break;
        case 'm':
            nUnit = 60000;
            break;
        case 'h':
            nUnit = 3600000;
            break;
        case 'd':
            nUnit = MS_PER_DAY;
            break;
        default:
            return false;
    }
    // "90m" gives 90 * 60000, so 5400000 ms before now.
    nMs = nNowMs - nCount * nUnit;
    return true;
}

}  // namespace

int64_t RecordNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string RecordTimeText(int64_t nMs) {
    // Zero stands for no time in a record, so it shows as empty text.
    if (nMs <= 0) {
        return {};
    }
    const int64_t nDays = nMs / MS_PER_DAY;
    const int64_t nInDay = nMs % MS_PER_DAY;
    int64_t y = 0;
    int m = 0;
    int d = 0;
    CivilFromDays(nDays, y, m, d);
    char sz[48];
    std::snprintf(sz, sizeof sz, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(y),
                  m, d, static_cast<int>(nInDay / 3600000), static_cast<int>(nInDay / 60000 % 60),
                  static_cast<int>(nInDay / 1000 % 60), static_cast<int>(nInDay % 1000));
    return sz;
}

bool ParseRecordTime(const std::string& str, int64_t nNowMs, int64_t& nMs) {
    if (Relative(str, nNowMs, nMs)) {
        return true;
    }
    std::size_t n = 0;
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    // The month is checked before DaysInMonth uses it.
    if (!Digits(str, n, 4, nYear) || !Expect(str, n, '-') || !Digits(str, n, 2, nMonth) ||
        !Expect(str, n, '-') || !Digits(str, n, 2, nDay) || nMonth < 1 || nMonth > 12 || nDay < 1 ||
        nDay > DaysInMonth(nYear, nMonth)) {
        return false;
    }
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nMilli = 0;
    if (n < str.size() && (str[n] == 'T' || str[n] == 't' || str[n] == ' ')) {
        ++n;
        if (!Digits(str, n, 2, nHour) || !Expect(str, n, ':') || !Digits(str, n, 2, nMinute) ||
            nHour > 23 || nMinute > 59) {
            return false;
        }
        // Seconds are optional, and a fraction is read only after them.
        if (Expect(str, n, ':')) {
            if (!Digits(str, n, 2, nSecond) || nSecond > 59) {
                return false;
            }
            if (Expect(str, n, '.')) {
                // Milliseconds: up to three digits, as a fraction.
                int nDigits = 0;
                while (n < str.size() && str[n] >= '0' && str[n] <= '9' && nDigits < 3) {
                    nMilli = nMilli * 10 + (str[n++] - '0');
                    ++nDigits;
                }
                if (nDigits == 0) {
                    return false;
                }
                // Pads the fraction to thousandths: ".5" becomes 500. A fourth digit stays unread
                // and fails the end check below.
                for (; nDigits < 3; ++nDigits) {
                    nMilli *= 10;
                }
            }
        }
    }
    // Without an offset the time counts as UTC, and a date alone as its midnight.
    int64_t nOffsetMs = 0;
    if (n < str.size() && (str[n] == 'Z' || str[n] == 'z')) {
        ++n;
    } else if (n < str.size() && (str[n] == '+' || str[n] == '-')) {
        const int nSign = str[n++] == '-' ? -1 : 1;
        int nOffHour = 0;
        int nOffMinute = 0;
        if (!Digits(str, n, 2, nOffHour) || !Expect(str, n, ':') ||
            !Digits(str, n, 2, nOffMinute) || nOffHour > 23 || nOffMinute > 59) {
            return false;
        }
        nOffsetMs = nSign * (nOffHour * 3600000LL + nOffMinute * 60000LL);
    }
    if (n != str.size()) {
        return false;
    }
    // The offset is subtracted, as local time runs ahead of UTC by it: 02:00+02:00 is 00:00 UTC.
    nMs = DaysFromCivil(nYear, nMonth, nDay) * MS_PER_DAY + nHour * 3600000LL + nMinute * 60000LL +
          nSecond * 1000LL + nMilli - nOffsetMs;
    return true;
}

}  // namespace tvrec
