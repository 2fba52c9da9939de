// text_printer.cpp - qxipcl-dump's text for people (text_printer.h).
#include "text_printer.h"

#include <stdio.h>

#include <string>

#include "logentry.h"
#include "terminal.h"

namespace qx::kit::dump {

namespace {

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
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Index of the first item with the tag, or item_count when none.
size_t firstOf(const qxdec_event &ev, uint8_t tag)
{
    size_t i = 0;
    while (i < ev.item_count && ev.items[i].tag != tag) {
        ++i;
    }
    return i;
}

}  // namespace

void printText(const qxdec_event &ev, const Origin &at)
{
    const AsMessage m(ev, at.catalog);
    std::string out = "event " + std::to_string(at.id) + "\n";
    out += "  Created:     " + qx::logentry::isoTime(ev.time) + "\n";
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
    if (m.have && m.r.match != QXCAT_MATCH) {
        out += "  Catalog:     !! " + shown(m.r.mark) + "\n";
    }
    if (ev.text != nullptr) {
        out += std::string(m.known() ? "  Text:        " : "  Message:     ") + shown(ev.text) +
               "\n";
    }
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
    const size_t textItem = ev.text != nullptr ? firstOf(ev, QX_TAG_MESSAGE_TEXT) : none;
    const size_t argsItem = ev.args_raw != nullptr ? firstOf(ev, QX_TAG_MSG_ARGS) : none;
    for (size_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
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
        for (size_t at16 = 0; at16 < item.length; at16 += 16) {
            const size_t n = item.length - at16 < 16 ? item.length - at16 : 16;
            out += "    " + hexOf(item.value + at16, n, " ") + "\n";
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
}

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
