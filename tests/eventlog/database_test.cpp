// The event database: what the data manager's store writes is what the
// one reader reads back (every field, both byte orders, pages, Ids after
// the oldest were dropped), the marks that make it recognisable, and
// every file that is not this log in a schema this build knows refused by
// writer and reader alike, and left as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "events.h"
#include "reader.h"
#include "schema.h"
#include "store.h"
#include "temp_dir.h"
#include "view.h"

namespace {

using qx::kit::dmd::Store;
using qx::kit::dmd::StoreOptions;
using qx::kit::eventlog::LogStats;
using qx::kit::eventlog::Reader;
using qx::kit::eventlog::StoredEvent;
using qx::kit::eventlog::View;
using qxtest::Bytes;

constexpr bool kHostBig = std::endian::native == std::endian::big;

class EventDatabase : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // The database and its companion files gone: a fresh start.
    void removeDatabase()
    {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            unlink((path_ + suffix).c_str());
        }
    }

    // Runs sql on the database file with SQLite itself.
    void sql(const std::string &text)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err != nullptr ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    int64_t pragma(const char *name)
    {
        sqlite3 *db = nullptr;
        sqlite3_stmt *s = nullptr;
        int64_t v = -1;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &s, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            v = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return v;
    }
    std::string bytesOfFile()
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    qxtest::TempDir dir_{"qxeventlog-test"};
    const std::string path_ = dir_ / "events.db";
};

TEST_F(EventDatabase, WhatTheStoreWritesTheReaderReadsBack)
{
    Bytes host = qx::redfish::test::request("TMP0042", "t", {"CPU1", "-5", "90"});
    Bytes other = host;
    ASSERT_TRUE(qxtest::swapRequest(other));
    const Bytes broken = {1, 2, 3};
    struct Row {
        int64_t arrivalUs;
        bool bigEndian;
        int32_t pid;
        std::string process;
        const Bytes *request;
    };
    const Row rows[] = {
        {1600000000123456, kHostBig, 11, "agent-host", &host},
        {1600000001000000, !kHostBig, 12, "agent-\x1b[31mother", &other},
        {1600000002000001, kHostBig, 0, "", &broken},
        {1600000003000000, !kHostBig, 14, "agent-last", &other},
    };
    {
        Store store;
        std::string error;
        StoreOptions o;
        o.path = path_;
        o.capacity = 3;  // the first is dropped: the others keep their numbers
        ASSERT_TRUE(store.open(o, error)) << error;
        for (const Row &r : rows) {
            uint64_t seq = 0;
            ASSERT_TRUE(store.append(r.arrivalUs, r.bigEndian, r.pid, r.process,
                                     r.request->data(), r.request->size(), &seq));
        }
        // The store's readers read through the same reader.
        std::vector<StoredEvent> viaStore;
        ASSERT_TRUE(store.entries(0, 10, viaStore));
        ASSERT_EQ(viaStore.size(), 3u);
        EXPECT_EQ(viaStore[0].process, rows[1].process);
    }
    EXPECT_EQ(pragma("application_id"), qx::kit::eventlog::kApplicationId);
    EXPECT_EQ(pragma("user_version"), qx::kit::eventlog::kSchemaVersion);

    Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path_, error)) << error;
    LogStats st;
    ASSERT_TRUE(reader.stats(st));
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.dropped, 1u);
    std::vector<StoredEvent> all;
    ASSERT_TRUE(reader.entries(0, 10, all));
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const Row &r = rows[i + 1];
        EXPECT_EQ(all[i].seq, i + 2);
        EXPECT_EQ(all[i].arrivalUs, r.arrivalUs);
        EXPECT_EQ(all[i].bigEndian, r.bigEndian);
        EXPECT_EQ(all[i].pid, r.pid);
        EXPECT_EQ(all[i].process, r.process);
        EXPECT_EQ(all[i].request, *r.request);
    }
    std::vector<StoredEvent> page;
    ASSERT_TRUE(reader.entries(1, 1, page));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].seq, 3u);
    ASSERT_TRUE(reader.after(2, 10, page));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].seq, 3u);
    EXPECT_EQ(page[1].seq, 4u);
    ASSERT_TRUE(reader.after(4, 10, page));
    EXPECT_TRUE(page.empty());
    StoredEvent one;
    bool found = false;
    ASSERT_TRUE(reader.entry(4, one, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(one.process, "agent-last");
    for (const uint64_t gone : {uint64_t{1}, uint64_t{5}, ~uint64_t{0}}) {
        ASSERT_TRUE(reader.entry(gone, one, found));
        EXPECT_FALSE(found) << gone;
    }

    // Read back, both byte orders give the same event; a request that does
    // not decode says why, at its arrival time.
    const View a(all[0], nullptr), b(all[2], nullptr), bad(all[1], nullptr);
    ASSERT_NE(a.event(), nullptr);
    ASSERT_NE(b.event(), nullptr);
    EXPECT_EQ(a.message(), b.message());
    EXPECT_EQ(a.messageId(), "TMP0042");
    EXPECT_EQ(bad.event(), nullptr);
    EXPECT_NE(bad.fault(), "");
    ASSERT_TRUE(bad.message().has_value());
    EXPECT_NE(bad.message()->find("does not decode: " + bad.fault()), std::string::npos);
    EXPECT_EQ(bad.created(), 1600000002);
}

// Files that are not this log, each refused by the store and by the reader
// with its own sentence, and not written into.
TEST_F(EventDatabase, AForeignFileOrANewerSchemaIsRefusedAndLeftAsItWas)
{
    struct Row {
        const char *why;
        std::string sql;    // run on a fresh file; "" when text is written instead
        std::string text;   // the file's bytes when not SQLite
        const char *said;   // in both refusals
    };
    const std::string newer = "a newer schema (version " +
                              std::to_string(qx::kit::eventlog::kSchemaVersion + 1) +
                              "; this build knows versions up to " +
                              std::to_string(qx::kit::eventlog::kSchemaVersion) + ")";
    const Row rows[] = {
        {"another application's database", "PRAGMA application_id=1234; CREATE TABLE t(x);", "",
         "another application (application_id 0x000004D2)"},
        {"a database with other tables", "CREATE TABLE notes(x); INSERT INTO notes VALUES (1);",
         "", "with other tables"},
        {"tables of the same names with other columns",
         "CREATE TABLE events(seq, what); CREATE TABLE log_state(id, dropped);", "",
         "with other tables"},
        {"this log in a newer schema",
         "PRAGMA application_id=" + std::to_string(qx::kit::eventlog::kApplicationId) +
             "; PRAGMA user_version=" + std::to_string(qx::kit::eventlog::kSchemaVersion + 1) +
             "; CREATE TABLE events(x);",
         "", newer.c_str()},
        {"not SQLite at all", "", std::string(200, 'x'), "file is not a database"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        removeDatabase();
        if (row.sql.empty()) {
            std::ofstream(path_, std::ios::binary) << row.text;
        } else {
            sql(row.sql);
        }
        const std::string before = bytesOfFile();
        Store store;
        std::string error;
        StoreOptions o;
        o.path = path_;
        EXPECT_FALSE(store.open(o, error));
        EXPECT_NE(error.find(path_ + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(row.said), std::string::npos) << error;
        Reader reader;
        std::string readError;
        EXPECT_FALSE(reader.open(path_, readError));
        EXPECT_NE(readError.find(row.said), std::string::npos) << readError;
        EXPECT_EQ(bytesOfFile(), before) << "the file was written into";
    }
}

// A log written before the database carried its marks: the same tables,
// application_id and user_version 0.  The reader reads it; the store marks
// it and goes on numbering.
TEST_F(EventDatabase, AnUnmarkedLogOfTheSameTablesIsReadAndMarked)
{
    sql("CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, arrival_us INTEGER NOT NULL,"
        " big_endian INTEGER NOT NULL, pid INTEGER NOT NULL, process TEXT NOT NULL,"
        " request BLOB NOT NULL);"
        "CREATE TABLE log_state(id INTEGER PRIMARY KEY CHECK (id = 1), dropped INTEGER NOT NULL);"
        "INSERT INTO log_state VALUES (1, 0);"
        "INSERT INTO events(arrival_us, big_endian, pid, process, request)"
        " VALUES (5, 0, 7, 'old', x'010203');");
    {
        Reader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path_, error)) << error;
        std::vector<StoredEvent> all;
        ASSERT_TRUE(reader.entries(0, 10, all));
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].process, "old");
    }
    EXPECT_EQ(pragma("application_id"), 0) << "a reader writes nothing";
    Store store;
    std::string error;
    StoreOptions o;
    o.path = path_;
    ASSERT_TRUE(store.open(o, error)) << error;
    uint64_t seq = 0;
    const uint8_t request[3] = {4, 5, 6};
    ASSERT_TRUE(store.append(6, false, 8, "new", request, sizeof request, &seq));
    EXPECT_EQ(seq, 2u);
    store.close();
    EXPECT_EQ(pragma("application_id"), qx::kit::eventlog::kApplicationId);
    EXPECT_EQ(pragma("user_version"), qx::kit::eventlog::kSchemaVersion);
}

// A log of version 1 (marked, no forward_cursor) is upgraded by the
// writer step by step to this version; the forward cursors are kept per
// collector.
TEST_F(EventDatabase, AVersionOneLogGainsTheForwardCursors)
{
    sql("CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, arrival_us INTEGER NOT NULL,"
        " big_endian INTEGER NOT NULL, pid INTEGER NOT NULL, process TEXT NOT NULL,"
        " request BLOB NOT NULL);"
        "CREATE TABLE log_state(id INTEGER PRIMARY KEY CHECK (id = 1), dropped INTEGER NOT NULL);"
        "INSERT INTO log_state VALUES (1, 0);"
        "INSERT INTO events(arrival_us, big_endian, pid, process, request)"
        " VALUES (5, 0, 7, 'old', x'010203');"
        "PRAGMA application_id=" + std::to_string(qx::kit::eventlog::kApplicationId) +
        "; PRAGMA user_version=1;");
    {
        Reader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path_, error)) << "a reader reads version 1: " << error;
    }
    Store store;
    std::string error;
    StoreOptions o;
    o.path = path_;
    ASSERT_TRUE(store.open(o, error)) << error;
    store.close();
    EXPECT_EQ(pragma("user_version"), qx::kit::eventlog::kSchemaVersion);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    uint64_t seq = 99;
    ASSERT_TRUE(qx::kit::eventlog::loadForwardCursor(db, "relp://a:1", seq, error)) << error;
    EXPECT_EQ(seq, 0u) << "no cursor kept yet";
    ASSERT_TRUE(qx::kit::eventlog::storeForwardCursor(db, "relp://a:1", 41, error)) << error;
    ASSERT_TRUE(qx::kit::eventlog::storeForwardCursor(db, "relp://a:1", 42, error)) << error;
    ASSERT_TRUE(qx::kit::eventlog::storeForwardCursor(db, "tcp://b:2", 7, error)) << error;
    ASSERT_TRUE(qx::kit::eventlog::loadForwardCursor(db, "relp://a:1", seq, error));
    EXPECT_EQ(seq, 42u);
    ASSERT_TRUE(qx::kit::eventlog::loadForwardCursor(db, "tcp://b:2", seq, error));
    EXPECT_EQ(seq, 7u);
    sqlite3_close(db);
    Reader reader;
    ASSERT_TRUE(reader.open(path_, error)) << error;
    std::vector<StoredEvent> all;
    ASSERT_TRUE(reader.entries(0, 10, all));
    ASSERT_EQ(all.size(), 1u) << "the entries stay";
}

// A log of version 2 (forward cursors, no subscriptions) gains the
// subscriptions from the writer, the events and cursors kept; every field
// of a subscription comes back as kept, across a close, its lists replaced
// (not added to) by a change, its cursor never lowered, its Id never given
// again after it is forgotten.
TEST_F(EventDatabase, AVersionTwoLogGainsSubscriptionsKeptWholeAcrossARestart)
{
    namespace ev = qx::kit::eventlog;
    sql("CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, arrival_us INTEGER NOT NULL,"
        " big_endian INTEGER NOT NULL, pid INTEGER NOT NULL, process TEXT NOT NULL,"
        " request BLOB NOT NULL);"
        "CREATE TABLE log_state(id INTEGER PRIMARY KEY CHECK (id = 1), dropped INTEGER NOT NULL);"
        "INSERT INTO log_state VALUES (1, 0);"
        "CREATE TABLE forward_cursor(collector TEXT PRIMARY KEY, seq INTEGER NOT NULL);"
        "INSERT INTO forward_cursor VALUES ('relp://a:1', 1);"
        "INSERT INTO events(arrival_us, big_endian, pid, process, request)"
        " VALUES (5, 0, 7, 'old', x'010203');"
        "PRAGMA application_id=" + std::to_string(ev::kApplicationId) + "; PRAGMA user_version=2;");
    std::string error;
    {
        Reader reader;
        ASSERT_TRUE(reader.open(path_, error)) << "a reader reads version 2: " << error;
    }
    const auto openDb = [&](int busyMs) {
        Store store;  // the writer upgrades the file
        StoreOptions o;
        o.path = path_;
        EXPECT_TRUE(store.open(o, error)) << error;
        store.close();
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, busyMs);
        return db;
    };
    sqlite3 *db = openDb(5000);
    EXPECT_EQ(pragma("user_version"), ev::kSchemaVersion);
    uint64_t cursor = 0;
    ASSERT_TRUE(ev::loadForwardCursor(db, "relp://a:1", cursor, error)) << error;
    EXPECT_EQ(cursor, 1u) << "the forward cursor stays";

    std::vector<ev::StoredSubscription> kept{{}};
    uint64_t lastId = 99;
    ASSERT_TRUE(ev::loadSubscriptions(db, kept, lastId, error)) << error;
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(lastId, 0u);
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(ev::newSubscriptionId(db, a, error)) << error;
    ASSERT_TRUE(ev::newSubscriptionId(db, b, error)) << error;
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);

    ev::StoredSubscription s1;
    s1.id = std::to_string(a);
    s1.destination = "http://127.0.0.1:8080/events";
    s1.context = "ctx \"quoted\" \xC3\xA9";
    s1.registryPrefixes = {"Base", "Qx"};
    s1.messageIds = {"Qx.1.0.Fan", ""};
    s1.originResources = {"/redfish/v1/Systems/system"};
    s1.retryPolicy = "SuspendRetries";
    s1.httpHeaders = {{"Authorization", "Bearer s3cr3t"}, {"X-Empty", ""}};
    s1.state = "Suspended";
    s1.delivered = 10;
    ev::StoredSubscription s2;
    s2.id = std::to_string(b);
    s2.destination = "http://[::1]:9/";
    ASSERT_TRUE(ev::keepSubscription(db, s1, error)) << error;
    ASSERT_TRUE(ev::keepSubscription(db, s2, error)) << error;

    ev::StoredSubscription changed = s1;  // fewer items, a lower cursor
    changed.context = "changed";
    changed.registryPrefixes = {"Qx"};
    changed.httpHeaders = {{"Authorization", "Bearer other"}};
    changed.state = "Enabled";
    changed.delivered = 5;
    ASSERT_TRUE(ev::keepSubscription(db, changed, error)) << error;
    ASSERT_TRUE(ev::keepCursors(db, {{s1.id, 12}, {s2.id, 3}, {"77", 4}, {"x", 1}}, error))
        << "an Id not kept is passed over: " << error;
    ASSERT_TRUE(ev::keepCursors(db, {{s1.id, 11}}, error)) << error;
    ASSERT_TRUE(ev::forgetSubscription(db, s2.id, error)) << error;
    ASSERT_TRUE(ev::forgetSubscription(db, "77", error)) << "one never kept: " << error;
    sqlite3_close(db);

    db = openDb(5000);  // as the next start finds it
    ASSERT_TRUE(ev::loadSubscriptions(db, kept, lastId, error)) << error;
    EXPECT_EQ(lastId, 2u);
    ASSERT_EQ(kept.size(), 1u) << "the one forgotten is gone";
    const ev::StoredSubscription &k = kept[0];
    EXPECT_EQ(k.id, s1.id);
    EXPECT_EQ(k.destination, s1.destination);
    EXPECT_EQ(k.context, "changed");
    EXPECT_EQ(k.registryPrefixes, std::vector<std::string>{"Qx"});
    EXPECT_EQ(k.messageIds, s1.messageIds);
    EXPECT_EQ(k.originResources, s1.originResources);
    EXPECT_EQ(k.retryPolicy, "SuspendRetries");
    EXPECT_EQ(k.httpHeaders, changed.httpHeaders);
    EXPECT_EQ(k.state, "Enabled");
    EXPECT_EQ(k.delivered, 12u) << "the cursor never goes back";
    uint64_t c = 0;
    ASSERT_TRUE(ev::newSubscriptionId(db, c, error)) << error;
    EXPECT_EQ(c, 3u) << "an Id is never given twice, a forgotten one's included";
    sqlite3_close(db);

    // Each change refused, and nothing of it kept, while another holds the
    // database's write lock.
    db = openDb(0);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ev::StoredSubscription other = s2;
    other.id = "3";
    struct Refused {
        const char *why;
        std::function<bool()> run;
    };
    const Refused refused[] = {
        {"a new Id", [&] { return ev::newSubscriptionId(db, c, error); }},
        {"a new subscription", [&] { return ev::keepSubscription(db, other, error); }},
        {"a forgotten one", [&] { return ev::forgetSubscription(db, s1.id, error); }},
        {"a cursor", [&] { return ev::keepCursors(db, {{s1.id, 50}}, error); }},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.why);
        error.clear();
        EXPECT_FALSE(r.run());
        EXPECT_NE(error.find("locked"), std::string::npos) << error;
    }
    EXPECT_FALSE(ev::keepSubscription(db, ev::StoredSubscription{}, error)) << "no Id";
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    ASSERT_TRUE(ev::loadSubscriptions(db, kept, lastId, error)) << error;
    EXPECT_EQ(lastId, 3u);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].delivered, 12u);
    sqlite3_close(db);
}

}  // namespace

// A clear of a log of each version this build knows: the writer upgrades
// the file step by step, the clear removes every entry and is counted,
// and the count and the numbering outlive a restart (SQLite's
// sqlite_sequence keeps the last number across the delete of every row);
// the reader reads the counts of every version.
TEST_F(EventDatabase, AClearIsCountedAndNumbersGoOnAboveAcrossARestart)
{
    const std::string tables =
        "CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, arrival_us INTEGER NOT NULL,"
        " big_endian INTEGER NOT NULL, pid INTEGER NOT NULL, process TEXT NOT NULL,"
        " request BLOB NOT NULL);"
        "CREATE TABLE log_state(id INTEGER PRIMARY KEY CHECK (id = 1), dropped INTEGER NOT NULL);"
        "INSERT INTO log_state VALUES (1, 0);"
        "INSERT INTO events(arrival_us, big_endian, pid, process, request)"
        " VALUES (5, 0, 7, 'old', x'010203'), (6, 1, 7, 'old', x'040506');";
    const std::string marked =
        "PRAGMA application_id=" + std::to_string(qx::kit::eventlog::kApplicationId) + ";";
    struct Row {
        const char *why;
        std::string sql;  // the log as an older build left it; "" a new file
        uint64_t held;    // entries it holds
    };
    const std::string v2 =
        tables + "CREATE TABLE forward_cursor(collector TEXT PRIMARY KEY, seq INTEGER NOT NULL);";
    const std::string v3 =
        v2 + "CREATE TABLE subscriptions(id INTEGER PRIMARY KEY, destination TEXT NOT NULL,"
             " context TEXT NOT NULL, retry_policy TEXT NOT NULL, state TEXT NOT NULL,"
             " delivered INTEGER NOT NULL);"
             "CREATE TABLE subscription_values(subscription INTEGER NOT NULL,"
             " kind INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL,"
             " value TEXT NOT NULL, PRIMARY KEY (subscription, kind, position)) WITHOUT ROWID;"
             "CREATE TABLE subscription_ids(id INTEGER PRIMARY KEY CHECK (id = 1),"
             " last INTEGER NOT NULL);"
             "INSERT INTO subscription_ids(id, last) VALUES (1, 0);";
    const Row rows[] = {
        {"a new log", "", 0},
        {"a log made before the marks", tables, 2},
        {"a log of version 1", tables + marked + "PRAGMA user_version=1;", 2},
        {"a log of version 2", v2 + marked + "PRAGMA user_version=2;", 2},
        {"a log of version 3", v3 + marked + "PRAGMA user_version=3;", 2},
    };
    const Bytes host = qx::redfish::test::request("TMP0042", "t", {"CPU1", "-5", "90"});
    Bytes other = host;
    ASSERT_TRUE(qxtest::swapRequest(other));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        removeDatabase();
        if (!row.sql.empty()) {
            sql(row.sql);
            Reader old;
            std::string error;
            ASSERT_TRUE(old.open(path_, error)) << error;
            LogStats st;
            ASSERT_TRUE(old.stats(st));
            EXPECT_EQ(st.count, row.held);
            EXPECT_EQ(st.cleared + st.clears, 0u) << "an older log was never cleared";
        }
        StoreOptions o;
        o.path = path_;
        o.capacity = 4;
        std::string error;
        qx::kit::eventlog::Cleared done;
        uint64_t seq = 0;
        {
            Store store;
            ASSERT_TRUE(store.open(o, error)) << error;
            for (const Bytes *r : std::vector<const Bytes *>{&host, &other, &host}) {
                ASSERT_TRUE(store.append(7, r == &other ? !kHostBig : kHostBig, 9, "agent",
                                         r->data(), r->size(), &seq));
            }
            // The capacity dropped the oldest: what is cleared is what is held.
            LogStats before;
            ASSERT_TRUE(store.stats(before));
            ASSERT_EQ(before.lastSeq(), row.held + 3);
            ASSERT_EQ(store.clear({"admin", 1700000000000000}, done),
                      qx::kit::eventlog::ClearResult::Cleared);
            EXPECT_EQ(done.entries, before.count);
            EXPECT_EQ(done.through, row.held + 3);
            std::vector<StoredEvent> all;
            ASSERT_TRUE(store.entries(0, 10, all));
            EXPECT_TRUE(all.empty());
            // Up to the capacity again from none, numbered above the cleared.
            for (int i = 0; i < 4; ++i) {
                ASSERT_TRUE(store.append(8, !kHostBig, 9, "agent", other.data(), other.size(),
                                         &seq));
                EXPECT_EQ(seq, done.through + 1 + static_cast<uint64_t>(i));
            }
            ASSERT_TRUE(store.stats(before));
            EXPECT_EQ(before.count, 4u) << "the capacity counts from the clear";
        }
        EXPECT_EQ(pragma("user_version"), qx::kit::eventlog::kSchemaVersion);
        {
            Store again;
            ASSERT_TRUE(again.open(o, error)) << error;
            LogStats st;
            ASSERT_TRUE(again.stats(st));
            EXPECT_EQ(st.cleared, done.entries);
            EXPECT_EQ(st.clears, 1u);
            EXPECT_EQ(st.clearedUs, 1700000000000000);
            EXPECT_EQ(st.lastSeq(), seq);
            // A clear asked of the log as it was: refused while it holds
            // anything else, nothing removed.
            using qx::kit::eventlog::ClearResult;
            qx::kit::eventlog::ClearRequest stale{"", 1, true, st.lastSeq() - 1, st.count};
            EXPECT_EQ(again.clear(stale, done), ClearResult::Changed);
            stale.lastSeq = st.lastSeq();
            stale.count = st.count - 1;
            EXPECT_EQ(again.clear(stale, done), ClearResult::Changed);
            qx::kit::eventlog::LogStats still;
            ASSERT_TRUE(again.stats(still));
            EXPECT_EQ(still.count, st.count);
            EXPECT_EQ(still.clears, 1u);
            // Clearing what holds nothing still counts, and numbers go on.
            ASSERT_EQ(again.clear({"", 1700000001000000}, done), ClearResult::Cleared);
            const qx::kit::eventlog::ClearRequest current{"", 1700000002000000, true, seq, 0};
            ASSERT_EQ(again.clear(current, done), ClearResult::Cleared) << "as it is now";
            EXPECT_EQ(done.entries, 0u);
            EXPECT_EQ(done.through, seq);
            ASSERT_TRUE(again.append(9, kHostBig, 9, "agent", host.data(), host.size(), &seq));
            EXPECT_EQ(seq, done.through + 1);
        }
        Reader reader;
        ASSERT_TRUE(reader.open(path_, error)) << error;
        LogStats st;
        ASSERT_TRUE(reader.stats(st));
        EXPECT_EQ(st.count, 1u);
        EXPECT_EQ(st.cleared + st.dropped + st.count, seq);
        EXPECT_EQ(st.clears, 3u);
        EXPECT_EQ(st.clearedUs, 1700000002000000);
        // A follower's cursor from before the clear reads what came after.
        std::vector<StoredEvent> page;
        ASSERT_TRUE(reader.after(1, 10, page));
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].seq, seq);
        EXPECT_EQ(page[0].request, host);
    }
}
