// logentry.h - one event of the log as a Redfish LogEntry (nlohmann-json),
// the one form the kit writes an event in JSON: qxipcl-dump --json and the
// data manager's Redfish service both use it.  What it shows comes from
// the event's view (kit/eventlog/view.h), which qxipcl-dump's text shows
// too: the same Message, MessageId and Severity everywhere.
//
//   @odata.id        <Options::base>/<id>
//   @odata.type      kLogEntryType
//   Id, Name         id, "Log Entry <id>"
//   EntryType        "Event"
//   Created          the record's creation second, UTC: 2020-09-13T12:26:40+00:00
//                    (for a stored request that does not decode: its arrival)
//   MessageId        Prefix.Major.Minor.Key when the catalog knows the ID,
//                    else the record's own ID (none when it does not decode)
//   Message          the view's Message (view.h), left out when there is none
//   MessageArgs      the record's arguments, always strings (possibly [])
//   Severity, Resolution    from the catalog, when it knows the ID (the
//                    catalog's MessageSeverity becomes Severity: LogEntry
//                    has no MessageSeverity)
//   Oem.Qxipcl       what has no Redfish meaning, typed kOemLogEntryType
//                    (the service's OEM schema): Catalog {Match, Mark (what
//                    disagrees; left out when nothing does)},
//                    RecordMessageId and Text (the view's text), Form,
//                    Length, ItemCount, Word, Time, Prefix (PrefixedEvent),
//                    Request {OID, Code, Word, Size} (when the event came in
//                    a request), Items [{Offset, Tag, Length, Value (hex)}];
//                    for a stored request that does not decode, Undecodable
//                    {Offset, Size} instead; for an entry of the data
//                    manager's log, its arrival: Received (microseconds,
//                    UTC), ProcessId, Process (the client's name, "" when
//                    not known) and ByteOrder (BigEndian, LittleEndian)
//
// Texts come from records and clients and need not be UTF-8: dump the
// result with nlohmann's error_handler_t::replace (see dumpJson).
// Functions here throw only std::bad_alloc.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_LOGENTRY_LOGENTRY_H
#define QXIPCL_KIT_LOGENTRY_LOGENTRY_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "qxcatalog.h"
#include "qxdecode.h"
#include "view.h"

namespace qx::logentry {

using Json = nlohmann::ordered_json;

inline constexpr const char *kDefaultBase = "/redfish/v1/Systems/system/LogServices/EventLog/Entries";
inline constexpr const char *kLogEntryType = "#LogEntry.v1_15_0.LogEntry";
inline constexpr const char *kCollectionType = "#LogEntryCollection.LogEntryCollection";
inline constexpr const char *kOemLogEntryType = "#QxipclOem.v1_0_0.LogEntry";

struct Options {
    std::string base = kDefaultBase;         // the entries' collection, no trailing '/'
    const qxcat_catalog *catalog = nullptr;  // build(ev, ...): the catalogs; NULL: none
};

// The LogEntry of the event view shows, with Id id (o.catalog unused: the
// view was read with its catalogs).
Json build(const qx::kit::eventlog::View &view, const std::string &id, const Options &o);

// The LogEntry of ev, read with o.catalog, with Id id.  request, when not
// NULL, is the request ev came in (ev is then request->event).
Json build(const qxdec_event &ev, const std::string &id, const Options &o,
           const qxdec_request *request = nullptr);

// A LogEntryCollection at o.base holding members (LogEntry objects), oldest
// first, as its Description says:
// Members@odata.count is total (all entries, not only these), and
// Members@odata.nextLink is written when nextLink is not empty.
Json collection(const Options &o, Json members, uint64_t total, const std::string &nextLink = "");

// secs since the epoch as ISO 8601 with offset, UTC: 2020-09-13T12:26:40+00:00.
using qx::kit::eventlog::isoTime;

// The document as one line of JSON; bytes that are not UTF-8 become U+FFFD.
std::string dumpJson(const Json &j, int indent = -1);

}  // namespace qx::logentry

#endif  // QXIPCL_KIT_LOGENTRY_LOGENTRY_H
