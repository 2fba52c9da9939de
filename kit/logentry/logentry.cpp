// logentry.cpp - a decoded event as a Redfish LogEntry (see logentry.h).
#include "logentry.h"

#include <cstdio>
#include <new>
#include <vector>

#include "catalog_reader.h"

namespace qx::logentry {

namespace {

// The catalog's reading of an event, released on every path.
struct Rendering {
    qxcat_rendering r{};
    bool have = false;
    Rendering(const qxdec_event &ev, const qxcat_catalog *catalog)
    {
        if (catalog == nullptr) {
            return;
        }
        const int32_t rc = qxcat_render(catalog, ev.msg_id, ev.arg_count, ev.args, &r);
        if (rc == QXCAT_NO_MEMORY) {
            throw std::bad_alloc();
        }
        have = rc == QXCAT_OK;
    }
    ~Rendering() { qxcat_rendering_free(&r); }
    Rendering(const Rendering &) = delete;
    Rendering &operator=(const Rendering &) = delete;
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

std::string hexOf(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

std::string isoTime(int64_t secs)
{
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[128];
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld+00:00",
             static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

Json build(const qxdec_event &ev, const std::string &id, const Options &o,
           const qxdec_request *request)
{
    const Rendering m(ev, o.catalog);
    std::vector<std::string> args;
    args.reserve(ev.arg_count);
    for (uint32_t i = 0; i < ev.arg_count; ++i) {
        args.emplace_back(ev.args[i] != nullptr ? ev.args[i] : "");
    }

    Json j;
    j["@odata.id"] = o.base + "/" + id;
    j["@odata.type"] = kLogEntryType;
    j["Id"] = id;
    j["Name"] = "Log Entry " + id;
    j["EntryType"] = "Event";
    j["Created"] = isoTime(ev.time);
    if (m.known()) {
        j["MessageId"] = m.r.message_id;
        // The catalog's checks tie NumberOfArgs to the template's highest
        // placeholder, so fewer arguments leave a placeholder unfilled.
        if (ev.arg_count >= m.r.expected_args) {
            j["Message"] = m.r.message;
        }
    } else {
        j["MessageId"] = ev.msg_id;
        if (ev.text != nullptr &&
            qx::kit::catalog::highestPlaceholder(ev.text) <= static_cast<int>(ev.arg_count)) {
            j["Message"] = qx::kit::catalog::render(ev.text, args);
        }
    }
    j["MessageArgs"] = args;
    if (m.known()) {
        if (m.r.severity != nullptr && *m.r.severity != '\0') {
            j["Severity"] = m.r.severity;  // LogEntry has no MessageSeverity
        }
        if (m.r.resolution != nullptr && *m.r.resolution != '\0') {
            j["Resolution"] = m.r.resolution;
        }
    }

    Json own;
    own["@odata.type"] = kOemLogEntryType;
    if (m.have) {
        own["Catalog"] = {{"Match", matchName(m.r.match)}};
        if (m.r.mark != nullptr && *m.r.mark != '\0') {
            own["Catalog"]["Mark"] = m.r.mark;  // what disagrees; none: left out
        }
        if (m.known()) {
            own["RecordMessageId"] = ev.msg_id;
        }
    }
    // The record's own text, unless it stands unchanged as the Message.
    if (ev.text != nullptr && (m.known() || !j.contains("Message") || j["Message"] != ev.text)) {
        own["Text"] = ev.text;
    }
    own["Form"] = ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
    own["Length"] = ev.length;
    own["ItemCount"] = ev.item_count;
    own["Word"] = ev.word;
    own["Time"] = ev.time;
    if (ev.form == QXDEC_FORM_PREFIXED) {
        own["Prefix"] = ev.prefix;
    }
    if (request != nullptr) {
        own["Request"] = {{"OID", request->oid},
                          {"Code", request->code},
                          {"Word", request->word},
                          {"Size", request->size}};
    }
    Json items = Json::array();
    for (uint32_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
        items.push_back({{"Offset", item.offset},
                         {"Tag", item.tag},
                         {"Length", item.length},
                         {"Value", hexOf(item.value, item.length)}});
    }
    own["Items"] = std::move(items);
    j["Oem"]["Qxipcl"] = std::move(own);
    return j;
}

Json collection(const Options &o, Json members, uint64_t total, const std::string &nextLink)
{
    Json j;
    j["@odata.id"] = o.base;
    j["@odata.type"] = kCollectionType;
    j["Name"] = "Log Entry Collection";
    j["Members@odata.count"] = total;
    j["Members"] = members.is_array() ? std::move(members) : Json::array();
    if (!nextLink.empty()) {
        j["Members@odata.nextLink"] = nextLink;
    }
    return j;
}

std::string dumpJson(const Json &j, int indent)
{
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qx::logentry
