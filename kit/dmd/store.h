// store.h - the durable event log of qxipcl-dmd: every accepted log-event
// request in an SQLite database, committed before its submission is
// answered.
//
// The database's schema, and how a foreign file or a newer schema is
// refused, are kit/eventlog/schema.h; its readers read it through
// kit/eventlog/reader.h.
//
// The database runs in WAL mode.  An append that finds nothing queued and
// no transaction under way commits its event itself; otherwise appends
// from all connections queue up, and one committing thread takes
// everything queued (at most kMaxRound events) into one transaction,
// commits it, answers each append of that round, and goes straight on
// with whatever queued while it committed (group commit).  An append
// returns only after its commit (or its failure).  With a capacity, the
// oldest events beyond it are removed in the same transaction and
// counted.
#ifndef QXIPCL_KIT_DMD_STORE_H
#define QXIPCL_KIT_DMD_STORE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_source.h"
#include "reader.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::kit::dmd {

struct StoreOptions {
    std::string path;        // the database file
    uint64_t capacity = 0;   // events held at most; 0: no limit
    bool syncFull = true;    // PRAGMA synchronous=FULL (else NORMAL)
};

class Store : public qx::kit::eventlog::EventSource {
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
    bool stats(qx::kit::eventlog::LogStats &out) override;
    bool entries(uint64_t skip, uint64_t max, std::vector<qx::kit::eventlog::StoredEvent> &out) override;
    bool entry(uint64_t seq, qx::kit::eventlog::StoredEvent &out, bool &found) override;

    // Why the last commit failed (SQLite's words, terminal-safe), "" when
    // the last one succeeded.  The first failure after a success is logged,
    // and the first success after a failure.
    std::string failure() const;

    // Transactions committed so far (the group commit's figure).
    uint64_t commits() const;

    // The UUID made with the database (the Redfish service's), once open.
    const std::string &uuid() const { return uuid_; }

private:
    static constexpr size_t kMaxRound = 256;  // events of one transaction at most

    struct Pending {
        qx::kit::eventlog::StoredEvent event;
        const std::string *process = nullptr;
        std::condition_variable answered;  // done became true
        bool done = false;
        bool ok = false;
    };
    void commitLoop();
    void noteFailure(const std::string &reason);
    bool commitBatch(Pending *const *batch, size_t n);

    StoreOptions options_;
    sqlite3 *writer_ = nullptr;  // used by whoever set committing_ (once open)
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *rollback_ = nullptr;
    sqlite3_stmt *dropOldest_ = nullptr;
    sqlite3_stmt *countDropped_ = nullptr;
    qx::kit::eventlog::Reader reader_;  // the Redfish side's reads, under readerMu_
    std::mutex readerMu_;
    std::thread committer_;
    std::vector<Pending *> round_;  // the committing thread's round

    mutable std::mutex mu_;  // queue, counts, open_
    std::condition_variable queued_;  // an append queued, or the store closes
    std::deque<Pending *> queue_;
    bool open_ = false;
    bool committing_ = false;  // a transaction is under way (on writer_)
    uint64_t count_ = 0;
    uint64_t dropped_ = 0;
    uint64_t commits_ = 0;
    std::string uuid_;
    std::string failure_;  // why the last commit failed; "" after a success
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_STORE_H
