// schema.h - the event database of qxipcl-dmd, written once: its tables,
// its marks, and how a file is recognised as one.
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
// Table log_state, one row:
//
//   dropped     INTEGER   the oldest events removed to stay within the capacity, ever
//   cleared     INTEGER   (from version 4) the events removed by clears of the log, ever
//   clears      INTEGER   (from version 4) how many times the log was cleared
//   cleared_us  INTEGER   (from version 4) when it was last cleared (as arrival_us), 0: never
//
// Every sequence number given is held, dropped or cleared: the last one
// given is count(events) + dropped + cleared, and the events held are
// the last count(events) numbers given, in one range.  A clear deletes
// every row in one transaction with the counts; SQLite's sqlite_sequence
// keeps the last number given, so the next event is numbered above every
// event before the clear, across restarts too.
//
// Table forward_cursor (from version 2), one row per collector the log is
// forwarded to (kit/forward):
//
//   collector   TEXT PRIMARY KEY   the collector's URL as the daemon was given it
//   seq         INTEGER            the last sequence number the collector took
//
// Tables of the pushed subscriptions (from version 3; subscription_store.h):
//
//   subscriptions          one row per subscription kept
//     id           INTEGER PRIMARY KEY   its Id
//     destination, context, retry_policy, state   TEXT, as the service has them
//     delivered    INTEGER   the last sequence number dealt with (never lowered)
//   subscription_values    its lists, in order
//     subscription INTEGER   the subscription's id
//     kind         INTEGER   1 RegistryPrefixes, 2 MessageIds, 3 OriginResources,
//                            4 HttpHeaders
//     position     INTEGER   0, 1, ... within the list
//     name         TEXT      the header's name ("" but for HttpHeaders)
//     value        TEXT      the item (the header's value)
//   subscription_ids       one row: last, the last Id given, ever
//
// Table service, one row: uuid, the Redfish service's UUID (ServiceRoot),
// a version 4 UUID made with the database and kept; the writer adds the
// table to a database of this log that lacks it (readers never need it).
//
// The database header carries SQLite's application_id kApplicationId
// ("QXEL") and user_version kSchemaVersion.  A database of this log made
// before the marks existed (application_id and user_version 0, the first
// two tables above with exactly these columns) is this schema's version 1,
// as is a marked one of version 1 (no forward_cursor).  The writer
// upgrades an older version one version at a time, up to kSchemaVersion,
// in one transaction; a reader reads every version up to kSchemaVersion
// as it stands (a log before version 4 was never cleared).  Any other
// SQLite file (another application_id, other tables, no tables at all) is
// foreign, and a
// version above kSchemaVersion is a newer schema: both are refused, by
// writer and reader alike, with a sentence that says which.
//
// The database runs in WAL mode (the writer sets it), so that readers
// (reader.h) never block the writer nor it them.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_EVENTLOG_SCHEMA_H
#define QXIPCL_KIT_EVENTLOG_SCHEMA_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "subscription_store.h"

struct sqlite3;

namespace qx::kit::eventlog {

inline constexpr int32_t kApplicationId = 0x5158454C;  // "QXEL"
inline constexpr int32_t kSchemaVersion = 4;
// The first version whose log_state keeps what clears removed.
inline constexpr int32_t kClearedSince = 4;

// The columns every reader selects, in the order rowOf (reader.h) reads.
inline constexpr const char *kEventColumns = "seq, arrival_us, big_endian, pid, process, request";

// The first 16 bytes of every SQLite database file.
inline constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                          'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Makes the open database db (the file path, for messages) ready for the
// writer: an empty database gets the schema and its marks in one
// transaction, an unmarked one of this log its marks; one of this schema
// is left as it is (each gets the service table when it lacks it).  False with error set for a foreign database, a newer
// schema, or a failure of SQLite.
bool prepareForWriting(sqlite3 *db, const std::string &path, std::string &error);

// Checks that the open database db holds this log in a schema this build
// reads, and gives its version (1 for one made before the marks) in
// *version when version is not NULL.  False with error set when not.
bool checkForReading(sqlite3 *db, const std::string &path, std::string &error,
                     int64_t *version = nullptr);

// The query of the log's counts in a database of version: one row of
// count(events), dropped, cleared, clears, cleared_us (the last three 0
// before kClearedSince).
const char *countsSql(int64_t version);

// The forward cursor of collector: the last sequence number it took, 0
// when none is kept.  False with error set when SQLite fails.
bool loadForwardCursor(sqlite3 *db, const std::string &collector, uint64_t &seq, std::string &error);
// Keeps seq as collector's forward cursor.  False with error set when
// SQLite fails (the database busy past its timeout included).
bool storeForwardCursor(sqlite3 *db, const std::string &collector, uint64_t seq, std::string &error);

// The pushed subscriptions (subscription_store.h), on a database of
// version 3 or later opened for writing; each false with error set (SQLite's
// words) when SQLite fails, the database busy past its timeout included.
// Each change is one transaction.
bool loadSubscriptions(sqlite3 *db, std::vector<StoredSubscription> &out, uint64_t &lastId,
                       std::string &error);
bool newSubscriptionId(sqlite3 *db, uint64_t &id, std::string &error);
// Also false for an Id that is not decimal digits.
bool keepSubscription(sqlite3 *db, const StoredSubscription &s, std::string &error);
bool forgetSubscription(sqlite3 *db, const std::string &id, std::string &error);
bool keepCursors(sqlite3 *db, const std::vector<std::pair<std::string, uint64_t>> &cursors,
                 std::string &error);
// Removes every subscription's HttpHeaders, dropped: how many.  Their bytes
// are overwritten where they were (db is set to secure_delete, as every
// connection that changes the subscriptions should be: a subscription
// forgotten then leaves nothing in the database file, its old pages only in
// the write-ahead log, as private as the file, until they are written
// over), and the write-ahead log is checkpointed into the file and emptied,
// so that no copy is left for a reader of the files.  It waits for readers
// and writers to finish (at a start, there are none).
bool dropHttpHeaders(sqlite3 *db, uint64_t &dropped, std::string &error);

}  // namespace qx::kit::eventlog

#endif  // QXIPCL_KIT_EVENTLOG_SCHEMA_H
