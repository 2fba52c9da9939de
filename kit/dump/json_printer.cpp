// json_printer.cpp - qxipcl-dump's JSON (json_printer.h).
#include "json_printer.h"

#include <stdio.h>

#include "logentry.h"

namespace qx::kit::dump {

namespace {

void put(const std::string &s)
{
    fwrite(s.data(), 1, s.size(), stdout);
}

}  // namespace

std::string terminalSafeJson(const std::string &dumped)
{
    // The dump is UTF-8 and escapes C0 itself; C2 starts the two-byte
    // form of U+0080..U+00BF, so C2 80..C2 9F is exactly the C1 range.
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(dumped[i]);
        if (c == 0x7F) {
            out += "\\u007f";
        } else if (c == 0xC2 && i + 1 < dumped.size() &&
                   static_cast<unsigned char>(dumped[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(dumped[i + 1]) >= 0x80) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(dumped[i + 1]));
            out += esc;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void JsonPrinter::member(const std::string &json)
{
    if (!form_.collection) {
        put(json + "\n");
        return;
    }
    if (!opened_) {
        // The collection's own properties as the builder writes them;
        // Members and the count follow the members.
        qx::logentry::Options o;
        o.base = form_.base;
        qx::logentry::Json head = qx::logentry::collection(o, qx::logentry::Json::array(), 0);
        head.erase("Members");
        head.erase("Members@odata.count");
        std::string text = qx::logentry::dumpJson(head);
        text.pop_back();  // the closing brace
        put(text + ",\"Members\":[");
        opened_ = true;
    }
    put((members_ == 0 ? "" : ",") + json);
    ++members_;
}

void JsonPrinter::event(const qx::kit::eventlog::View &view, const std::string &id)
{
    qx::logentry::Options o;
    o.base = form_.base;
    member(terminalSafeJson(qx::logentry::dumpJson(qx::logentry::build(view, id, o))));
}

void JsonPrinter::args(const qxdec_args &args)
{
    qx::logentry::Json a = qx::logentry::Json::array();
    for (uint32_t i = 0; i < args.count; ++i) {
        a.push_back(args.args[i]);
    }
    const qx::logentry::Json j = {{"MessageArgs", a},
                                  {"Oem", {{"Qxipcl", {{"Size", args.size}}}}}};
    put(terminalSafeJson(qx::logentry::dumpJson(j)) + "\n");
}

void JsonPrinter::finish()
{
    if (!form_.collection) {
        return;
    }
    if (!opened_) {
        members_ = 0;
        member("");  // writes the head; no member follows
        members_ = 0;
    }
    put("],\"Members@odata.count\":" + std::to_string(members_) + "}\n");
}

}  // namespace qx::kit::dump
