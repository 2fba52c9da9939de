// store.cpp - the SQLite event log, committed in groups by the appending
// threads (store.h tells how a round is gathered and led).
#include "store.h"

#include <linux/futex.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "busy_wait.h"
#include "log.h"
#include "schema.h"
#include "statement.h"

namespace qx::kit::dmd {

namespace {

using Stmt = qx::kit::eventlog::Statement;
using qx::kit::eventlog::prepareStatement;

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Runs statement s of db to its end and resets it: true when done; else
// SQLite's words into reason, unless a step before gave it already.
bool stepDone(sqlite3 *db, sqlite3_stmt *s, std::string &reason)
{
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && reason.empty()) {
        reason = sqlite3_errmsg(db);
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

bool openDb(const std::string &path, sqlite3 **db, std::string &error)
{
    if (sqlite3_open_v2(path.c_str(), db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = path + ": " + (*db != nullptr ? sqlite3_errmsg(*db) : "cannot be opened");
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(*db, 5000);
    return true;
}

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// A Pending's state, its futex word: kSleeping is kWaiting with its thread
// asleep on the word (only then is a wake-up needed).
constexpr uint32_t kWaiting = 0, kLead = 1, kDone = 2, kSleeping = 3;

// Sets w to to unless it is kDone: true when its thread sleeps on it (the
// caller wakes it).
bool tell(std::atomic<uint32_t> &w, uint32_t to)
{
    uint32_t old = w.load(std::memory_order_relaxed);
    do {
        if (old == kDone) {
            return false;
        }
    } while (!w.compare_exchange_weak(old, to, std::memory_order_acq_rel));
    return old == kSleeping;
}

// Sleeps while w holds expected, at most ns nanoseconds when ns >= 0 (a
// wake-up, a timeout or a signal all return: the caller looks again).
void futexWait(std::atomic<uint32_t> &w, uint32_t expected, int64_t ns)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    timespec rel{ns / 1000000000, ns % 1000000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&w), FUTEX_WAIT_PRIVATE, expected,
            ns >= 0 ? &rel : nullptr, nullptr, 0);
}

// Wakes the thread sleeping on w.  w may be gone already (its append saw
// the change and returned): a wake-up on a stale address wakes at most a
// waiter that looks again, as every waiter here does.
void futexWake(std::atomic<uint32_t> &w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// INSERT of rows events at once.
std::string insertSql(size_t rows)
{
    std::string sql = "INSERT INTO events(arrival_us, big_endian, pid, process, request) VALUES ";
    for (size_t i = 0; i < rows; ++i) {
        sql += i == 0 ? "(?,?,?,?,?)" : ",(?,?,?,?,?)";
    }
    return sql;
}

}  // namespace

Store::~Store()
{
    close();
}

bool Store::open(const StoreOptions &options, std::string &error)
{
    options_ = options;
    if (!openDb(options.path, &writer_, error)) {
        return false;
    }
    const std::string sync =
        std::string("PRAGMA synchronous=") + (options.syncFull ? "FULL" : "NORMAL") + ";";
    const auto prep = [&](const char *sql, sqlite3_stmt **out) {
        return sqlite3_prepare_v2(writer_, sql, -1, out, nullptr) == SQLITE_OK;
    };
    // The file is recognised (or given the schema) before anything is
    // written to it, its journal mode included.
    bool ok = qx::kit::eventlog::prepareForWriting(writer_, options.path, error);
    if (ok) {
        ok = exec(writer_, "PRAGMA journal_mode=WAL;") && exec(writer_, sync.c_str()) &&
             readCounts() &&
             prep(insertSql(1).c_str(), &inserts_[0]) && prep("BEGIN IMMEDIATE", &begin_) &&
             prep("COMMIT", &commit_) && prep("ROLLBACK", &rollback_) &&
             // The oldest n as one range of the key (no list of them built).
             prep("DELETE FROM events WHERE seq <= "
                  "(SELECT seq FROM events ORDER BY seq LIMIT 1 OFFSET ?1 - 1)",
                  &dropOldest_) &&
             prep("UPDATE log_state SET dropped = dropped + ? WHERE id = 1", &countDropped_) &&
             prep("DELETE FROM events", &deleteAll_) &&
             prep("UPDATE log_state SET cleared = cleared + ?1, clears = clears + 1,"
                  " cleared_us = ?2 WHERE id = 1",
                  &countCleared_);
        if (ok) {
            sqlite3_stmt *u = nullptr;
            ok = sqlite3_prepare_v2(writer_, "SELECT uuid FROM service WHERE id = 1", -1, &u,
                                    nullptr) == SQLITE_OK &&
                 sqlite3_step(u) == SQLITE_ROW;
            if (ok) {
                const unsigned char *t = sqlite3_column_text(u, 0);
                uuid_ = t != nullptr ? reinterpret_cast<const char *>(t) : "";
            }
            sqlite3_finalize(u);
        }
        if (!ok) {
            error = options.path + ": " + sqlite3_errmsg(writer_);
        } else {
            std::lock_guard<std::mutex> hold(readerMu_);
            ok = reader_.open(options.path, error);
        }
        if (ok) {
            std::lock_guard<std::mutex> hold(keptMu_);
            ok = openDb(options.path, &kept_, error) &&
                 cursors_.open(options.path + "-cursors", error) && keepSecretsSafe(error);
        }
    }
    if (ok) {
        std::lock_guard<std::mutex> hold(mu_);
        open_ = true;
    } else {
        finalizeAll();
        std::lock_guard<std::mutex> hold(readerMu_);
        reader_.close();
    }
    return ok;
}

void Store::finalizeAll()
{
    for (sqlite3_stmt *&s : inserts_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    for (sqlite3_stmt *s :
         {begin_, commit_, rollback_, dropOldest_, countDropped_, deleteAll_, countCleared_}) {
        sqlite3_finalize(s);
    }
    begin_ = commit_ = rollback_ = dropOldest_ = countDropped_ = deleteAll_ = countCleared_ =
        nullptr;
    sqlite3_close(writer_);
    writer_ = nullptr;
    std::lock_guard<std::mutex> hold(keptMu_);
    sqlite3_close(kept_);
    kept_ = nullptr;
    cursors_.close();
}

void Store::close()
{
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!open_) {
            return;
        }
        open_ = false;  // no append from now on; the queued ones are committed
        if (gatherer_ != nullptr) {
            // It need not wait for the others any longer: it leads now.
            if (tell(gatherer_->state, kLead)) {
                futexWake(gatherer_->state);
            }
        }
        idle_.wait(lock, [&] { return queue_.empty() && !committing_; });
    }
    finalizeAll();
    std::lock_guard<std::mutex> hold(readerMu_);
    reader_.close();
}

// What an answered append returns: its sequence number, or why its
// round failed.
bool Store::answer(Pending &p, uint64_t *seq, std::string *why)
{
    if (p.ok) {
        *seq = p.event.seq;
    } else if (why != nullptr) {
        why->swap(p.why);
    }
    return p.ok;
}

bool Store::append(int64_t arrivalUs, bool bigEndian, int32_t pid, const std::string &process,
                   const uint8_t *request, size_t size, uint64_t *seq, std::string *why)
{
    Pending p;
    try {
        p.event.arrivalUs = arrivalUs;
        p.event.bigEndian = bigEndian;
        p.event.pid = pid;
        p.event.process = process;  // for the listeners
        p.event.request.assign(request, request + size);
    } catch (...) {
        return false;
    }
    p.process = &process;  // the caller's, alive until this returns
    std::unique_lock<std::mutex> lock(mu_);
    if (!open_) {
        return false;
    }
    try {
        queue_.push_back(&p);
    } catch (...) {
        return false;
    }
    if (returning_ > 0) {
        --returning_;  // one of those answered last is back (or a new client came)
        lastBackNs_ = monotonicNs() - roundEndNs_;
    }
    bool waited = false;  // this append's wait for the others is over
    for (;;) {
        if (p.queued && !committing_ && clearsWaiting_ == 0 &&
            (returning_ == 0 || waited || !open_ || queue_.size() >= kMaxRound ||
             !options_.syncFull || backNs_ > kGatherCommits * commitNs_)) {
            if (lead(lock, p)) {
                return answer(p, seq, why);
            }
            lock.lock();  // more than a round was queued before it
            continue;
        }
        // Queued behind a commit (the one that ends it looks at the queue),
        // or waiting, timed, for the others (one append at a time does).
        const bool gathers = p.queued && !committing_ && gatherer_ == nullptr;
        int64_t deadline = 0;
        if (gathers) {
            gatherer_ = &p;
            deadline = monotonicNs() + gatherNs_;
        }
        uint32_t lead = kLead;
        p.state.compare_exchange_strong(lead, kWaiting);  // never over kDone
        // Where commits are short (synchronous=NORMAL), an answer is waited
        // for busily first, by a few threads at a time and while the
        // connections at work are no more than the processors (each has a
        // client to run): a sleep would add a wake-up to each round.  The
        // next round's leader (the queue's head) sleeps: its wake-up is
        // the time in which the others join its round.
        BusyWaits &b = busyWaits();
        const bool spin = !gathers && commitNs_ <= kSpinWaitNs && queue_.front() != &p &&
                          b.atWork.load(std::memory_order_relaxed) <= 2 * b.allowed &&
                          b.spinning.load(std::memory_order_relaxed) < b.allowed;
        lock.unlock();
        if (spin) {
            const Counted spinning(b.spinning);
            const int64_t until = monotonicNs() + kSpinWaitNs;
            while (p.state.load(std::memory_order_acquire) == kWaiting && monotonicNs() < until) {
                cpuRelax();
            }
        }
        for (;;) {
            const int64_t left = gathers ? deadline - monotonicNs() : -1;
            if (gathers && left <= 0) {
                break;
            }
            uint32_t waiting = kWaiting;
            if (!p.state.compare_exchange_strong(waiting, kSleeping, std::memory_order_acq_rel) &&
                waiting != kSleeping) {
                break;  // told to lead, or answered
            }
            futexWait(p.state, kSleeping, left);
            if (const uint32_t now = p.state.load(std::memory_order_acquire);
                now != kSleeping && now != kWaiting) {
                break;
            }
        }
        if (p.state.load(std::memory_order_acquire) == kDone) {
            // Answered by the round's leader, which no longer reads p.
            return answer(p, seq, why);
        }
        lock.lock();
        uint32_t slept = kSleeping;
        p.state.compare_exchange_strong(slept, kWaiting);  // its wait is over
        if (gathers && gatherer_ == &p) {
            gatherer_ = nullptr;
            waited = true;
        }
    }
}

// Runs one round (called with mu_ held, self queued; returns with it
// released): what is queued, up to kMaxRound, committed at once; each of
// the round is answered (ok), the others are woken, the next in the queue
// is told to look whether to lead.  False when self was not in the round.
bool Store::lead(std::unique_lock<std::mutex> &lock, Pending &self)
{
    Pending *round[kMaxRound];
    const size_t n = std::min(queue_.size(), kMaxRound);
    bool selfIn = false;
    for (size_t i = 0; i < n; ++i) {
        round[i] = queue_[i];
        selfIn = selfIn || round[i] == &self;
        round[i]->queued = false;
        if (round[i] == gatherer_) {
            gatherer_ = nullptr;  // its wait ends with its answer
        }
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
    committing_ = true;
    // How long the last round's clients took to come back: all of them
    // when returning_ is 0, else at least as long as those that did.
    if (lastRound_ > 0) {
        backNs_ = (3 * backNs_ + lastBackNs_) / 4;
    }
    lastRound_ = 0;
    returning_ = 0;  // whoever has not come back by now is not waited for
    uint64_t count = count_, dropped = dropped_;
    lock.unlock();

    const int64_t t0 = monotonicNs();
    std::string why;  // when the commit fails
    const bool ok = commitRound(round, n, count, dropped, why);
    const int64_t took = monotonicNs() - t0;
    if (ok) {
        for (size_t i = 0; i < n; ++i) {
            publish(round[i]->event);
        }
    }

    lock.lock();
    committing_ = false;
    if (ok) {
        count_ = count;
        dropped_ = dropped;
        ++commits_;
    }
    returning_ = n;
    lastRound_ = n;
    lastBackNs_ = 0;
    roundEndNs_ = monotonicNs();
    commitNs_ = took;
    gatherNs_ = std::clamp(kGatherCommits * took, kMinGatherNs, kMaxGatherNs);
    handOn(lock);
    for (size_t i = 0; i < n; ++i) {
        Pending *b = round[i];
        b->ok = ok;
        if (!ok) {
            try {
                b->why = why;
            } catch (...) {
                // Want of memory: the append fails without its reason.
            }
        }
        if (b != &self && b->state.exchange(kDone, std::memory_order_acq_rel) == kSleeping) {
            futexWake(b->state);
        }
    }
    return selfIn;
}

// After a round or a clear (committing_ just ended; called with mu_ held,
// returns with it released): a clear waiting goes first; else the front of
// the queue is told to look whether to lead, and woken, once mu_ is let go,
// when it sleeps (awake, it sees the change itself); else a close waiting
// learns that all is done.
void Store::handOn(std::unique_lock<std::mutex> &lock)
{
    Pending *next = nullptr;
    if (clearsWaiting_ > 0) {
        turn_.notify_all();
    } else if (!queue_.empty()) {
        if (tell(queue_.front()->state, kLead)) {
            next = queue_.front();
        }
    } else if (!open_) {
        idle_.notify_all();
    }
    lock.unlock();
    if (next != nullptr) {
        futexWake(next->state);
    }
}

qx::kit::eventlog::ClearResult Store::clear(const qx::kit::eventlog::ClearRequest &req,
                                            qx::kit::eventlog::Cleared &out)
{
    using qx::kit::eventlog::ClearResult;
    std::unique_lock<std::mutex> lock(mu_);
    if (!open_) {
        return ClearResult::Failed;
    }
    // No round starts while a clear waits; the one under way ends first.
    ++clearsWaiting_;
    turn_.wait(lock, [&] { return !committing_ || !open_; });
    --clearsWaiting_;
    if (!open_) {
        handOn(lock);
        return ClearResult::Failed;
    }
    if (req.ifUnchanged && (req.count != count_ || req.lastSeq != count_ + dropped_ + cleared_)) {
        // Looked at in the clear's turn: no round runs until it is handed on.
        handOn(lock);
        return ClearResult::Changed;
    }
    committing_ = true;
    lock.unlock();

    std::string why;
    qx::kit::eventlog::Cleared done;
    const int64_t atUs = req.atUs;
    const bool ok = clearRows(atUs, done, why);

    lock.lock();
    committing_ = false;
    if (ok) {
        count_ = 0;
        cleared_ += done.entries;
        ++clears_;
        clearedUs_ = atUs;
    }
    handOn(lock);
    const std::string who = req.by.empty() ? "a client of the open service" : safe(req.by);
    if (ok) {
        logLine("database " + safe(options_.path) + ": the event log was cleared by " + who + ": " +
                std::to_string(done.entries) + " entries removed, the last numbered " +
                std::to_string(done.through));
        out = done;
    } else {
        logLine("database " + safe(options_.path) + ": a clear of the event log asked by " + who +
                " failed: " + safe(why) + "; nothing was removed");
    }
    return ok ? ClearResult::Cleared : ClearResult::Failed;
}

// The clear's one transaction: the last number given (SQLite keeps it in
// sqlite_sequence, which the delete leaves as it is), every row deleted,
// what was removed counted.
bool Store::clearRows(int64_t atUs, qx::kit::eventlog::Cleared &done, std::string &why)
{
    const auto run = [&](sqlite3_stmt *s) { return stepDone(writer_, s, why); };
    if (!run(begin_)) {
        return false;
    }
    uint64_t through = 0;
    bool ok = true;
    {
        Stmt last = prepareStatement(writer_, "SELECT seq FROM sqlite_sequence WHERE name = 'events'");
        const int rc = last ? sqlite3_step(last.get()) : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            through = static_cast<uint64_t>(sqlite3_column_int64(last.get(), 0));
        } else if (rc != SQLITE_DONE) {  // no row: no event was ever numbered
            why = sqlite3_errmsg(writer_);
            ok = false;
        }
    }
    ok = ok && run(deleteAll_);
    const auto removed = ok ? static_cast<uint64_t>(sqlite3_changes64(writer_)) : 0;
    if (ok) {
        sqlite3_bind_int64(countCleared_, 1, static_cast<sqlite3_int64>(removed));
        sqlite3_bind_int64(countCleared_, 2, atUs);
        ok = run(countCleared_);
    }
    if (!ok || !run(commit_)) {
        run(rollback_);
        return false;
    }
    done.entries = removed;
    done.through = through;
    return true;
}

bool Store::readCounts()
{
    Stmt s = prepareStatement(writer_, qx::kit::eventlog::countsSql(qx::kit::eventlog::kSchemaVersion));
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
        return false;
    }
    count_ = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
    dropped_ = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 1));
    cleared_ = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 2));
    clears_ = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 3));
    clearedUs_ = sqlite3_column_int64(s.get(), 4);
    return true;
}

sqlite3_stmt *Store::insertOf(size_t rows)
{
    size_t k = 0;
    while ((size_t{1} << k) < rows) {
        ++k;
    }
    if (inserts_[k] == nullptr) {
        sqlite3_prepare_v2(writer_, insertSql(rows).c_str(), -1, &inserts_[k], nullptr);
    }
    return inserts_[k];
}

// The rows in statements of 256, 128, ... 1 rows: together, in order.
bool Store::insertRows(Pending *const *rows, size_t n)
{
    size_t done = 0;
    for (size_t chunk = kMaxRound; done < n; chunk /= 2) {
        if (n - done < chunk) {
            continue;
        }
        sqlite3_stmt *ins = insertOf(chunk);
        if (ins == nullptr) {
            return false;
        }
        for (size_t i = 0; i < chunk; ++i) {
            const Pending &p = *rows[done + i];
            const int at = static_cast<int>(5 * i);
            sqlite3_bind_int64(ins, at + 1, p.event.arrivalUs);
            sqlite3_bind_int(ins, at + 2, p.event.bigEndian ? 1 : 0);
            sqlite3_bind_int(ins, at + 3, p.event.pid);
            sqlite3_bind_text(ins, at + 4, p.process->data(), static_cast<int>(p.process->size()),
                              SQLITE_STATIC);
            sqlite3_bind_blob(ins, at + 5, p.event.request.data(),
                              static_cast<int>(p.event.request.size()), SQLITE_STATIC);
        }
        const int rc = sqlite3_step(ins);
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);  // the bound bytes belong to the round
        if (rc != SQLITE_DONE) {
            return false;
        }
        // One statement's rows take consecutive numbers, in their order.
        const auto last = static_cast<uint64_t>(sqlite3_last_insert_rowid(writer_));
        for (size_t i = 0; i < chunk; ++i) {
            rows[done + i]->event.seq = last - (chunk - 1 - i);
        }
        done += chunk;
    }
    return true;
}

// One transaction: the round's rows, and the oldest dropped past the
// capacity.  count and dropped: before, in; after, out (on success).
bool Store::commitRound(Pending *const *round, size_t n, uint64_t &count, uint64_t &dropped,
                        std::string &why)
{
    std::string reason;  // SQLite's words for the first step that failed
    const auto run = [&](sqlite3_stmt *s) { return stepDone(writer_, s, reason); };
    if (!run(begin_)) {
        why = noteFailure(reason);
        return false;
    }
    bool ok = insertRows(round, n);
    if (!ok && reason.empty()) {
        reason = sqlite3_errmsg(writer_);
    }
    count += n;
    const uint64_t cap = options_.capacity;
    if (ok && cap != 0 && count > cap) {
        const uint64_t chunk = std::max<uint64_t>(1, cap / kDropFraction);
        const uint64_t drop = std::min(count, std::max(count - cap, chunk));
        sqlite3_bind_int64(dropOldest_, 1, static_cast<sqlite3_int64>(drop));
        sqlite3_bind_int64(countDropped_, 1, static_cast<sqlite3_int64>(drop));
        ok = run(dropOldest_) && run(countDropped_);
        count -= drop;
        dropped += drop;
    }
    if (!ok || !run(commit_)) {
        run(rollback_);
        why = noteFailure(reason);
        return false;
    }
    std::lock_guard<std::mutex> hold(mu_);
    if (!failure_.empty()) {
        logLine("database " + safe(options_.path) + ": commits again");
        failure_.clear();
    }
    return true;
}

std::string Store::noteFailure(const std::string &reason)
{
    std::lock_guard<std::mutex> hold(mu_);
    const std::string why = reason.empty() ? "a commit failed" : safe(reason);
    if (failure_.empty()) {
        // Once per spell of failures, not once per refused event.
        logLine("database " + safe(options_.path) + ": " + why +
                "; the events of each commit that fails are refused");
    }
    failure_ = why;
    return why;
}

uint64_t Store::commits() const
{
    std::lock_guard<std::mutex> hold(mu_);
    return commits_;
}

bool Store::stats(qx::kit::eventlog::LogStats &out)
{
    std::lock_guard<std::mutex> hold(mu_);
    out.count = count_;
    out.dropped = dropped_;
    out.capacity = options_.capacity;
    out.cleared = cleared_;
    out.clears = clears_;
    out.clearedUs = clearedUs_;
    return open_;
}

bool Store::entries(uint64_t skip, uint64_t max, std::vector<qx::kit::eventlog::StoredEvent> &out)
{
    std::lock_guard<std::mutex> hold(readerMu_);
    return reader_.entries(skip, max, out);
}

bool Store::entry(uint64_t seq, qx::kit::eventlog::StoredEvent &out, bool &found)
{
    std::lock_guard<std::mutex> hold(readerMu_);
    return reader_.entry(seq, out, found);
}

bool Store::after(uint64_t seq, uint64_t max, std::vector<qx::kit::eventlog::StoredEvent> &out)
{
    std::lock_guard<std::mutex> hold(readerMu_);
    return reader_.after(seq, max, out);
}

// --- the pushed subscriptions (schema.h writes them) ------------------------

bool Store::keepSecretsSafe(std::string &error)
{
    // A subscription forgotten or changed leaves nothing of its headers in
    // the file; a database the group reads keeps none (they may be kept
    // from a run that did not share it).
    uint64_t dropped = 0;
    if (!exec(kept_, "PRAGMA secure_delete=ON") ||
        (options_.groupReadable &&
         !qx::kit::eventlog::dropHttpHeaders(kept_, dropped, error))) {
        error = options_.path + ": " + (error.empty() ? sqlite3_errmsg(kept_) : error);
        return false;
    }
    if (dropped > 0) {
        logLine("database " + safe(options_.path) + ": " + std::to_string(dropped) +
                " HttpHeaders of the subscriptions removed: the database is readable by its group");
    }
    return true;
}

namespace {

// A subscription's Id as a number; 0 for one that is not digits.
uint64_t idNumber(const std::string &id)
{
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoull(id);
}

}  // namespace

template <typename Change>
bool Store::onKept(bool durable, Change change)
{
    std::lock_guard<std::mutex> hold(keptMu_);
    if (kept_ == nullptr) {
        return false;
    }
    const char *sync = durable && options_.syncFull ? "PRAGMA synchronous=FULL"
                                                    : "PRAGMA synchronous=NORMAL";
    std::string error;
    const bool ok = exec(kept_, sync) && change(error);
    if (!ok && !keptFailing_) {
        logLine("database " + safe(options_.path) + ": the subscriptions: " +
                safe(error.empty() ? sqlite3_errmsg(kept_) : error));
    }
    keptFailing_ = !ok;
    return ok;
}

bool Store::loadSubscriptions(std::vector<qx::kit::eventlog::StoredSubscription> &out,
                              uint64_t &lastId)
{
    const bool ok = onKept(false, [&](std::string &error) {
        return qx::kit::eventlog::loadSubscriptions(kept_, out, lastId, error);
    });
    if (ok) {
        for (auto &s : out) {
            s.delivered = std::max(s.delivered, cursors_.noted(idNumber(s.id)));
        }
    }
    return ok;
}

bool Store::newSubscriptionId(uint64_t &id)
{
    return onKept(true, [&](std::string &error) {
        return qx::kit::eventlog::newSubscriptionId(kept_, id, error);
    });
}

bool Store::keepSubscription(const qx::kit::eventlog::StoredSubscription &s)
{
    return onKept(true, [&](std::string &error) {
        return qx::kit::eventlog::keepSubscription(kept_, s, error);
    });
}

bool Store::forgetSubscription(const std::string &id)
{
    const bool ok = onKept(true, [&](std::string &error) {
        return qx::kit::eventlog::forgetSubscription(kept_, id, error);
    });
    if (ok) {
        cursors_.forget(idNumber(id));
    }
    return ok;
}

void Store::noteDelivered(const std::string &id, uint64_t seq)
{
    cursors_.note(idNumber(id), seq);
}

bool Store::keepCursors(const std::vector<std::pair<std::string, uint64_t>> &cursors)
{
    return onKept(false, [&](std::string &error) {
        return qx::kit::eventlog::keepCursors(kept_, cursors, error);
    });
}

}  // namespace qx::kit::dmd
