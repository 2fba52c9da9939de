// qxipcl-dump: prints event records, prefixed records, log-event requests,
// message-argument buffers or request logs from files or standard input,
// as text for a person or as one JSON object per event.
//
// Every byte goes through libqxdecode; this program only reads input,
// turns hex text into bytes, walks the records back to back and prints.
// A malformed input ends the run with the decoder's sentence and exit
// status 1 after the events before it have been printed.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "qxcatalog.h"
#include "qxdecode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::ordered_json;

// Also returned for unreadable files, a catalog that does not load, a bad --status text and
// exceptions that reach main; usage errors get their status from app.exit instead.
constexpr int kExitMalformed = 1;

// Requests is the one kind with framing of its own: Dumper::run hands it to runLog, while the
// other four go through Dumper::one.
enum class Kind { Event, Prefixed, Request, Args, Requests };

struct Options {
    Kind kind = Kind::Event;
    qxdec_order order = QXDEC_ORDER_HOST;
    bool hex = false;
    bool asJson = false;
};

// An input that cannot be used; what() is the sentence to print.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------

Bytes readAll(std::istream &in, const std::string &name)
{
    // Stream buffer iterators take each byte as it is, where formatted reads would skip white
    // space. The extra parentheses keep this from being parsed as a function declaration.
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end is no error, so only badbit counts; an empty input gives an empty vector.
    if (in.bad()) {
        throw InputError(name + ": cannot be read");
    }
    return b;
}

// Returns -1 for a character that is no hex digit; fromHex tests for that before it combines two
// digits.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex text to bytes: tokens separated by white space, each an even number
// of hex digits, optionally after "0x" ("0x1f 0x00", "1f00", "0x1f00").
Bytes fromHex(const Bytes &text, const std::string &name)
{
    Bytes out;
    size_t i = 0;
    unsigned line = 1;
    while (i < text.size()) {
        const char c = static_cast<char>(text[i]);
        if (isspace(static_cast<unsigned char>(c))) {
            // Adds 1 for a newline and 0 for other white space, so that the error messages can
            // name the line.
            line += c == '\n';
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isspace(text[end])) {
            ++end;
        }
        const std::string token(text.begin() + static_cast<ptrdiff_t>(i),
                                text.begin() + static_cast<ptrdiff_t>(end));
        // The prefix is dropped only when something follows it. A bare "0x" keeps d at 0, passes
        // the even-length test with its two characters and is then refused because 'x' is not a
        // digit.
        size_t d = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2
                                                                                               : 0;
        // Checked after the prefix is set aside and before the loop, which reads token[d + 1] and
        // relies on the digits coming in pairs.
        if ((token.size() - d) % 2 != 0) {
            throw InputError(name + ": hex text, line " + std::to_string(line) +
                             ": odd number of digits in \"" + token + "\"");
        }
        for (; d < token.size(); d += 2) {
            const int hi = hexDigit(token[d]);
            const int lo = hexDigit(token[d + 1]);
            if (hi < 0 || lo < 0) {
                throw InputError(name + ": hex text, line " + std::to_string(line) + ": \"" +
                                 token + "\" is not hex");
            }
            // Both digits are 0 to 15 here, so the result fits a byte: "1f" gives 1 * 16 + 15 =
            // 31.
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------------
// Text for people
// ---------------------------------------------------------------------

// Seconds since the epoch as an ISO 8601 UTC time, computed by hand so
// that every 32-bit value prints on every host whatever its time_t.
std::string isoTime(uint32_t secs, const char *zone)
{
    // The largest input, 4294967295, is 49710 days and 23295 seconds, which prints as
    // 2106-02-07T06:28:15.
    const uint64_t days = secs / 86400u;
    const uint32_t rest = secs % 86400u;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = static_cast<int64_t>(days) + 719468;
    // z counts days from 0000-03-01. The calendar repeats every 400 years, which is 146097 days;
    // starting years in March puts the leap day last, so it shifts no later month. For secs = 0, z
    // is 719468 and era is 4.
    const int64_t era = z / 146097;
    // Day within the 400-year era, 0 to 146096; for secs = 0 it is 719468 - 584388 = 135080.
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365, otherwise the last days of a span would
    // count as the next year. For day 135080: (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day within the year that starts on 1 March, from 0. In the example: 135080 - (134685 + 92 -
    // 3) = 306.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. From March on, month lengths repeat 31, 30, 31, 30, 31, which
    // is 153 days per five months, so integer arithmetic replaces a table. Day 306 gives 1532 /
    // 153 = 10, January.
    const int64_t mp = (5 * doy + 2) / 153;
    // Subtracts the days before that month: 306 - 1532 / 5 + 1 = 1, the first of the month.
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil one: 369 +
    // 4 * 400 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[40];
    // The casts match %lld on hosts where int64_t is long rather than long long.
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02u:%02u:%02u%s",
             static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), rest / 3600, rest / 60 % 60, rest % 60, zone);
    return buf;
}

// Text safe for a terminal: printable ASCII and UTF-8 bytes as they are,
// control bytes as \xNN.
std::string shown(const char *s)
{
    std::string out;
    for (; *s != '\0'; ++s) {
        // Without the cast, UTF-8 bytes would be negative where char is signed, fall below 0x20
        // and be escaped as control bytes.
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(const char *s)
{
    std::string out = "\"";
    // Escapes quotes and backslashes so that an argument holding a quote or ", " cannot be
    // mistaken for the end of the argument. It works on what shown returns, so the backslash of a
    // control escape is doubled too: a newline byte prints as \\x0a.
    for (char c : shown(s)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The separator goes between bytes, not after the last; zero bytes give an empty string. printText
// passes a space, eventJson an empty separator.
std::string hexOf(const uint8_t *p, size_t n, const char *sep)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        if (i != 0) {
            out += sep;
        }
        out += b;
    }
    return out;
}

std::string word(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

const char *formName(const qxdec_event &ev)
{
    return ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
}

// Index of the first item with the tag, or item_count when none.
size_t firstOf(const qxdec_event &ev, uint8_t tag)
{
    size_t i = 0;
    // The count is tested first because items is NULL in an event without items.
    while (i < ev.item_count && ev.items[i].tag != tag) {
        ++i;
    }
    return i;
}

// Where an event came from, for the header lines of both outputs.
struct Origin {
    // Starts at 1 and runs on across the input files, since a single Dumper counts for all of
    // them.
    unsigned id;                       // position among all events printed
    // Borrowed: the request belongs to the caller of Dumper::show, which frees it after printing.
    const qxdec_request *request;      // the request around the event, if any
    const qxcat_catalog *catalog;      // --catalog: the messages, or NULL
};

// The event read as a message of the catalogs given, when there are any;
// an event that disagrees with them is still shown, with a mark.
struct AsMessage {
    // Zeroed at once because the destructor passes it to qxcat_rendering_free even when no catalog
    // was given and nothing was rendered.
    qxcat_rendering r{};
    bool have = false;
    AsMessage(const qxdec_event &ev, const qxcat_catalog *catalog)
    {
        if (catalog == nullptr) {
            return;
        }
        const int32_t rc = qxcat_render(catalog, ev.msg_id, ev.arg_count, ev.args, &r);
        // Running out of memory ends the program through main. Other failures only leave have
        // false, and the event is then printed from its own fields.
        if (rc == QXCAT_NO_MEMORY) {
            throw std::bad_alloc();
        }
        have = rc == QXCAT_OK;
    }
    ~AsMessage() { qxcat_rendering_free(&r); }
    // The destructor frees what r holds, so a copy would free the same rendering twice.
    AsMessage(const AsMessage &) = delete;
    AsMessage &operator=(const AsMessage &) = delete;
    // True also when only the arguments disagree with the catalog: the message is then still taken
    // from it, and the mark tells of the mismatch.
    bool known() const { return have && r.match != QXCAT_UNKNOWN_ID; }
};

const char *matchName(int32_t match)
{
    switch (match) {
    case QXCAT_MATCH: return "Match";
    case QXCAT_UNKNOWN_ID: return "UnknownMessageId";
    case QXCAT_ARG_COUNT: return "ArgumentCount";
    default: return "ArgumentKind";
    }
}

// Collects the whole event in one string and writes it once at the end. Strings from the record or
// the catalog pass through shown or quoted first, so their control bytes do not reach the
// terminal.
void printText(const qxdec_event &ev, const Origin &at)
{
    const AsMessage m(ev, at.catalog);
    std::string out = "event " + std::to_string(at.id) + "\n";
    out += "  Created:     " + isoTime(ev.time, "Z") + "\n";
    if (m.known()) {
        // The catalog's sentence is the Message; the record's own text
        // follows as Text.
        out += "  MessageId:   " + shown(m.r.message_id) + "\n";
        out += "  Message:     " + shown(m.r.message) + "\n";
        out += "  Severity:    " + shown(m.r.severity) + "\n";
        out += "  Resolution:  " + shown(m.r.resolution) + "\n";
    } else {
        out += "  MessageId:   " + shown(ev.msg_id) + "\n";
    }
    // An ID the catalogs do not have gets its mark here too, although its MessageId line above
    // comes from the record.
    if (m.have && m.r.match != QXCAT_MATCH) {
        out += "  Catalog:     !! " + shown(m.r.mark) + "\n";
    }
    if (ev.text != nullptr) {
        // The label depends on who supplied the message: once the catalog's sentence is printed as
        // Message, the record's own text becomes Text.
        out += std::string(m.known() ? "  Text:        " : "  Message:     ") + shown(ev.text) +
               "\n";
    }
    // Tests for the buffer and not the count, so a record with an empty argument buffer shows a
    // bare "MessageArgs:" while one without a buffer shows no such line.
    if (ev.args_raw != nullptr) {
        out += "  MessageArgs:";
        for (uint32_t i = 0; i < ev.arg_count; ++i) {
            out += (i == 0 ? " " : ", ") + quoted(ev.args[i]);
        }
        out += "\n";
    }
    out += std::string("  Record:      ") + formName(ev) + ", " + std::to_string(ev.length) +
           " bytes, " + std::to_string(ev.item_count) + " items, word " + word(ev.word);
    if (ev.form == QXDEC_FORM_PREFIXED) {
        out += ", prefix " + word(ev.prefix);
    }
    out += "\n";
    if (at.request != nullptr) {
        char code[16];
        snprintf(code, sizeof code, "0x%X", at.request->code);
        out += "  Request:     OID " + std::to_string(at.request->oid) + ", code " + code +
               ", word " + word(at.request->word) + ", " + std::to_string(at.request->size) +
               " bytes\n";
    }
    // The decoder reads the first text and argument items; those are shown
    // decoded above, every other item in hex.
    const size_t none = ev.item_count;
    // An index equal to item_count matches no item in the loop below, so a missing text or
    // argument item leaves all the others in hex.
    const size_t textItem = ev.text != nullptr ? firstOf(ev, QX_TAG_MESSAGE_TEXT) : none;
    const size_t argsItem = ev.args_raw != nullptr ? firstOf(ev, QX_TAG_MSG_ARGS) : none;
    for (size_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
        // One space less from item 10 on keeps "tag" in the column where the values above start.
        // The offset counts from the start of this record or request, not from the start of the
        // input.
        out += "  Item " + std::to_string(i + 1) + ":" + std::string(i + 1 < 10 ? 6 : 5, ' ') +
               "tag " + std::to_string(item.tag) + ", " + std::to_string(item.length) +
               " bytes at offset " + std::to_string(item.offset);
        if (i == textItem) {
            out += ": the message text\n";
            continue;
        }
        if (i == argsItem) {
            out += ": the message arguments\n";
            continue;
        }
        out += item.length == 0 ? "\n" : ":\n";
        // Sixteen bytes a row, the last one shorter: an item of 20 bytes gives rows of 16 and 4.
        for (size_t at16 = 0; at16 < item.length; at16 += 16) {
            const size_t n = item.length - at16 < 16 ? item.length - at16 : 16;
            out += "    " + hexOf(item.value + at16, n, " ") + "\n";
        }
    }
    // Writes by length and without a format, so a '%' in a message stays plain text.
    fwrite(out.data(), 1, out.size(), stdout);
}

// One event as a JSON object: Redfish LogEntry names where they mean the
// same thing, the rest under Oem.Qxipcl.
json eventJson(const qxdec_event &ev, const Origin &at)
{
    const AsMessage m(ev, at.catalog);
    // An ordered_json object keeps insertion order, so the order of the assignments below is the
    // order of the keys in the output.
    json j;
    j["Id"] = std::to_string(at.id);
    j["EntryType"] = "Event";
    j["Created"] = isoTime(ev.time, "+00:00");
    if (m.known()) {
        j["MessageId"] = m.r.message_id;
        j["Message"] = m.r.message;
        j["Severity"] = m.r.severity;
        j["Resolution"] = m.r.resolution;
    } else {
        // Strings go in as they are, without shown: the JSON writer does its own escaping.
        j["MessageId"] = ev.msg_id;
        if (ev.text != nullptr) {
            j["Message"] = ev.text;
        }
    }
    // Made an array from the start, so that an event without arguments gives [] and not null.
    json args = json::array();
    for (uint32_t i = 0; i < ev.arg_count; ++i) {
        args.push_back(ev.args[i]);
    }
    j["MessageArgs"] = args;
    json own;
    if (m.have) {
        own["Catalog"] = {{"Match", matchName(m.r.match)}, {"Mark", m.r.mark}};
        if (m.known()) {
            // MessageId above holds the catalog's form of the ID here, so the one stored in the
            // record is kept separately.
            own["RecordMessageId"] = ev.msg_id;
            if (ev.text != nullptr) {
                own["Text"] = ev.text;
            }
        }
    }
    own["Form"] = formName(ev);
    own["Length"] = ev.length;
    own["ItemCount"] = ev.item_count;
    own["Word"] = ev.word;
    own["Time"] = ev.time;
    if (ev.form == QXDEC_FORM_PREFIXED) {
        own["Prefix"] = ev.prefix;
    }
    if (at.request != nullptr) {
        own["Request"] = {{"OID", at.request->oid},
                          {"Code", at.request->code},
                          {"Word", at.request->word},
                          {"Size", at.request->size}};
    }
    json items = json::array();
    for (uint32_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
        // Unlike the text output, this gives the hex of every item, including the ones already
        // decoded as text or arguments.
        items.push_back({{"Offset", item.offset},
                         {"Tag", item.tag},
                         {"Length", item.length},
                         {"Value", hexOf(item.value, item.length, "")}});
    }
    own["Items"] = items;
    j["Oem"]["Qxipcl"] = own;
    return j;
}

// An indent of -1 puts the object on one line, and newlines inside strings are escaped, so each
// output line is one complete object.
void printJsonLine(const json &j)
{
    // Texts from records need not be UTF-8: bytes that are not come out
    // as U+FFFD rather than stopping the run.
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
}

// ---------------------------------------------------------------------
// Walking an input
// ---------------------------------------------------------------------

class Dumper {
public:
    Dumper(const Options &o, const qxcat_catalog *catalog) : opt_(o), catalog_(catalog) {}

    // Prints every form in b; throws InputError at the first malformed one.
    void run(const Bytes &b, const std::string &name)
    {
        // A log has a length before each entry and is walked by those; the other kinds lie back to
        // back, and each decoded form tells where the next begins.
        if (opt_.kind == Kind::Requests) {
            runLog(b, name);
            return;
        }
        // An empty input never enters the loop: it prints nothing and counts as decoded.
        size_t pos = 0;
        unsigned n = 0;
        while (pos < b.size()) {
            ++n;
            qxdec_error err;
            // Trailing bytes must be allowed here because they are the forms still to come.
            const size_t used = one(b.data() + pos, b.size() - pos, QXDEC_ALLOW_TRAILING, &err);
            // Zero can stand for failure because a decoded form takes at least one byte: a record
            // has its header, an argument buffer its closing NUL. For the same reason pos moves on
            // in every round.
            if (used == 0) {
                // Offsets inside the decoder's message count from the start of this form, so its
                // place in the input is put in front. For hex input that place counts decoded
                // bytes, not characters of the text.
                throw InputError(name + ": " + what() + " " + std::to_string(n) + " at offset " +
                                 std::to_string(pos) + ": " + err.message);
            }
            pos += used;
        }
    }

private:
    const char *what() const
    {
        switch (opt_.kind) {
        case Kind::Prefixed: return "record";
        case Kind::Request: return "request";
        case Kind::Args: return "argument buffer";
        default: return "record";
        }
    }

    void runLog(const Bytes &b, const std::string &name)
    {
        size_t pos = 0;
        unsigned n = 0;
        for (;;) {
            // Kept because the call below moves pos past the entry, while a decoding error has to
            // name where the entry starts.
            const size_t at = pos;
            const uint8_t *entry = nullptr;
            size_t size = 0;
            qxdec_error err;
            // The entry lengths are big-endian whatever the options say; opt_.order applies only
            // to the request inside the entry.
            const int32_t rc = qxdec_next_logged_request(b.data(), b.size(), &pos, &entry, &size,
                                                         &err);
            if (rc == QXDEC_END) {
                return;
            }
            ++n;
            if (rc != QXDEC_OK) {
                // This message already names the entry's offset, so only the input's name is
                // added.
                throw InputError(name + ": " + err.message);
            }
            qxdec_request req;
            // No trailing bytes are allowed, unlike in run: the entry's length sets its bounds, so
            // a request that ends before the entry does is malformed.
            if (qxdec_decode_request(entry, size, opt_.order, 0, &req, &err) != QXDEC_OK) {
                throw InputError(name + ": entry " + std::to_string(n) + " at offset " +
                                 std::to_string(at) + ": " + err.message);
            }
            show(req.event, &req);
            qxdec_request_free(&req);
        }
    }

    // Decodes and prints one form at p; returns the bytes it took, or 0
    // with err filled when it is malformed.
    size_t one(const uint8_t *p, size_t size, uint32_t flags, qxdec_error *err)
    {
        switch (opt_.kind) {
        case Kind::Event:
        case Kind::Prefixed: {
            qxdec_event ev;
            const int32_t rc = opt_.kind == Kind::Event
                                   ? qxdec_decode_event(p, size, opt_.order, flags, &ev, err)
                                   : qxdec_decode_prefixed(p, size, opt_.order, flags, &ev, err);
            // Nothing to free on failure: the decoder clears ev first and stores a block in it
            // only when it succeeds.
            if (rc != QXDEC_OK) {
                return 0;
            }
            show(ev, nullptr);
            // Read before the free, which resets the whole struct, length included.
            const size_t used = ev.length;
            qxdec_event_free(&ev);
            return used;
        }
        case Kind::Request: {
            qxdec_request req;
            if (qxdec_decode_request(p, size, opt_.order, flags, &req, err) != QXDEC_OK) {
                return 0;
            }
            show(req.event, &req);
            // Counts the request's head as well as the record in it, so run lands on the next
            // request.
            const size_t used = req.size;
            qxdec_request_free(&req);
            return used;
        }
        case Kind::Args: {
            qxdec_args args;
            if (qxdec_decode_args(p, size, opt_.order, flags, &args, err) != QXDEC_OK) {
                return 0;
            }
            showArgs(args);
            // Includes the closing NUL, so an empty buffer still takes one byte.
            const size_t used = args.size;
            qxdec_args_free(&args);
            return used;
        }
        // Not reached from run, which sends this kind to runLog; it is listed so that the switch
        // names every kind.
        case Kind::Requests: break;
        }
        return 0;
    }

    void show(const qxdec_event &ev, const qxdec_request *req)
    {
        // The increment comes first, so the first event is number 1.
        const Origin at{++events_, req, catalog_};
        if (opt_.asJson) {
            printJsonLine(eventJson(ev, at));
        } else {
            printText(ev, at);
        }
    }

    void showArgs(const qxdec_args &args)
    {
        // Argument buffers use the same counter as events, so their numbers also run on from file
        // to file.
        ++events_;
        if (opt_.asJson) {
            json a = json::array();
            for (uint32_t i = 0; i < args.count; ++i) {
                a.push_back(args.args[i]);
            }
            printJsonLine(json{{"MessageArgs", a}, {"Oem", {{"Qxipcl", {{"Size", args.size}}}}}});
            return;
        }
        std::string out = "arguments " + std::to_string(events_) + " (" +
                           std::to_string(args.size) + " bytes):";
        for (uint32_t i = 0; i < args.count; ++i) {
            out += (i == 0 ? " " : ", ") + quoted(args.args[i]);
        }
        out += "\n";
        fwrite(out.data(), 1, out.size(), stdout);
    }

    // A reference and a borrowed pointer: the options and the catalog must outlive the Dumper. In
    // run both are declared before it.
    const Options &opt_;
    const qxcat_catalog *catalog_;
    unsigned events_ = 0;
};

// Prints the name and meaning of a library status code given as text.
int printStatus(const std::string &text)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    // Base 0 takes decimal, hex after 0x and octal after a leading 0: "0x2C14" is 11284 and "010"
    // is 8.
    const long long v = strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test, since strtoll would return 0 for it with end at the
    // terminator. The range admits signed and unsigned spellings of a code.
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
        fprintf(stderr, "qxipcl-dump: \"%s\" is not a 32-bit status code\n", text.c_str());
        return kExitMalformed;
    }
    // Going through uint32_t wraps modulo 2^32, so "4294967295" and "-1" both give the code -1.
    const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(v));
    char line[256];
    qxdec_status_text(code, line, sizeof line);
    printf("%s\n", line);
    return 0;
}

int run(int argc, char **argv)
{
    CLI::App app{"Prints the library's event records, log-event requests, message-argument "
                 "buffers and request logs, from files or standard input, as text or JSON.",
                 "qxipcl-dump"};
    Options opt;
    std::vector<std::string> files;
    std::vector<std::string> statuses;
    const std::map<std::string, Kind> kinds = {{"event", Kind::Event},
                                               {"prefixed", Kind::Prefixed},
                                               {"request", Kind::Request},
                                               {"args", Kind::Args},
                                               {"requests", Kind::Requests}};
    app.add_option("files", files, "Input files; none or \"-\" reads standard input");
    app.add_option("-k,--kind", opt.kind,
                   "What the input holds: event (SLEH records), prefixed (PrefixedEvent "
                   "records), request (log-event requests), args (MsgArgsBuffer), requests (a "
                   "request log: 4-byte big-endian lengths, each followed by one request)")
        ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case))
        ->default_str("event");
    bool big = false;
    bool little = false;
    // Giving both flags is a usage error, so the choice of byte order after parsing has no
    // conflict to settle.
    app.add_flag("-b,--big-endian", big, "Fields are big-endian (as on the target)")
        ->excludes(app.add_flag("-l,--little-endian", little, "Fields are little-endian"));
    app.add_flag("-x,--hex", opt.hex,
                 "Input is hex text: white space between bytes allowed, \"0x\" before a token "
                 "allowed");
    app.add_flag("-j,--json", opt.asJson,
                 "One JSON object per event: Created, MessageId, Message, MessageArgs as in a "
                 "Redfish LogEntry; the raw record under Oem.Qxipcl");
    std::vector<std::string> catalogs;
    // Each -c takes exactly one value; otherwise this list option would also swallow the input
    // files named after it.
    app.add_option("-c,--catalog", catalogs,
                   "Read each event as a message of this catalog (a Redfish message registry "
                   "of the events' message IDs; repeatable): its Message rendered from the "
                   "arguments, Severity, Resolution and the Prefix.Major.Minor.Key MessageId.  An "
                   "event not in the catalogs, or with other arguments, is marked with !!")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    app.add_option("-s,--status", statuses,
                   "Print the name and meaning of these status codes of the library (e.g. "
                   "0x2C14) and exit");
    app.footer("Records lie back to back in an input; records of several inputs are numbered "
               "on.  Exit status: 0 all decoded, 1 malformed or unreadable input, other values "
               "a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Also the way out for --help, which CLI11 raises as a ParseError; exit prints the text
        // and returns the matching status.
        return app.exit(e);
    }
    // Status codes are answered on their own: input files and catalogs on the same command line
    // are not read.
    if (!statuses.empty()) {
        int rc = 0;
        for (const std::string &s : statuses) {
            // A bad code makes the result 1, but the remaining codes are still printed.
            rc |= printStatus(s);
        }
        return rc;
    }
    opt.order = big ? QXDEC_ORDER_BIG : little ? QXDEC_ORDER_LITTLE : QXDEC_ORDER_HOST;
    if (files.empty()) {
        files.push_back("-");
    }
    // Stays null without --catalog, and AsMessage then renders nothing.
    std::unique_ptr<qxcat_catalog, void (*)(qxcat_catalog *)> set(nullptr, qxcat_free);
    if (!catalogs.empty()) {
        set.reset(qxcat_new());
        if (!set) {
            throw std::bad_alloc();
        }
        for (const std::string &c : catalogs) {
            char report[4096];
            // The first catalog that fails stops the run before any input is read, so no event is
            // printed against an incomplete set.
            if (qxcat_add_file(set.get(), c.c_str(), report, sizeof report) != QXCAT_OK) {
                fprintf(stderr, "qxipcl-dump: catalog %s:\n%s", c.c_str(), report);
                return kExitMalformed;
            }
        }
    }
    Dumper dumper(opt, set.get());
    try {
        for (const std::string &f : files) {
            Bytes b;
            if (f == "-") {
                b = readAll(std::cin, "standard input");
            } else {
                std::ifstream in(f, std::ios::binary);
                if (!in) {
                    throw InputError(f + ": cannot be opened");
                }
                b = readAll(in, f);
            }
            const std::string name = f == "-" ? "standard input" : f;
            dumper.run(opt.hex ? fromHex(b, name) : b, name);
        }
    } catch (const InputError &e) {
        // Flushed first so that the events before the fault appear ahead of the error line when
        // both streams go to the same place. Inputs after the failing one are not read.
        fflush(stdout);
        fprintf(stderr, "qxipcl-dump: %s\n", e.what());
        return kExitMalformed;
    }
    return 0;
}

}  // namespace

// Catches what run lets through, such as std::bad_alloc from AsMessage; an InputError from an
// input is already handled in run.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fflush(stdout);
        fprintf(stderr, "qxipcl-dump: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "qxipcl-dump: unexpected failure\n");
    }
    return kExitMalformed;
}
