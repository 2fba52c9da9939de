// view.h - one event as every reader of the log shows it: decoded (or why
// it does not decode), read as a message of the catalogs, and what the
// data manager knew of its arrival.  The LogEntry builder (kit/logentry,
// hence the Redfish service and qxipcl-dump --json) and qxipcl-dump's text
// both show a View, so that an event reads the same everywhere.
//
// The Message rule, the one place it is written:
//  - a stored request that does not decode: "The request stored for this
//    entry does not decode: <the decoder's sentence>";
//  - an event the catalogs know: the catalog's sentence, filled with the
//    record's arguments, unless it has fewer arguments than the catalog's
//    NumberOfArgs (a placeholder would stand unfilled): then none;
//  - any other event: the record's own text with %1..%n replaced by its
//    arguments, unless a placeholder has no argument: then none; none
//    when the record has no text.
// The record's text is shown beside the Message (as Text) unless it
// stands unchanged as the Message.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_VIEW_H
#define QXIPCL_KIT_EVENTLOG_VIEW_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "event_source.h"
#include "owned.h"
#include "qxcatalog.h"
#include "qxdecode.h"

namespace qx::kit::eventlog {

// Severities a catalog gives, least severe first (Redfish's Health words).
enum class Severity { Ok, Warning, Critical };
// The severity named word (OK, Warning, Critical, in any case); none for
// any other word.
std::optional<Severity> severityNamed(const std::string &word);

class View {
public:
    // An entry of the data manager's log: its request decoded in its
    // client's byte order.  stored and catalog (NULL: none) must outlive
    // the view.  Throws std::bad_alloc only.
    View(const StoredEvent &stored, const qxcat_catalog *catalog);
    // An event decoded from another input; ev (and request, the request
    // around it, or NULL) stay the caller's and must outlive the view.
    View(const qxdec_event &ev, const qxdec_request *request, const qxcat_catalog *catalog);
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // The entry as stored, for its arrival fields; NULL for other inputs.
    const StoredEvent *stored() const { return stored_; }
    // The event; NULL when the stored request does not decode.
    const qxdec_event *event() const { return event_; }
    // The request around the event, when it came in one.
    const qxdec_request *request() const { return request_; }
    // Why the stored request does not decode, and at which byte; "" when
    // it decodes.
    const std::string &fault() const { return fault_; }
    uint32_t faultOffset() const { return faultOffset_; }

    // The catalogs' reading: whether they gave one, whether they know the
    // event's ID, and the reading itself (valid when read()).
    bool read() const { return read_; }
    bool known() const { return read_ && rendering_->match != QXCAT_UNKNOWN_ID; }
    const qxcat_rendering &reading() const { return *rendering_; }

    // The Message (the rule above); none when there is none to show.
    const std::optional<std::string> &message() const { return message_; }
    // The catalog's Prefix.Major.Minor.Key when it knows the event, else
    // the record's own ID ("" when the request does not decode).
    std::string messageId() const;
    // The record's arguments, as strings.
    const std::vector<std::string> &args() const { return args_; }
    // The record's text when it is to be shown beside the Message; NULL
    // when it has none or it stands as the Message.
    const char *text() const;
    // The catalog's severity; none when the catalog does not know the
    // event or gives none.
    std::optional<Severity> severity() const;
    // Seconds since the epoch: the record's creation time, or for a
    // request that does not decode the time it arrived.
    int64_t created() const;

private:
    void readAsMessage(const qxcat_catalog *catalog);
    const StoredEvent *stored_ = nullptr;
    DecodedRequest decoded_;
    const qxdec_event *event_ = nullptr;
    const qxdec_request *request_ = nullptr;
    std::string fault_;
    uint32_t faultOffset_ = 0;
    Rendering rendering_;
    bool read_ = false;
    std::optional<std::string> message_;
    std::vector<std::string> args_;
};

// us microseconds since the epoch as ISO 8601 UTC with microseconds:
// 2020-09-13T12:26:40.000123+00:00.
std::string microTime(int64_t us);

// secs since the epoch as ISO 8601 with offset, UTC: 2020-09-13T12:26:40+00:00.
std::string isoTime(int64_t secs);

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_VIEW_H
