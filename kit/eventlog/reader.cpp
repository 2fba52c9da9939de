// reader.cpp - the read-only reader of an event database (reader.h).
#include "reader.h"

#include <sqlite3.h>

#include <climits>
#include <new>

#include "schema.h"

namespace qx::kit::eventlog {

namespace {

// The row's columns, in the order of kEventColumns.
StoredEvent rowOf(sqlite3_stmt *s)
{
    StoredEvent e;
    e.seq = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    e.arrivalUs = sqlite3_column_int64(s, 1);
    e.bigEndian = sqlite3_column_int(s, 2) != 0;
    e.pid = sqlite3_column_int(s, 3);
    // The text is fetched before its length: sqlite3_column_bytes then counts the UTF-8 form just
    // fetched, and assigning by length keeps a zero byte inside the name.
    if (const auto *p = sqlite3_column_text(s, 4)) {
        e.process.assign(reinterpret_cast<const char *>(p),
                         static_cast<size_t>(sqlite3_column_bytes(s, 4)));
    }
    // SQLite gives a null pointer for a blob of no bytes, so such a request stays an empty vector.
    const auto *b = static_cast<const uint8_t *>(sqlite3_column_blob(s, 5));
    const int n = sqlite3_column_bytes(s, 5);
    if (b != nullptr && n > 0) {
        e.request.assign(b, b + n);
    }
    return e;
}

// SQLite's integers are signed. A plain cast would turn UINT64_MAX into -1, which as a LIMIT means
// no limit and as a sequence number lies below every entry; clamped, it stays the largest value.
sqlite3_int64 clamp(uint64_t v)
{
    return static_cast<sqlite3_int64>(v > INT64_MAX ? INT64_MAX : v);
}

// Ends the statement's read transaction on every path.
struct Reset {
    sqlite3_stmt *s;
    ~Reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

}  // namespace

Reader::~Reader()
{
    close();
}

bool Reader::open(const std::string &path, std::string &error)
{
    // A Reader can be opened again. Each failure below closes too, which leaves the statements
    // null, and the reading calls answer false on that.
    close();
    path_ = path;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the reason and has to be
        // closed; it is null when SQLite could not allocate one.
        error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot be opened");
        close();
        return false;
    }
    // Only while the writer recovers the WAL after a crash does a reader
    // wait; it never holds the writer up.
    sqlite3_busy_timeout(db_, 5000);
    int64_t version = 0;
    if (!checkForReading(db_, path, error, &version)) {
        close();
        return false;
    }
    const std::string cols = kEventColumns;
    const auto prep = [&](const std::string &sql, sqlite3_stmt **out) {
        return sqlite3_prepare_v2(db_, sql.c_str(), -1, out, nullptr) == SQLITE_OK;
    };
    // The statements are prepared once and reused by every call. The counts depend on the file's
    // version, since an older log_state lacks the columns about clears.
    if (!prep("SELECT " + cols + " FROM events ORDER BY seq LIMIT ? OFFSET ?", &page_) ||
        !prep("SELECT " + cols + " FROM events WHERE seq = ?", &one_) ||
        !prep("SELECT " + cols + " FROM events WHERE seq > ? ORDER BY seq LIMIT ?", &after_) ||
        !prep(countsSql(version), &counts_)) {
        error = path + ": " + sqlite3_errmsg(db_);
        close();
        return false;
    }
    return true;
}

void Reader::close()
{
    // Statements go before the connection, because sqlite3_close refuses while one is left.
    // Finalizing null does nothing, so a half-opened or closed Reader may come here.
    for (sqlite3_stmt *s : {page_, one_, after_, counts_}) {
        sqlite3_finalize(s);
    }
    page_ = one_ = after_ = counts_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

// Steps a statement the caller has bound and guarded with Reset. On failure out is emptied, so a
// partial page is not taken for a whole one.
bool Reader::rows(sqlite3_stmt *s, std::vector<StoredEvent> &out)
{
    out.clear();
    int rc;
    try {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            out.push_back(rowOf(s));
        }
    } catch (const std::bad_alloc &) {
        out.clear();
        error_ = path_ + ": out of memory";
        return false;
    }
    if (rc != SQLITE_DONE) {
        out.clear();
        error_ = path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool Reader::stats(LogStats &out)
{
    if (counts_ == nullptr) {
        return false;
    }
    const Reset r{counts_};
    // One row answers everything, so the entry count and the stored counters come from the same
    // snapshot.
    if (sqlite3_step(counts_) != SQLITE_ROW) {
        error_ = path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    out.count = static_cast<uint64_t>(sqlite3_column_int64(counts_, 0));
    out.dropped = static_cast<uint64_t>(sqlite3_column_int64(counts_, 1));
    out.cleared = static_cast<uint64_t>(sqlite3_column_int64(counts_, 2));
    out.clears = static_cast<uint64_t>(sqlite3_column_int64(counts_, 3));
    out.clearedUs = sqlite3_column_int64(counts_, 4);
    out.capacity = 0;
    return true;
}

bool Reader::entries(uint64_t skip, uint64_t max, std::vector<StoredEvent> &out)
{
    out.clear();
    if (page_ == nullptr) {
        return false;
    }
    const Reset r{page_};
    sqlite3_bind_int64(page_, 1, clamp(max));
    sqlite3_bind_int64(page_, 2, clamp(skip));
    return rows(page_, out);
}

bool Reader::entry(uint64_t seq, StoredEvent &out, bool &found)
{
    found = false;
    if (one_ == nullptr) {
        return false;
    }
    if (seq > INT64_MAX) {
        return true;  // no such sequence number is ever given
    }
    const Reset r{one_};
    sqlite3_bind_int64(one_, 1, static_cast<sqlite3_int64>(seq));
    // seq is the primary key, so at most one row comes back.
    std::vector<StoredEvent> got;
    if (!rows(one_, got)) {
        return false;
    }
    if (!got.empty()) {
        out = std::move(got.front());
        found = true;
    }
    return true;
}

bool Reader::after(uint64_t seq, uint64_t max, std::vector<StoredEvent> &out)
{
    out.clear();
    if (after_ == nullptr) {
        return false;
    }
    const Reset r{after_};
    // A seq beyond the signed range becomes INT64_MAX, above which no row exists: the page is
    // empty and the call succeeds.
    sqlite3_bind_int64(after_, 1, clamp(seq));
    sqlite3_bind_int64(after_, 2, clamp(max));
    return rows(after_, out);
}

}  // namespace qx::kit::eventlog
