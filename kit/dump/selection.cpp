// selection.cpp - which events qxipcl-dump prints (selection.h).
#include "selection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qx::kit::dump {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Counts years from March, so that January and February belong to the year before and a leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // a negative year: January of year 0 becomes year -1, era -1, yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March, without a month table: 1 April gives (153 * 1 + 2) / 5 = 31, and 1
    // January gives 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count this scheme gives for 1970-01-01 (4 * 146097 + 135080), so that date
    // comes out as 0.
    return era * 146097 + doe - 719468;
}

int64_t daysIn(int64_t y, int64_t m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Indexes the table with m - 1, so m must already be known to be 1 to 12.
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[at]; advances at.
bool digits(const std::string &text, size_t &at, size_t n, int64_t &out)
{
    out = 0;
    for (size_t i = 0; i < n; ++i, ++at) {
        // On failure at stays on the offending character and out holds a partial number; callers
        // give up at once and use neither.
        if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) {
            return false;
        }
        out = out * 10 + (text[at] - '0');
    }
    return true;
}

std::optional<int64_t> isoTime(const std::string &t)
{
    size_t at = 0;
    int64_t y, mo, d, h = 0, mi = 0, s = 0;
    // Each bounds test stands before its t[at++], so a text that ends early is refused instead of
    // read past its end.
    if (!digits(t, at, 4, y) || at >= t.size() || t[at++] != '-' || !digits(t, at, 2, mo) ||
        at >= t.size() || t[at++] != '-' || !digits(t, at, 2, d)) {
        return std::nullopt;
    }
    // The month is tested before the day because daysIn may only be called with a valid month.
    if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo)) {
        return std::nullopt;
    }
    // The time of day is optional: a bare date keeps the zeros set above and means midnight.
    if (at < t.size() && (t[at] == 'T' || t[at] == 't' || t[at] == ' ')) {
        ++at;
        if (!digits(t, at, 2, h) || at >= t.size() || t[at++] != ':' || !digits(t, at, 2, mi)) {
            return std::nullopt;
        }
        if (at < t.size() && t[at] == ':') {
            ++at;
            if (!digits(t, at, 2, s)) {
                return std::nullopt;
            }
            if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
                ++at;
                const size_t from = at;
                while (at < t.size() && isdigit(static_cast<unsigned char>(t[at]))) {
                    ++at;
                }
                // A point or comma must be followed by at least one digit; the digits are skipped,
                // never rounded.
                if (at == from) {
                    return std::nullopt;
                }
            }
        }
        // Second 60 is let through for leap seconds; in the sum below it equals second 0 of the
        // next minute.
        if (h > 23 || mi > 59 || s > 60) {
            return std::nullopt;
        }
    }
    int64_t offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const int sign = t[at++] == '-' ? -1 : 1;
        int64_t oh, om = 0;
        if (!digits(t, at, 2, oh)) {
            return std::nullopt;
        }
        if (at < t.size() && t[at] == ':') {
            ++at;
        }
        if (at < t.size() && !digits(t, at, 2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = sign * (oh * 3600 + om * 60);
    }
    // Anything left over makes the whole text invalid, so a valid beginning is not enough.
    if (at != t.size()) {
        return std::nullopt;
    }
    // The offset is subtracted to get UTC: 2027-01-04T03:30:00+01:00 is day 20822, so 20822 *
    // 86400 + 12600 - 3600 = 1799029800.
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
}

// Seconds of a unit's name; 0 for none.
int64_t unitSeconds(const std::string &u)
{
    struct Unit {
        const char *names[5];
        int64_t seconds;
    };
    static constexpr Unit kUnits[] = {
        {{"s", "sec", "secs", "second", "seconds"}, 1},
        {{"m", "min", "mins", "minute", "minutes"}, 60},
        {{"h", "hr", "hour", "hours", nullptr}, 3600},
        {{"d", "day", "days", nullptr, nullptr}, 86400},
        {{"w", "week", "weeks", nullptr, nullptr}, 7 * 86400},
    };
    for (const Unit &unit : kUnits) {
        for (const char *n : unit.names) {
            // Shorter name lists are padded with null, which must be skipped before the
            // comparison. Case matters: "H" is no unit.
            if (n != nullptr && u == n) {
                return unit.seconds;
            }
        }
    }
    return 0;
}

// "-1h30min", "+10min", "2 days ago": seconds from now.
std::optional<int64_t> relativeTime(std::string t)
{
    // Zero means that no direction has been seen yet.
    int sign = 0;
    const std::string ago = " ago";
    if (t.size() > ago.size() && t.compare(t.size() - ago.size(), ago.size(), ago) == 0) {
        t.resize(t.size() - ago.size());
        sign = -1;
    }
    size_t at = 0;
    // After "ago" a leading sign is not consumed, so "-2 days ago" fails below for want of a
    // digit.
    if (sign == 0 && at < t.size() && (t[at] == '-' || t[at] == '+')) {
        sign = t[at++] == '-' ? -1 : 1;
    }
    // Without a direction it is not a relative time; parseTime then tries the text as a date.
    if (sign == 0) {
        return std::nullopt;
    }
    int64_t total = 0;
    bool any = false;
    while (at < t.size()) {
        while (at < t.size() && t[at] == ' ') {
            ++at;
        }
        int64_t n = 0;
        const size_t from = at;
        // At most nine digits are taken, which keeps the product with a week's seconds well inside
        // 64 bits. A tenth digit leaves the unit empty, and the text is refused.
        while (at < t.size() && isdigit(static_cast<unsigned char>(t[at])) && at - from < 9) {
            n = n * 10 + (t[at++] - '0');
        }
        if (at == from) {
            return std::nullopt;
        }
        while (at < t.size() && t[at] == ' ') {
            ++at;
        }
        std::string unit;
        while (at < t.size() && isalpha(static_cast<unsigned char>(t[at]))) {
            unit += t[at++];
        }
        const int64_t secs = unitSeconds(unit);
        if (secs == 0) {
            return std::nullopt;
        }
        // Number and unit pairs add up under the one sign: "-1h30min" gives 3600 + 1800, returned
        // as -5400.
        total += n * secs;
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return sign * total;
}

}  // namespace

std::optional<int64_t> parseTime(const std::string &text, int64_t now)
{
    // The second modulo keeps the remainder from being negative, so times before 1970 round down
    // too: for now = -1 it is 86399, and midnight is -86400.
    const int64_t midnight = now - ((now % 86400) + 86400) % 86400;
    if (text == "now") {
        return now;
    }
    if (text == "today") {
        return midnight;
    }
    if (text == "yesterday") {
        return midnight - 86400;
    }
    // Trying this before the date is harmless: a plain ISO date has neither a leading sign nor "
    // ago", so it is declined here.
    if (const auto rel = relativeTime(text)) {
        return now + *rel;
    }
    return isoTime(text);
}

// A filter that is not set lets every event through; those that are set must all agree, while one
// match among the ids is enough.
bool Selection::keeps(const qx::kit::eventlog::View &v) const
{
    if (severity && (!v.severity() || *v.severity() < *severity)) {
        return false;
    }
    const int64_t created = v.created();
    if ((since && created < *since) || (until && created > *until)) {
        return false;
    }
    if (!ids.empty()) {
        const std::string own = v.event() != nullptr ? v.event()->msg_id : "";
        const std::string catalogs = v.messageId();
        if (std::none_of(ids.begin(), ids.end(), [&](const std::string &id) {
                // The tests for empty keep an event that lacks one of the two names from matching
                // an empty id.
                return (!own.empty() && id == own) || (!catalogs.empty() && id == catalogs);
            })) {
            return false;
        }
    }
    const qx::kit::eventlog::StoredEvent *e = v.stored();
    // An event with no stored entry fails as soon as a pid is asked for; the null test must come
    // before the access.
    if (pid && (e == nullptr || e->pid != *pid)) {
        return false;
    }
    if (process && (e == nullptr || e->process != *process)) {
        return false;
    }
    return true;
}

}  // namespace qx::kit::dump
