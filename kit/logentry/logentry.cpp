// logentry.cpp - one event's view as a Redfish LogEntry (see logentry.h).
#include "logentry.h"

#include <cstdio>
#include <new>
#include <vector>

namespace qx::logentry {

namespace {

using qx::kit::eventlog::View;

// Values other than the three listed also come out as "ArgumentKind", so a new match code needs
// its own case here.
const char *matchName(int32_t match)
{
    switch (match) {
    case QXCAT_MATCH: return "Match";
    case QXCAT_UNKNOWN_ID: return "UnknownMessageId";
    case QXCAT_ARG_COUNT: return "ArgumentCount";
    default: return "ArgumentKind";
    }
}

// Two lowercase digits per byte, high half first: 0x0a, 0xf3 becomes "0af3". With n at 0 the
// string is empty and p is never read.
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

// Oem.Qxipcl of a decoded event: the record's parts with no Redfish meaning.
Json recordParts(const View &v)
{
    const qxdec_event &ev = *v.event();
    Json own;
    // The catalog reading is used only once read() holds. Without it both Catalog and
    // RecordMessageId are left out.
    if (v.read()) {
        own["Catalog"] = {{"Match", matchName(v.reading().match)}};
        const char *mark = v.reading().mark;
        if (mark != nullptr && *mark != '\0') {
            own["Catalog"]["Mark"] = mark;  // what disagrees; none: left out
        }
        if (v.known()) {
            own["RecordMessageId"] = ev.msg_id;
        }
    }
    if (const char *text = v.text()) {
        own["Text"] = text;
    }
    own["Form"] = ev.form == QXDEC_FORM_PREFIXED ? "PrefixedEvent" : "SLEH";
    own["Length"] = ev.length;
    own["ItemCount"] = ev.item_count;
    own["Word"] = ev.word;
    own["Time"] = ev.time;
    if (ev.form == QXDEC_FORM_PREFIXED) {
        own["Prefix"] = ev.prefix;
    }
    if (const qxdec_request *request = v.request()) {
        own["Request"] = {{"OID", request->oid},
                          {"Code", request->code},
                          {"Word", request->word},
                          {"Size", request->size}};
    }
    // Starting from an explicit array makes a record with no items yield [] and not null.
    Json items = Json::array();
    for (uint32_t i = 0; i < ev.item_count; ++i) {
        const qxdec_item &item = ev.items[i];
        items.push_back({{"Offset", item.offset},
                         {"Tag", item.tag},
                         {"Length", item.length},
                         {"Value", hexOf(item.value, item.length)}});
    }
    own["Items"] = std::move(items);
    return own;
}

}  // namespace

Json build(const View &v, const std::string &id, const Options &o)
{
    Json j;
    // The slash is added here: base "/log" and id "7" give "/log/7", while a base ending in a
    // slash would give two.
    j["@odata.id"] = o.base + "/" + id;
    j["@odata.type"] = kLogEntryType;
    j["Id"] = id;
    j["Name"] = "Log Entry " + id;
    j["EntryType"] = "Event";
    j["Created"] = isoTime(v.created());
    if (v.event() != nullptr) {
        j["MessageId"] = v.messageId();
    }
    if (v.message()) {
        j["Message"] = *v.message();
    }
    j["MessageArgs"] = v.args();
    if (v.known()) {
        const qxcat_rendering &r = v.reading();
        if (r.severity != nullptr && *r.severity != '\0') {
            j["Severity"] = r.severity;  // LogEntry has no MessageSeverity
        }
        if (r.resolution != nullptr && *r.resolution != '\0') {
            j["Resolution"] = r.resolution;
        }
    }
    // Begins as an object holding the type, so update() can merge the decoded parts in beside it.
    Json own{{"@odata.type", kOemLogEntryType}};
    if (v.event() != nullptr) {
        own.update(recordParts(v));
    } else {
        // Stands in for the record parts when there is no decoded event; Size falls to 0 if no
        // stored event exists either.
        own["Undecodable"] = {{"Offset", v.faultOffset()},
                              {"Size", v.stored() != nullptr ? v.stored()->request.size() : 0}};
    }
    // Depends on the stored event and not on decoding, so an undecodable entry can still tell when
    // and from which process it came.
    if (const qx::kit::eventlog::StoredEvent *e = v.stored()) {
        own["Received"] = qx::kit::eventlog::microTime(e->arrivalUs);
        own["ProcessId"] = e->pid;
        own["Process"] = e->process;
        own["ByteOrder"] = e->bigEndian ? "BigEndian" : "LittleEndian";
    }
    j["Oem"]["Qxipcl"] = std::move(own);
    return j;
}

Json build(const qxdec_event &ev, const std::string &id, const Options &o,
           const qxdec_request *request)
{
    // The temporary View lives until this call returns. That is enough, as the Json result holds
    // its own copies of the strings.
    return build(View(ev, request, o.catalog), id, o);
}

Json collection(const Options &o, Json members, uint64_t total, const std::string &nextLink)
{
    Json j;
    j["@odata.id"] = o.base;
    j["@odata.type"] = kCollectionType;
    j["Name"] = "Log Entry Collection";
    j["Description"] = "The entries of the event log, oldest first.";
    // The caller's total, not the size of members: a page of 50 out of 1200 entries reports 1200.
    j["Members@odata.count"] = total;
    // Anything but an array, such as a default-built null Json, is replaced by [], so Members is
    // an array in every reply.
    j["Members"] = members.is_array() ? std::move(members) : Json::array();
    if (!nextLink.empty()) {
        j["Members@odata.nextLink"] = nextLink;
    }
    return j;
}

std::string dumpJson(const Json &j, int indent)
{
    // With replace, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
    // Valid non-ASCII text stays unescaped, and a negative indent puts everything on one line.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qx::logentry
