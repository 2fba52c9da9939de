// store.cpp - the SQLite event log and its group-committing writer.
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "log.h"
#include "schema.h"

namespace qx::kit::dmd {

namespace {

struct StmtDeleter {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        return Stmt(nullptr);
    }
    return Stmt(s);
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool scalar(sqlite3 *db, const char *sql, uint64_t *out)
{
    Stmt s = prepare(db, sql);
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
        return false;
    }
    *out = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
    return true;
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
             scalar(writer_, "SELECT count(*) FROM events", &count_) &&
             scalar(writer_, "SELECT dropped FROM log_state WHERE id = 1", &dropped_) &&
             prep("INSERT INTO events(arrival_us, big_endian, pid, process, request) "
                  "VALUES (?, ?, ?, ?, ?)",
                  &insert_) &&
             prep("BEGIN IMMEDIATE", &begin_) && prep("COMMIT", &commit_) &&
             prep("ROLLBACK", &rollback_) &&
             prep("DELETE FROM events WHERE seq IN "
                  "(SELECT seq FROM events ORDER BY seq LIMIT ?)",
                  &dropOldest_) &&
             prep("UPDATE log_state SET dropped = dropped + ? WHERE id = 1", &countDropped_);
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
    }
    if (ok) {
        try {
            std::lock_guard<std::mutex> hold(mu_);
            round_.reserve(kMaxRound);
            open_ = true;
            committer_ = std::thread([this] { commitLoop(); });
        } catch (...) {
            std::lock_guard<std::mutex> hold(mu_);
            open_ = false;
            error = "no thread for the commits";
            ok = false;
        }
    }
    if (!ok) {
        for (sqlite3_stmt *s : {insert_, begin_, commit_, rollback_, dropOldest_, countDropped_}) {
            sqlite3_finalize(s);
        }
        insert_ = begin_ = commit_ = rollback_ = dropOldest_ = countDropped_ = nullptr;
        sqlite3_close(writer_);
        writer_ = nullptr;
        std::lock_guard<std::mutex> hold(readerMu_);
        reader_.close();
    }
    return ok;
}

void Store::close()
{
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!open_) {
            return;
        }
        open_ = false;  // no append from now on; the queued ones are committed
        queued_.notify_one();
    }
    committer_.join();
    for (sqlite3_stmt *s : {insert_, begin_, commit_, rollback_, dropOldest_, countDropped_}) {
        sqlite3_finalize(s);
    }
    insert_ = begin_ = commit_ = rollback_ = dropOldest_ = countDropped_ = nullptr;
    sqlite3_close(writer_);
    writer_ = nullptr;
    std::lock_guard<std::mutex> hold(readerMu_);
    reader_.close();
}

bool Store::append(int64_t arrivalUs, bool bigEndian, int32_t pid, const std::string &process,
                   const uint8_t *request, size_t size, uint64_t *seq)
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
    if (!committing_ && queue_.empty()) {
        // Nothing else to commit: this thread commits its own event, with
        // no hand-off to the committing thread and back.
        committing_ = true;
        lock.unlock();
        Pending *alone[1] = {&p};
        const bool ok = commitBatch(alone, 1);
        if (ok) {
            publish(p.event);
        }
        lock.lock();
        committing_ = false;
        if (!queue_.empty() || !open_) {
            queued_.notify_one();  // what queued meanwhile, or a close waiting
        }
        if (ok) {
            *seq = p.event.seq;
        }
        return ok;
    }
    try {
        queue_.push_back(&p);
    } catch (...) {
        return false;
    }
    queued_.notify_one();
    p.answered.wait(lock, [&] { return p.done; });
    if (p.ok) {
        *seq = p.event.seq;
    }
    return p.ok;
}

// The committing thread: everything queued goes into one transaction;
// what queues meanwhile goes into the next, with no wait in between.
void Store::commitLoop()
{
    std::vector<Pending *> &batch = round_;  // room for kMaxRound, reserved by open()
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        queued_.wait(lock, [&] { return !committing_ && (!queue_.empty() || !open_); });
        if (queue_.empty()) {
            return;  // closing, and everything queued is answered
        }
        committing_ = true;
        const size_t n = std::min(queue_.size(), kMaxRound);
        batch.assign(queue_.begin(), queue_.begin() + static_cast<long>(n));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
        lock.unlock();
        const bool ok = commitBatch(batch.data(), batch.size());
        if (ok) {
            for (Pending *b : batch) {
                publish(b->event);
            }
        }
        lock.lock();
        committing_ = false;
        for (Pending *b : batch) {
            b->ok = ok;
            b->done = true;
            b->answered.notify_one();  // under the lock: the append may return at once
        }
    }
}

bool Store::commitBatch(Pending *const *batch, size_t n)
{
    std::string reason;  // SQLite's words for the first step that failed
    const auto run = [&](sqlite3_stmt *s) {
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE && reason.empty()) {
            reason = sqlite3_errmsg(writer_);
        }
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    };
    if (!run(begin_)) {
        noteFailure(reason);
        return false;
    }
    sqlite3_stmt *ins = insert_;
    bool ok = true;
    for (size_t i = 0; ok && i < n; ++i) {
        const qx::kit::eventlog::StoredEvent &e = batch[i]->event;
        sqlite3_bind_int64(ins, 1, e.arrivalUs);
        sqlite3_bind_int(ins, 2, e.bigEndian ? 1 : 0);
        sqlite3_bind_int(ins, 3, e.pid);
        sqlite3_bind_text(ins, 4, batch[i]->process->data(),
                          static_cast<int>(batch[i]->process->size()), SQLITE_STATIC);
        sqlite3_bind_blob(ins, 5, e.request.data(), static_cast<int>(e.request.size()),
                          SQLITE_STATIC);
        ok = run(ins);
        if (ok) {
            batch[i]->event.seq = static_cast<uint64_t>(sqlite3_last_insert_rowid(writer_));
        }
    }
    sqlite3_clear_bindings(ins);  // the bound bytes belong to the batch
    uint64_t count = 0, dropped = 0;
    {
        std::lock_guard<std::mutex> hold(mu_);
        count = count_ + n;
        dropped = dropped_;
    }
    if (ok && options_.capacity != 0 && count > options_.capacity) {
        const uint64_t excess = count - options_.capacity;
        sqlite3_bind_int64(dropOldest_, 1, static_cast<sqlite3_int64>(excess));
        sqlite3_bind_int64(countDropped_, 1, static_cast<sqlite3_int64>(excess));
        ok = run(dropOldest_) && run(countDropped_);
        count -= excess;
        dropped += excess;
    }
    if (!ok || !run(commit_)) {
        run(rollback_);
        noteFailure(reason);
        return false;
    }
    std::lock_guard<std::mutex> hold(mu_);
    count_ = count;
    dropped_ = dropped;
    ++commits_;
    if (!failure_.empty()) {
        logLine("database " + safe(options_.path) + ": commits again");
        failure_.clear();
    }
    return true;
}

void Store::noteFailure(const std::string &reason)
{
    std::lock_guard<std::mutex> hold(mu_);
    const std::string why = reason.empty() ? "a commit failed" : safe(reason);
    if (failure_.empty()) {
        // Once per spell of failures, not once per refused event.
        logLine("database " + safe(options_.path) + ": " + why +
                "; the events of each commit that fails are refused");
    }
    failure_ = why;
}

std::string Store::failure() const
{
    std::lock_guard<std::mutex> hold(mu_);
    return failure_;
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

}  // namespace qx::kit::dmd
