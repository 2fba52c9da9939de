// json_printer.cpp - qxipcl-dump's JSON (json_printer.h).
#include "json_printer.h"

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::kit::dump {

namespace {

using json = nlohmann::ordered_json;

const char *matchName(int32_t match)
{
    switch (match) {
    case QXCAT_MATCH: return "Match";
    case QXCAT_UNKNOWN_ID: return "UnknownMessageId";
    case QXCAT_ARG_COUNT: return "ArgumentCount";
    default: return "ArgumentKind";
    }
}

// One event as a JSON object: Redfish LogEntry names where they mean the
// same thing, the rest under Oem.Qxipcl.
json eventJson(const qxdec_event &ev, const Origin &at)
{
    const AsMessage m(ev, at.catalog);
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
        j["MessageId"] = ev.msg_id;
        if (ev.text != nullptr) {
            j["Message"] = ev.text;
        }
    }
    json args = json::array();
    for (uint32_t i = 0; i < ev.arg_count; ++i) {
        args.push_back(ev.args[i]);
    }
    j["MessageArgs"] = args;
    json own;
    if (m.have) {
        own["Catalog"] = {{"Match", matchName(m.r.match)}, {"Mark", m.r.mark}};
        if (m.known()) {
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
        items.push_back({{"Offset", item.offset},
                         {"Tag", item.tag},
                         {"Length", item.length},
                         {"Value", hexOf(item.value, item.length, "")}});
    }
    own["Items"] = items;
    j["Oem"]["Qxipcl"] = own;
    return j;
}

void printJsonLine(const json &j)
{
    // Texts from records need not be UTF-8: bytes that are not come out
    // as U+FFFD rather than stopping the run.
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

void printJson(const qxdec_event &ev, const Origin &at)
{
    printJsonLine(eventJson(ev, at));
}

void printArgsJson(const qxdec_args &args)
{
    json a = json::array();
    for (uint32_t i = 0; i < args.count; ++i) {
        a.push_back(args.args[i]);
    }
    printJsonLine(json{{"MessageArgs", a}, {"Oem", {{"Qxipcl", {{"Size", args.size}}}}}});
}

}  // namespace qx::kit::dump
