// catalog_reader.cpp - reading and checking a message catalog.
//
// One SAX pass over the document (nlohmann-json's parser, which keeps its
// own stack and does not recurse) builds the catalog directly: no JSON
// value of the document is ever made, so the cost is linear in its size.
// The handler keeps a stack of frames, one per open object or array,
// bounded by kMaxDepth; each object's frame finds the keys given twice.
// Properties the reader does not interpret are kept as compact JSON text
// (Extra), written as the events arrive.  Nothing here throws on bad input.
#include "catalog_reader.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "qxipcl.h"
#include "status_table.h"
#include "terminal.h"

namespace qx::kit::catalog {
namespace {

using Json = nlohmann::json;

// The range tests ignore the locale, unlike isdigit(), so catalogs are judged alike whatever
// locale the program has set.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A status the table does not hold still gets a wording, so the result can be joined into a
// message without a null check.
const char *statusName(int32_t s)
{
    const qx::kit::StatusInfo *info = qx::kit::findStatus(s);
    return info != nullptr ? info->name : "a failure";
}

// Fills the string from its right end, four bits a step. Leading zeros are kept and bits beyond
// the given width are dropped: hex(0x1F, 4) gives "001F".
std::string hex(uint32_t v, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) {
        s[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    }
    return s;
}

// Hexadecimal without leading zeros.
std::string shortHex(uint32_t v)
{
    std::string s = hex(v, 8);
    const std::size_t first = s.find_first_not_of('0');
    // A value of zero has no digit other than '0', so it is answered apart; 0x1F goes from
    // "0000001F" to "1F".
    return first == std::string::npos ? "0" : s.substr(first);
}

// The library's message-ID check, in the "C" locale whatever the calling
// thread's: the library classes characters in the caller's locale, and an
// ID this catalog accepts becomes part of C identifiers.
int32_t validateIdInCLocale(const char *id)
{
    // Made on the first call and kept for the life of the process, so later calls pay nothing for
    // it; C++ guards the initialization of a local static against concurrent callers.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // Without a C locale object the characters are tested here first. The library then sees ASCII
    // letters and digits alone, and still decides on its other rules.
    if (c == static_cast<locale_t>(nullptr)) {
        for (const char *p = id; *p != '\0'; ++p) {
            if (!isAsciiAlnum(*p)) {
                return STATUS_BAD_PARAMETER;  // what the C locale would say, or stricter
            }
        }
        return RVLOGSUPTValidateMessageID(id);
    }
    // uselocale() changes the calling thread alone, so other threads keep their locale. The old
    // one must be put back before returning, or the caller would go on in the C locale.
    const locale_t old = uselocale(c);
    const int32_t s = RVLOGSUPTValidateMessageID(id);
    uselocale(old);
    return s;
}

// Accepts exactly three decimal numbers joined by dots, with nothing before or after. The outputs
// are written at the very end, so a version that is refused leaves them as they were. "1.2.3"
// gives 1, 2 and 3; "1.2" and "1.2.3x" are refused.
bool parseVersion(const std::string &v, unsigned &major, unsigned &minor, unsigned &patch)
{
    unsigned parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= v.size() || v[pos] != '.') {
                return false;
            }
            ++pos;
        }
        const std::size_t start = pos;
        unsigned long n = 0;
        // Nine digits at most keep a part at or below 999999999, which fits a 32-bit unsigned. A
        // tenth digit is left unread and then fails the test for a dot or for the end of the text.
        while (pos < v.size() && isAsciiDigit(v[pos]) && pos - start < 9) {
            n = n * 10 + static_cast<unsigned>(v[pos] - '0');
            ++pos;
        }
        if (pos == start) {
            return false;
        }
        parts[i] = static_cast<unsigned>(n);
    }
    if (pos != v.size()) {
        return false;
    }
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

// "#MessageRegistry.v1_<minor>_<errata>.MessageRegistry"
bool isRegistryType(const std::string &t)
{
    static constexpr std::string_view kHead = "#MessageRegistry.v1_";
    static constexpr std::string_view kTail = ".MessageRegistry";
    // The 3 is the shortest middle part, such as "0_0". Testing the size first also keeps head and
    // tail from overlapping, so the subtraction for the middle part below cannot wrap round.
    if (t.size() < kHead.size() + 3 + kTail.size() || t.compare(0, kHead.size(), kHead) != 0 ||
        t.compare(t.size() - kTail.size(), kTail.size(), kTail) != 0) {
        return false;
    }
    const std::string_view mid(t.data() + kHead.size(), t.size() - kHead.size() - kTail.size());
    const std::size_t bar = mid.find('_');
    // A bar that is first, last or absent means that one of the two numbers is missing.
    if (bar == 0 || bar == std::string_view::npos || bar + 1 == mid.size()) {
        return false;
    }
    for (std::size_t i = 0; i < mid.size(); ++i) {
        // The first underscore alone is exempt, so a second one, as in "1_2_3", counts as a
        // non-digit and is refused.
        if (i != bar && !isAsciiDigit(mid[i])) {
            return false;
        }
    }
    return true;
}

// The first control character of s (C0, DEL, or C1 as UTF-8), as its
// offset and code point; npos when there is none.
std::size_t firstControl(const std::string &s, uint32_t &code)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            code = c;
            return i;
        }
        // In UTF-8 the C1 controls U+0080 to U+009F are the byte C2 followed by a byte equal to
        // the code point. U+0085, for example, is C2 85, so the second byte serves as the code.
        if (c == 0xC2 && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                code = d;
                return i;
            }
        }
    }
    return std::string::npos;
}

// A bounded prefix of s, cut at a UTF-8 character boundary.
std::string_view boundedPrefix(std::string_view s, std::size_t max, bool &cut)
{
    cut = s.size() > max;
    if (!cut) {
        return s;
    }
    std::size_t n = max;
    // s[n] is the first byte to be left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back. With max 4 and "abc" followed by C3 A9, n goes
    // from 4 to 3 and "abc" remains.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        --n;
    }
    return s.substr(0, n);
}

// A key or property name as a fault holds it: raw, bounded.
std::string boundedName(std::string_view s)
{
    bool cut = false;
    std::string out(boundedPrefix(s, kQuoteBytes, cut));
    if (cut) {
        // The dots come on top of kQuoteBytes, so a shortened name may be three bytes longer than
        // that bound.
        out += "...";
    }
    return out;
}

// Text from the document as the kit shows it on a terminal (terminal.h).
std::string shown(std::string_view s) { return qx::kit::terminalSafe(s); }

// A set of keys: a short list searched in turn, a hash set once the
// object has many keys, so that neither a message nor a huge object costs
// more than linear time.
class KeySet {
public:
    // False when k was in the set already.
    bool insert(const std::string &k)
    {
        // big_ being null means that the short list is in use. After the switch few_ stays empty
        // and is not consulted again.
        if (!big_) {
            if (std::find(few_.begin(), few_.end(), k) != few_.end()) {
                return false;
            }
            if (few_.size() < 16) {
                few_.push_back(k);
                return true;
            }
            // The seventeenth different key gets here: the sixteen held so far move into the hash
            // set, and the new key is inserted below.
            big_ = std::make_unique<std::unordered_set<std::string>>(few_.begin(), few_.end());
            few_.clear();
        }
        return big_->insert(k).second;
    }

private:
    std::vector<std::string> few_;
    std::unique_ptr<std::unordered_set<std::string>> big_;
};

// What an open object or array means to the reader. The role of the innermost frame decides how
// the next key or value is taken.
enum class Role {
    Document,         // the registry object
    Messages,         // Messages: keyed by message ID
    Message,          // one message
    ParamTypes,       // a message's ParamTypes
    ArgDescriptions,  // a message's ArgDescriptions
    Capture,          // inside a property kept as JSON text
    Skip              // inside a value already at fault
};

// One open object or array. Frames are pushed in open() and popped in close(), so the stack always
// spells out the path to the current place.
struct Frame {
    Role role;
    bool object;
    // In the Messages frame this is the ID of the message being read; path() joins the keys of the
    // frames into a property's path.
    std::string key;     // the current key (objects)
    std::size_t count = 0;  // members or entries so far
    KeySet keys;
    // Points into the Extra that was appended last. Nested capture frames share the same string,
    // and no Extra is added while one is being written, so the pointer holds until the outermost
    // frame closes.
    std::string *capture = nullptr;  // Capture: the text being written
    bool skipValue = false;  // the current key was given twice: its value is not read
};

// The value arriving at the SAX handler.
struct Value {
    // The kind says which of the fields below is meaningful; for Null, Object and Array none of
    // them is.
    enum Kind { Null, Bool, Integer, Unsigned, Float, String, Object, Array } kind;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    // This pointer and the next one borrow the parser's own string for the length of one callback.
    // The reader may move the text out through s, so it must not be read again after that.
    std::string *s = nullptr;        // String
    const std::string *raw = nullptr;  // Float: the number as written

    bool container() const { return kind == Object || kind == Array; }
    const char *kindName() const
    {
        switch (kind) {
        case Null: return "null";
        case Bool: return "a boolean";
        case Integer:
        case Unsigned:
        case Float: return "a number";
        case String: return "a string";
        case Object: return "an object";
        case Array: return "an array";
        }
        return "a value";
    }
};

// The message being read, and what is known of it so far.
struct Pending {
    // Filled in as the properties arrive, in whatever order the document gives them. Checks that
    // compare two properties therefore wait for endMessage().
    Message m;
    bool good = true;       // no fault of its own
    // The fault count when the message began. Any rise by its end keeps the message out of the
    // catalog, so the property methods need not pass their failures back.
    std::size_t faultsAtStart = 0;
    bool hasText = false, hasDescription = false, hasResolution = false;
    bool hasSeverity = false, hasMessageSeverity = false;
    // Kept apart from hasSeverity and hasMessageSeverity, which need a string: a severity of the
    // wrong type is reported as such and not also as missing.
    bool severityGiven = false;  // either property present, whatever its type
    std::string sev, msgSev;
    // hasCount says that the property was there, countKnown that it held a usable number.
    // Comparisons with the count need the second, so one bad count does not bring further faults
    // about mismatches.
    bool hasCount = false, countKnown = false;
    // Starts true because a message without ParamTypes simply has no parameters, which fits a
    // count of 0 and is reported for any higher one.
    bool typesKnown = true;
    bool hasArgDescriptions = false;
};

// Each value event goes through scalar() or open() to the innermost frame. There place() calls the
// method for that frame's role, and the role it returns becomes the role of a new container's
// frame. The callbacks return true after a fault in the content, so one pass gathers many faults;
// false, for a syntax error or too deep nesting, stops the parser.
class Reader {
public:
    Reader(Result &r, std::string_view doc) : r_(r), doc_(doc) {}

    // -- the SAX interface ------------------------------------------------
    bool null() { return scalar(Value{Value::Null}); }
    bool boolean(bool v)
    {
        Value x{Value::Bool};
        x.b = v;
        return scalar(x);
    }
    bool number_integer(Json::number_integer_t v)
    {
        Value x{Value::Integer};
        x.i = v;
        return scalar(x);
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        Value x{Value::Unsigned};
        x.u = v;
        return scalar(x);
    }
    // The text as written is kept instead of the double, because formatting the double again could
    // change the digits of a captured number.
    bool number_float(Json::number_float_t, const Json::string_t &raw)
    {
        Value x{Value::Float};
        x.raw = &raw;
        return scalar(x);
    }
    bool string(Json::string_t &v)
    {
        Value x{Value::String};
        x.s = &v;
        return scalar(x);
    }
    // JSON text has no binary values; the member is here because the library's SAX interface
    // requires it.
    bool binary(Json::binary_t &) { return scalar(Value{Value::Null}); }
    // The parser's element count is ignored: for JSON text it is not known when the container
    // opens.
    bool start_object(std::size_t) { return open(Value{Value::Object}); }
    bool start_array(std::size_t) { return open(Value{Value::Array}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t &k);
    bool parse_error(std::size_t position, const std::string &, const nlohmann::json::exception &e);

    bool depthExceeded() const { return depthExceeded_; }

private:
    void fault(const std::string &key, const std::string &property, std::string what)
    {
        r_.fault({boundedName(key), boundedName(property), std::move(what)});
    }
    // Includes the faults that were counted but not stored. Otherwise a message at fault would
    // look sound once the list of faults is full.
    std::size_t faultsSoFar() const { return r_.faults.size() + r_.dropped; }

    bool scalar(const Value &v);
    bool open(const Value &v);
    bool close();
    // Takes a value (scalar or the start of a container) at the current
    // place; returns the role of the container's frame.
    Role place(const Value &v);
    Role inDocument(const std::string &k, const Value &v);
    Role inMessages(const Value &v);
    Role inMessage(const std::string &k, const Value &v);
    Role inParamTypes(const Value &v, std::size_t entry);
    Role inArgDescriptions(const Value &v, std::size_t entry);
    Role startCapture(std::vector<Extra> &to, const std::string &name, const Value &v);
    void writeCaptured(std::string &out, const Value &v);
    bool text(const std::string &name, const Value &v, std::string &out, bool bounded);
    void beginMessage(const std::string &id);
    void endMessage();
    void endDocument();
    std::string path(std::size_t from) const;

    Result &r_;
    // Needed by parse_error() alone, to turn a byte position into line and column.
    std::string_view doc_;
    std::vector<Frame> frames_;
    bool sawDocument_ = false;
    bool depthExceeded_ = false;
    bool hasPrefix_ = false, hasVersion_ = false, hasMessages_ = false, hasOwner_ = false;
    bool hasId_ = false, hasType_ = false, versionOk_ = false;
    // Holds a value from beginMessage() until the message ends. The methods for a message and its
    // arrays rely on this and use it without a test.
    std::optional<Pending> msg_;  // the message being read
    // Together with the catalog's index this covers each ID already read, so a second definition
    // is noticed even when the first one was refused.
    std::unordered_set<std::string> faultyIds_;  // IDs read, but not into the catalog
};

// Joins object keys with dots and adds array positions in brackets. A key "a" repeated in the
// first element of the captured array "x" of "Oem" gives "Oem.x[1].a", since open() counts an
// element before pushing its frame.
std::string Reader::path(std::size_t from) const
{
    std::string p;
    for (std::size_t i = from; i < frames_.size(); ++i) {
        const Frame &f = frames_[i];
        std::string part = f.object ? boundedName(f.key) : "[" + std::to_string(f.count) + "]";
        if (!p.empty() && f.object) {
            p += '.';
        }
        p += part;
        if (p.size() > 3 * kQuoteBytes) {
            return p.substr(0, 3 * kQuoteBytes) + "...";
        }
    }
    return p;
}

bool Reader::key(Json::string_t &k)
{
    Frame &f = frames_.back();
    f.key = std::move(k);
    // Message IDs are looked up where they are kept: the catalog's index
    // for the messages read, a set for those at fault.
    const bool fresh = f.role == Role::Messages
                           ? r_.catalog.find(f.key) == nullptr && faultyIds_.count(f.key) == 0
                           : f.keys.insert(f.key);
    // Written for each key, so the mark left by a repeated key is cleared when the next new key
    // arrives.
    f.skipValue = !fresh;
    // In a captured object the comma, key and colon are written here, and the value by the event
    // that follows. This is why scalar() and open() add commas just for arrays.
    if (f.role == Role::Capture) {
        std::string &out = *f.capture;
        if (f.count > 0) {
            out += ',';
        }
        appendJsonString(out, f.key);
        out += ':';
    }
    // Raised after the comma test above, which needs the number of members before this one.
    ++f.count;
    if (fresh) {
        return true;
    }
    // A key given twice: the second value is not read.
    switch (f.role) {
    case Role::Document: fault("", f.key, "given more than once"); break;
    case Role::Messages: fault(f.key, "", "duplicate ID: the message is defined more than once"); break;
    case Role::Message:
        fault(msg_->m.id, f.key, "given more than once");
        msg_->good = false;
        break;
    default: {
        // Inside a property: the path from the message (or the registry).
        std::size_t from = 0;
        // Owner and start of the path stay empty and 0 for a property of the registry itself.
        // Inside a message the ID becomes the owner and the path starts with the frame after
        // Messages.
        std::string owner;
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
            if (frames_[i].role == Role::Messages) {
                owner = frames_[i].key;
                from = i + 1;
                break;
            }
        }
        fault(owner, path(from), "given more than once");
        // No message is open when the key lies in a property of the registry or in the skipped
        // value of a duplicate ID.
        if (msg_.has_value()) {
            msg_->good = false;
        }
    }
    }
    return true;
}

bool Reader::parse_error(std::size_t position, const std::string &,
                         const nlohmann::json::exception &e)
{
    // The position counts the characters read, the bad one included; it
    // is given as line and column, in words of this reader.
    const std::size_t at = std::min(position == 0 ? 0 : position - 1, doc_.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (doc_[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::string why;
    if (at >= doc_.size()) {
        why = doc_.empty() ? "no JSON text" : "the text ends early";
    } else if (e.id == 406) {
        // 406 is the id nlohmann-json documents for a number too large to store, such as 1e999.
        // The byte at that position is not at fault in itself, so it is not shown.
        why = "a number out of range";
    } else {
        const unsigned char c = static_cast<unsigned char>(doc_[at]);
        // Bytes outside printable ASCII are given in hexadecimal, so the message cannot carry a
        // control byte or half of a UTF-8 character to the terminal.
        why = c < 0x20 || c >= 0x7F ? "unexpected byte 0x" + hex(c, 2)
                                    : std::string("unexpected '") + static_cast<char>(c) + "'";
    }
    r_.fault({"", "", "not a JSON document: line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + why});
    return false;
}

bool Reader::scalar(const Value &v)
{
    // A document that is one bare value, such as 42, has no frame to belong to. It is well-formed
    // JSON, so the parser raises no error and the fault is recorded here.
    if (frames_.empty()) {
        fault("", "", "the document is not a JSON object");
        return true;
    }
    Frame &f = frames_.back();
    if (f.role == Role::Capture) {
        std::string &out = *f.capture;
        if (!f.object && f.count > 0) {
            out += ',';
        }
        // Captured values bypass place(): nothing in them is interpreted, and they are written as
        // they arrive.
        writeCaptured(out, v);
        if (!f.object) {
            ++f.count;
        }
        return true;
    }
    place(v);
    return true;
}

bool Reader::open(const Value &v)
{
    // Tested before anything is pushed, so the stack never exceeds kMaxDepth frames. Returning
    // false ends the parse, and parse_error() is not called for it, so the fault must be recorded
    // here.
    if (frames_.size() >= static_cast<std::size_t>(kMaxDepth)) {
        fault("", "", "nested more than " + std::to_string(kMaxDepth) +
                          " levels deep; a catalog needs a few");
        depthExceeded_ = true;
        return false;
    }
    Role role = Role::Skip;
    std::string *capture = nullptr;
    if (frames_.empty()) {
        if (v.kind == Value::Object) {
            role = Role::Document;
            sawDocument_ = true;
        } else {
            fault("", "", "the document is not a JSON object");
        }
    } else if (frames_.back().role == Role::Capture) {
        // This reference must not be used after the push_back below, which may move the frames.
        // The string behind capture is not part of a frame and stays where it is.
        Frame &f = frames_.back();
        std::string &out = *f.capture;
        if (!f.object && f.count > 0) {
            out += ',';
        }
        if (!f.object) {
            ++f.count;
        }
        out += v.kind == Value::Object ? '{' : '[';
        role = Role::Capture;
        capture = &out;
    } else {
        // The role must be known before the push, because place() judges the value by its parent,
        // which is still the innermost frame.
        role = place(v);
        if (role == Role::Capture) {
            // Just inDocument() and inMessage() start a capture, and startCapture() has this
            // moment appended the entry. The last extra of the matching list is therefore the one
            // to write to.
            capture = frames_.back().role == Role::Message ? &msg_->m.extras.back().json
                                                           : &r_.catalog.extras.back().json;
            *capture += v.kind == Value::Object ? '{' : '[';
        }
    }
    frames_.push_back(Frame{role, v.kind == Value::Object, {}, 0, {}, capture});
    return true;
}

bool Reader::close()
{
    Frame &f = frames_.back();
    if (f.role == Role::Capture) {
        *f.capture += f.object ? '}' : ']';
    }
    // Copied out because the frame, and the reference to it, is gone after the pop.
    const Role role = f.role;
    frames_.pop_back();
    // The closing checks run once the whole object has been read. When the parse stops early they
    // do not run, so a truncated document is not also accused of missing properties.
    if (role == Role::Message) {
        endMessage();
    } else if (role == Role::Document) {
        endDocument();
    }
    return true;
}

// Sends a value to the method for its parent's role. Scalars go the same way as containers, and
// for them scalar() ignores the role returned.
Role Reader::place(const Value &v)
{
    Frame &f = frames_.back();
    if (f.object && f.skipValue) {
        return Role::Skip;  // the value of a key given twice
    }
    switch (f.role) {
    case Role::Document: return inDocument(f.key, v);
    case Role::Messages: return inMessages(v);
    case Role::Message: return inMessage(f.key, v);
    // Raised before the call, so entries are numbered from 1 in the faults.
    case Role::ParamTypes: return inParamTypes(v, ++f.count);
    case Role::ArgDescriptions: return inArgDescriptions(v, ++f.count);
    // Reached below a Skip frame: whatever is nested in a refused or repeated value is passed over
    // without further faults about its content.
    default: return Role::Skip;
    }
}

// Takes a string property of the current message. False means that a fault was recorded, but a
// string that breaks a rule has still been moved to out. With bounded false the length and control
// character checks are left out; the severities use this because they are compared with three
// fixed words afterwards.
bool Reader::text(const std::string &name, const Value &v, std::string &out, bool bounded)
{
    const std::string key = msg_ ? msg_->m.id : std::string();
    if (v.kind != Value::String) {
        fault(key, name, "not a string");
        return false;
    }
    out = std::move(*v.s);
    bool good = true;
    uint32_t code = 0;
    if (bounded && out.size() > kMaxTextChars) {
        fault(key, name, std::to_string(out.size()) + " characters, more than " +
                             std::to_string(kMaxTextChars));
        good = false;
    }
    if (const std::size_t at = firstControl(out, code); bounded && at != std::string::npos) {
        // Offsets start at 0 and the fault counts bytes from 1: a tab as the third byte of a text
        // is reported as U+0009 at byte 3.
        fault(key, name, "holds the control character U+" + hex(code, 4) + " at byte " +
                             std::to_string(at + 1) + "; a message's texts hold none");
        good = false;
    }
    return good;
}

Role Reader::inDocument(const std::string &k, const Value &v)
{
    Catalog &c = r_.catalog;
    struct Named {
        const char *name;
        std::string *out;
        bool *seen;
    };
    // A common target for the properties whose absence is no fault; it is set but not read.
    bool unused = false;
    // Ties each known property to its place in the catalog and to its flag. A new string property
    // needs a row here, or it falls through to the captured extras.
    const Named named[] = {
        {"RegistryPrefix", &c.prefix, &hasPrefix_}, {"RegistryVersion", &c.version, &hasVersion_},
        {"Name", &c.name, &unused},                 {"Description", &c.description, &unused},
        {"Language", &c.language, &unused},         {"OwningEntity", &c.owningEntity, &hasOwner_},
        {"Id", &c.id, &hasId_},                     {"@odata.type", &c.odataType, &hasType_},
    };
    if (k == "Messages") {
        // Set before the type is tested, so a Messages of the wrong type is not also reported as
        // missing.
        hasMessages_ = true;
        if (v.kind == Value::Object) {
            return Role::Messages;
        }
        fault("", "Messages", "not an object of messages keyed by message ID");
        return Role::Skip;
    }
    for (const Named &n : named) {
        if (k != n.name) {
            continue;
        }
        *n.seen = true;
        if (v.kind != Value::String) {
            fault("", k, "not a string");
            return Role::Skip;
        }
        *n.out = std::move(*v.s);
        if (k == "RegistryPrefix") {
            // An empty prefix is refused here as well, since all_of() over no characters would be
            // true.
            const bool alnum = !c.prefix.empty() &&
                               std::all_of(c.prefix.begin(), c.prefix.end(), isAsciiAlnum);
            if (!alnum) {
                fault("", k, quote(c.prefix) + " is not letters and digits");
            }
        } else if (k == "RegistryVersion") {
            versionOk_ = parseVersion(c.version, c.major, c.minor, c.patch);
            if (!versionOk_) {
                fault("", k, quote(c.version) + " is not Major.Minor.Patch");
            }
        } else if (k == "@odata.type" && !isRegistryType(c.odataType)) {
            fault("", k, quote(c.odataType) +
                             " is not #MessageRegistry.v1_<minor>_<errata>.MessageRegistry");
        }
        return Role::Skip;
    }
    return startCapture(c.extras, k, v);
}

void Reader::beginMessage(const std::string &id)
{
    msg_.emplace();
    // Taken before the ID is checked, so that a bad ID counts against the message too.
    msg_->faultsAtStart = faultsSoFar();
    msg_->m.id = id;
    // c_str() would end at the NUL and the library would judge just the part before it: "Abc",
    // NUL, "x" would pass as "Abc".
    if (id.find('\0') != std::string::npos) {
        fault(id, "", "not a message ID: holds a NUL character");
        msg_->good = false;
    } else if (const int32_t s = validateIdInCLocale(id.c_str()); s != STATUS_OK) {
        fault(id, "", std::string("not a message ID: RVLOGSUPTValidateMessageID gives ") +
                          statusName(s) + " (0x" + shortHex(static_cast<uint32_t>(s)) + ")");
        msg_->good = false;
    }
}

Role Reader::inMessages(const Value &v)
{
    const std::string &id = frames_.back().key;
    if (v.kind != Value::Object) {
        // The ID is checked even though the value is of no use, so both faults come out of one
        // run.
        beginMessage(id);
        fault(id, "", "not an object");
        faultyIds_.insert(id);
        // No Message frame is pushed for this value, so endMessage() will not run and clear it.
        msg_.reset();
        return Role::Skip;
    }
    beginMessage(id);
    return Role::Message;
}

Role Reader::inMessage(const std::string &k, const Value &v)
{
    Pending &p = *msg_;
    Message &m = p.m;
    const std::string &id = m.id;
    if (k == "Message") {
        p.hasText = true;
        // The result is not needed: a failure has raised the fault count, which endMessage()
        // compares.
        text(k, v, m.text, true);
        return Role::Skip;
    }
    if (k == "Description") {
        p.hasDescription = true;
        text(k, v, m.description, true);
        return Role::Skip;
    }
    if (k == "Resolution") {
        p.hasResolution = true;
        text(k, v, m.resolution, true);
        return Role::Skip;
    }
    if (k == "Severity" || k == "MessageSeverity") {
        const bool main = k == "Severity";
        p.severityGiven = true;
        std::string &s = main ? p.sev : p.msgSev;
        if (text(k, v, s, false)) {
            (main ? p.hasSeverity : p.hasMessageSeverity) = true;
            // A string that is none of the three words is at fault but counts as present, so the
            // comparison of the two severities still takes place.
            if (s != "OK" && s != "Warning" && s != "Critical") {
                fault(id, k, "unknown severity " + quote(s) + " (OK, Warning or Critical)");
            }
        }
        return Role::Skip;
    }
    if (k == "NumberOfArgs") {
        p.hasCount = true;
        // nlohmann-json reports whole numbers of 0 or more as unsigned, so a signed one is
        // normally negative. Both kinds are accepted all the same, and the sign is tested.
        if (v.kind == Value::Integer && v.i < 0) {
            fault(id, k, "not a count of arguments (an integer of 0 or more)");
        } else if (v.kind != Value::Unsigned && v.kind != Value::Integer) {
            fault(id, k, "not a count of arguments (an integer of 0 or more)");
        } else {
            const uint64_t n = v.kind == Value::Unsigned ? v.u : static_cast<uint64_t>(v.i);
            // Compared in 64 bits before the cast: 4294967297 would otherwise shrink to 1 as an
            // int and pass.
            if (n > static_cast<uint64_t>(kMaxArgs)) {
                fault(id, k, std::to_string(n) + ", more than the " + std::to_string(kMaxArgs) +
                                 " arguments an event carries through printf-style submission");
            } else {
                m.numberOfArgs = static_cast<int>(n);
                p.countKnown = true;
            }
        }
        return Role::Skip;
    }
    if (k == "ParamTypes") {
        if (v.kind == Value::Array) {
            return Role::ParamTypes;
        }
        fault(id, k, "not an array");
        // Without a readable list its length means nothing, so endMessage() leaves out the
        // comparison with NumberOfArgs.
        p.typesKnown = false;
        return Role::Skip;
    }
    if (k == "ArgDescriptions") {
        p.hasArgDescriptions = true;
        if (v.kind == Value::Array) {
            return Role::ArgDescriptions;
        }
        fault(id, k, "not an array of strings");
        return Role::Skip;
    }
    // The other properties of a registry's message are kept as given;
    // those whose type the Message schema fixes are checked for it.
    struct Typed {
        const char *name;
        Value::Kind kind;
    };
    static const Typed typed[] = {
        {"LongDescription", Value::String}, {"ArgLongDescriptions", Value::Array},
        {"Oem", Value::Object},             {"ClearingLogic", Value::Object},
        {"VersionAdded", Value::String},    {"VersionDeprecated", Value::String},
        {"Deprecated", Value::String},
    };
    for (const Typed &t : typed) {
        // A known name with the wrong type is refused. A known name with the right type and an
        // unknown name both go on to the capture below.
        if (k == t.name && v.kind != t.kind) {
            fault(id, k, std::string("not ") + Value{t.kind}.kindName());
            return Role::Skip;
        }
    }
    return startCapture(m.extras, k, v);
}

Role Reader::inParamTypes(const Value &v, std::size_t entry)
{
    Pending &p = *msg_;
    if (v.kind == Value::String && *v.s == "string") {
        p.m.params.push_back(ParamType::String);
    } else if (v.kind == Value::String && *v.s == "number") {
        p.m.params.push_back(ParamType::Number);
    } else {
        fault(p.m.id, "ParamTypes",
              "entry " + std::to_string(entry) + " is " +
                  (v.kind == Value::String ? quote(*v.s) : std::string(v.kindName())) +
                  ", not \"string\" or \"number\"");
        // The bad entry is not added to params, so the list is now too short to compare with the
        // count.
        p.typesKnown = false;
    }
    return Role::Skip;
}

Role Reader::inArgDescriptions(const Value &v, std::size_t entry)
{
    Pending &p = *msg_;
    const std::string name = "ArgDescriptions";
    if (v.kind != Value::String) {
        fault(p.m.id, name, "entry " + std::to_string(entry) + " is " + v.kindName() +
                                ", not a string");
        return Role::Skip;
    }
    std::string s;
    if (text(name, v, s, true)) {
        p.m.argDescriptions.push_back(std::move(s));
    } else {
        // An empty text takes the place of the one at fault, so later entries keep their positions
        // and the total checked in endMessage() still counts it.
        p.m.argDescriptions.emplace_back();
    }
    return Role::Skip;
}

// Keeps a property as JSON text. A scalar is finished here, while a container is merely begun: the
// later events append to the same string until close() writes the last bracket.
Role Reader::startCapture(std::vector<Extra> &to, const std::string &name, const Value &v)
{
    to.push_back(Extra{name, {}});
    if (v.container()) {
        return Role::Capture;  // open() writes the bracket
    }
    writeCaptured(to.back().json, v);
    return Role::Skip;
}

void Reader::writeCaptured(std::string &out, const Value &v)
{
    switch (v.kind) {
    case Value::Null: out += "null"; break;
    case Value::Bool: out += v.b ? "true" : "false"; break;
    case Value::Integer: out += std::to_string(v.i); break;
    case Value::Unsigned: out += std::to_string(v.u); break;
    case Value::Float: out += *v.raw; break;
    case Value::String: appendJsonString(out, *v.s); break;
    // Containers add nothing here; open() and close() write their brackets.
    default: break;
    }
}

// Makes the checks that need the whole message, then either moves it into the catalog or remembers
// its ID as faulty. Each absent or contradictory property gets its own fault, so one run shows
// them all.
void Reader::endMessage()
{
    Pending &p = *msg_;
    Message &m = p.m;
    const std::string &id = m.id;
    if (!p.hasText) {
        fault(id, "Message", "missing");
    }
    if (!p.hasDescription) {
        fault(id, "Description", "missing");
    }
    if (!p.hasResolution) {
        fault(id, "Resolution", "missing");
    }
    if (p.hasSeverity && p.hasMessageSeverity && p.sev != p.msgSev) {
        fault(id, "MessageSeverity",
              quote(p.msgSev) + " differs from Severity " + quote(p.sev));
    }
    if (!p.severityGiven) {
        fault(id, "Severity", "missing (Severity or MessageSeverity)");
    }
    // In a message that is accepted the two agree when both are given, so the choice matters just
    // when one of them is absent.
    m.severity = p.hasMessageSeverity ? p.msgSev : p.sev;
    m.argDescriptionsGiven = p.hasArgDescriptions;
    if (!p.hasCount) {
        fault(id, "NumberOfArgs", "missing");
    }
    // Runs when both sides were readable. A count of 2 with one type gives "2, but ParamTypes has
    // 1 entry".
    if (p.countKnown && p.typesKnown &&
        m.params.size() != static_cast<std::size_t>(m.numberOfArgs)) {
        fault(id, "NumberOfArgs", std::to_string(m.numberOfArgs) + ", but ParamTypes has " +
                                      std::to_string(m.params.size()) +
                                      (m.params.size() == 1 ? " entry" : " entries"));
    }
    // Too many descriptions are a fault; fewer than the arguments are accepted.
    if (p.countKnown && p.hasArgDescriptions &&
        m.argDescriptions.size() > static_cast<std::size_t>(m.numberOfArgs)) {
        fault(id, "ArgDescriptions", std::to_string(m.argDescriptions.size()) +
                                         " entries for " + std::to_string(m.numberOfArgs) +
                                         (m.numberOfArgs == 1 ? " argument" : " arguments"));
    }
    bool zero = false;
    const int highest = highestPlaceholder(m.text, &zero);
    if (zero) {
        fault(id, "Message", "holds %0; placeholders count from %1");
    }
    // The highest number decides, not how many placeholders there are: "%1 of %3" needs a
    // NumberOfArgs of 3 although %2 does not occur.
    if (p.countKnown && highest != m.numberOfArgs) {
        fault(id, "NumberOfArgs", std::to_string(m.numberOfArgs) +
                                      ", but the highest placeholder in Message is %" +
                                      std::to_string(highest));
    }
    if (p.good && faultsSoFar() == p.faultsAtStart) {
        // Empties the pending message, so its ID must not be used on this path afterwards; the
        // references p, m and id end with the reset below.
        r_.catalog.add(std::move(m));
    } else {
        faultyIds_.insert(m.id);
    }
    msg_.reset();
}

void Reader::endDocument()
{
    Catalog &c = r_.catalog;
    if (!hasPrefix_) {
        fault("", "RegistryPrefix", "missing");
    }
    if (!hasVersion_) {
        fault("", "RegistryVersion", "missing");
    }
    if (!hasOwner_) {
        fault("", "OwningEntity", "missing; a message registry names its owner");
    }
    if (!hasMessages_) {
        fault("", "Messages", "missing");
    }
    // Compared when prefix and version are usable, so a bad version is not reported a second time
    // through Id. Prefix "Abc" and version "1.2.3" require the Id "Abc.1.2.3".
    if (hasId_ && !c.prefix.empty() && versionOk_ && c.id != c.prefix + "." + c.version) {
        fault("", "Id", quote(c.id) + " is not RegistryPrefix.RegistryVersion " +
                            quote(c.prefix + "." + c.version));
    }
}

std::string tooBig(const std::string &size)
{
    return size + ", more than the " + std::to_string(kMaxDocumentBytes) +
           " bytes a catalog may hold";
}

}  // namespace

// Stores the first kMaxFaults faults and merely counts the rest, so a document full of faults
// cannot grow the list without bound.
void Result::fault(Fault f)
{
    if (faults.size() < kMaxFaults) {
        faults.push_back(std::move(f));
    } else {
        ++dropped;
    }
}

// Null when the ID is unknown. The pointer leads into the catalog's own messages, so it must not
// outlive the catalog.
const Message *Catalog::find(std::string_view key) const
{
    const auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &messages[it->second];
}

void Catalog::add(Message m)
{
    const std::size_t at = messages.size();
    // The ID is copied into the index while m still holds it; after the move below it would be
    // gone. An ID already present keeps its first position.
    const auto [it, fresh] = index_.emplace(m.id, at);
    try {
        messages.push_back(std::move(m));
    } catch (...) {
        // Without this the index would name a position that messages does not have. An entry that
        // was there before the call is left alone.
        if (fresh) {
            index_.erase(it);
        }
        throw;
    }
}

void Catalog::reserve(std::size_t n)
{
    // Makes room in the index alone; messages still grows as it is filled.
    index_.reserve(n);
}

// The patch number is left out, so the full ID does not change with it: "Abc" at 1.2.3 and the
// message "Xyz" give "Abc.1.2.Xyz".
std::string Catalog::messageId(const Message &m) const
{
    return prefix + "." + std::to_string(major) + "." + std::to_string(minor) + "." + m.id;
}

// Gives 0 when the text has no placeholder. A '%' without a digit after it is plain text, as in
// "50% full", and there is no escape: "%%1" still holds the placeholder %1.
int highestPlaceholder(std::string_view text, bool *zero)
{
    int highest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size() || !isAsciiDigit(text[i + 1])) {
            continue;
        }
        int n = 0;
        std::size_t j = i + 1;
        while (j < text.size() && isAsciiDigit(text[j])) {
            // Stops n at six digits so that a long run of digits cannot overflow it. The rest of
            // the run is still consumed, and the value stays far above any count it is compared
            // with.
            if (n < 100000) {
                n = n * 10 + (text[j] - '0');
            }
            ++j;
        }
        if (n == 0 && zero != nullptr) {
            *zero = true;
        }
        highest = std::max(highest, n);
        // Steps to the last digit, since the loop's own increment moves on to the character after
        // it.
        i = j - 1;
    }
    return highest;
}

// Reads placeholders by the same rules as highestPlaceholder(), and the two must stay in step for
// the checked count to hold here. Inserted arguments are not scanned again, so a "%2" inside an
// argument stays as it is.
std::string render(std::string_view text, const std::vector<std::string> &args)
{
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size() || !isAsciiDigit(text[i + 1])) {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        std::size_t n = 0;
        while (j < text.size() && isAsciiDigit(text[j])) {
            if (n < 100000) {
                n = n * 10 + static_cast<std::size_t>(text[j] - '0');
            }
            ++j;
        }
        if (n >= 1 && n <= args.size()) {
            out += args[n - 1];
        } else {
            // A number without an argument stays as written: "%1 and %2" with the single argument
            // "a" gives "a and %2".
            out.append(text.substr(i, j - i));
        }
        i = j - 1;
    }
    return out;
}

Result parse(std::string_view document)
{
    Result r;
    if (document.size() > kMaxDocumentBytes) {
        r.fault({"", "", tooBig(std::to_string(document.size()) + " bytes")});
        return r;
    }
    // Room in the index for the messages a document of this size holds at
    // most, each as short as a sound message can be (about 110 bytes), so
    // that a large catalog's index is not rehashed as it grows (its
    // buckets cost a pointer each: a few percent of the document).
    r.catalog.reserve(document.size() / 110);
    Reader reader(r, document);
    // The return value can be ignored: the parser stops early after parse_error() or the depth
    // limit, and both have put a fault into r.
    Json::sax_parse(document.begin(), document.end(), &reader);
    return r;
}

namespace {

// Reads the whole input into memory and then parses it. Failures to open or read, too much data
// and an empty input become faults of the result, so callers have one place to look.
Result parseFrom(const std::string &path, bool stdinput)
{
    Result r;
    const int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.fault({"", "", std::string("cannot read: ") + std::strerror(errno)});
        return r;
    }
    std::string text;
    // Zeroed so that after a failed fstat() it describes no regular file. The size tests then do
    // not apply, and the input is simply read to its end.
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Opening a directory for reading succeeds, so it is turned away here, with the wording of
        // the system's own error.
        err = EISDIR;
    } else if (S_ISREG(st.st_mode) &&
               static_cast<unsigned long long>(st.st_size) > kMaxDocumentBytes) {
        r.fault({"", "", tooBig(std::to_string(st.st_size) + " bytes")});
    } else {
        if (S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<unsigned long long>(st.st_size) <= kMaxDocumentBytes) {
            // Merely saves reallocations; the loop reads until the end and does not rely on the
            // size reported.
            text.reserve(static_cast<std::size_t>(st.st_size));
        }
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) {
                break;
            }
            // Needed besides the size test above, because a pipe has no size and a file may grow
            // while it is read. It is tested before the append, so text never exceeds the limit.
            if (text.size() + static_cast<std::size_t>(n) > kMaxDocumentBytes) {
                r.fault({"", "", tooBig("it holds")});
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Standard input was not opened here and is left open. The read error was saved in err before
    // this, as close() may change errno.
    if (!stdinput) {
        ::close(fd);
    }
    if (err != 0) {
        r.fault({"", "", std::string("cannot read: ") + std::strerror(err)});
        return r;
    }
    // Just the two size limits have recorded a fault by now; parsing a partial text would add a
    // misleading one.
    if (!r.ok()) {
        return r;
    }
    if (text.empty()) {
        r.fault({"", "", "empty: it holds no catalog"});
        return r;
    }
    return parse(text);
}

}  // namespace

// Here "-" is an ordinary file name; parseInput() takes it as standard input.
Result parseFile(const std::string &path) { return parseFrom(path, false); }

Result parseInput(const std::string &path) { return parseFrom(path, path == "-"); }

std::string quote(std::string_view value)
{
    bool cut = false;
    // The bound applies to the raw bytes, before any quoting lengthens them. The dots follow the
    // quoted text, so they cannot be taken for part of the value.
    const std::string_view head = boundedPrefix(value, kQuoteBytes, cut);
    return qx::kit::terminalQuoted(head) + (cut ? "..." : "");
}

// Names are made fit for the terminal here, not when the fault is stored, so a Fault keeps them
// raw. A missing prefix reads "registry: RegistryPrefix: missing".
std::string describe(const Fault &f)
{
    if (f.key.empty() && f.property.empty()) {
        return f.what;  // the whole document or file
    }
    std::string s = f.key.empty() ? "registry" : shown(f.key);
    if (!f.property.empty()) {
        s += ": " + shown(f.property);
    }
    return s + ": " + f.what;
}

std::string describeAll(const Result &r, const std::string &lead)
{
    std::string s;
    for (const Fault &f : r.faults) {
        s += lead + describe(f) + "\n";
    }
    if (r.dropped != 0) {
        // Tells the reader that the list is incomplete; the count comes from Result::fault().
        s += lead + "and " + std::to_string(r.dropped) + " more " +
             (r.dropped == 1 ? "fault" : "faults") + " not shown\n";
    }
    return s;
}

// Looks for IDs of c that a catalog of the set already defines, whatever the prefixes: an ID may
// occur once in the whole set. The set is not changed, and an empty result means that c can be
// added.
Result Set::conflicts(const Catalog &c) const
{
    Result r;
    for (const Message &m : c.messages) {
        const Found f = find(m.id);
        if (f.message != nullptr) {
            r.fault({m.id, "", "defined already by " + f.catalog->messageId(*f.message)});
        }
    }
    return r;
}

void Set::add(Catalog c)
{
    // The work is done on a copy, so an exception on the way leaves the set as it was. The price
    // is a copy of the index for each catalog added.
    auto index = index_;
    const std::size_t at = catalogs_.size();
    for (const Message &m : c.messages) {
        // Must run before c is moved from. add() does not check for conflicts itself; an ID
        // already present stays with its earlier catalog.
        index.emplace(m.id, at);
    }
    catalogs_.push_back(std::make_unique<Catalog>(std::move(c)));
    // Comes last: once the catalog is stored, the swap makes its messages visible to find().
    index_.swap(index);
}

Set::Found Set::find(std::string_view id) const
{
    const auto it = index_.find(std::string(id));
    if (it == index_.end()) {
        return {};
    }
    const Catalog *c = catalogs_[it->second].get();
    // The index names the catalog and the catalog finds the message. Catalogs are held by
    // unique_ptr, so these pointers stay valid when more catalogs are added.
    return {c, c->find(id)};
}

}  // namespace qx::kit::catalog
