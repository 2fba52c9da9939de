// syslog_message.cpp - RFC 5424 messages of log entries.
#include "syslog_message.h"

#include <ctime>

#include "terminal.h"

namespace qx::kit::forward {

namespace {

// A header field: printable US-ASCII (33..126) only, at most max bytes,
// "-" (the nil value) when empty.
std::string headerField(std::string_view s, std::size_t max)
{
    // Each input byte gives one output byte, so max cuts both alike. A space also becomes '?',
    // since it would otherwise end the field early: "my app" is written "my?app".
    std::string out;
    for (std::size_t i = 0; i < s.size() && out.size() < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += (c >= 33 && c <= 126) ? static_cast<char>(c) : '?';
    }
    return out.empty() ? "-" : out;
}

// s as UTF-8: every byte outside a well-formed sequence becomes U+FFFD;
// with escape, '"', '\' and ']' are written after a '\' (PARAM-VALUE).
void appendUtf8(std::string &out, std::string_view s, bool escape)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = p[i];
        // Control characters below 0x20, newlines among them, pass unchanged; the octet count, not
        // a line end, marks where a message stops.
        if (c < 0x80) {
            if (escape && (c == '"' || c == '\\' || c == ']')) {
                out += '\\';
            }
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = utf8Printable(p + i, s.size() - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so reading picks up again at the very next one: the bytes
            // C3 28 become U+FFFD followed by "(", and the parenthesis is kept.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

// Only the value is escaped, the name goes out as given, so callers pass names that are valid as
// they stand. The value a"b] is written as a\"b\].
void appendParam(std::string &out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    appendUtf8(out, value, true);
    out += '"';
}

int severityCode(std::string_view s)
{
    if (s == "Critical") {
        return 2;
    }
    if (s == "Warning") {
        return 4;
    }
    if (s == "OK") {
        return 6;
    }
    // The comparison is exact and case-sensitive, so "" and any other spelling end here as well.
    return 5;
}

std::string timestamp(int64_t secs)
{
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    char buf[40];
    // gmtime_r fails when the year does not fit its int field, and RFC 5424 wants a four-digit
    // year. The nil value keeps the entry deliverable when its time cannot be written; 0 is a
    // valid time and gives 1970-01-01T00:00:00Z.
    if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999 ||
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
        return "-";
    }
    return buf;
}

}  // namespace

std::string formatMessage(const Entry &e, std::string_view host)
{
    constexpr int kFacilityUser = 1;
    // For a Critical entry this is 1 * 8 + 2, so the message starts with "<10>1 "; Warning gives
    // 12, none known 13 and OK 14.
    std::string out = "<" + std::to_string(kFacilityUser * 8 + severityCode(e.severity)) + ">1 ";
    out += timestamp(e.created);
    out += ' ';
    out += headerField(host, 255);
    out += ' ';
    out += headerField(e.processName, 48);
    out += ' ';
    out += e.pid < 0 ? std::string("-") : std::to_string(e.pid);
    out += ' ';
    // A long ID is replaced, not cut, because two IDs that share their first 32 bytes would
    // otherwise look the same.
    out += e.messageId.size() <= 32 ? headerField(e.messageId, 32) : std::string("-");
    out += " [";
    out += kSdId;
    appendParam(out, "seq", std::to_string(e.seq));
    appendParam(out, "messageId", e.messageId);
    if (!e.severity.empty()) {
        appendParam(out, "severity", e.severity);
    }
    // Arguments are numbered from 1, as the catalogs' placeholders %1..%n are, so args[0] becomes
    // arg1. An empty argument is still written, which keeps the later numbers right.
    for (std::size_t i = 0; i < e.args.size(); ++i) {
        appendParam(out, "arg" + std::to_string(i + 1), e.args[i]);
    }
    out += ']';
    if (!e.message.empty()) {
        out += " \xEF\xBB\xBF";
        // MSG stands outside the quoted parameters, so quotes and brackets need no backslash here.
        appendUtf8(out, e.message, false);
    }
    return out;
}

std::string octetCounted(std::string_view message)
{
    // The length is in bytes, not characters, and must be taken from the finished message, with
    // BOM, escapes and replacements already in it: "abc" becomes "3 abc".
    return std::to_string(message.size()) + " " + std::string(message);
}

}  // namespace qx::kit::forward
