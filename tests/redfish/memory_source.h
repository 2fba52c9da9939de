// memory_source.h - an EventSource held in memory, for the Redfish tests:
// the same contract as the data manager's durable log (sequence numbers
// from 1, the oldest dropped beyond a capacity, cleared at once with the
// numbers going on above, listeners told of each append), with a switch
// that makes every read (and a clear) fail as a broken store would.
// It keeps pushed subscriptions too, as the data manager's store does
// (subscription_store.h), with switches for a store that fails and one
// that cannot keep secrets.
#ifndef QX_TESTS_REDFISH_MEMORY_SOURCE_H
#define QX_TESTS_REDFISH_MEMORY_SOURCE_H

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "event_source.h"
#include "subscription_store.h"

namespace qx::redfish::test {

using qx::kit::eventlog::EventSource;
using qx::kit::eventlog::LogStats;
using qx::kit::eventlog::StoredEvent;
using qx::kit::eventlog::StoredSubscription;

// Keeps a log and a set of subscriptions behind one mutex, and hands out copies, so a caller's
// results don't change with later appends. append numbers and stores an event, then publishes it
// once the lock is released; the read calls fill their out parameter under the lock. Each half has
// its own failure switch, and a failing call returns before it changes any state. Delivery cursors
// move only forward: they are merged by maximum wherever they are stored or loaded.
class MemorySource : public EventSource, public qx::kit::eventlog::SubscriptionStore {
public:
    // A capacity of 0 means no limit.
    explicit MemorySource(uint64_t capacity = 0) : capacity_(capacity) {}

    // Appends one request as received from a client; returns its seq.
    uint64_t append(std::vector<uint8_t> request, bool bigEndian = false, int32_t pid = 4242,
                    int64_t arrivalUs = 1600000000000000, std::string process = "qxtest-agent")
    {
        StoredEvent e;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Counts up before use, so the first event gets 1. Nothing resets the counter, so
            // numbers aren't reused after a drop or a clear.
            e.seq = ++lastSeq_;
            e.arrivalUs = arrivalUs;
            e.bigEndian = bigEndian;
            e.pid = pid;
            e.process = std::move(process);
            e.request = std::move(request);
            // Stored as a copy, because e is still needed for publish and the return value.
            held_.push_back(e);
            // With a capacity of 3, the fourth append drops seq 1 and leaves 2 to 4.
            if (capacity_ != 0 && held_.size() > capacity_) {
                held_.pop_front();
                ++dropped_;
            }
        }
        // Called after the lock is released: lock_ isn't recursive, so a listener that reads this
        // source from its callback would otherwise deadlock. The event can already be read by
        // then.
        publish(e);
        return e.seq;
    }

    // Affects stats, clear and the log reads; append goes on working, so events can arrive while
    // the store is failing.
    void setFailing(bool failing) { failing_ = failing; }

    bool stats(LogStats &out) override
    {
        if (failing_) {
            return false;
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Count, dropped and cleared together add up to the last sequence number, since each event
        // is held, dropped or cleared.
        out.count = held_.size();
        out.dropped = dropped_;
        out.capacity = capacity_;
        out.cleared = cleared_;
        out.clears = clears_;
        out.clearedUs = clearedUs_;
        return true;
    }

    qx::kit::eventlog::ClearResult clear(const qx::kit::eventlog::ClearRequest &req,
                                         qx::kit::eventlog::Cleared &out) override
    {
        using qx::kit::eventlog::ClearResult;
        if (failing_) {
            return ClearResult::Failed;
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Both values are needed: an append at capacity leaves the count alone but raises
        // lastSeq_, while a clear empties the log and leaves lastSeq_ alone. The check and the
        // clear share one lock, so no append slips in between.
        if (req.ifUnchanged && (req.lastSeq != lastSeq_ || req.count != held_.size())) {
            return ClearResult::Changed;
        }
        // The size is read here and again for cleared_, so both must come before held_.clear().
        out.entries = held_.size();
        out.through = lastSeq_;
        cleared_ += held_.size();
        ++clears_;
        clearedUs_ = req.atUs;
        clearedBy_ = req.by;
        held_.clear();
        return ClearResult::Cleared;
    }
    // Who asked for the last clear.
    std::string clearedBy()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return clearedBy_;
    }

    bool entries(uint64_t skip, uint64_t max, std::vector<StoredEvent> &out) override
    {
        if (failing_) {
            return false;
        }
        std::lock_guard<std::mutex> hold(lock_);
        out.clear();
        // skip is a position, not a sequence number: after two drops, skip 0 gives seq 3. A skip
        // past the end gives an empty list and still succeeds.
        for (uint64_t i = skip; i < held_.size() && out.size() < max; ++i) {
            out.push_back(held_[i]);
        }
        return true;
    }

    bool entry(uint64_t seq, StoredEvent &out, bool &found) override
    {
        if (failing_) {
            return false;
        }
        std::lock_guard<std::mutex> hold(lock_);
        const auto at = std::find_if(held_.begin(), held_.end(),
                                     [seq](const StoredEvent &e) { return e.seq == seq; });
        // A missing seq is no failure: the call returns true with found false and leaves out
        // untouched.
        found = at != held_.end();
        if (found) {
            out = *at;
        }
        return true;
    }

    bool after(uint64_t seq, uint64_t max, std::vector<StoredEvent> &out) override
    {
        if (failing_) {
            return false;
        }
        std::lock_guard<std::mutex> hold(lock_);
        out.clear();
        for (const StoredEvent &e : held_) {
            // seq itself is excluded. held_ runs in ascending order, so the oldest matches come
            // first: with 3 to 9 held, seq 4 and max 2 give 5 and 6.
            if (e.seq > seq && out.size() < max) {
                out.push_back(e);
            }
        }
        return true;
    }

    // SubscriptionStore.
    void setKeepFailing(bool failing) { keepFailing_ = failing; }
    // Changes only what keepsSecrets() answers; keepSubscription stores the same either way.
    void setKeepsSecrets(bool keeps) { keepsSecrets_ = keeps; }
    // The subscriptions kept now, by Id.
    std::map<std::string, StoredSubscription> keptSubscriptions()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return kept_;
    }

    bool loadSubscriptions(std::vector<StoredSubscription> &out, uint64_t &lastId) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepFailing_) {
            return false;
        }
        out.clear();
        for (const auto &[id, s] : kept_) {
            out.push_back(s);
            // The later of the two cursors wins: kept at 5 and noted at 8, it loads as 8.
            out.back().delivered = std::max(s.delivered, noted_[id]);
        }
        // The map sorts Ids as text, with "10" before "2"; this puts them in numeric order. Ids
        // must be decimal numbers, as stoull throws on others.
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            return std::stoull(a.id) < std::stoull(b.id);
        });
        lastId = lastId_;
        return true;
    }
    bool newSubscriptionId(uint64_t &id) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepFailing_) {
            return false;
        }
        // Not lowered when a subscription is forgotten, so its Id isn't given out again.
        id = ++lastId_;
        return true;
    }
    bool keepSubscription(const StoredSubscription &s) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepFailing_) {
            return false;
        }
        // Read before the overwrite, so that storing a changed subscription can't move its cursor
        // back: kept at 9 and given 4, it stays 9.
        const uint64_t cursor = kept_.count(s.id) != 0 ? kept_[s.id].delivered : 0;
        kept_[s.id] = s;
        kept_[s.id].delivered = std::max(cursor, s.delivered);
        return true;
    }
    bool forgetSubscription(const std::string &id) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepFailing_) {
            return false;
        }
        // Forgetting an unknown Id succeeds too.
        kept_.erase(id);
        return true;
    }
    bool keepCursors(const std::vector<std::pair<std::string, uint64_t>> &cursors) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepFailing_) {
            return false;
        }
        for (const auto &[id, seq] : cursors) {
            // Looked up with find, as operator[] would create an empty subscription for an Id
            // already forgotten.
            const auto at = kept_.find(id);
            if (at != kept_.end()) {
                at->second.delivered = std::max(at->second.delivered, seq);
            }
        }
        return true;
    }
    void noteDelivered(const std::string &id, uint64_t seq) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Goes to noted_, not kept_, so keptSubscriptions() doesn't show it, but loadSubscriptions
        // does. It ignores the failure switch.
        noted_[id] = std::max(noted_[id], seq);
    }
    bool keepsSecrets() const override { return keepsSecrets_; }

private:
    std::mutex lock_;
    // Oldest at the front, in ascending seq.
    std::deque<StoredEvent> held_;
    uint64_t lastSeq_ = 0;
    uint64_t dropped_ = 0;
    uint64_t cleared_ = 0;
    uint64_t clears_ = 0;
    int64_t clearedUs_ = 0;
    std::string clearedBy_;
    const uint64_t capacity_;
    // Atomic because the switches are set and failing_ is read without lock_.
    std::atomic<bool> failing_{false};
    std::map<std::string, StoredSubscription> kept_;
    std::map<std::string, uint64_t> noted_;  // noteDelivered's
    uint64_t lastId_ = 0;
    std::atomic<bool> keepFailing_{false};
    std::atomic<bool> keepsSecrets_{true};
};

}  // namespace qx::redfish::test

#endif  // QX_TESTS_REDFISH_MEMORY_SOURCE_H
