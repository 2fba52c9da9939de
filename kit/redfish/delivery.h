// delivery.h - the EventService's pushed subscriptions: each destination
// with its own delivery thread, which reads the durable log from the last
// sequence number it delivered and POSTs each matching entry, in order, as
// a Redfish Event (Beast over Asio, no redirect followed); to an https://
// destination over TLS 1.2 or later, its certificate checked against
// Settings::caFile (the system's CAs when empty) and its IP address
// (kit/common/tls_client.h).
//
// A slow, silent or failing destination holds only its own thread: the log
// and the other destinations never wait for it.  A failed POST (no
// connection, no answer within kDeliveryTimeoutS, a status other than
// 2xx, a redirect included; a certificate refused) is tried again after
// retryIntervalS, up to retryAttempts more times, each failure told to
// Settings::log with its reason; then the destination's DeliveryRetryPolicy
// holds: RetryForever keeps trying at that interval, SuspendRetries
// suspends it (State "Suspended"; a PATCH resumes it from where it
// stopped), TerminateAfterRetries ends it (it leaves the collection).
// An entry dropped from the log before its turn is passed over.
//
// What a destination costs the log: its thread reads kDeliveryReadAhead
// entries at a time, keeps its connection open between POSTs (HTTP/1.1
// keep-alive) until it has had nothing to send for kDeliveryLingerMs,
// and runs kDeliveryNice below the process's priority; a commit wakes only
// the threads that wait for one.  A deletion cancels a POST under way at
// once; the stop lets it be answered within kDeliveryStopGraceMs, then
// cancels it: a destination that never answers holds neither longer.
//
// With a SubscriptionStore, every subscription created, changed (a
// suspension by its policy included) or deleted is kept before the change
// is answered, and each destination's delivered cursor is kept after the
// entries it counts were answered 2xx: at most once per kCursorWriteMs for
// all destinations together, when a destination has caught up with the
// log, and at the stop.  Delivery is so at least once: after a clean stop
// a destination resumes right after its last delivered entry; after the
// daemon was killed, after its last kept cursor, so that it may receive
// again the entries of its last kCursorWriteMs or so, in order and with
// the EventIds they had (the log's sequence numbers, which only grow along
// a destination's deliveries): a destination drops an Event whose EventId
// is not above the last it took.  Nothing is lost: a cursor is never kept
// beyond an entry not yet answered 2xx.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_DELIVERY_H
#define QXIPCL_KIT_REDFISH_DELIVERY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event_source.h"        // kit/eventlog
#include "subscription_store.h"  // kit/eventlog

namespace qx::redfish {

// One pushed subscription as the service keeps it (the same fields as
// it is kept across restarts).
using Subscription = kit::eventlog::StoredSubscription;

// The parts of an http:// or https:// destination; false when it is not
// one (no host, a host name, a port out of range, user information, a
// fragment).
struct Destination {
    bool tls = false;
    std::string address;  // the IP literal, without brackets
    uint16_t port = 80;
    std::string target = "/";
};
bool parseDestination(const std::string &url, Destination &out);

// The networks destinations may be in: loopback always, and each CIDR
// ("10.0.0.0/8", "fd00::/8") of extra.  False with error set for a CIDR
// that does not read.
class DestinationPolicy {
public:
    bool allow(const std::vector<std::string> &extra, std::string &error);
    bool allows(const std::string &address) const;

private:
    struct Net;
    std::vector<std::shared_ptr<Net>> nets_;
};

class Deliveries {
public:
    // The body to POST for entry e to s, or "" when e does not match s.
    using Render = std::function<std::string(const kit::eventlog::StoredEvent &e,
                                             const Subscription &s)>;
    struct Settings {
        unsigned retryAttempts = 3;
        unsigned retryIntervalS = 30;
        std::string caFile;  // PEM CAs of https:// destinations; empty: the system's
        // Told each failed attempt and what a policy did, one line each
        // (outside text in it as received), from the delivery threads
        // holding no lock of theirs; nothing told when empty.
        std::function<void(const std::string &line)> log;
    };

    // Reads source (which must outlive it); entries committed from now on
    // are delivered.  kept (when not null, it must outlive this) keeps the
    // subscriptions across restarts.
    Deliveries(kit::eventlog::EventSource &source, Render render, Settings settings,
               kit::eventlog::SubscriptionStore *kept = nullptr);
    ~Deliveries();  // stops every thread
    Deliveries(const Deliveries &) = delete;
    Deliveries &operator=(const Deliveries &) = delete;

    const Settings &settings() const { return settings_; }

    // Sets up TLS for https:// destinations; false with error set when
    // Settings::caFile holds no certificate to read.  Without a caFile the
    // system's CAs are read at the first https:// connection.  Called
    // once, before the first add() or resume().
    bool start(std::string &error);

    // What add, change and remove did.
    enum class Done {
        Ok,
        Missing,   // no subscription of that Id
        Full,      // kMaxSubscriptions are held (or the deliveries are stopping)
        NotKept,   // the store failed: nothing changed
    };

    // Adds s, a new subscription (delivered from the next entry committed),
    // keeps it and starts its thread.  Ok, Full or NotKept.
    Done add(Subscription s);
    // Starts the threads of subscriptions kept by an earlier run, each
    // from its delivered cursor (the entries after it held by the log are
    // delivered first); beyond kMaxSubscriptions none is started.
    void resume(std::vector<Subscription> kept);
    // A copy of subscription id; false when there is none.
    bool get(const std::string &id, Subscription &out) const;
    std::vector<Subscription> list() const;
    // Changes subscription id through change and keeps it (its thread
    // resumes if it was Suspended).  Ok, Missing or NotKept.
    Done change(const std::string &id, const std::function<void(Subscription &)> &change);
    // Ends subscription id and forgets it.  Ok, Missing or NotKept.
    Done remove(const std::string &id);
    // Queues bodyFor(s) for every enabled destination s, before its next
    // entry.
    void submit(const std::function<std::string(const Subscription &)> &bodyFor);

    // Stops every thread (a POST under way given kDeliveryStopGraceMs to be
    // answered, then cut off) and keeps each cursor.  Harmless when stopped.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Settings settings_;
};

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_DELIVERY_H
