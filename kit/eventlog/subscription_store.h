// subscription_store.h - the pushed event subscriptions as kept across
// restarts: the subscription as stored, and the interface through which
// the Redfish service (kit/redfish/delivery.h) keeps them.
//
// The service owns the subscriptions while it runs; a SubscriptionStore
// only keeps them for the next start: the development data manager's
// durable store (kit/dmd/store.h) in the event database (schema.h), the
// tests' in memory.  What the store keeps:
//
//   - every field of each subscription, HttpHeaders included (they are
//     write-only in Redfish, never shown, but a destination that needs
//     them to accept an Event needs them after a restart too: the store
//     keeps them only where nobody but the service's own user reads, and
//     says whether it does, keepsSecrets());
//   - the delivered cursor: the last sequence number dealt with (sent or
//     passed over).  It only grows: a cursor lower than the one kept is
//     ignored, so that writes racing each other never move it back.  It
//     is told twice: noted after each entry (noteDelivered, cheap, kept
//     as far as the store can without waiting) and kept in batches
//     (keepCursors, durable);
//   - the last subscription Id given: Ids are never given twice, across
//     restarts too.
//
// Threads: every member may be called from any thread at once; an
// implementation guards its own state.  A failing store answers false and
// never throws.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_SUBSCRIPTION_STORE_H
#define QXIPCL_KIT_EVENTLOG_SUBSCRIPTION_STORE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qx::kit::eventlog {

// One pushed subscription (an EventDestination).
struct StoredSubscription {
    std::string id;           // decimal digits, given by newSubscriptionId
    std::string destination;  // http[s]://ADDRESS[:PORT][/PATH], ADDRESS an IP literal
    std::string context;
    std::vector<std::string> registryPrefixes, messageIds, originResources;
    std::string retryPolicy = "RetryForever";  // or SuspendRetries, TerminateAfterRetries
    std::vector<std::pair<std::string, std::string>> httpHeaders;  // never shown
    // Suspended (by its retry policy), or Disabled: a destination the
    // service never sends to (outside the allowed networks).
    std::string state = "Enabled";
    uint64_t delivered = 0;  // the last sequence number dealt with
};

class SubscriptionStore {
public:
    virtual ~SubscriptionStore() = default;

    // Every subscription kept, by Id, and the last Id ever given (0:
    // none).  out is replaced.  False when the store fails.
    virtual bool loadSubscriptions(std::vector<StoredSubscription> &out, uint64_t &lastId) = 0;

    // A new Id, above every one given before, and kept as given before it
    // is returned.  False when the store fails.
    virtual bool newSubscriptionId(uint64_t &id) = 0;

    // Keeps s, a new one or a change of one kept (found by its Id); the
    // cursor kept never goes back.  False when the store fails.
    virtual bool keepSubscription(const StoredSubscription &s) = 0;

    // Forgets subscription id (true when none was kept).  False when the
    // store fails.
    virtual bool forgetSubscription(const std::string &id) = 0;

    // Keeps each (id, delivered) cursor given, together; an Id not kept is
    // passed over, a cursor below the one kept too.  False when the store
    // fails (none is then kept).
    virtual bool keepCursors(const std::vector<std::pair<std::string, uint64_t>> &cursors) = 0;

    // Notes seq as subscription id's cursor, after each entry dealt with:
    // it costs no more than a store to memory and never waits.  What is
    // noted may outlive the process where keepCursors' batches have not
    // yet (the data manager's survives a SIGKILL); loadSubscriptions gives
    // the higher of the two.
    virtual void noteDelivered(const std::string &id, uint64_t seq) = 0;

    // True when what is kept is readable by the service's own user alone,
    // so that HttpHeaders may be kept.
    virtual bool keepsSecrets() const = 0;
};

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_SUBSCRIPTION_STORE_H
