// store.h - the durable event log of qxipcl-dmd: every accepted log-event
// request in an SQLite database, committed before its submission is
// answered.
//
// The database's schema, and how a foreign file or a newer schema is
// refused, are kit/eventlog/schema.h; its readers read it through
// kit/eventlog/reader.h.
//
// The database runs in WAL mode.  Appends are committed in groups, by the
// appending threads themselves (there is no committing thread): an append
// queues its event; when no commit is under way and every client answered
// by the last commit is back (or the wait for them is over), the appending
// thread that finds it so leads: it takes everything queued (at most
// kMaxRound events) into one transaction, inserts the rows together,
// commits, and wakes each other client of the round once, whose own thread
// then sends its reply.  With synchronous=FULL, where each commit waits for
// the disk, a round waits for the clients on their way back (as a
// database's commit delay does), at most kGatherCommits times the last
// commit's duration (daemon_limits.h), and only while they have been
// coming back within that time; with NORMAL a commit is cheap and a round
// starts at once with what is queued, and an append other than the next
// round's leader waits busily for its answer before it sleeps, within
// kSpinWaitNs and while few do (busy_wait.h).  A lone client never waits.  An
// append returns only after its commit (or its failure); a failed commit
// fails the appends of its round and no other.  With a capacity, the oldest events are
// removed in the same transaction, a chunk at a time (capacity /
// kDropFraction, at least the excess), and counted: the log then holds
// between capacity - chunk and capacity events.
//
// A clear (EventSource::clear) takes a leader's place between rounds: it
// waits for the round under way, if any, while no new round starts; then
// it deletes every row and counts them in one transaction of its own, and
// hands the next round to the queue.  An append is thus in the round
// before the clear (removed by it, its number at most Cleared::through) or
// in one after (kept, numbered above): an append answered before the clear
// began is removed, one begun after the clear returned is kept.
//
// The store also keeps the Redfish service's pushed subscriptions
// (kit/eventlog/subscription_store.h) in the same database, on a
// connection of its own: a change of them never waits for a round, and a
// round waits for one only while its short transaction holds the
// database's write lock.  The delivered cursors are committed with
// synchronous=NORMAL: kept across the daemon's end, a SIGKILL included
// (the commit is in the file, the disk's flush aside); a power loss may
// take the last ones back, which costs entries delivered again, never
// entries lost.  The subscriptions themselves, and the Ids given, are
// committed as the events are (synchronous as set).  Beside them, each
// delivery is noted in a mapped file (cursors.h), which outlives a SIGKILL
// too: a subscription resumes from the higher of the two.
#ifndef QXIPCL_KIT_DMD_STORE_H
#define QXIPCL_KIT_DMD_STORE_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cursors.h"
#include "daemon_limits.h"
#include "event_source.h"
#include "reader.h"
#include "subscription_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::kit::dmd {

struct StoreOptions {
    std::string path;        // the database file
    uint64_t capacity = 0;   // events held at most; 0: no limit
    bool syncFull = true;    // PRAGMA synchronous=FULL (else NORMAL)
    // The database is readable by a group besides its owner (the daemon's
    // --allow-group): then HttpHeaders are not kept (keepsSecrets()), and
    // those kept by an earlier run are removed at the open (and logged).
    bool groupReadable = false;
};

class Store : public qx::kit::eventlog::EventSource,
              public qx::kit::eventlog::SubscriptionStore {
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
    // the store is closing.  On false, why (when given) holds the reason
    // that this event's own commit failed (SQLite's words, terminal-safe),
    // "" when it never reached a commit.
    bool append(int64_t arrivalUs, bool bigEndian, int32_t pid, const std::string &process,
                const uint8_t *request, size_t size, uint64_t *seq, std::string *why = nullptr);

    // EventSource.
    bool stats(qx::kit::eventlog::LogStats &out) override;
    bool entries(uint64_t skip, uint64_t max, std::vector<qx::kit::eventlog::StoredEvent> &out) override;
    bool entry(uint64_t seq, qx::kit::eventlog::StoredEvent &out, bool &found) override;
    bool after(uint64_t seq, uint64_t max, std::vector<qx::kit::eventlog::StoredEvent> &out) override;
    qx::kit::eventlog::ClearResult clear(const qx::kit::eventlog::ClearRequest &req,
                                         qx::kit::eventlog::Cleared &out) override;

    // SubscriptionStore (false, too, when the store is not open).
    bool loadSubscriptions(std::vector<qx::kit::eventlog::StoredSubscription> &out,
                           uint64_t &lastId) override;
    bool newSubscriptionId(uint64_t &id) override;
    bool keepSubscription(const qx::kit::eventlog::StoredSubscription &s) override;
    bool forgetSubscription(const std::string &id) override;
    bool keepCursors(const std::vector<std::pair<std::string, uint64_t>> &cursors) override;
    void noteDelivered(const std::string &id, uint64_t seq) override;
    bool keepsSecrets() const override { return !options_.groupReadable; }

    // Transactions committed so far (the group commit's figure).
    uint64_t commits() const;

    // The UUID made with the database (the Redfish service's), once open.
    const std::string &uuid() const { return uuid_; }

private:
    // One append, on its thread's stack.  state is the futex word its
    // thread waits on: kWaiting (kSleeping once it sleeps there), kLead (it
    // heads the queue after a commit: it looks again whether to lead),
    // kDone (ok and event.seq are set).
    struct Pending {
        qx::kit::eventlog::StoredEvent event;
        const std::string *process = nullptr;
        std::atomic<uint32_t> state{0};
        bool queued = true;  // in queue_ (under mu_)
        bool ok = false;
        std::string why;  // when not ok: why its round's commit failed
    };
    bool lead(std::unique_lock<std::mutex> &lock, Pending &self);
    static bool answer(Pending &p, uint64_t *seq, std::string *why);
    void finalizeAll();
    std::string noteFailure(const std::string &reason);  // the reason as told to clients
    bool commitRound(Pending *const *round, size_t n, uint64_t &count, uint64_t &dropped,
                     std::string &why);
    bool insertRows(Pending *const *rows, size_t n);
    bool clearRows(int64_t atUs, qx::kit::eventlog::Cleared &done, std::string &why);
    bool readCounts();        // count_ and the other counts, from the database
    void handOn(std::unique_lock<std::mutex> &lock);  // after a round or a clear: the next goes on
    sqlite3_stmt *insertOf(size_t rows);  // a statement inserting that many rows (a power of 2)

    StoreOptions options_;
    // Used by the leader of the round under way (committing_) once open.
    sqlite3 *writer_ = nullptr;
    std::array<sqlite3_stmt *, 9> inserts_{};  // 1, 2, 4, ... 256 rows
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *rollback_ = nullptr;
    sqlite3_stmt *dropOldest_ = nullptr;
    sqlite3_stmt *countDropped_ = nullptr;
    sqlite3_stmt *deleteAll_ = nullptr;
    sqlite3_stmt *countCleared_ = nullptr;
    qx::kit::eventlog::Reader reader_;  // the Redfish side's reads, under readerMu_
    std::mutex readerMu_;
    sqlite3 *kept_ = nullptr;  // the subscriptions' connection, under keptMu_
    std::mutex keptMu_;
    // Runs change on kept_ with the synchronous setting given; false when
    // not open or when it fails (its reason logged once per spell).
    template <typename Change>
    bool onKept(bool durable, Change change);
    bool keptFailing_ = false;  // under keptMu_
    bool keepSecretsSafe(std::string &error);  // at the open, under keptMu_
    CursorFile cursors_;  // <database>-cursors: noted after each delivery

    mutable std::mutex mu_;  // what follows
    std::condition_variable idle_;  // closing, and the last round is over
    std::condition_variable turn_;  // a clear waiting: the round under way is over
    size_t clearsWaiting_ = 0;      // clears waiting for their turn: no round starts
    std::deque<Pending *> queue_;
    Pending *gatherer_ = nullptr;  // the queued append waiting, timed, for the others
    size_t returning_ = 0;         // clients answered by the last round, not back yet
    int64_t gatherNs_ = kMinGatherNs;  // the bound of a wait for the others
    // A wait for the others pays while they come back within kGatherCommits commits.
    int64_t commitNs_ = 0;    // the last commit's duration
    int64_t backNs_ = 0;      // how long a round's clients take to come back (average)
    int64_t roundEndNs_ = 0;  // when the last round was answered
    int64_t lastBackNs_ = 0;  // when, after it, the last of its clients came back so far
    size_t lastRound_ = 0;    // its events
    bool open_ = false;
    bool committing_ = false;  // a round is under way (on writer_)
    uint64_t count_ = 0;
    uint64_t dropped_ = 0;
    uint64_t cleared_ = 0;
    uint64_t clears_ = 0;
    int64_t clearedUs_ = 0;
    uint64_t commits_ = 0;
    std::string uuid_;
    std::string failure_;  // why the last commit failed; "" after a success (for the log)
};

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_STORE_H
