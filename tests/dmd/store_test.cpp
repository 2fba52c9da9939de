// store_test.cpp - the daemon's event store on its own: many threads
// appending at once (each acknowledged event stored exactly once, under the
// sequence number it was given), a round that fails (only its appends
// fail, the store goes on), the capacity (kept, the oldest dropped and
// counted), a close that meets appends under way, clears racing appends
// (each event removed whole or kept whole), and a clear killed under way
// (the log whole or cleared).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store.h"
#include "temp_dir.h"

namespace {

using qx::kit::dmd::Store;
using qx::kit::dmd::StoreOptions;

constexpr int32_t kRefusedPid = 666;  // the fixture's trigger refuses this pid's rows

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    // A database of the log whose inserts of pid kRefusedPid fail, as a
    // full disk or any other failure inside a transaction would.
    void refuseOnePid()
    {
        {
            Store made;
            std::string error;
            ASSERT_TRUE(made.open({path_, 0, false}, error)) << error;
        }
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &h), SQLITE_OK);
        const std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.pid = " +
                                std::to_string(kRefusedPid) +
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }

    // seq -> request text of every stored event.
    std::map<uint64_t, std::string> stored()
    {
        std::map<uint64_t, std::string> out;
        sqlite3 *h = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, "SELECT seq, request FROM events", -1, &s, nullptr);
        while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
            const auto *b = static_cast<const char *>(sqlite3_column_blob(s, 1));
            const auto inserted = out.emplace(
                sqlite3_column_int64(s, 0), std::string(b, size_t(sqlite3_column_bytes(s, 1))));
            EXPECT_TRUE(inserted.second);
        }
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    }

    void appendAtOnceAndCheck(bool full);

    qxtest::TempDir dir_{"qxdmd-store"};
    const std::string path_ = dir_ / "events.db";
};

// What one append was given and answered.
struct Outcome {
    std::string text;
    int32_t pid = 0;
    bool ok = false;
    uint64_t seq = 0;
    std::string why;  // when refused: the reason its append gave
};

// threads threads, each appending each events "t<thread>-<k>" at once; the
// pid of event k of thread t is pidOf(t, k).
template <typename PidOf>
std::vector<Outcome> appendAtOnce(Store &store, int threads, int each, PidOf pidOf)
{
    std::vector<Outcome> out(static_cast<size_t>(threads * each));
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    const std::string process = "store_test";
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            for (int k = 0; k < each; ++k) {
                Outcome &o = out[static_cast<size_t>(t * each + k)];
                o.text = "t" + std::to_string(t) + "-" + std::to_string(k);
                o.pid = pidOf(t, k);
                o.ok = store.append(1000 + k, t % 2 == 1, o.pid, process,
                                    reinterpret_cast<const uint8_t *>(o.text.data()),
                                    o.text.size(), &o.seq, &o.why);
            }
        });
    }
    for (auto &t : ts) {
        t.join();
    }
    return out;
}

// Every acknowledged event is stored once, under its sequence number; no
// refused one is stored.
void expectStoredAsAnswered(const std::vector<Outcome> &out,
                            const std::map<uint64_t, std::string> &rows)
{
    std::map<std::string, uint64_t> byText;
    for (const auto &[seq, text] : rows) {
        EXPECT_TRUE(byText.emplace(text, seq).second) << text << " stored twice";
    }
    size_t acknowledged = 0;
    for (const Outcome &o : out) {
        const auto it = byText.find(o.text);
        if (o.ok) {
            ++acknowledged;
            ASSERT_NE(it, byText.end()) << o.text << " acknowledged but not stored";
            EXPECT_EQ(it->second, o.seq) << o.text << " stored under another number";
        } else {
            EXPECT_EQ(it, byText.end()) << o.text << " refused but stored";
        }
    }
    EXPECT_EQ(rows.size(), acknowledged);
}

// With synchronous FULL rounds wait for the clients of the last one; with
// NORMAL they start at once: both ways each event is stored once.
TEST_F(StoreTest, AppendsAtOnceAreEachStoredOnceUnderTheirNumber)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "synchronous FULL" : "synchronous NORMAL");
        std::system(("rm -f " + path_ + "*").c_str());
        appendAtOnceAndCheck(full);
    }
}

void StoreTest::appendAtOnceAndCheck(bool full)
{
    Store store;
    std::string error;
    ASSERT_TRUE(store.open({path_, 0, full}, error)) << error;
    constexpr int kThreads = 24, kEach = 40;
    const auto out = appendAtOnce(store, kThreads, kEach, [](int t, int) { return 100 + t; });
    for (const Outcome &o : out) {
        EXPECT_TRUE(o.ok) << o.text;
    }
    EXPECT_LE(store.commits(), uint64_t{kThreads * kEach});
    printf("[ figures ] %d appends from %d threads in %llu commits (synchronous %s)\n",
           kThreads * kEach, kThreads, static_cast<unsigned long long>(store.commits()),
           full ? "FULL" : "NORMAL");
    qx::kit::eventlog::LogStats st;
    ASSERT_TRUE(store.stats(st));
    EXPECT_EQ(st.count, uint64_t{kThreads * kEach});
    // The Redfish side reads them in order, each as it was given.
    std::vector<qx::kit::eventlog::StoredEvent> all;
    ASSERT_TRUE(store.entries(0, 100000, all));
    ASSERT_EQ(all.size(), out.size());
    std::map<uint64_t, const Outcome *> bySeq;
    for (const Outcome &o : out) {
        bySeq[o.seq] = &o;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(all[i].seq, all[i - 1].seq);
        }
        const Outcome *o = bySeq[all[i].seq];
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(std::string(all[i].request.begin(), all[i].request.end()), o->text);
        EXPECT_EQ(all[i].pid, o->pid);
    }
    store.close();
    expectStoredAsAnswered(out, stored());
}

// A round whose transaction fails fails its own appends, and only those:
// the rounds before and after it are kept, the counts stay true.
TEST_F(StoreTest, AFailedRoundFailsOnlyItsAppends)
{
    refuseOnePid();
    Store store;
    std::string error;
    ASSERT_TRUE(store.open({path_, 0, true}, error)) << error;
    const std::string process = "store_test";
    std::string why;
    const auto one = [&](int32_t pid, const std::string &text, uint64_t *seq) {
        return store.append(1, false, pid, process,
                            reinterpret_cast<const uint8_t *>(text.data()), text.size(), seq,
                            &why);
    };
    uint64_t seq = 0, first = 0;
    ASSERT_TRUE(one(1, "before", &first));
    EXPECT_FALSE(one(kRefusedPid, "refused", &seq));
    EXPECT_EQ(why, "refused") << "the refused append's own reason";
    ASSERT_TRUE(one(1, "after", &seq)) << "a failed round leaves the store usable";
    EXPECT_EQ(seq, first + 1) << "a failed round takes no number";

    // At once: each refused event fails its round; every other round is
    // kept, so fewer appends fail than rounds could hold around them.
    constexpr int kThreads = 8, kEach = 30;
    const auto out = appendAtOnce(store, kThreads, kEach,
                                  [](int t, int k) { return t == 0 && k % 10 == 5 ? kRefusedPid : 1; });
    size_t refusedRounds = 0, failed = 0;
    for (const Outcome &o : out) {
        if (o.pid == kRefusedPid) {
            EXPECT_FALSE(o.ok) << o.text;
            ++refusedRounds;
        } else if (!o.ok) {
            ++failed;
        }
        // Each failed append is told its own round's reason, however the
        // rounds of other threads committed after it.
        EXPECT_EQ(o.ok ? "" : "refused", o.why) << o.text;
    }
    EXPECT_LE(failed, refusedRounds * (kThreads - 1)) << "only a refused event's round mates fail";
    EXPECT_GT(out.size() - failed - refusedRounds, size_t{0});
    qx::kit::eventlog::LogStats st;
    ASSERT_TRUE(store.stats(st));
    store.close();
    const auto rows = stored();
    EXPECT_EQ(st.count, rows.size());
    EXPECT_EQ(rows.count(first), 1u);
    EXPECT_EQ(rows.count(first + 1), 1u);
    std::vector<Outcome> later(out);
    later.push_back({"refused", kRefusedPid, false, 0, "refused"});
    later.push_back({"before", 1, true, first, ""});
    later.push_back({"after", 1, true, first + 1, ""});
    expectStoredAsAnswered(later, rows);
}

// Past the capacity the oldest go, a chunk at a time, and are counted:
// the log never holds more than the capacity, nor fewer than the capacity
// less a chunk, and what it holds is the newest.
TEST_F(StoreTest, CapacityIsKeptByDroppingTheOldestInChunks)
{
    constexpr uint64_t kCapacity = 256;  // chunks of 256 / 64 = 4
    Store store;
    std::string error;
    ASSERT_TRUE(store.open({path_, kCapacity, false}, error)) << error;
    constexpr int kThreads = 8, kEach = 75;
    const auto out = appendAtOnce(store, kThreads, kEach, [](int, int) { return 1; });
    uint64_t highest = 0;
    for (const Outcome &o : out) {
        ASSERT_TRUE(o.ok) << o.text;
        highest = std::max(highest, o.seq);
    }
    qx::kit::eventlog::LogStats st;
    ASSERT_TRUE(store.stats(st));
    store.close();
    const auto rows = stored();
    EXPECT_EQ(st.count, rows.size());
    EXPECT_LE(rows.size(), kCapacity);
    EXPECT_GE(rows.size(), kCapacity - kCapacity / qx::kit::dmd::kDropFraction);
    EXPECT_EQ(st.dropped + rows.size(), out.size()) << "every dropped event is counted";
    EXPECT_EQ(rows.rbegin()->first, highest);
    EXPECT_EQ(rows.begin()->first, highest - rows.size() + 1) << "the oldest went first";

    // A store opened again goes on from what the database says.
    Store again;
    ASSERT_TRUE(again.open({path_, kCapacity, false}, error)) << error;
    qx::kit::eventlog::LogStats st2;
    ASSERT_TRUE(again.stats(st2));
    EXPECT_EQ(st2.count, st.count);
    EXPECT_EQ(st2.dropped, st.dropped);
}

// The service's UUID is made with the database, kept across opens, and
// another database's differs: a version 4 UUID in canonical form.
TEST_F(StoreTest, TheServiceUuidIsTheDatabases)
{
    std::string error, first;
    {
        Store store;
        ASSERT_TRUE(store.open({path_, 0, false}, error)) << error;
        first = store.uuid();
    }
    ASSERT_EQ(first.size(), 36u) << first;
    for (size_t i : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(first[i], '-') << first;
    }
    EXPECT_EQ(first[14], '4') << "version 4: " << first;
    EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos) << "variant: " << first;
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef-"), std::string::npos) << first;
    Store again;
    ASSERT_TRUE(again.open({path_, 0, false}, error)) << error;
    EXPECT_EQ(again.uuid(), first) << "the same database, the same UUID";
    Store other;
    ASSERT_TRUE(other.open({dir_ / "other.db", 0, false}, error)) << error;
    EXPECT_NE(other.uuid(), first);
}

// close() while appends are under way: each append answers, the ones
// acknowledged are stored, and appends after the close are refused.
TEST_F(StoreTest, CloseMeetsAppendsUnderWay)
{
    Store store;
    std::string error;
    ASSERT_TRUE(store.open({path_, 0, true}, error)) << error;
    std::vector<Outcome> out;
    std::thread appender([&] {
        out = appendAtOnce(store, 8, 400, [](int, int) { return 1; });
    });
    while (store.commits() < 20) {
        std::this_thread::yield();
    }
    store.close();
    appender.join();
    size_t refused = 0;
    for (const Outcome &o : out) {
        refused += o.ok ? 0 : 1;
    }
    printf("[ figures ] close under way: %zu of %zu appends refused\n", refused, out.size());
    expectStoredAsAnswered(out, stored());
    uint64_t seq = 0;
    const std::string late = "late";
    EXPECT_FALSE(store.append(1, false, 1, late, reinterpret_cast<const uint8_t *>(late.data()),
                              late.size(), &seq));
}

// Clears racing appends of many threads.  The rule: a clear removes the
// events committed before it, whose numbers are at most its through, and
// keeps those committed after it, numbered above; an append answered
// before a clear began is removed by it, one begun after a clear returned
// is kept past it.  No event is lost, stored twice or half removed.
TEST_F(StoreTest, ClearsRacingAppendsRemoveExactlyTheEventsCommittedBeforeThem)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "synchronous FULL" : "synchronous NORMAL");
        std::system(("rm -f " + path_ + "*").c_str());
        Store store;
        std::string error;
        ASSERT_TRUE(store.open({path_, 0, full}, error)) << error;
        constexpr int kThreads = 8, kEach = 60, kClears = 4;
        // What each append saw: the clears done when it began, the clears
        // begun when it was answered.
        struct Seen {
            int doneAtStart = 0, begunAtAnswer = 0;
        };
        std::vector<Seen> seen(kThreads * kEach);
        std::vector<Outcome> out(kThreads * kEach);
        std::atomic<int> answered{0}, clearsBegun{0}, clearsDone{0};
        std::vector<std::thread> ts;
        const std::string process = "store_test";
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k) {
                    const size_t i = static_cast<size_t>(t * kEach + k);
                    Outcome &o = out[i];
                    o.text = "t" + std::to_string(t) + "-" + std::to_string(k);
                    seen[i].doneAtStart = clearsDone.load();
                    o.ok = store.append(1, false, 1, process,
                                        reinterpret_cast<const uint8_t *>(o.text.data()),
                                        o.text.size(), &o.seq, &o.why);
                    seen[i].begunAtAnswer = clearsBegun.load();
                    ++answered;
                }
            });
        }
        std::vector<qx::kit::eventlog::Cleared> clears(kClears);
        for (int c = 0; c < kClears; ++c) {
            // Each clear while the appends go on: after a share of them.
            const int due = (c + 1) * kThreads * kEach / (kClears + 1);
            while (answered.load() < due) {
                std::this_thread::yield();
            }
            ++clearsBegun;
            ASSERT_EQ(store.clear({"store_test", 1}, clears[static_cast<size_t>(c)]),
                      qx::kit::eventlog::ClearResult::Cleared);
            ++clearsDone;
        }
        for (auto &t : ts) {
            t.join();
        }
        qx::kit::eventlog::LogStats st;
        ASSERT_TRUE(store.stats(st));
        store.close();
        const auto rows = stored();

        uint64_t removed = 0, before = 0;
        for (int c = 0; c < kClears; ++c) {
            const auto &cl = clears[static_cast<size_t>(c)];
            EXPECT_GE(cl.through, before);
            // Exactly the events numbered since the clear before it.
            size_t inRange = 0;
            for (const Outcome &o : out) {
                inRange += o.ok && o.seq > before && o.seq <= cl.through ? 1 : 0;
            }
            EXPECT_EQ(cl.entries, inRange) << "clear " << c;
            removed += cl.entries;
            before = cl.through;
        }
        for (size_t i = 0; i < out.size(); ++i) {
            const Outcome &o = out[i];
            ASSERT_TRUE(o.ok) << o.text << ": " << o.why;
            const auto kept = rows.find(o.seq);
            if (o.seq > before) {
                ASSERT_NE(kept, rows.end()) << o.text << " committed after the last clear, lost";
                EXPECT_EQ(kept->second, o.text);
            } else {
                EXPECT_EQ(kept, rows.end()) << o.text << " committed before a clear, kept";
            }
            for (int c = 0; c < seen[i].doneAtStart; ++c) {
                EXPECT_GT(o.seq, clears[static_cast<size_t>(c)].through)
                    << o.text << " begun after clear " << c << " returned";
            }
        }
        for (int c = 0; c < kClears; ++c) {
            size_t answeredBefore = 0, removedBy = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                if (seen[i].begunAtAnswer <= c) {
                    ++answeredBefore;
                    removedBy += out[i].seq <= clears[static_cast<size_t>(c)].through ? 1 : 0;
                }
            }
            EXPECT_EQ(removedBy, answeredBefore) << "answered before clear " << c << " began";
        }
        EXPECT_EQ(removed + rows.size(), out.size()) << "every event removed or kept, once";
        EXPECT_EQ(st.count, rows.size());
        EXPECT_EQ(st.cleared, removed);
        EXPECT_EQ(st.clears, uint64_t{kClears});
    }
}

// Where a process to be killed says it is ready, then waits for the end
// (killed from outside, so that nothing of the process runs after it).
int gKillMe = -1;
[[noreturn]] void awaitKill()
{
    (void)!write(gKillMe, "k", 1);
    for (;;) {
        pause();
    }
}
// An SQL function that stops its process there for the kill, as a crash
// would: given to every connection the process opens from now on.
void dieAtOnce(sqlite3_context *, int, sqlite3_value **)
{
    awaitKill();
}
int addDieAtOnce(sqlite3 *db, char **, const sqlite3_api_routines *)
{
    return sqlite3_create_function(db, "qx_die", 0, SQLITE_UTF8, nullptr, dieAtOnce, nullptr,
                                   nullptr);
}

// A process killed outright in the middle of a clear (halfway through the
// delete of the rows; in the update of the counts, after every row is
// deleted) leaves the log whole; one killed after its clear returned
// leaves it cleared.  Either way the counts are true to what it holds and
// the next event is numbered above every one before.
TEST_F(StoreTest, AClearKilledUnderWayLeavesTheLogWholeOrCleared)
{
    constexpr uint64_t kRows = 2000;
    const struct {
        const char *why;
        std::string trigger;  // where the clearing process dies; "" after the clear
        bool cleared;
    } rows[] = {
        {"killed halfway through the delete",
         "CREATE TRIGGER die AFTER DELETE ON events WHEN OLD.seq % " + std::to_string(kRows) +
             " = " + std::to_string(kRows / 2) + " BEGIN SELECT qx_die(); END;",
         false},
        {"killed in the update of the counts",
         "CREATE TRIGGER die AFTER UPDATE OF cleared ON log_state BEGIN SELECT qx_die(); END;",
         false},
        {"killed after the clear returned", "", true},
    };
    {
        Store made;
        std::string error;
        ASSERT_TRUE(made.open({path_, 0, true}, error)) << error;
    }
    uint64_t given = 0, cleared = 0, clears = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const auto sql = [&](const std::string &text) {
            sqlite3 *h = nullptr;
            ASSERT_EQ(sqlite3_open(path_.c_str(), &h), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(h);
            sqlite3_close(h);
        };
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) + ") INSERT INTO events(arrival_us, big_endian, pid, process,"
            " request) SELECT i, 0, 1, 'filler', randomblob(48) FROM n;" + row.trigger);
        given += kRows;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            gKillMe = ready[1];
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(addDieAtOnce));
            Store store;
            std::string error;
            qx::kit::eventlog::Cleared done;
            if (store.open({path_, 0, true}, error) &&
                store.clear({"store_test", 1}, done) == qx::kit::eventlog::ClearResult::Cleared) {
                awaitKill();  // with the store still open
            }
            _exit(1);
        }
        close(ready[1]);
        char k = 0;
        const bool stopped = read(ready[0], &k, 1) == 1;  // 0: it ended before
        kill(child, SIGKILL);
        close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(stopped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the clearing process failed before it was killed";
        if (!row.trigger.empty()) {
            sql("DROP TRIGGER die;");  // this process has no qx_die
        }

        Store store;  // recovers what the killed one left
        std::string error;
        ASSERT_TRUE(store.open({path_, 0, true}, error)) << error;
        qx::kit::eventlog::LogStats st;
        ASSERT_TRUE(store.stats(st));
        if (row.cleared) {
            EXPECT_EQ(st.clears, clears + 1);
            EXPECT_EQ(st.count, 0u) << "cleared: every row";
            EXPECT_EQ(st.cleared, given);
        } else {
            EXPECT_EQ(st.clears, clears);
            EXPECT_EQ(st.count, given - cleared) << "not cleared: whole";
            EXPECT_EQ(st.cleared, cleared);
        }
        cleared = st.cleared;
        clears = st.clears;
        EXPECT_EQ(st.lastSeq(), given);
        EXPECT_EQ(stored().size(), st.count);
        uint64_t seq = 0;
        const std::string text = "after";
        ASSERT_TRUE(store.append(1, false, 1, text, reinterpret_cast<const uint8_t *>(text.data()),
                                 text.size(), &seq));
        EXPECT_EQ(seq, given + 1);
        ++given;
    }
}

// HttpHeaders leave nothing in the database file once their subscription is
// forgotten, and none are kept where the group reads (--allow-group): those
// an earlier run kept are removed at the open, from the database and its
// write-ahead log, the rest of each subscription stays.
TEST_F(StoreTest, HttpHeadersLeaveNothingOnceForgottenOrWhereTheGroupReads)
{
    // The database file's bytes, and its write-ahead log's.
    const auto files = [&](bool wal = true) {
        std::string all;
        for (const char *suffix : {"", wal ? "-wal" : ""}) {
            std::ifstream in(path_ + suffix, std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    };
    std::string error;
    qx::kit::eventlog::StoredSubscription one, two;
    {
        Store store;
        ASSERT_TRUE(store.open({path_, 0, false}, error)) << error;
        EXPECT_TRUE(store.keepsSecrets());
        uint64_t a = 0, b = 0;
        ASSERT_TRUE(store.newSubscriptionId(a));
        ASSERT_TRUE(store.newSubscriptionId(b));
        one.id = std::to_string(a);
        one.destination = "http://127.0.0.1:1/one";
        one.httpHeaders = {{"X-Token", "t0ps3cr3t-one"}};
        two = one;
        two.id = std::to_string(b);
        two.destination = "http://127.0.0.1:1/two";
        two.httpHeaders = {{"X-Token", "t0ps3cr3t-two"}};
        ASSERT_TRUE(store.keepSubscription(one));
        ASSERT_TRUE(store.keepSubscription(two));
    }
    ASSERT_NE(files().find("t0ps3cr3t-one"), std::string::npos) << "kept, as the check's ground";
    {
        Store store;
        ASSERT_TRUE(store.open({path_, 0, false}, error)) << error;
        ASSERT_TRUE(store.forgetSubscription(one.id));
    }
    EXPECT_EQ(files(false).find("t0ps3cr3t-one"), std::string::npos)
        << "a forgotten one's headers, in the database file (the log as private as it)";
    ASSERT_NE(files().find("t0ps3cr3t-two"), std::string::npos);

    StoreOptions shared{path_, 0, false};
    shared.groupReadable = true;
    {
        Store store;
        ASSERT_TRUE(store.open(shared, error)) << error;
        EXPECT_FALSE(store.keepsSecrets());
        std::vector<qx::kit::eventlog::StoredSubscription> kept;
        uint64_t last = 0;
        ASSERT_TRUE(store.loadSubscriptions(kept, last));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].destination, two.destination) << "the subscription stays";
        EXPECT_TRUE(kept[0].httpHeaders.empty());
        EXPECT_EQ(last, 2u);
        EXPECT_EQ(files().find("t0ps3cr3t"), std::string::npos) << "gone while it runs";
    }
    EXPECT_EQ(files().find("t0ps3cr3t"), std::string::npos);
}

}  // namespace
