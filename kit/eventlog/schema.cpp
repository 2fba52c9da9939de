// schema.cpp - the event database's tables and marks (schema.h).
#include "schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace qx::kit::eventlog {

namespace {

constexpr const char *kTables =
    "CREATE TABLE events("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " arrival_us INTEGER NOT NULL,"
    " big_endian INTEGER NOT NULL,"
    " pid INTEGER NOT NULL,"
    " process TEXT NOT NULL,"
    " request BLOB NOT NULL);"
    "CREATE TABLE log_state("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " dropped INTEGER NOT NULL);"
    "INSERT INTO log_state(id, dropped) VALUES (1, 0);";

// The service's identity, made once with the database (a version 4 UUID
// from SQLite's random bytes) and kept; added by the writer to a database
// of this log that lacks it.
constexpr const char *kServiceTable =
    "CREATE TABLE IF NOT EXISTS service(id INTEGER PRIMARY KEY CHECK (id = 1), uuid TEXT NOT NULL);"
    "INSERT OR IGNORE INTO service(id, uuid) SELECT 1, lower(substr(h, 1, 8) || '-' ||"
    " substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-' ||"
    " substr('89ab', 1 + (abs(random()) % 4), 1) || substr(h, 18, 3) || '-' || substr(h, 21, 12))"
    " FROM (SELECT hex(randomblob(16)) AS h);";

// kUpgrades[v - 1] makes a database of version v one of version v + 1;
// the writer upgrades one version at a time, all in one transaction.
constexpr const char *kUpgrades[] = {
    // 2: the forward cursors.
    "CREATE TABLE forward_cursor("
    " collector TEXT PRIMARY KEY,"
    " seq INTEGER NOT NULL);",
    // 3: what the clears of the log removed.
    "ALTER TABLE log_state ADD COLUMN cleared INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE log_state ADD COLUMN clears INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE log_state ADD COLUMN cleared_us INTEGER NOT NULL DEFAULT 0;",
};
static_assert(std::size(kUpgrades) == kSchemaVersion - 1, "one upgrade per version after 1");

// What brings a database of version from (0: unmarked, which is 1) to
// kSchemaVersion.
std::string upgradesFrom(int64_t from)
{
    std::string sql;
    for (int64_t v = std::max<int64_t>(from, 1); v < kSchemaVersion; ++v) {
        sql += kUpgrades[v - 1];
    }
    return sql;
}

// The columns of each table, as table_info lists them.
const std::vector<std::string> kEventsColumns = {"seq", "arrival_us", "big_endian",
                                                 "pid", "process",    "request"};
const std::vector<std::string> kStateColumns = {"id", "dropped"};

enum class Found { Empty, Ours, Unmarked, OtherApplication, OtherTables, Newer, Failed };

bool integer(sqlite3 *db, const char *sql, int64_t &out)
{
    sqlite3_stmt *s = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
              sqlite3_step(s) == SQLITE_ROW;
    if (ok) {
        out = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return ok;
}

// The column names of table, in order; false when SQLite fails.
bool columns(sqlite3 *db, const char *table, std::vector<std::string> &out)
{
    out.clear();
    sqlite3_stmt *s = nullptr;
    const std::string sql = std::string("SELECT name FROM pragma_table_info('") + table + "')";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const auto *name = sqlite3_column_text(s, 0);
        out.emplace_back(name != nullptr ? reinterpret_cast<const char *>(name) : "");
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

Found identify(sqlite3 *db, int64_t &appId, int64_t &version)
{
    int64_t objects = 0;
    if (!integer(db, "PRAGMA application_id", appId) ||
        !integer(db, "PRAGMA user_version", version) ||
        !integer(db, "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                 objects)) {
        return Found::Failed;
    }
    if (appId == kApplicationId) {
        return version > kSchemaVersion ? Found::Newer : Found::Ours;
    }
    if (appId != 0) {
        return Found::OtherApplication;
    }
    if (objects == 0 && version == 0) {
        return Found::Empty;
    }
    std::vector<std::string> events, state;
    if (!columns(db, "events", events) || !columns(db, "log_state", state)) {
        return Found::Failed;
    }
    return objects == 2 && version == 0 && events == kEventsColumns && state == kStateColumns
               ? Found::Unmarked
               : Found::OtherTables;
}

// The sentence for what is neither this log nor SQLite failing.
std::string refusal(Found f, const std::string &path, int64_t appId, int64_t version)
{
    const std::string notOurs = path + ": not an event log of qxipcl-dmd: ";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(appId));
    switch (f) {
    case Found::OtherApplication:
        return notOurs + "a SQLite database of another application (application_id " + hex + ")";
    case Found::OtherTables:
        return notOurs + "a SQLite database with other tables";
    case Found::Empty:
        return notOurs + "a SQLite database with no tables";
    case Found::Newer:
        return path + ": an event log of a newer schema (version " + std::to_string(version) +
               "; this build knows versions up to " + std::to_string(kSchemaVersion) + ")";
    default:
        return path + ": " + "cannot be read";
    }
}

bool exec(sqlite3 *db, const std::string &sql, const std::string &path, std::string &error)
{
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    error = path + ": " + sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::string marks()
{
    return "PRAGMA application_id=" + std::to_string(kApplicationId) +
           ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
}

}  // namespace

bool prepareForWriting(sqlite3 *db, const std::string &path, std::string &error)
{
    // Looked at and changed in one write transaction, so that two writers
    // starting at once do not both create the tables.
    if (!exec(db, "BEGIN IMMEDIATE", path, error)) {
        return false;
    }
    int64_t appId = 0, version = 0;
    const Found f = identify(db, appId, version);
    switch (f) {
    case Found::Ours:
        if (version < kSchemaVersion) {
            return exec(db, std::string(kServiceTable) + upgradesFrom(version) + marks() + "COMMIT;",
                        path, error);
        }
        return exec(db, std::string(kServiceTable) + "COMMIT;", path, error);
    case Found::Empty:
        return exec(db, std::string(kTables) + upgradesFrom(1) + kServiceTable + marks() + "COMMIT;",
                    path, error);
    case Found::Unmarked:
        return exec(db, std::string(kServiceTable) + upgradesFrom(1) + marks() + "COMMIT;", path,
                    error);
    case Found::Failed:
        error = path + ": " + sqlite3_errmsg(db);
        break;
    default:
        error = refusal(f, path, appId, version);
        break;
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool checkForReading(sqlite3 *db, const std::string &path, std::string &error, int64_t *version)
{
    int64_t appId = 0, found = 0;
    const Found f = identify(db, appId, found);
    if (f == Found::Ours || f == Found::Unmarked) {
        if (version != nullptr) {
            *version = std::max<int64_t>(found, 1);
        }
        return true;
    }
    error = f == Found::Failed ? path + ": " + sqlite3_errmsg(db) : refusal(f, path, appId, found);
    return false;
}

const char *countsSql(int64_t version)
{
    return version >= kClearedSince
               ? "SELECT (SELECT count(*) FROM events), dropped, cleared, clears, cleared_us"
                 " FROM log_state WHERE id = 1"
               : "SELECT (SELECT count(*) FROM events), dropped, 0, 0, 0 FROM log_state WHERE id = 1";
}

bool loadForwardCursor(sqlite3 *db, const std::string &collector, uint64_t &seq, std::string &error)
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT seq FROM forward_cursor WHERE collector = ?", -1, &s,
                                nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, collector.data(), static_cast<int>(collector.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(s);
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        seq = v > 0 ? static_cast<uint64_t>(v) : 0;
    } else {
        error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool storeForwardCursor(sqlite3 *db, const std::string &collector, uint64_t seq, std::string &error)
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "INSERT INTO forward_cursor(collector, seq) VALUES (?, ?)"
                                " ON CONFLICT(collector) DO UPDATE SET seq = excluded.seq",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, collector.data(), static_cast<int>(collector.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, static_cast<int64_t>(seq));
        rc = sqlite3_step(s);
    }
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

}  // namespace qx::kit::eventlog
