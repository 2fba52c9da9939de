// selection.h - which events qxipcl-dump prints: the filters its users
// know from journalctl (--severity, --since, --until, --id, --pid,
// --process), tested against an event's view (kit/eventlog/view.h), the
// same on every kind of input.
//
// Choices made here:
//  - --severity keeps the events the catalogs give that severity or a
//    worse one (OK < Warning < Critical); an event no catalog knows, or
//    whose message has no severity, has none and is not kept.
//  - --since and --until compare the event's Created time (the record's
//    creation second; for a stored request that does not decode, its
//    arrival), both ends included.
//  - --id keeps an event whose record's own ID or whose catalog
//    MessageId (Prefix.Major.Minor.Key) is one of those given.
//  - --pid and --process compare what the data manager recorded of the
//    client; inputs other than its database record neither, so that none
//    of their events is kept.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_SELECTION_H
#define QXIPCL_KIT_DUMP_SELECTION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view.h"

namespace qx::kit::dump {

struct Selection {
    std::optional<qx::kit::eventlog::Severity> severity;
    std::optional<int64_t> since, until;  // seconds since the epoch
    std::vector<std::string> ids;
    std::optional<int32_t> pid;
    std::optional<std::string> process;

    // Whether the view's event is printed.
    bool keeps(const qx::kit::eventlog::View &view) const;
    // Whether it asks for what only the data manager's database records.
    bool needsArrival() const { return pid.has_value() || process.has_value(); }
};

// A time of --since or --until, now being the current second:
//   an ISO 8601 date and time, UTC unless an offset is given:
//     2027-01-04, 2027-01-04T02:30, 2027-01-04 02:30:00, 2027-01-04T02:30:00Z,
//     2027-01-04T03:30:00+01:00 (fractions of a second are dropped);
//   a time relative to now: -10min, +1h, -1h30min, "2 days ago" (units s,
//     sec, second(s), m, min, minute(s), h, hour(s), d, day(s), w, week(s));
//   now, today, yesterday (today's and yesterday's midnight, UTC).
// Returns the seconds since the epoch, or none when text is none of these.
std::optional<int64_t> parseTime(const std::string &text, int64_t now);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_SELECTION_H
