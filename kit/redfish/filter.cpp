// filter.cpp - the $filter parser (a recursive descent over the grammar of
// filter.h, bounded in depth), its evaluator and its writer.
#include "filter.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <limits>

namespace qx::kit::redfish {

namespace {

using qx::redfish::Refusal;
using Op = Filter::Op;
using Kind = Filter::Node::Kind;

// The order of this list is the order of severity: the index of a value is its rank for gt, ge, lt
// and le. With OK at 0, Warning at 1 and Critical at 2, "Severity ge 'Warning'" takes the last
// two. Moving an entry changes what such filters match.
constexpr std::array<std::string_view, 3> kSeverities = {"OK", "Warning", "Critical"};
constexpr std::array<std::string_view, 3> kEntryTypes = {"Event", "SEL", "Oem"};
constexpr std::array<std::string_view, 2> kFormatTypes = {"Event", "MetricReport"};

// A property's position here is its field number: a comparison stores that number and reads the
// value at the same position of the span given to matches(). A caller must fill its values in this
// order, and a new row needs a new value at the same place.
constexpr std::array<Property, kEntryFieldCount> kEntryProperties = {{
    {"Id", ValueType::Integer},
    {"Severity", ValueType::Enum, kSeverities, true},
    {"MessageId", ValueType::String},
    {"Created", ValueType::DateTime},
    {"EntryType", ValueType::Enum, kEntryTypes},
    {"Oem/Qxipcl/Process", ValueType::String},
    {"Oem/Qxipcl/ProcessId", ValueType::Integer},
}};

// Position is the field number here too, for the values of a pushed event. EventFormatType is not
// marked as ordered, so the parser refuses it with anything but eq and ne.
constexpr std::array<Property, kEventFieldCount> kEventProperties = {{
    {"MessageId", ValueType::String},
    {"RegistryPrefix", ValueType::String},
    {"OriginResource", ValueType::String},
    {"EventFormatType", ValueType::Enum, kFormatTypes},
}};

struct OpName {
    std::string_view word;
    Op op;
};
// Read in both directions: the parser goes from word to operator, opWord() from operator to word.
// Words are matched exactly, so "EQ" is no operator.
constexpr std::array<OpName, 6> kOps = {{
    {"eq", Op::Eq}, {"ne", Op::Ne}, {"gt", Op::Gt}, {"ge", Op::Ge}, {"lt", Op::Lt}, {"le", Op::Le},
}};

std::string_view opWord(Op op)
{
    for (const OpName &o : kOps) {
        if (o.op == op) {
            return o.word;
        }
    }
    return "eq";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// The '/' makes a path such as Oem/Qxipcl/ProcessId a single word, which is then looked up whole
// in the property table.
bool isWordChar(char c) { return isWordStart(c) || isDigit(c) || c == '/'; }
// Characters of an unquoted literal: an integer or a date-time.
bool isBareChar(char c)
{
    // Letters are taken at any position, so "12abc" is collected as one literal and refused as a
    // whole by the integer or date-time reader, instead of being cut after the 12.
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '+' || c == ':' || c == '.';
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before. The leap
    // day then falls at the very end of a year and shifts no month after it.
    y -= m <= 2;
    // Division in C++ rounds toward zero, so a negative year is moved down by 399 first to get the
    // floor. January of year 0 has y = -1 by now: (-1 - 399) / 400 gives era -1, and yoe becomes
    // 399, within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11; (153 * month + 2) / 5 is the number of days
    // before that month. For April it is (153 + 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself, era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil(), with the same years starting in March and the same eras of 400
// years; the two must keep the same day offset.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365, one in each 1460 days,
    // less the century days that have none. Without this the last days of an era would be counted
    // into a later year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The earliest and latest instants written with a four-digit year.
constexpr int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
// Both limits are applied to the instant in UTC, after the offset was taken off, so that
// formatDateTime() can write an accepted instant with four digits of year.
constexpr int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

// A bounded, printable excerpt of the filter from at, for a message.
std::string excerpt(std::string_view s, std::size_t at)
{
    std::string q = "'";
    // At most 24 bytes are shown. With at equal to the size, as for an error at the end of the
    // text, the loop does not run and the excerpt is just ''.
    const std::size_t end = s.size() < at + 24 ? s.size() : at + 24;
    for (std::size_t i = at; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        q += (c >= 0x20 && c < 0x7F && c != '\\') ? static_cast<char>(c) : '?';
    }
    if (end < s.size()) {
        q += "...";
    }
    return q + "'";
}

}  // namespace

// The span refers to a constant with static storage, so a Filter may keep it for as long as it
// lives.
std::span<const Property> logEntryProperties() { return kEntryProperties; }
std::span<const Property> eventProperties() { return kEventProperties; }

// Strict: the 'T' and 'Z' must be capitals, every field has its fixed width and a zone is
// required. t is written only on success.
bool parseDateTime(std::string_view s, Instant &t)
{
    // YYYY-MM-DDTHH:MM:SS[.F{1,9}](Z|+HH:MM|-HH:MM)
    std::size_t at = 0;
    // Reads exactly the given number of digits and moves on only when all of them are there. at
    // never exceeds the size, so the subtraction cannot wrap.
    auto number = [&](std::size_t digits, unsigned &v) {
        if (s.size() - at < digits) {
            return false;
        }
        v = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (!isDigit(s[at + i])) {
                return false;
            }
            v = v * 10 + static_cast<unsigned>(s[at + i] - '0');
        }
        at += digits;
        return true;
    };
    auto sep = [&](char c) {
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    unsigned year, month, day, hour, minute, second;
    if (!number(4, year) || !sep('-') || !number(2, month) || !sep('-') || !number(2, day) ||
        !sep('T') || !number(2, hour) || !sep(':') || !number(2, minute) || !sep(':') ||
        !number(2, second)) {
        return false;
    }
    // February has 29 here; the leap year test below refuses the 29th in other years.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it serves as an index. A second of 60 is accepted for leap
    // seconds and runs over into the next minute: 2016-12-31T23:59:60Z gives the same instant as
    // 2017-01-01T00:00:00Z.
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    uint32_t nanos = 0;
    if (sep('.')) {
        std::size_t digits = 0;
        while (at < s.size() && isDigit(s[at])) {
            if (++digits > 9) {
                return false;
            }
            nanos = nanos * 10 + static_cast<uint32_t>(s[at++] - '0');
        }
        if (digits == 0) {
            return false;
        }
        // The fraction is scaled to nanoseconds by filling it up to nine digits: ".5" is read as 5
        // and becomes 500000000.
        for (; digits < 9; ++digits) {
            nanos *= 10;
        }
    }
    int64_t offset = 0;
    if (!sep('Z')) {
        // The sign must be looked at before sep() steps over it.
        const bool minus = at < s.size() && s[at] == '-';
        unsigned oh, om;
        if (!(sep('+') || sep('-')) || !number(2, oh) || !sep(':') || !number(2, om) || oh > 23 ||
            om > 59) {
            return false;
        }
        offset = (minus ? -1 : 1) * static_cast<int64_t>(oh * 3600 + om * 60);
    }
    if (at != s.size()) {
        return false;
    }
    // The offset is subtracted because local time is UTC plus the offset: 02:15:17+02:00 is
    // 00:15:17Z.
    const int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second - offset;
    // An offset can push a valid date out of range: 0000-01-01T00:00:00+01:00 lies in the year
    // before 0 and is refused.
    if (secs < kFirstSecond || secs > kLastSecond) {
        return false;
    }
    t = Instant{secs, nanos};
    return true;
}

std::string formatDateTime(Instant t)
{
    int64_t days = t.seconds / 86400;
    int64_t rest = t.seconds % 86400;
    // For an instant before 1970 the remainder is negative, so a day is borrowed. Second -1 starts
    // as day 0 with rest -1 and becomes day -1 with rest 86399, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    std::string out = buf;
    if (t.nanos != 0) {
        std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanos % 1000000000));
        std::string frac = buf;
        // Trailing zeros are dropped, so 500000000 is written as ".5".
        while (frac.back() == '0') {
            frac.pop_back();
        }
        out += frac;
    }
    return out + "Z";
}

// The parser: one token of look-ahead over the text, nodes appended to
// the filter's list (children before parents).
class Parser {
public:
    // Only references and views are kept: the text, the filter, the refusal and the limits must
    // all outlive the parser.
    Parser(std::string_view text, std::span<const Property> props, Filter &f, Refusal &why,
           const Limits &limits)
        : s_(text), props_(props), f_(f), why_(why), limits_(limits)
    {
    }

    // Precedence comes from the call order: parseOr() calls parseAnd(), which calls parseUnary(),
    // so not binds tightest and or loosest. On success root is the index of the node added last.
    bool run(uint32_t &root)
    {
        // Checked before anything is scanned, so the length limit bounds the work and the number
        // of nodes.
        if (s_.size() > limits_.bytes) {
            return refuse("QueryParameterOutOfRange",
                          "The $filter is " + std::to_string(s_.size()) + " bytes long; at most " +
                              std::to_string(limits_.bytes) + " are taken.");
        }
        skipSpace();
        if (at_ == s_.size()) {
            return refuse("QueryParameterValueFormatError", "The $filter is empty.");
        }
        if (!parseOr(root, 0)) {
            return false;
        }
        skipSpace();
        // parseOr() stops at the first thing that cannot continue the expression, so whatever is
        // left over here is an error.
        if (at_ != s_.size()) {
            return fault(at_, s_[at_] == ')' ? "a ')' that closes no '('"
                                             : "expected 'and', 'or' or the end");
        }
        return true;
    }

private:
    // Returns false in every case, so that a caller can report and fail in one return statement.
    bool refuse(const char *key, std::string message)
    {
        why_.messageKey = key;
        why_.message = std::move(message);
        return false;
    }

    bool fault(std::size_t at, const std::string &what, const char *key = "QueryParameterValueFormatError")
    {
        return refuse(key, "The $filter is not valid at byte " + std::to_string(at + 1) + " (" +
                               excerpt(s_, at) + "): " + what + ".");
    }

    void skipSpace()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) {
            ++at_;
        }
    }

    // The word at at_ (a keyword, an operator or a property), or empty.
    std::string_view peekWord()
    {
        // Blanks are consumed but the word is not: afterwards at_ stands at its first character,
        // and callers step over it by adding its size.
        skipSpace();
        if (at_ >= s_.size() || !isWordStart(s_[at_])) {
            return {};
        }
        std::size_t end = at_;
        while (end < s_.size() && isWordChar(s_[end])) {
            ++end;
        }
        return s_.substr(at_, end - at_);
    }

    // A word must end at a space, a parenthesis or the end.
    bool wordEnds(std::size_t end) const
    {
        return end == s_.size() || s_[end] == ' ' || s_[end] == '\t' || s_[end] == '(' ||
               s_[end] == ')';
    }

    bool takeKeyword(std::string_view kw)
    {
        const std::string_view w = peekWord();
        // The whole word is compared, so a name that merely begins with "or" is not taken for the
        // keyword. "and(" is accepted, since a parenthesis ends a word.
        if (w == kw && wordEnds(at_ + w.size())) {
            at_ += w.size();
            return true;
        }
        return false;
    }

    uint32_t add(Filter::Node n)
    {
        f_.nodes_.push_back(std::move(n));
        return static_cast<uint32_t>(f_.nodes_.size() - 1);
    }

    // or and and: a chain of operands joined by one keyword, as one node.
    bool parseChain(uint32_t &out, unsigned depth, Kind kind)
    {
        // The keyword also fixes the operand: or joins and-chains, and joins unary terms. "a or b
        // and c" thus becomes an or of a and the chain of b and c.
        const std::string_view kw = kind == Kind::Or ? "or" : "and";
        uint32_t first;
        if (!(kind == Kind::Or ? parseAnd(first, depth) : parseUnary(first, depth))) {
            return false;
        }
        Filter::Node chain;
        chain.kind = kind;
        chain.kids.push_back(first);
        while (takeKeyword(kw)) {
            uint32_t next;
            if (!(kind == Kind::Or ? parseAnd(next, depth) : parseUnary(next, depth))) {
                return false;
            }
            chain.kids.push_back(next);
        }
        // A lone operand is passed up as it is, without a chain node around it. A real chain is
        // added after its operands, which keeps the root last in the list. A chain of many
        // operands is one flat node, so its length adds no recursion.
        out = chain.kids.size() == 1 ? first : add(std::move(chain));
        return true;
    }

    bool parseOr(uint32_t &out, unsigned depth) { return parseChain(out, depth, Kind::Or); }
    bool parseAnd(uint32_t &out, unsigned depth) { return parseChain(out, depth, Kind::And); }

    bool deeper(unsigned depth)
    {
        // Each not and each '(' counts as one level. With a limit of 1, "(a)" passes and "((a))"
        // is refused. This bounds the recursion of the parser and, through the tree's height, that
        // of test() and write().
        if (depth + 1 > limits_.depth) {
            return fault(at_, "nested deeper than " + std::to_string(limits_.depth) + " levels",
                         "QueryParameterOutOfRange");
        }
        return true;
    }

    bool parseUnary(uint32_t &out, unsigned depth)
    {
        skipSpace();
        if (takeKeyword("not")) {
            if (!deeper(depth)) {
                return false;
            }
            uint32_t kid;
            // The operand is a unary term and not a whole expression, so "not a and b" means (not
            // a) and b, and "not not a" is valid.
            if (!parseUnary(kid, depth + 1)) {
                return false;
            }
            Filter::Node n;
            n.kind = Kind::Not;
            n.kids.push_back(kid);
            out = add(std::move(n));
            return true;
        }
        skipSpace();
        if (at_ < s_.size() && s_[at_] == '(') {
            if (!deeper(depth)) {
                return false;
            }
            const std::size_t open = at_++;
            // Parentheses leave no node of their own: the group's node is handed up, and write()
            // puts back the parentheses that the grouping needs.
            if (!parseOr(out, depth + 1)) {
                return false;
            }
            skipSpace();
            if (at_ >= s_.size() || s_[at_] != ')') {
                // At the end of the text the message points to the '(' left open, since the end
                // itself would tell the client little.
                return at_ >= s_.size() ? fault(open, "a '(' that is never closed")
                                        : fault(at_, "expected 'and', 'or' or ')'");
            }
            ++at_;
            return true;
        }
        return parseComparison(out);
    }

    bool parseComparison(uint32_t &out)
    {
        skipSpace();
        const std::size_t nameAt = at_;
        const std::string_view name = peekWord();
        if (name.empty() || !wordEnds(at_ + name.size())) {
            return fault(at_, at_ == s_.size() ? "expected a comparison, found the end"
                                               : "expected a property name, 'not' or '('");
        }
        std::size_t field = props_.size();
        for (std::size_t i = 0; i < props_.size(); ++i) {
            if (props_[i].name == name) {
                field = i;
            }
        }
        if (field == props_.size()) {
            std::string known;
            for (const Property &p : props_) {
                known += (known.empty() ? "" : ", ") + std::string(p.name);
            }
            return fault(nameAt, "no property of that name can be filtered on; these can: " + known);
        }
        at_ += name.size();
        const Property &prop = props_[field];

        // Blanks are skipped first so that a message points to the operator and not to the space
        // before it.
        const std::size_t opAt = (skipSpace(), at_);
        const std::string_view word = peekWord();
        const OpName *op = nullptr;
        for (const OpName &o : kOps) {
            if (o.word == word && wordEnds(at_ + word.size())) {
                op = &o;
            }
        }
        if (op == nullptr) {
            return fault(opAt, "expected eq, ne, gt, ge, lt or le after " + std::string(prop.name));
        }
        at_ += word.size();
        // Only an enumeration can lack an order; strings, integers and date-times take all six
        // operators.
        if (prop.type == ValueType::Enum && !prop.ordered && op->op != Op::Eq && op->op != Op::Ne) {
            return fault(opAt, std::string(prop.name) + " has no order: it takes eq and ne only");
        }

        Filter::Node n;
        n.kind = Kind::Compare;
        n.op = op->op;
        n.field = field;
        if (!parseLiteral(prop, n)) {
            return false;
        }
        out = add(std::move(n));
        return true;
    }

    bool parseLiteral(const Property &prop, Filter::Node &n)
    {
        skipSpace();
        const std::size_t litAt = at_;
        if (at_ == s_.size()) {
            return fault(at_, "expected a value after the operator, found the end");
        }
        bool quoted = false;
        std::string raw;
        if (s_[at_] == '\'') {
            quoted = true;
            for (++at_;; ++at_) {
                if (at_ == s_.size()) {
                    return fault(litAt, "a string that is never closed");
                }
                const unsigned char c = static_cast<unsigned char>(s_[at_]);
                if (c == '\'') {
                    // Two single quotes in a row stand for one: 'it''s' reads as it's. One step is
                    // made here and one by the loop, which passes both.
                    if (at_ + 1 < s_.size() && s_[at_ + 1] == '\'') {
                        raw += '\'';
                        ++at_;
                        continue;
                    }
                    ++at_;
                    break;
                }
                if (c < 0x20 || c == 0x7F) {
                    return fault(at_, "a control character in a string");
                }
                raw += static_cast<char>(c);
            }
        } else {
            while (at_ < s_.size() && isBareChar(s_[at_])) {
                raw += s_[at_++];
            }
            if (raw.empty()) {
                return fault(litAt, "expected a value: a 'string', an integer or a date-time");
            }
        }
        // Text right after a value is refused, as in 'a'b, while "5)" is fine because the
        // parenthesis closes a group.
        if (!wordEnds(at_)) {
            return fault(at_, "expected a space, ')' or the end after the value");
        }
        const std::string name(prop.name);
        auto wrongType = [&](const char *want) {
            return fault(litAt, name + " takes " + want, "QueryParameterValueTypeError");
        };
        switch (prop.type) {
        case ValueType::String:
            if (!quoted) {
                return wrongType("a string between single quotes");
            }
            n.text = std::move(raw);
            return true;
        case ValueType::Enum:
            // An unquoted value and one not in the list end in the same refusal below, which names
            // the permitted values.
            if (quoted) {
                for (std::size_t i = 0; i < prop.values.size(); ++i) {
                    if (prop.values[i] == raw) {
                        n.text = std::move(raw);
                        // The index is kept as the rank that test() compares with; the text is
                        // kept for write().
                        n.number = static_cast<int64_t>(i);
                        return true;
                    }
                }
            }
            {
                std::string values;
                for (std::string_view v : prop.values) {
                    values += (values.empty() ? "'" : ", '") + std::string(v) + "'";
                }
                return wrongType(("one of " + values).c_str());
            }
        // Whether the value was quoted is not looked at here or for a date-time, so '5' and 5 give
        // the same number, and write() puts it out without quotes.
        case ValueType::Integer:
            if (!parseInteger(raw, n.number)) {
                return wrongType("an integer (at most 19 digits)");
            }
            return true;
        case ValueType::DateTime:
            if (!parseDateTime(raw, n.time)) {
                return wrongType("a date-time such as 2027-01-04T02:15:17Z");
            }
            return true;
        }
        return wrongType("a value");
    }

    static bool parseInteger(std::string_view s, int64_t &v)
    {
        const bool minus = !s.empty() && s[0] == '-';
        s.remove_prefix(minus ? 1 : 0);
        if (s.empty()) {
            return false;
        }
        uint64_t n = 0;
        for (char c : s) {
            if (!isDigit(c)) {
                return false;
            }
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (minus ? 1 : 0)) {
                return false;
            }
        }
        // The negation is done unsigned, so the lowest int64_t, whose magnitude does not fit in
        // the signed type, comes out without a signed overflow.
        v = minus ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
        return true;
    }

    std::string_view s_;
    std::span<const Property> props_;
    Filter &f_;
    Refusal &why_;
    const Limits &limits_;
    std::size_t at_ = 0;
};

bool Filter::parse(std::string_view text, std::span<const Property> props, Filter &out,
                   Refusal &why, const Limits &limits)
{
    // Parsing fills a local filter, so out keeps its former content when the text is refused.
    Filter f;
    f.props_ = props;
    uint32_t root = 0;
    Parser p(text, props, f, why, limits);
    if (!p.run(root)) {
        return false;
    }
    // Evaluation and writing both start from the last node, which is right only while children are
    // added before their parents.
    assert(root + 1 == f.nodes_.size());
    out = std::move(f);
    return true;
}

bool Filter::matches(std::span<const Value> values) const
{
    // A filter without nodes, such as a default-constructed one, matches everything.
    return nodes_.empty() || test(static_cast<uint32_t>(nodes_.size() - 1), values);
}

bool Filter::test(uint32_t node, std::span<const Value> values) const
{
    const Node &n = nodes_[node];
    switch (n.kind) {
    case Kind::Or:
        for (uint32_t k : n.kids) {
            if (test(k, values)) {
                return true;
            }
        }
        return false;
    case Kind::And:
        for (uint32_t k : n.kids) {
            if (!test(k, values)) {
                return false;
            }
        }
        return true;
    case Kind::Not:
        return !test(n.kids[0], values);
    case Kind::Compare:
        break;
    }
    const Property &prop = props_[n.field];
    // A value missing from a short span is treated like one that is not present.
    const Value *v = n.field < values.size() ? &values[n.field] : nullptr;
    std::strong_ordering order = std::strong_ordering::equal;
    bool known = v != nullptr && v->present;
    if (known) {
        switch (prop.type) {
        case ValueType::String:
            // Strings are compared byte by byte, so case counts and 'Z' sorts before 'a'.
            order = v->text.compare(n.text) <=> 0;
            break;
        case ValueType::Integer:
            order = v->number <=> n.number;
            break;
        case ValueType::DateTime:
            order = v->time <=> n.time;
            break;
        case ValueType::Enum: {
            // A value outside the property's list has no place in its order.
            std::size_t rank = prop.values.size();
            for (std::size_t i = 0; i < prop.values.size(); ++i) {
                if (prop.values[i] == v->text) {
                    rank = i;
                }
            }
            // The rank equals the list's size when the value was not found; the order computed
            // from it is then never used.
            known = rank < prop.values.size();
            order = static_cast<int64_t>(rank) <=> n.number;
            break;
        }
        }
    }
    if (!known) {
        // An absent or unknown value satisfies ne and no other operator. A not around the
        // comparison inverts that too: "not Severity eq 'OK'" matches an entry without a severity.
        return n.op == Op::Ne;
    }
    switch (n.op) {
    case Op::Eq: return order == 0;
    case Op::Ne: return order != 0;
    case Op::Gt: return order > 0;
    case Op::Ge: return order >= 0;
    case Op::Lt: return order < 0;
    case Op::Le: return order <= 0;
    }
    return false;
}

// Writes the filter in a uniform form: single spaces, date-times in UTC and no needless
// parentheses, so the result can differ from the text that was parsed.
std::string Filter::text() const
{
    std::string out;
    if (!nodes_.empty()) {
        write(static_cast<uint32_t>(nodes_.size() - 1), out);
    }
    return out;
}

void Filter::write(uint32_t node, std::string &out) const
{
    const Node &n = nodes_[node];
    // A child is put between parentheses where the grouping needs them:
    // an or inside an and or a not, an and inside a not.
    auto child = [&](uint32_t k, Kind parent) {
        const Kind kk = nodes_[k].kind;
        // An and inside an or needs no parentheses, since it binds tighter. An or inside an and
        // does: without them "(a or b) and c" would read back as a or (b and c).
        const bool paren = (kk == Kind::Or && parent != Kind::Or) ||
                           (kk == Kind::And && parent == Kind::Not);
        out += paren ? "(" : "";
        write(k, out);
        out += paren ? ")" : "";
    };
    switch (n.kind) {
    case Kind::Or:
    case Kind::And:
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
            if (i != 0) {
                out += n.kind == Kind::Or ? " or " : " and ";
            }
            child(n.kids[i], n.kind);
        }
        return;
    case Kind::Not:
        out += "not ";
        child(n.kids[0], Kind::Not);
        return;
    case Kind::Compare:
        break;
    }
    const Property &prop = props_[n.field];
    out += prop.name;
    out += ' ';
    out += opWord(n.op);
    out += ' ';
    switch (prop.type) {
    case ValueType::String:
    case ValueType::Enum:
        out += '\'';
        for (char c : n.text) {
            // Quotes are doubled again, the reverse of what parseLiteral() does, so a string
            // containing one does not end early when read back.
            out += c == '\'' ? "''" : std::string(1, c);
        }
        out += '\'';
        return;
    case ValueType::Integer:
        out += std::to_string(n.number);
        return;
    case ValueType::DateTime:
        out += formatDateTime(n.time);
        return;
    }
}

}  // namespace qx::kit::redfish
