// schema.cpp - the event database's tables and marks (schema.h).
#include "schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "statement.h"

namespace qx::kit::eventlog {

namespace {

// The tables of version 1. Later tables and columns come from kUpgrades, for a new database too,
// so new and upgraded files end up alike. AUTOINCREMENT remembers the highest seq given, so a
// number is not reused after its row is deleted; the CHECK holds log_state to one row. An edit
// here must agree with kEventsColumns and kStateColumns, which recognise these tables.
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
// a database is upgraded one version at a time, in one transaction.
constexpr const char *kUpgrades[] = {
    // 2: the forward cursors.
    "CREATE TABLE forward_cursor("
    " collector TEXT PRIMARY KEY,"
    " seq INTEGER NOT NULL);",
    // 3: the pushed subscriptions.
    "CREATE TABLE subscriptions("
    " id INTEGER PRIMARY KEY,"
    " destination TEXT NOT NULL,"
    " context TEXT NOT NULL,"
    " retry_policy TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " delivered INTEGER NOT NULL);"
    "CREATE TABLE subscription_values("
    " subscription INTEGER NOT NULL,"
    " kind INTEGER NOT NULL,"
    " position INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " PRIMARY KEY (subscription, kind, position)) WITHOUT ROWID;"
    "CREATE TABLE subscription_ids("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " last INTEGER NOT NULL);"
    "INSERT INTO subscription_ids(id, last) VALUES (1, 0);",
    // 4: what the clears of the log removed.
    "ALTER TABLE log_state ADD COLUMN cleared INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE log_state ADD COLUMN clears INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE log_state ADD COLUMN cleared_us INTEGER NOT NULL DEFAULT 0;",
};
// Raising kSchemaVersion without adding its step, or the reverse, fails to compile instead of
// marking a database with a version it does not have.
static_assert(std::size(kUpgrades) == kSchemaVersion - 1, "one upgrade per version after 1");

// What brings a database of version from (0: unmarked, which is 1) to
// kSchemaVersion.
std::string upgradesFrom(int64_t from)
{
    std::string sql;
    // From 2, the loop appends kUpgrades[1] and kUpgrades[2], the steps to 3 and 4. From 0 or 1 it
    // appends all three, and from kSchemaVersion none.
    for (int64_t v = std::max<int64_t>(from, 1); v < kSchemaVersion; ++v) {
        sql += kUpgrades[v - 1];
    }
    return sql;
}

// The kinds of subscription_values rows.
enum ValueKind : int { kRegistryPrefix = 1, kMessageId = 2, kOriginResource = 3, kHttpHeader = 4 };

// The columns of each table, as table_info lists them.
const std::vector<std::string> kEventsColumns = {"seq", "arrival_us", "big_endian",
                                                 "pid", "process",    "request"};
// These are the columns of version 1, without those a later step adds to log_state, because the
// lists are compared only with databases that carry no marks.
const std::vector<std::string> kStateColumns = {"id", "dropped"};

// What identify makes of a database. Ours and Unmarked can be read; a writer also accepts Empty
// and creates the tables in it. The rest are refused with a sentence, or with SQLite's own for
// Failed.
enum class Found { Empty, Ours, Unmarked, OtherApplication, OtherTables, Newer, Failed };

// Reads the first column of the first row. No row counts as a failure, and out is then left as it
// was. A failed prepare leaves s null, which sqlite3_finalize accepts.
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
    // The name becomes part of the SQL text, so it must be a fixed one, as identify passes. A
    // table that does not exist gives no rows: the result is true with an empty list, which
    // matches neither column list.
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

// Decides by the marks first and looks at the tables only when there is no application_id. It
// changes nothing. appId and version are handed back for the refusal's sentence and for choosing
// upgrades.
Found identify(sqlite3 *db, int64_t &appId, int64_t &version)
{
    int64_t objects = 0;
    // SQLite's own objects are left out of the count, such as the sqlite_sequence table that
    // AUTOINCREMENT brings, so a database made by kTables alone counts 2. The underscore is
    // escaped because LIKE would otherwise match any character there.
    if (!integer(db, "PRAGMA application_id", appId) ||
        !integer(db, "PRAGMA user_version", version) ||
        !integer(db, "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                 objects)) {
        return Found::Failed;
    }
    // The mark alone settles whose database it is; the tables are not compared.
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
    // Without a mark the match must be exact: two objects, no version, and the same columns in the
    // same order. One extra table or index makes it OtherTables, so a foreign database is not
    // upgraded by mistake.
    return objects == 2 && version == 0 && events == kEventsColumns && state == kStateColumns
               ? Found::Unmarked
               : Found::OtherTables;
}

// The sentence for what is neither this log nor SQLite failing.
std::string refusal(Found f, const std::string &path, int64_t appId, int64_t version)
{
    const std::string notOurs = path + ": not an event log of qxipcl-dmd: ";
    char hex[16];
    // application_id is a signed 32-bit number; the cast prints its bit pattern, so -1 reads
    // 0xFFFFFFFF. That is 10 characters and the terminator, within the 16.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(appId));
    switch (f) {
    case Found::OtherApplication:
        return notOurs + "a SQLite database of another application (application_id " + hex + ")";
    case Found::OtherTables:
        return notOurs + "a SQLite database with other tables";
    // Reached from checkForReading only: a reader cannot create the tables, while a writer handles
    // Empty itself.
    case Found::Empty:
        return notOurs + "a SQLite database with no tables";
    case Found::Newer:
        return path + ": an event log of a newer schema (version " + std::to_string(version) +
               "; this build knows versions up to " + std::to_string(kSchemaVersion) + ")";
    default:
        return path + ": " + "cannot be read";
    }
}

// Runs several statements in turn. sqlite3_exec stops at the first that fails, so a COMMIT at the
// end of sql is not reached and the ROLLBACK undoes the earlier ones. The message is copied first,
// since the ROLLBACK replaces it.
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

// Brings a database to kSchemaVersion or refuses it untouched. Each accepted case ends its SQL
// with COMMIT, and exec rolls back when any part fails, so no half-upgraded file is left.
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
            // A database of version 2, for example, gets the steps to 3 and 4, and only then the
            // new marks.
            return exec(db, std::string(kServiceTable) + upgradesFrom(version) + marks() + "COMMIT;",
                        path, error);
        }
        // Already current. The service table is still ensured; its IF NOT EXISTS and OR IGNORE
        // keep a uuid that is there.
        return exec(db, std::string(kServiceTable) + "COMMIT;", path, error);
    case Found::Empty:
        // kTables gives version 1 and the upgrades run on top of it, the same path an old database
        // takes.
        return exec(db, std::string(kTables) + upgradesFrom(1) + kServiceTable + marks() + "COMMIT;",
                    path, error);
    case Found::Unmarked:
        // kTables is left out here, as its tables exist and creating them again would fail the
        // whole transaction.
        return exec(db, std::string(kServiceTable) + upgradesFrom(1) + marks() + "COMMIT;", path,
                    error);
    case Found::Failed:
        // Read before the ROLLBACK below, which would replace the message.
        error = path + ": " + sqlite3_errmsg(db);
        break;
    default:
        error = refusal(f, path, appId, version);
        break;
    }
    // Ends the transaction begun above for a refused database. The failures inside exec have
    // already rolled back and returned.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// Accepts a database of an older version as it is, without upgrading it. The version handed back
// tells the caller which columns exist; an unmarked database has 0 stored and is reported as 1.
// version may be null.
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

// Both forms give the same five columns in the same order, which Reader::stats reads by position.
// Where log_state has no columns about clears, naming them would fail the prepare, so zeros stand
// in.
const char *countsSql(int64_t version)
{
    return version >= kClearedSince
               ? "SELECT (SELECT count(*) FROM events), dropped, cleared, clears, cleared_us"
                 " FROM log_state WHERE id = 1"
               : "SELECT (SELECT count(*) FROM events), dropped, 0, 0, 0 FROM log_state WHERE id = 1";
}

// A collector with no row is not a failure: seq becomes 0, which is below the first sequence
// number, 1. A negative stored value is read as 0 too. On failure seq is left as it was.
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
        // The message is copied before the statement is finalized.
        error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Inserts the collector's row or overwrites it. The new seq replaces the old one even when it is
// lower, unlike the delivered counts of subscriptions, which only rise.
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

// --- pushed subscriptions ---------------------------------------------------

namespace {

using Stmt = Statement;

// SQLITE_TRANSIENT makes SQLite copy the bytes, so t need not outlive the call. The explicit size
// keeps zero bytes inside the text.
void bindText(sqlite3_stmt *s, int at, const std::string &t)
{
    sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its size, so that the size is that of the UTF-8 form. NULL becomes an
// empty string.
std::string textAt(sqlite3_stmt *s, int column)
{
    const unsigned char *t = sqlite3_column_text(s, column);
    return t != nullptr ? std::string(reinterpret_cast<const char *>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(s, column)))
                        : std::string();
}

// A subscription's Id as the table's key; false for one that is not
// decimal digits within an int64.
bool keyOf(const std::string &id, int64_t &key)
{
    // At most 18 digits, which always fit an int64 (its maximum has 19), so stoll cannot throw.
    // Leading zeros pass: "007" and "7" are the same key.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    key = std::stoll(id);
    return true;
}

// Runs body inside one write transaction on db; false with error set (and
// the transaction rolled back) when SQLite fails.
template <typename Body>
bool transaction(sqlite3 *db, std::string &error, Body body)
{
    // The write lock is taken at the start, so body does not have to gain it halfway. SQLite does
    // not nest BEGIN, so the caller must not have a transaction open on db.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    // When body returns false the error is SQLite's latest message, so body should fail only
    // because SQLite did; other checks, such as keyOf, come before the transaction. Statements
    // that body declares are gone before the COMMIT runs.
    if (!body() || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// For statements that return no rows: a row counts as failure. The reset lets the same statement
// be bound and run again, as keepSubscription does per value. A null statement, from a failed
// prepare, gives false.
bool stepDone(sqlite3_stmt *s)
{
    const int rc = s != nullptr ? sqlite3_step(s) : SQLITE_ERROR;
    if (s != nullptr) {
        sqlite3_reset(s);
    }
    return rc == SQLITE_DONE;
}

}  // namespace

// Reads each subscription and, within that loop, its values by a second statement. The result is
// built in got and moved out at the end, so out and lastId stay as they were on failure.
bool loadSubscriptions(sqlite3 *db, std::vector<StoredSubscription> &out, uint64_t &lastId,
                       std::string &error)
{
    std::vector<StoredSubscription> got;
    Stmt rows = prepareStatement(db, "SELECT id, destination, context, retry_policy, state, delivered"
                             " FROM subscriptions ORDER BY id");
    // Ordering by position gives each list back in the order in which keepSubscription stored it.
    Stmt values = prepareStatement(db, "SELECT kind, name, value FROM subscription_values"
                               " WHERE subscription = ? ORDER BY kind, position");
    Stmt last = prepareStatement(db, "SELECT last FROM subscription_ids WHERE id = 1");
    if (!rows || !values || !last) {
        error = sqlite3_errmsg(db);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        StoredSubscription s;
        const int64_t key = sqlite3_column_int64(rows.get(), 0);
        s.id = std::to_string(key);
        s.destination = textAt(rows.get(), 1);
        s.context = textAt(rows.get(), 2);
        s.retryPolicy = textAt(rows.get(), 3);
        s.state = textAt(rows.get(), 4);
        const int64_t delivered = sqlite3_column_int64(rows.get(), 5);
        s.delivered = delivered > 0 ? static_cast<uint64_t>(delivered) : 0;
        sqlite3_bind_int64(values.get(), 1, key);
        int vrc;
        while ((vrc = sqlite3_step(values.get())) == SQLITE_ROW) {
            const int kind = sqlite3_column_int(values.get(), 0);
            std::string value = textAt(values.get(), 2);
            switch (kind) {
            case kRegistryPrefix:
                s.registryPrefixes.push_back(std::move(value));
                break;
            case kMessageId:
                s.messageIds.push_back(std::move(value));
                break;
            case kOriginResource:
                s.originResources.push_back(std::move(value));
                break;
            case kHttpHeader:
                s.httpHeaders.emplace_back(textAt(values.get(), 1), std::move(value));
                break;
            default:
                break;  // a kind this build does not know
            }
        }
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this must
        // come before the next subscription's key is bound.
        sqlite3_reset(values.get());
        if (vrc != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            return false;
        }
        got.push_back(std::move(s));
    }
    // The outer loop must have ended by reaching the last row, not by an error; then the counter's
    // single row is read.
    if (rc != SQLITE_DONE || sqlite3_step(last.get()) != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        return false;
    }
    const int64_t l = sqlite3_column_int64(last.get(), 0);
    lastId = l > 0 ? static_cast<uint64_t>(l) : 0;
    out = std::move(got);
    return true;
}

// Takes the next number from a stored counter, not from the highest Id in use, so deleting a
// subscription does not free its Id. The counter starts at 0, so the first Id is 1. id is valid
// only when true is returned, because the COMMIT comes after it is set.
bool newSubscriptionId(sqlite3 *db, uint64_t &id, std::string &error)
{
    return transaction(db, error, [&] {
        Stmt next = prepareStatement(db, "UPDATE subscription_ids SET last = last + 1 WHERE id = 1"
                                 " RETURNING last");
        if (!next || sqlite3_step(next.get()) != SQLITE_ROW) {
            return false;
        }
        id = static_cast<uint64_t>(sqlite3_column_int64(next.get(), 0));
        // Runs the UPDATE to its end; any answer but SQLITE_DONE rolls the count back.
        return sqlite3_step(next.get()) == SQLITE_DONE;
    });
}

// Stores the whole subscription, new or changed: its row is inserted or updated and its values are
// replaced. One transaction covers it all, so a failure leaves the earlier state whole.
bool keepSubscription(sqlite3 *db, const StoredSubscription &s, std::string &error)
{
    int64_t key = 0;
    if (!keyOf(s.id, key)) {
        error = "a subscription Id that is not a number";
        return false;
    }
    return transaction(db, error, [&] {
        // delivered takes the larger of the stored and the given value, so saving an older copy
        // does not move it back: with 40 stored and 35 given, 40 stays. The other columns take the
        // given values.
        Stmt row = prepareStatement(db, "INSERT INTO subscriptions(id, destination, context, retry_policy,"
                                " state, delivered) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                                " ON CONFLICT(id) DO UPDATE SET destination = excluded.destination,"
                                " context = excluded.context, retry_policy = excluded.retry_policy,"
                                " state = excluded.state,"
                                " delivered = max(delivered, excluded.delivered)");
        Stmt clear = prepareStatement(db, "DELETE FROM subscription_values WHERE subscription = ?");
        Stmt value = prepareStatement(db, "INSERT INTO subscription_values(subscription, kind, position,"
                                  " name, value) VALUES (?, ?, ?, ?, ?)");
        if (!row || !clear || !value) {
            return false;
        }
        sqlite3_bind_int64(row.get(), 1, key);
        bindText(row.get(), 2, s.destination);
        bindText(row.get(), 3, s.context);
        bindText(row.get(), 4, s.retryPolicy);
        bindText(row.get(), 5, s.state);
        sqlite3_bind_int64(row.get(), 6, static_cast<int64_t>(s.delivered));
        sqlite3_bind_int64(clear.get(), 1, key);
        // The old values must be gone before the new ones are added. Otherwise equal positions
        // would break the primary key, and a list that became shorter would keep its old tail.
        if (!stepDone(row.get()) || !stepDone(clear.get())) {
            return false;
        }
        // Reuses one prepared statement for every value, binding all five parameters anew each
        // time.
        const auto put = [&](int kind, int position, const std::string &name,
                             const std::string &v) {
            sqlite3_bind_int64(value.get(), 1, key);
            sqlite3_bind_int(value.get(), 2, kind);
            sqlite3_bind_int(value.get(), 3, position);
            bindText(value.get(), 4, name);
            bindText(value.get(), 5, v);
            return stepDone(value.get());
        };
        bool ok = true;
        // Positions start at 0 in each list and the kind keeps the lists apart: three message Ids
        // become kind 2 at positions 0, 1 and 2. The first failure clears ok, which stops the
        // remaining inserts and rolls everything back.
        for (const auto &[kind, list] :
             {std::pair<int, const std::vector<std::string> *>{kRegistryPrefix, &s.registryPrefixes},
              {kMessageId, &s.messageIds},
              {kOriginResource, &s.originResources}}) {
            for (size_t i = 0; ok && i < list->size(); ++i) {
                ok = put(kind, static_cast<int>(i), "", (*list)[i]);
            }
        }
        for (size_t i = 0; ok && i < s.httpHeaders.size(); ++i) {
            ok = put(kHttpHeader, static_cast<int>(i), s.httpHeaders[i].first,
                     s.httpHeaders[i].second);
        }
        return ok;
    });
}

// Succeeds also when no such subscription is stored, as the deletes then simply match nothing. The
// counter of Ids is not touched.
bool forgetSubscription(sqlite3 *db, const std::string &id, std::string &error)
{
    int64_t key = 0;
    if (!keyOf(id, key)) {
        return true;  // never kept
    }
    return transaction(db, error, [&] {
        Stmt row = prepareStatement(db, "DELETE FROM subscriptions WHERE id = ?");
        // The tables declare no foreign key, so the values do not go with the row and are deleted
        // here, in the same transaction.
        Stmt values = prepareStatement(db, "DELETE FROM subscription_values WHERE subscription = ?");
        if (!row || !values) {
            return false;
        }
        sqlite3_bind_int64(row.get(), 1, key);
        sqlite3_bind_int64(values.get(), 1, key);
        return stepDone(row.get()) && stepDone(values.get());
    });
}

// Records how far several subscriptions have been delivered, in one commit for the whole list; a
// failure keeps none of them.
bool keepCursors(sqlite3 *db, const std::vector<std::pair<std::string, uint64_t>> &cursors,
                 std::string &error)
{
    return transaction(db, error, [&] {
        // An UPDATE, not an insert: a subscription forgotten in the meantime matches no row and is
        // not brought back. max keeps a late, lower number from undoing a higher one.
        Stmt up = prepareStatement(db, "UPDATE subscriptions SET delivered = max(delivered, ?2)"
                               " WHERE id = ?1");
        if (!up) {
            return false;
        }
        for (const auto &[id, seq] : cursors) {
            int64_t key = 0;
            if (!keyOf(id, key)) {
                // An Id that is not a key cannot have been stored, so it is skipped and the others
                // are still kept.
                continue;
            }
            sqlite3_bind_int64(up.get(), 1, key);
            sqlite3_bind_int64(up.get(), 2, static_cast<int64_t>(seq));
            if (!stepDone(up.get())) {
                return false;
            }
        }
        return true;
    });
}

// Deletes the stored HTTP headers of all subscriptions and reports how many there were. The
// subscriptions and their other values stay.
bool dropHttpHeaders(sqlite3 *db, uint64_t &dropped, std::string &error)
{
    Stmt count = prepareStatement(db, "SELECT count(*) FROM subscription_values WHERE kind = 4");
    // secure_delete makes SQLite overwrite deleted content with zeros instead of only freeing its
    // space, so it must be on before the DELETE. It stays on for this connection.
    if (sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !count || sqlite3_step(count.get()) != SQLITE_ROW) {
        error = sqlite3_errmsg(db);
        return false;
    }
    static_assert(kHttpHeader == 4, "the kind counted above");
    dropped = static_cast<uint64_t>(sqlite3_column_int64(count.get(), 0));
    count.reset();  // its read ends before the write
    // With nothing to delete no write transaction is opened, but the log is still truncated below.
    const bool ok = dropped == 0 || transaction(db, error, [&] {
        Stmt drop = prepareStatement(db, "DELETE FROM subscription_values WHERE kind = 4");
        // The prepare is not checked separately, since stepDone answers false for a null statement
        // and the transaction then rolls back.
        return stepDone(drop.get());
    });
    // The old pages' frames (of these, or of subscriptions forgotten
    // before) go with the log's truncation.
    if (ok && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) !=
                  SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return ok;
}

}  // namespace qx::kit::eventlog
