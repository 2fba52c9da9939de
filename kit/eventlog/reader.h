// reader.h - the one reader of an event database file (schema.h): read
// only, for the data manager's own readers (the Redfish side of its
// store) and for qxipcl-dump.
//
// The reader opens the file read-only and refuses what is not this log
// (schema.h says how it is recognised).  It never blocks or slows the
// writer: the database is in WAL mode, where a reader reads the last
// commit before it began while the writer goes on; every call reads at
// most the rows asked for in one short read transaction, ended before the
// call returns, so that no reader holds a snapshot (and with it the
// writer's checkpoints) between calls.
//
// One Reader is used by one thread at a time; its caller serialises.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_READER_H
#define QXIPCL_KIT_EVENTLOG_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "event_source.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::kit::eventlog {

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens the database at path read-only and checks that it holds this
    // log.  False with error set ("<path>: why") when it cannot be opened,
    // is not an SQLite database, is a foreign one or of a newer schema.
    bool open(const std::string &path, std::string &error);
    void close();

    // The counts as stored: entries held and dropped (capacity is the
    // writer's setting, not stored: 0).
    bool stats(LogStats &out);
    // Up to max entries, oldest first, after skipping the skip oldest
    // (positions, not sequence numbers).  out is replaced.
    bool entries(uint64_t skip, uint64_t max, std::vector<StoredEvent> &out);
    // The entry with sequence number seq; found is false when none is held.
    bool entry(uint64_t seq, StoredEvent &out, bool &found);
    // Up to max entries with a sequence number above seq, oldest first:
    // what was committed after that entry (a follower's next page).
    bool after(uint64_t seq, uint64_t max, std::vector<StoredEvent> &out);

    // SQLite's sentence for the last call that failed.
    const std::string &error() const { return error_; }

private:
    bool rows(sqlite3_stmt *s, std::vector<StoredEvent> &out);
    std::string path_;
    std::string error_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *page_ = nullptr;   // LIMIT ? OFFSET ?
    sqlite3_stmt *one_ = nullptr;    // WHERE seq = ?
    sqlite3_stmt *after_ = nullptr;  // WHERE seq > ? LIMIT ?
    sqlite3_stmt *counts_ = nullptr;
};

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_READER_H
