// filter.h - the $filter query parameter of the Redfish service: an
// expression read once, then tested against each log entry or event.  No
// HTTP here: the service hands over the decoded value of $filter and turns
// a refusal into a 400 with the Base message it names.
// The kit's conventions: kit/README.md.
//
// The grammar (operators lowest to highest: or, and, not; comparisons
// bind tighter than all three):
//
//   filter     := or
//   or         := and { "or" and }
//   and        := unary { "and" unary }
//   unary      := "not" unary | "(" or ")" | comparison
//   comparison := property op literal
//   op         := "eq" | "ne" | "gt" | "ge" | "lt" | "le"
//   literal    := 'text'            a string; '' inside stands for one '
//               | -?digits          an integer
//               | date-time         RFC 3339: 2027-01-04T02:15:17Z,
//                                   2027-01-04T03:15:17.5+01:00 (quoted
//                                   or not; at most 9 fraction digits)
//
// Words are separated by spaces (one or more) or by parentheses; operators
// and property names are case-sensitive.  A property is one of those the
// caller's table names (logEntryProperties(), eventProperties()), and its
// type decides which literals it takes:
//   String    a quoted string; ordered comparisons by bytes
//   Integer   an integer, or a quoted string of one ('42')
//   DateTime  a date-time; compared as instants, whatever the offsets
//   Enum      a quoted string that is one of the property's values; an
//             ordered enum (Severity: OK < Warning < Critical) takes every
//             operator, any other only eq and ne
// A subject that lacks a property (no Severity for an ID no catalog knows)
// is unequal to every literal: ne holds, every other comparison fails.
//
// Bounds: the text at most Limits::bytes (kMaxFilterBytes), parentheses
// and "not" nested at most Limits::depth (kMaxFilterDepth) deep, so that
// neither parsing nor testing recurses without bound.  Parsing and testing
// throw only std::bad_alloc.
#ifndef QXIPCL_KIT_REDFISH_FILTER_H
#define QXIPCL_KIT_REDFISH_FILTER_H

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "request_check.h"

namespace qx::kit::redfish {

// Longest $filter taken (decoded bytes): a few dozen comparisons, enough
// for any filter a person writes, while a hostile one costs little.
inline constexpr std::size_t kMaxFilterBytes = 1024;
// Deepest nesting of parentheses and "not": parsing and testing recurse
// once per level.
inline constexpr unsigned kMaxFilterDepth = 16;

struct Limits {
    std::size_t bytes = kMaxFilterBytes;
    unsigned depth = kMaxFilterDepth;
};

enum class ValueType : uint8_t { String, Integer, DateTime, Enum };

// One property a filter may name.
struct Property {
    std::string_view name;  // as written in a filter: "Severity", "Oem/Qxipcl/ProcessId"
    ValueType type;
    std::span<const std::string_view> values = {};  // Enum: its values, ascending
    bool ordered = false;                           // Enum: gt, ge, lt, le allowed
};

// A moment: seconds since 1970-01-01T00:00:00Z and the nanoseconds after.
struct Instant {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    auto operator<=>(const Instant &) const = default;
};

// What one subject (an entry, an event) holds of one property.  The
// caller fills the member its type reads; text is only looked at while
// matches() runs.
struct Value {
    bool present = false;
    std::string_view text;  // String, Enum
    int64_t number = 0;     // Integer
    Instant time;           // DateTime

    static Value ofText(std::string_view t) { return {true, t, 0, {}}; }
    static Value ofNumber(int64_t n) { return {true, {}, n, {}}; }
    static Value ofTime(Instant t) { return {true, {}, 0, t}; }
};

// The log entry's properties, in this order (index with EntryField).
enum EntryField : std::size_t {
    kEntryId,           // Id                     Integer (the entry's number)
    kEntrySeverity,     // Severity               Enum, ordered: OK, Warning, Critical
    kEntryMessageId,    // MessageId              String
    kEntryCreated,      // Created                DateTime
    kEntryType,         // EntryType              Enum: Event, SEL, Oem
    kEntryProcess,      // Oem/Qxipcl/Process     String (the client's program name)
    kEntryProcessId,    // Oem/Qxipcl/ProcessId   Integer (its pid)
    kEntryFieldCount
};
std::span<const Property> logEntryProperties();

// What an event stream filters on, in this order (index with EventField).
enum EventField : std::size_t {
    kEventMessageId,        // MessageId        String
    kEventRegistryPrefix,   // RegistryPrefix   String (MessageId up to its first '.')
    kEventOriginResource,   // OriginResource   String (the origin's @odata.id)
    kEventFormatType,       // EventFormatType  Enum: Event, MetricReport
    kEventFieldCount
};
std::span<const Property> eventProperties();

// A parsed $filter, bound to the property table it was parsed with (which
// must outlive it; the two tables above live for the whole run).
class Filter {
public:
    // Reads text (the decoded value of $filter) over props.  On success
    // returns true and replaces out; otherwise returns false with why set
    // (out unchanged): QueryParameterOutOfRange past a limit,
    // QueryParameterValueTypeError for a literal of the wrong type for its
    // property, QueryParameterValueFormatError for everything else (syntax,
    // an unknown property, an operator the property does not take).  The
    // message names the byte where the fault is, counted from 1.
    static bool parse(std::string_view text, std::span<const Property> props, Filter &out,
                      qx::redfish::Refusal &why, const Limits &limits = {});

    // Whether a subject with these values (one per property of the table,
    // in its order; a shorter span leaves the rest absent) passes.  An
    // empty Filter passes everything.
    bool matches(std::span<const Value> values) const;

    // The filter written out again in one form: single spaces, no
    // parentheses but those the grouping needs, integers and date-times
    // normalised (UTC, "Z", fraction without trailing zeros).  Parsing it
    // gives the same filter.
    std::string text() const;

    bool empty() const { return nodes_.empty(); }

    enum class Op : uint8_t { Eq, Ne, Gt, Ge, Lt, Le };
    struct Node {
        enum class Kind : uint8_t { Or, And, Not, Compare } kind = Kind::Compare;
        Op op = Op::Eq;
        std::size_t field = 0;
        std::vector<uint32_t> kids;  // Or, And: two or more; Not: one
        std::string text;            // String and Enum literals
        int64_t number = 0;          // Integer literal; Enum: index of the value
        Instant time;                // DateTime literal
    };

private:
    friend class Parser;
    bool test(uint32_t node, std::span<const Value> values) const;
    void write(uint32_t node, std::string &out) const;

    std::span<const Property> props_;
    std::vector<Node> nodes_;  // the root is the last
};

// Reads an RFC 3339 date-time (see the grammar above) into t; false for
// anything else, t then unchanged.
bool parseDateTime(std::string_view s, Instant &t);

// t as RFC 3339 in UTC: 2027-01-04T02:15:17Z, 2027-01-04T02:15:17.5Z.
std::string formatDateTime(Instant t);

}  // namespace qx::kit::redfish

#endif  // QXIPCL_KIT_REDFISH_FILTER_H
