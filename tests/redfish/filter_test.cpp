// $filter: what it keeps of a log entry and of an event, what it refuses
// and why, its date-times, its written form and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "filter.h"

namespace {

using namespace qx::kit::redfish;
using qx::redfish::Refusal;

// 20822 days of 86400 seconds from 1970-01-01 to 2027-01-04, and 8117 seconds for 02:15:17. The
// date-time rows further down are written around this instant, so changing it means changing their
// texts too.
constexpr int64_t k20270104T021517 = 1799028917;  // 2027-01-04T02:15:17Z

// Two entries: one with every property, one whose ID no catalog knows (no
// Severity) from an older process.
struct Entries {
    // One slot per log-entry property, indexed by the kEntry constants. A slot that is not
    // assigned keeps a default Value, which the filter takes as a property the entry lacks.
    Value full[kEntryFieldCount];
    Value bare[kEntryFieldCount];
    Entries()
    {
        full[kEntryId] = Value::ofNumber(42);
        full[kEntrySeverity] = Value::ofText("Warning");
        full[kEntryMessageId] = Value::ofText("Qx.1.0.DiskFull");
        full[kEntryCreated] = Value::ofTime({k20270104T021517, 0});
        full[kEntryType] = Value::ofText("Event");
        // The apostrophe is there for the row that writes it doubled inside a quoted string.
        full[kEntryProcess] = Value::ofText("fan's agent");
        full[kEntryProcessId] = Value::ofNumber(1234);
        // kEntrySeverity is left out on purpose: the rows about a missing Severity depend on it.
        bare[kEntryId] = Value::ofNumber(7);
        bare[kEntryMessageId] = Value::ofText("0x00010002");
        // An hour before the full entry and half a second on, 01:15:17.5, so that it lies between
        // the .4 and .6 of the rows about fractions.
        bare[kEntryCreated] = Value::ofTime({k20270104T021517 - 3600, 500000000});
        bare[kEntryType] = Value::ofText("Event");
        bare[kEntryProcess] = Value::ofText("qemu-ppc-static");
        bare[kEntryProcessId] = Value::ofNumber(-1);
    }
};

// Parses text that has to be valid. A function returning a value cannot use ASSERT, so after a
// failure the caller goes on with the filter as parse left it, and the test is already marked as
// failed. Pass the property table that belongs to the values the filter will be matched against.
Filter parsed(std::string_view text, std::span<const Property> props = logEntryProperties())
{
    Filter f;
    Refusal why;
    EXPECT_TRUE(Filter::parse(text, props, f, why)) << text << ": " << why.message;
    return f;
}

TEST(Filter, KeepsWhatItSays)
{
    const Entries e;
    // full and bare say whether each of the two entries is kept. Many rows are built so that a
    // wrong reading changes one of them: for "Id gt 9", comparing as text would drop 42, since '4'
    // sorts before '9'. For "Id eq 7 or Id eq 42 and Severity eq 'OK'", the bare entry is kept by
    // its Id alone; if or were applied first, its missing Severity would drop it.
    const struct {
        const char *why;
        const char *filter;
        bool full, bare;
    } rows[] = {
        {"string equality", "MessageId eq 'Qx.1.0.DiskFull'", true, false},
        {"string inequality", "MessageId ne 'Qx.1.0.DiskFull'", false, true},
        {"strings order by bytes", "MessageId gt 'Qx.1.0.A'", true, false},
        {"a doubled quote is one quote", "Oem/Qxipcl/Process eq 'fan''s agent'", true, false},
        {"integers compare as numbers, not text", "Id gt 9", true, false},
        {"a quoted integer for an integer property", "Id eq '42'", true, false},
        {"negative integers", "Oem/Qxipcl/ProcessId lt 0", false, true},
        {"bounds of a range", "Id ge 7 and Id le 42", true, true},
        {"ordered enum: Warning is above OK", "Severity gt 'OK'", true, false},
        {"ordered enum: Critical is above Warning", "Severity ge 'Critical'", false, false},
        {"no Severity: ne holds", "Severity ne 'Critical'", true, true},
        {"no Severity: an order fails either way", "Severity lt 'Critical' or Severity ge 'Critical'",
         true, false},
        {"unordered enum", "EntryType eq 'Event'", true, true},
        {"date-time, quoted as clients send it", "Created ge '2027-01-04T02:00:00Z'", true, false},
        {"date-time unquoted, another offset: the same instant", "Created eq 2027-01-04T03:15:17+01:00",
         true, false},
        {"fractions of a second count", "Created gt 2027-01-04T01:15:17.4Z", true, true},
        {"fractions of a second count, other side", "Created gt 2027-01-04T01:15:17.6Z", true, false},
        {"not before a comparison", "not Id eq 42", false, true},
        {"not before a group", "not (Id eq 42 or Id eq 7)", false, false},
        {"and binds tighter than or", "Id eq 7 or Id eq 42 and Severity eq 'OK'", false, true},
        {"parentheses regroup", "(Id eq 7 or Id eq 42) and Severity eq 'Warning'", true, false},
        {"not binds tighter than and", "not Id eq 7 and Id eq 42", true, false},
        {"spaces and tabs around words and groups", "  ( Id eq 42 )\tor(Id eq 7)  ", true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        const Filter f = parsed(r.filter);
        // A comparison with a missing property fails for eq and for the four orders and holds for
        // ne. That is why "Severity lt 'Critical' or Severity ge 'Critical'", true of any entry
        // with a Severity, drops the bare one.
        EXPECT_EQ(f.matches(e.full), r.full) << r.filter;
        EXPECT_EQ(f.matches(e.bare), r.bare) << r.filter;
    }
    // A subject that names fewer properties lacks the rest.
    const Filter f = parsed("Oem/Qxipcl/ProcessId ne 5");
    // The span covers the first slot only, although the array behind it goes on and holds 1234 for
    // the process ID. matches has to stop at the span's end and treat the rest as missing; reading
    // on would make the eq below succeed.
    EXPECT_TRUE(f.matches(std::span<const Value>(e.full, 1)));
    EXPECT_FALSE(parsed("Oem/Qxipcl/ProcessId eq 1234").matches(std::span<const Value>(e.full, 1)));
    EXPECT_TRUE(Filter().matches(e.full)) << "no filter keeps everything";
}

TEST(Filter, EventStreamProperties)
{
    // These slots are indexed by the kEvent constants, not the kEntry ones. matches sees values
    // without names, so a filter must be given values laid out by the table it was parsed with.
    Value ev[kEventFieldCount];
    ev[kEventMessageId] = Value::ofText("Qx.1.0.DiskFull");
    ev[kEventRegistryPrefix] = Value::ofText("Qx");
    ev[kEventOriginResource] = Value::ofText("/redfish/v1/Systems/system/LogServices/EventLog/Entries/42");
    ev[kEventFormatType] = Value::ofText("Event");
    // The OriginResource row asks for ".../Entries/4" while the event comes from ".../Entries/42":
    // a value that is only the beginning of the other must not count as equal.
    const struct {
        const char *why;
        const char *filter;
        bool keeps;
    } rows[] = {
        {"one message", "MessageId eq 'Qx.1.0.DiskFull'", true},
        {"either of two registries", "RegistryPrefix eq 'Base' or RegistryPrefix eq 'Qx'", true},
        {"origin", "OriginResource eq '/redfish/v1/Systems/system/LogServices/EventLog/Entries/4'",
         false},
        {"format", "EventFormatType eq 'MetricReport'", false},
        {"all at once", "EventFormatType eq 'Event' and (RegistryPrefix eq 'Qx' and not MessageId eq 'x')",
         true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(parsed(r.filter, eventProperties()).matches(ev), r.keeps) << r.filter;
    }
    // Each table takes only its own properties.
    Filter f;
    Refusal why;
    // Severity belongs to log entries and RegistryPrefix to events, so each name is refused by the
    // other's table while parsing, before there is anything to match.
    EXPECT_FALSE(Filter::parse("Severity eq 'OK'", eventProperties(), f, why));
    EXPECT_FALSE(Filter::parse("RegistryPrefix eq 'Qx'", logEntryProperties(), f, why));
}

TEST(Filter, RefusesWithAReason)
{
    // One level more than is allowed, once with parentheses and once with not: the loop below runs
    // from 0 to kMaxFilterDepth inclusive and so writes kMaxFilterDepth + 1 of them. Both forms
    // must count towards the depth.
    const std::string tooDeep = std::string(kMaxFilterDepth + 1, '(') + "Id eq 1" +
                                std::string(kMaxFilterDepth + 1, ')');
    std::string notsTooDeep;
    for (unsigned i = 0; i <= kMaxFilterDepth; ++i) {
        notsTooDeep += "not ";
    }
    notsTooDeep += "Id eq 1";
    // The 14 bytes up to the opening quote, kMaxFilterBytes letters and the closing quote come to
    // kMaxFilterBytes + 15. The row that cuts this to kMaxFilterBytes - 1 and adds a quote has
    // exactly the largest length taken.
    const std::string tooLong = "MessageId eq '" + std::string(kMaxFilterBytes, 'x') + "'";
    const struct {
        const char *why;
        std::string filter;
        const char *key;
        const char *says;  // a fragment of the message
    } rows[] = {
        {"empty", "", "QueryParameterValueFormatError", "empty"},
        {"only spaces", "   ", "QueryParameterValueFormatError", "empty"},
        {"unknown property, and the ones that can be used", "Name eq 'x'",
         "QueryParameterValueFormatError", "byte 1 ('Name eq 'x''): no property of that name"},
        {"property names are case-sensitive", "severity eq 'OK'", "QueryParameterValueFormatError",
         "Severity, MessageId"},
        {"operators are case-sensitive", "Id EQ 1", "QueryParameterValueFormatError",
         "byte 4 ('EQ 1'): expected eq, ne"},
        {"an operator OData has and this does not", "Id add 1", "QueryParameterValueFormatError",
         "expected eq"},
        {"a word run into the operator", "Id eq1", "QueryParameterValueFormatError", "expected eq"},
        {"no value", "Id eq", "QueryParameterValueFormatError", "found the end"},
        {"no comparison after and", "Id eq 1 and", "QueryParameterValueFormatError", "found the end"},
        {"two comparisons without a keyword", "Id eq 1 Id eq 2", "QueryParameterValueFormatError",
         "byte 9 ('Id eq 2'): expected 'and', 'or' or the end"},
        {"a value on the left", "'OK' eq Severity", "QueryParameterValueFormatError",
         "expected a property name"},
        {"unclosed group", "(Id eq 1", "QueryParameterValueFormatError", "byte 1 ('(Id eq 1'): a '(' that is never closed"},
        {"stray close", "Id eq 1)", "QueryParameterValueFormatError", "closes no"},
        {"empty group", "()", "QueryParameterValueFormatError", "expected a property name"},
        {"unclosed string", "MessageId eq 'abc", "QueryParameterValueFormatError", "never closed"},
        {"a control byte in a string", std::string("MessageId eq 'a\nb'"),
         "QueryParameterValueFormatError", "control character"},
        {"a value run into the next word", "MessageId eq 'a'or Id eq 1",
         "QueryParameterValueFormatError", "after the value"},
        {"a string unquoted", "MessageId eq Qx", "QueryParameterValueTypeError", "between single quotes"},
        {"a number for a string", "MessageId eq 5", "QueryParameterValueTypeError",
         "MessageId takes a string between single quotes"},
        {"a string for an integer", "Id eq 'five'", "QueryParameterValueTypeError", "Id takes an integer"},
        {"a fraction for an integer", "Id eq 1.5", "QueryParameterValueTypeError", "integer"},
        {"an integer past 64 bits", "Id eq 9223372036854775808", "QueryParameterValueTypeError",
         "integer"},
        {"an enum value that does not exist", "Severity eq 'Fatal'", "QueryParameterValueTypeError",
         "one of 'OK', 'Warning', 'Critical'"},
        {"enum values are case-sensitive", "Severity eq 'ok'", "QueryParameterValueTypeError", "one of"},
        {"an unordered enum takes eq and ne only", "EntryType gt 'Event'",
         "QueryParameterValueFormatError", "EntryType has no order"},
        {"a date without a time", "Created gt '2027-01-04'", "QueryParameterValueTypeError",
         "date-time such as"},
        {"a date-time without an offset", "Created gt 2027-01-04T02:15:17",
         "QueryParameterValueTypeError", "date-time"},
        {"true is no literal here", "Id eq true", "QueryParameterValueTypeError", "Id takes an integer"},
        {"no value, only a parenthesis", "Id eq )", "QueryParameterValueFormatError", "expected a value"},
        {"a byte past ASCII outside a string", "Id eq 1 \xc3\xa9", "QueryParameterValueFormatError",
         "('?\?')"},
        {"nested one level too deep", tooDeep, "QueryParameterOutOfRange", "nested deeper than 16"},
        {"not nested one level too deep", notsTooDeep, "QueryParameterOutOfRange", "nested deeper"},
        {"one byte too long", tooLong.substr(0, kMaxFilterBytes - 1) + "'", "", ""},
        {"too long", tooLong, "QueryParameterOutOfRange", "at most 1024 are taken"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // Starts from a valid filter rather than an empty one, so that the check of f.text() below
        // can tell whether a refused parse touched its output.
        Filter f = parsed("Id eq 99");
        Refusal why;
        const bool ok = Filter::parse(r.filter, logEntryProperties(), f, why);
        // An empty key marks a row that must be accepted; there is no message to look at then.
        if (r.key[0] == '\0') {
            EXPECT_TRUE(ok) << why.message;
            continue;
        }
        EXPECT_FALSE(ok) << r.filter;
        EXPECT_EQ(why.messageKey, r.key);
        EXPECT_NE(why.message.find(r.says), std::string::npos) << why.message;
        EXPECT_EQ(f.text(), "Id eq 99") << "a refusal leaves the filter as it was";
        for (char c : why.message) {
            // Holds whether char is signed or not: a byte of 0x80 or more is negative in the first
            // case and fails the lower limit, and fails the upper one in the second. A filter's
            // own bytes are quoted in the message, so control characters and bytes past ASCII have
            // to be replaced there.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << why.message;
        }
    }
}

TEST(Filter, DepthAndLengthAtTheirLimits)
{
    // Exactly kMaxFilterDepth levels, the accepted neighbour of tooDeep in the test above.
    const std::string deepest = std::string(kMaxFilterDepth, '(') + "Id eq 42" +
                                std::string(kMaxFilterDepth, ')');
    const Entries e;
    EXPECT_TRUE(parsed(deepest).matches(e.full));
    std::string chain = "Id eq 0";
    // Each " or Id eq 0" is 11 bytes, so 22 leaves room for the one added here and for the last
    // one after the loop. With a limit of 1024 the chain stops at 1008 bytes and ends at 1019,
    // with 93 comparisons, far more than the nesting limit would allow if each or counted as a
    // level.
    while (chain.size() + 22 <= kMaxFilterBytes) {
        chain += " or Id eq 0";
    }
    chain += " or Id eq 7";
    ASSERT_LE(chain.size(), kMaxFilterBytes);
    const Filter f = parsed(chain);
    // Only the last comparison is true of the bare entry, whose Id is 7, so matches has to get
    // through the whole chain.
    EXPECT_TRUE(f.matches(e.bare)) << "a long chain is one node, not a deep one";
    EXPECT_FALSE(f.matches(e.full));
    Filter g;
    Refusal why;
    // Limits of the caller's own in place of the default ones. The text is 11 bytes, well under
    // 64, so it is its second level of parentheses that is refused.
    EXPECT_FALSE(Filter::parse("((Id eq 1))", logEntryProperties(), g, why, {.bytes = 64, .depth = 1}));
    EXPECT_EQ(why.messageKey, "QueryParameterOutOfRange");
    EXPECT_TRUE(Filter::parse("(Id eq 1)", logEntryProperties(), g, why, {.bytes = 9, .depth = 1}));
    // "(Id eq 1)" is exactly 9 bytes. The trailing space makes it 10, and it is refused although
    // the space means nothing: the length is that of the text as given, not trimmed.
    EXPECT_FALSE(Filter::parse("(Id eq 1) ", logEntryProperties(), g, why, {.bytes = 9, .depth = 1}));
}

TEST(Filter, WrittenOutInOneForm)
{
    // Parentheses stay only where dropping them would change the meaning. Since and binds tighter
    // than or, "(A and B) or C" loses them and "A and (B or C)" keeps them. A date-time is moved
    // to UTC and loses the trailing zeros of its fraction: 03:15:17.500+01:00 becomes 02:15:17.5Z.
    const struct {
        const char *why;
        const char *in, *out;
    } rows[] = {
        {"spaces collapse, needless parentheses go", " ( ( Id  eq 1 ) ) ", "Id eq 1"},
        {"and inside or needs none", "(Id eq 1 and Id eq 2) or Id eq 3", "Id eq 1 and Id eq 2 or Id eq 3"},
        {"or inside and keeps them", "Id eq 1 and (Id eq 2 or Id eq 3)", "Id eq 1 and (Id eq 2 or Id eq 3)"},
        {"a chain of one keyword flattens", "(Id eq 1 or Id eq 2) or Id eq 3", "Id eq 1 or Id eq 2 or Id eq 3"},
        {"not over a group", "not(Id eq 1 and Id eq 2)", "not (Id eq 1 and Id eq 2)"},
        {"integers normalised", "Id eq '007' or Id ne -0", "Id eq 7 or Id ne 0"},
        {"date-times in UTC", "Created lt '2027-01-04T03:15:17.500+01:00'", "Created lt 2027-01-04T02:15:17.5Z"},
        {"a date-time that crosses a year", "Created lt 2027-01-01T00:30:00+01:00", "Created lt 2026-12-31T23:30:00Z"},
        {"quotes doubled again", "MessageId eq 'it''s'", "MessageId eq 'it''s'"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        const std::string once = parsed(r.in).text();
        EXPECT_EQ(once, r.out);
        // The written form must parse again and come out unchanged, so a filter can be stored as
        // text and read back without drifting.
        EXPECT_EQ(parsed(once).text(), once);
    }
}

TEST(Filter, DateTimes)
{
    // An offset is subtracted to reach UTC: 04:45:17+02:30 and 20:15:17-06:00 of the day before
    // are both 02:15:17Z. Second 60 is taken as the start of the next minute, 02:16:00, which is
    // 43 seconds after :17. 2000 has a leap day because 400 divides it; 1900, divisible by 100 but
    // not by 400, has none. The year limits apply after the offset, so one minute can push a date
    // out of range.
    const struct {
        const char *why;
        const char *text;
        bool ok;
        int64_t seconds;
        uint32_t nanos;
    } rows[] = {
        {"UTC", "2027-01-04T02:15:17Z", true, k20270104T021517, 0},
        {"east of UTC", "2027-01-04T04:45:17+02:30", true, k20270104T021517, 0},
        {"west of UTC", "2027-01-03T20:15:17-06:00", true, k20270104T021517, 0},
        {"nanoseconds", "2027-01-04T02:15:17.000000001Z", true, k20270104T021517, 1},
        {"a leap day", "2000-02-29T00:00:00Z", true, 951782400, 0},
        {"before the epoch", "1969-12-31T23:59:59Z", true, -1, 0},
        {"a leap second runs into the next minute", "2027-01-04T02:15:60Z", true,
         k20270104T021517 + 43, 0},
        {"no leap day in 1900", "1900-02-29T00:00:00Z", false, 0, 0},
        {"month 13", "2027-13-01T00:00:00Z", false, 0, 0},
        {"day 31 of April", "2027-04-31T00:00:00Z", false, 0, 0},
        {"hour 24", "2027-01-04T24:00:00Z", false, 0, 0},
        {"ten fraction digits", "2027-01-04T02:15:17.0000000001Z", false, 0, 0},
        {"a point without digits", "2027-01-04T02:15:17.Z", false, 0, 0},
        {"offset without minutes", "2027-01-04T02:15:17+01", false, 0, 0},
        {"offset hour 24", "2027-01-04T02:15:17+24:00", false, 0, 0},
        {"lower-case separator", "2027-01-04t02:15:17Z", false, 0, 0},
        {"something after", "2027-01-04T02:15:17Zx", false, 0, 0},
        {"before year 0 once in UTC", "0000-01-01T00:00:00+00:01", false, 0, 0},
        {"past year 9999 once in UTC", "9999-12-31T23:59:59-00:01", false, 0, 0},
        {"two-digit year", "27-01-04T02:15:17Z", false, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // A value that no row expects, so a failed parse that wrote even part of its result would
        // show up below.
        Instant t{-5, 5};
        ASSERT_EQ(parseDateTime(r.text, t), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(t.seconds, r.seconds);
            EXPECT_EQ(t.nanos, r.nanos);
            Instant back;
            // Compares instants, not texts: the leap-second row is written back as 02:16:00Z and
            // the offset rows in UTC, and still each must give the same instant.
            ASSERT_TRUE(parseDateTime(formatDateTime(t), back)) << formatDateTime(t);
            EXPECT_EQ(back, t);
        } else {
            // The outer parentheses are needed: without them the preprocessor would split the
            // macro's arguments at the comma inside the braces.
            EXPECT_EQ(t, (Instant{-5, 5})) << "unchanged on failure";
        }
    }
    EXPECT_EQ(formatDateTime({0, 0}), "1970-01-01T00:00:00Z");
    // nanos counts forward from seconds even before 1970: -1 second and 250000000 ns is a quarter
    // second after 23:59:59, not 1.25 seconds before midnight.
    EXPECT_EQ(formatDateTime({-1, 250000000}), "1969-12-31T23:59:59.25Z");
}

}  // namespace
