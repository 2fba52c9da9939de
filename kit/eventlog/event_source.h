// event_source.h - the data manager's event log as its readers see it: the
// stored event, the log's counts, and the reading interface.
//
// Readers never own the log: the Redfish service (kit/redfish/server.h)
// reads it through an EventSource, which the development data manager
// implements over its durable store (kit/dmd/store.h) and tests implement
// in memory.  An entry is one accepted log-event request as the data
// manager received it, with what the data manager knows of its arrival
// (the columns of the database, schema.h):
//
//   seq        1, 2, 3, ... in commit order, never reused, also after the
//              oldest entries have been dropped or the log cleared (the
//              LogEntry's Id)
//   arrivalUs  when the data manager accepted it, microseconds since the
//              Unix epoch (UTC)
//   bigEndian  the byte order of the client that sent it: the request's
//              fields are in that order
//   pid        the client's process ID (0 when not known)
//   process    the client's program name as it gave it ("" when not known):
//              chosen by the client, so untrusted text
//   request    the raw log-event request bytes (OID, code, word, SLEH), as
//              received: untrusted, decoded by the reader
//
// Threads: every member may be called from any thread at once (the server
// answers requests on a pool of threads); an implementation guards its own
// state.  A failing store answers false (the server then replies 500); it
// never throws.  The database's own reader is reader.h, the view of one
// event (decoded, read by the catalogs) view.h.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_EVENT_SOURCE_H
#define QXIPCL_KIT_EVENTLOG_EVENT_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qx::kit::eventlog {

struct StoredEvent {
    uint64_t seq = 0;
    int64_t arrivalUs = 0;
    bool bigEndian = false;
    int32_t pid = 0;
    std::string process;
    std::vector<uint8_t> request;
};

struct LogStats {
    uint64_t count = 0;     // entries held now
    uint64_t dropped = 0;   // oldest entries dropped to keep within capacity, ever
    uint64_t capacity = 0;  // entries held at most; 0: no limit
    uint64_t cleared = 0;   // entries removed by clears, ever
    uint64_t clears = 0;    // how many times the log was cleared
    int64_t clearedUs = 0;  // when it was last cleared (as arrivalUs); 0: never
    // The last sequence number given (0: none yet): every one is held,
    // dropped or cleared.
    uint64_t lastSeq() const { return count + dropped + cleared; }
};

// What one clear removed.
struct Cleared {
    uint64_t entries = 0;  // entries removed
    uint64_t through = 0;  // the last sequence number given before the clear (0: none)
};

// A clear's request: who asked (for the data manager's own log; "" when
// nobody logged in), when, and, when ifUnchanged, the log as the asker
// last saw it (LogStats::lastSeq() and count), which identify what it held.
struct ClearRequest {
    std::string by;
    int64_t atUs = 0;
    bool ifUnchanged = false;
    uint64_t lastSeq = 0;
    uint64_t count = 0;
};
enum class ClearResult { Cleared, Changed, Failed };

class EventSource {
public:
    // Called once per newly committed entry, after the commit, on the
    // committing thread.  It must return quickly and must not call
    // subscribe or unsubscribe.
    using Listener = std::function<void(const StoredEvent &)>;

    virtual ~EventSource() = default;

    // The counts of the log.  False when the store cannot say.
    virtual bool stats(LogStats &out) = 0;

    // Up to max entries held, oldest first, after skipping the skip oldest
    // held ones (positions, not sequence numbers).  out is replaced; it is
    // empty when skip reaches past the end.  False when the store fails.
    virtual bool entries(uint64_t skip, uint64_t max, std::vector<StoredEvent> &out) = 0;

    // Up to max entries with a sequence number above seq, oldest first: a
    // page that starts after a given entry, whatever was dropped meanwhile,
    // read by the sequence number's index (as cheap at the end of the log
    // as at its start).  out is replaced.  False when the store fails.
    virtual bool after(uint64_t seq, uint64_t max, std::vector<StoredEvent> &out) = 0;

    // The entry with sequence number seq.  found is false when no such
    // entry is held (never was, or dropped).  False when the store fails.
    virtual bool entry(uint64_t seq, StoredEvent &out, bool &found) = 0;

    // Removes every entry at once, as one step between commits: each entry
    // committed before it (sequence number up to out.through) is removed,
    // each committed after it is kept and numbered above out.through;
    // none is ever half removed, and a failure removes none.  The counts
    // start again from no entry (capacity included) and the clear is
    // counted (LogStats::cleared, clears, clearedUs).  With
    // req.ifUnchanged, the log is left as it is and Changed answered when
    // it no longer holds what req says (an entry added, dropped or cleared
    // since), looked at in the same step as the clear.  Failed when the
    // store fails.
    virtual ClearResult clear(const ClearRequest &req, Cleared &out) = 0;

    // Registers a listener for entries committed from now on and returns
    // its token (never 0).  After unsubscribe(token) returns, the listener
    // is not running and will not be called again.
    uint64_t subscribe(Listener listener)
    {
        std::lock_guard<std::mutex> hold(listenersLock_);
        const uint64_t token = ++lastToken_;
        listeners_.emplace(token, std::move(listener));
        return token;
    }
    void unsubscribe(uint64_t token)
    {
        std::lock_guard<std::mutex> hold(listenersLock_);
        listeners_.erase(token);
    }
    // How many listeners are registered now.
    size_t listenerCount()
    {
        std::lock_guard<std::mutex> hold(listenersLock_);
        return listeners_.size();
    }

protected:
    // An implementation calls this once for each entry it has committed,
    // in commit order, holding none of its own locks that a reader takes.
    void publish(const StoredEvent &committed)
    {
        std::lock_guard<std::mutex> hold(listenersLock_);
        for (auto &[token, listener] : listeners_) {
            (void)token;
            listener(committed);
        }
    }

private:
    std::mutex listenersLock_;
    uint64_t lastToken_ = 0;
    std::map<uint64_t, Listener> listeners_;
};

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_EVENT_SOURCE_H
