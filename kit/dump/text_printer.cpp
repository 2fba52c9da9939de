// text_printer.cpp - qxipcl-dump's text for people (text_printer.h).
#include "text_printer.h"

#include <stdio.h>

#include <string>

#include "terminal.h"

namespace qx::kit::dump {

namespace {

// Null is turned into the empty string first, so callers can pass text that may be absent without
// testing it.
std::string shown(const char *s)
{
    return qx::kit::terminalSafe(s != nullptr ? s : "");
}

std::string quoted(const char *s)
{
    return qx::kit::terminalQuoted(s != nullptr ? s : "");
}

std::string word(uint32_t v)
{
    char b[16];
    // Always ten characters and the terminating zero for a 32-bit value, which fits the buffer.
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The n bytes at p as two hex digits each, sep between them.
std::string hexOf(const uint8_t *p, size_t n, const char *sep)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        // The separator goes before every byte but the first, so none trails: bytes 1 and 171 with
        // a space give "01 ab".
        if (i != 0) {
            out += sep;
        }
        out += b;
    }
    return out;
}

// What the data manager knew of the entry's arrival.
std::string arrivalLines(const qx::kit::eventlog::StoredEvent &e)
{
    std::string out = "  Received:    " + qx::kit::eventlog::microTime(e.arrivalUs) + "\n";
    // The name is the client's own choice: shown made safe, like any text.
    out += "  Process:     ";
    // Only pid 0 together with an empty name counts as unknown; a name with pid 0 is still
    // printed, with that pid.
    if (e.pid == 0 && e.process.empty()) {
        out += "not known\n";
    } else if (e.process.empty()) {
        out += "pid " + std::to_string(e.pid) + "\n";
    } else {
        out += shown(e.process.c_str()) + " (pid " + std::to_string(e.pid) + ")\n";
    }
    out += std::string("  ByteOrder:   ") + (e.bigEndian ? "big-endian" : "little-endian") + "\n";
    return out;
}

// Index of the first item with the tag, or item_count when none.
size_t firstOf(const qxdec_event &ev, uint8_t tag)
{
    size_t i = 0;
    // The bound is tested before the item is read. The first match wins, so later items with the
    // same tag are not found.
    while (i < ev.item_count && ev.items[i].tag != tag) {
        ++i;
    }
    return i;
}

}  // namespace

void printText(const qx::kit::eventlog::View &v, const std::string &id)
{
    // The whole entry is gathered in one string and written at the end, on both ways out of the
    // function.
    std::string out = "event " + id + "\n";
    out += "  Created:     " + qx::kit::eventlog::isoTime(v.created()) + "\n";
    // This branch must return before the code below, which dereferences the event. It relies on
    // the view having a message and a stored entry.
    if (v.event() == nullptr) {
        // A stored request that does not decode: its Message says why.
        out += "  Message:     " + shown(v.message()->c_str()) + "\n";
        out += arrivalLines(*v.stored());
        out += "  Request:     " + std::to_string(v.stored()->request.size()) +
               " bytes, the fault at offset " + std::to_string(v.faultOffset()) + "\n";
        fwrite(out.data(), 1, out.size(), stdout);
        return;
    }
    const qxdec_event &ev = *v.event();
    out += "  MessageId:   " + shown(v.messageId().c_str()) + "\n";
    if (v.message()) {
        out += "  Message:     " + shown(v.message()->c_str()) + "\n";
    }
    if (v.known()) {
        out += "  Severity:    " + shown(v.reading().severity) + "\n";
        out += "  Resolution:  " + shown(v.reading().resolution) + "\n";
    }
    // The catalog line appears only when a reading was made and its match is anything other than
    // QXCAT_MATCH.
    if (v.read() && v.reading().match != QXCAT_MATCH) {
        out += "  Catalog:     !! " + shown(v.reading().mark) + "\n";
    }
    if (const char *text = v.text()) {
        out += "  Text:        " + shown(text) + "\n";
    }
    // Tests for the presence of the argument data, not the count: with zero arguments the label is
    // still printed, with nothing after it.
    if (ev.args_raw != nullptr) {
        out += "  MessageArgs:";
        for (uint32_t i = 0; i < ev.arg_count; ++i) {
            out += (i == 0 ? " " : ", ") + quoted(ev.args[i]);
        }
        out += "\n";
    }
    // The arrival lines depend on a stored entry, so they are left out for an event that comes
    // without one.
    if (v.stored() != nullptr) {
        out += arrivalLines(*v.stored());
    }
    const char *form = ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
    out += std::string("  Record:      ") + form + ", " + std::to_string(ev.length) +
           " bytes, " + std::to_string(ev.item_count) + " items, word " + word(ev.word);
    // The prefix is printed only for the prefixed form; any other form is labelled SLEH above.
    if (ev.form == QXDEC_FORM_PREFIXED) {
        out += ", prefix " + word(ev.prefix);
    }
    out += "\n";
    // The request line is printed only when the view holds a request; otherwise the items follow
    // the record line directly.
    if (const qxdec_request *req = v.request()) {
        char code[16];
        snprintf(code, sizeof code, "0x%X", req->code);
        out += "  Request:     OID " + std::to_string(req->oid) + ", code " + code + ", word " +
               word(req->word) + ", " + std::to_string(req->size) + " bytes\n";
    }
    // The decoder reads the first text and argument items; those are shown
    // decoded above, every other item in hex.
    const size_t none = ev.item_count;
    const size_t textItem = ev.text != nullptr ? firstOf(ev, QX_TAG_MESSAGE_TEXT) : none;
    const size_t argsItem = ev.args_raw != nullptr ? firstOf(ev, QX_TAG_MSG_ARGS) : none;
    for (size_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
        // Items are numbered from 1. One space less from item 10 on keeps the values in the same
        // column as the other labels, up to item 99.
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
        // An empty item ends its line here without a colon, as no hex rows follow.
        out += item.length == 0 ? "\n" : ":\n";
        for (size_t at16 = 0; at16 < item.length; at16 += 16) {
            // The last row may be short: an item of 20 bytes gives one row of 16 and one of 4.
            const size_t n = item.length - at16 < 16 ? item.length - at16 : 16;
            out += "    " + hexOf(item.value + at16, n, " ") + "\n";
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
}

// Prints a set of arguments that stands alone, without an event: one line with its number, its
// size in bytes and the quoted arguments, separated by commas as in printText. With no arguments
// the line ends after the colon.
void printArgsText(const qxdec_args &args, unsigned id)
{
    std::string out = "arguments " + std::to_string(id) + " (" + std::to_string(args.size) +
                      " bytes):";
    for (uint32_t i = 0; i < args.count; ++i) {
        out += (i == 0 ? " " : ", ") + quoted(args.args[i]);
    }
    out += "\n";
    fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace qx::kit::dump
