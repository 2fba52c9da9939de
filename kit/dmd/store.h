// store.h - the durable event log of qxipcl-dmd: every accepted log-event
// request in an SQLite database, committed before its submission is
// answered.
//
// Table events (one row per accepted request, oldest first):
//
//   seq         INTEGER PRIMARY KEY AUTOINCREMENT   1, 2, ... never reused
//   arrival_us  INTEGER   microseconds since the Unix epoch, UTC
//   big_endian  INTEGER   1 when the client's fields are big-endian
//   pid         INTEGER   the client's process ID (from its credentials)
//   process     TEXT      the client's program name, "" when unknown
//   request     BLOB      the request as received (OID, code, word, SLEH)
//
// Table log_state, one row: dropped, the number of oldest events removed
// to stay within the capacity, ever.
//
// The database runs in WAL mode.  Appends from all connections queue up;
// when no one is committing, the appending thread itself commits whatever
// has queued (its own event and those that arrived while the previous
// commit ran) in one transaction and answers every append of that round;
// then the next waiting append leads (group commit, with no hand-off to
// another thread when one client logs alone).  Under load a new leader
// first waits a little (a quarter of the last commit's time, 200 us at
// most) for as many events as the widest recent round held.  An append
// returns only after its commit (or its failure).  With a capacity, the
// oldest events beyond it are removed in the same transaction and counted.
#ifndef QXIPCL_KIT_DMD_STORE_H
#define QXIPCL_KIT_DMD_STORE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "event_source.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::kit::dmd {

struct StoreOptions {
    std::string path;        // the database file
    uint64_t capacity = 0;   // events held at most; 0: no limit
    bool syncFull = true;    // PRAGMA synchronous=FULL (else NORMAL)
};

class Store : public qx::redfish::EventSource {
public:
    Store() = default;
    ~Store() override;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (or creates) the database.  False with error set when it cannot.
    bool open(const StoreOptions &options, std::string &error);

    // Refuses appends from now on, waits until every queued one has been
    // committed or failed, and closes the database.  Harmless when not open.
    void close();

    // Appends one event and waits for its commit: true with its sequence
    // number, false when the database failed (nothing of it is kept) or
    // the store is closing.
    bool append(int64_t arrivalUs, bool bigEndian, int32_t pid, const std::string &process,
                const uint8_t *request, size_t size, uint64_t *seq);

    // EventSource.
    bool stats(qx::redfish::LogStats &out) override;
    bool entries(uint64_t skip, uint64_t max, std::vector<qx::redfish::StoredEvent> &out) override;
    bool entry(uint64_t seq, qx::redfish::StoredEvent &out, bool &found) override;

    // Transactions committed so far (the group commit's figure).
    uint64_t commits() const;

private:
    struct Pending {
        qx::redfish::StoredEvent event;
        std::string process;
        bool done = false;
        bool ok = false;
    };
    bool commitBatch(std::vector<Pending *> &batch);

    StoreOptions options_;
    sqlite3 *writer_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;  // of writer_, used by the leader only
    sqlite3 *reader_ = nullptr;
    std::mutex readerMu_;

    mutable std::mutex mu_;  // queue, counts, the leader
    std::condition_variable answered_;
    std::deque<Pending *> queue_;
    bool open_ = false;
    bool leading_ = false;   // an append is committing
    std::condition_variable queued_;       // an append queued (for a waiting leader)
    size_t lastRound_ = 0;                 // events of the last round
    size_t widest_ = 1;                    // the most events a recent round held
    std::chrono::microseconds lastCommit_{0};
    uint64_t count_ = 0;
    uint64_t dropped_ = 0;
    uint64_t commits_ = 0;
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_STORE_H
