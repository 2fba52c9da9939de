// qxipcl-dump over the data manager's database, as a user runs it: a
// database written by the data manager's store (clients of both byte
// orders, the oldest entry dropped) printed with the Ids and Messages the
// Redfish service gives, the filters on it and on request logs, --follow
// ended by a signal, --export-db, and files that are not the log refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "logentry.h"
#include "eventually.h"
#include "store.h"
#include "temp_dir.h"
#ifdef QXTEST_HAVE_SERVER
#include "http_client.h"
#include "server.h"
#endif

extern char **environ;

namespace {

using qx::kit::dmd::Store;
using qx::kit::dmd::StoreOptions;
using qx::logentry::Json;
using qx::redfish::test::request;
using qxtest::Bytes;

constexpr bool kHostBig = std::endian::native == std::endian::big;
constexpr uint32_t kT = qxtest::kTime;  // 2020-09-13T12:26:40Z

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out, err;
};

class DumpDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.empty());
        std::ofstream(catalog_) << qx::redfish::test::kTestCatalog;
        StoreOptions o;
        o.path = db_;
        o.capacity = capacity_;
        std::string error;
        ASSERT_TRUE(store_.open(o, error)) << error;
    }
    void TearDown() override { store_.close(); }

    // Appends a request (in the other byte order when swapped).
    uint64_t add(Bytes req, bool swapped, int32_t pid, const std::string &process)
    {
        if (swapped) {
            EXPECT_TRUE(qxtest::swapRequest(req));
        }
        uint64_t seq = 0;
        EXPECT_TRUE(store_.append(1600000000000000 + static_cast<int64_t>(++arrivals_), kHostBig != swapped,
                                  pid, process, req.data(), req.size(), &seq));
        return seq;
    }

    // Starts qxipcl-dump with args, its output into files of the test.
    pid_t start(const std::vector<std::string> &args, const std::string &tag)
    {
        std::vector<std::string> all = {QXDUMP_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/" + tag + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/" + tag + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    Outcome finish(pid_t pid, const std::string &tag)
    {
        Outcome r;
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, 0) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        r.out = slurp(dir_ + "/" + tag + ".out");
        r.err = slurp(dir_ + "/" + tag + ".err");
        return r;
    }
    Outcome dump(const std::vector<std::string> &args)
    {
        return finish(start(args, "run"), "run");
    }
    // Waits (with a bound far above any wait on a busy machine) until the
    // output file of tag holds text.
    bool waitFor(const std::string &tag, const std::string &text)
    {
        return qxtest::eventually(
            [&] { return slurp(dir_ + "/" + tag + ".out").find(text) != std::string::npos; });
    }

    uint64_t capacity_ = 0;
    qxtest::TempDir tmp_{"qxdump-db-test"};
    const std::string &dir_ = tmp_.path();
    const std::string db_ = tmp_ / "events.db", catalog_ = tmp_ / "catalog.json";
    Store store_;
    int arrivals_ = 0;
};

// The text blocks of a run by Id ("event <id>" lines start them).
std::map<std::string, std::string> blocks(const std::string &out)
{
    std::map<std::string, std::string> by;
    size_t at = 0;
    while ((at = out.find("event ", at)) != std::string::npos) {
        if (at != 0 && out[at - 1] != '\n') {
            at += 6;
            continue;
        }
        const size_t eol = out.find('\n', at);
        const size_t next = out.find("\nevent ", eol);
        by[out.substr(at + 6, eol - at - 6)] =
            out.substr(eol + 1, next == std::string::npos ? std::string::npos : next + 1 - eol - 1);
        at = eol;
    }
    return by;
}

// The value of a "  Name:   value" line of a block; "" when none.
std::string field(const std::string &block, const std::string &name)
{
    const std::string head = "  " + name + ":";
    const size_t at = block.find(head);
    if (at == std::string::npos) {
        return "";
    }
    size_t from = at + head.size();
    while (block[from] == ' ') {
        ++from;
    }
    return block.substr(from, block.find('\n', from) - from);
}

// The Ids of a text run, in order.
std::vector<std::string> ids(const std::string &out)
{
    std::vector<std::string> got;
    for (const auto &[id, block] : blocks(out)) {
        (void)block;
        got.push_back(id);
    }
    std::sort(got.begin(), got.end(), [](const std::string &a, const std::string &b) {
        return std::stoul(a) < std::stoul(b);
    });
    return got;
}

class CappedDumpDatabase : public DumpDatabase {
protected:
    CappedDumpDatabase() { capacity_ = 4; }
};

TEST_F(CappedDumpDatabase, EntriesKeepTheServicesIdsAndMessagesInBothByteOrders)
{
    add(request("AGT0001", nullptr, {}), false, 20, "first");  // dropped at the fifth
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), false, 21, "agent-host");
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), true, 22, "agent-other");
    add({1, 2, 3}, false, 23, "broken");
    add(request("PSU0003", nullptr, {"PS1"}), true, 24, "agent-\x1b[2Jbig");

    const Outcome text = dump({"-c", catalog_, db_});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto by = blocks(text.out);
    ASSERT_EQ(ids(text.out), (std::vector<std::string>{"2", "3", "4", "5"})) << text.out;
    const std::string temp =
        "Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.";
    EXPECT_EQ(field(by.at("2"), "Message"), temp);
    EXPECT_EQ(field(by.at("3"), "Message"), temp) << "the other byte order reads the same";
    EXPECT_EQ(field(by.at("3"), "ByteOrder"), kHostBig ? "little-endian" : "big-endian");
    EXPECT_EQ(field(by.at("2"), "Process"), "agent-host (pid 21)");
    EXPECT_NE(field(by.at("4"), "Message").find("does not decode"), std::string::npos);
    EXPECT_EQ(field(by.at("5"), "Process"), "agent-\\x1b[2Jbig (pid 24)")
        << "a client's name is made safe for the terminal";
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);

    // --json: the same Ids and Messages, one LogEntry a line.
    const Outcome lines = dump({"--json", "-c", catalog_, db_});
    ASSERT_EQ(lines.status, 0) << lines.err;
    size_t n = 0;
    for (size_t at = 0; at < lines.out.size(); ++n) {
        const size_t eol = lines.out.find('\n', at);
        const Json j = Json::parse(lines.out.substr(at, eol - at));
        const std::string id = j["Id"];
        EXPECT_EQ(j.value("Message", ""), field(by.at(id), "Message")) << id;
        at = eol + 1;
    }
    EXPECT_EQ(n, 4u);

#ifdef QXTEST_HAVE_SERVER
    // --collection: the document the Redfish service serves for this log.
    qx::redfish::ServerOptions so;
    so.catalogs.push_back(catalog_);
    qx::redfish::Server server(store_, so);
    std::string error;
    const uint16_t port = server.start(error);
    ASSERT_NE(port, 0) << error;
    const qx::redfish::test::Reply served =
        qx::redfish::test::get(port, "/redfish/v1/Systems/system/LogServices/EventLog/Entries");
    ASSERT_EQ(served.status, 200);
    const Outcome doc = dump({"--json", "--collection", "-c", catalog_, db_});
    ASSERT_EQ(doc.status, 0) << doc.err;
    // (Compared as JSON values: the dump writes the count after the members.)
    EXPECT_EQ(nlohmann::json::parse(doc.out), nlohmann::json::parse(served.body));
#endif
}

TEST_F(DumpDatabase, FiltersKeepTheSameEventsOfEveryKindOfInput)
{
    add(request("AGT0001", nullptr, {}, kT), false, 31, "alpha");
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}, kT + 60), true, 32, "beta");
    add(request("PSU0003", nullptr, {"PS1"}, kT + 120), false, 31, "alpha");
    add(request("FAN0107", "Fan slow", {}, kT + 180), true, 33, "gamma");
    // The same events as two request logs, one per byte order.
    const Outcome little = dump({"--export-db", db_, "--little-endian"});
    const Outcome big = dump({"--export-db", db_, "--big-endian"});
    ASSERT_EQ(little.status, 0) << little.err;
    ASSERT_EQ(big.status, 0) << big.err;
    std::ofstream(dir_ + "/little.log", std::ios::binary) << little.out;
    std::ofstream(dir_ + "/big.log", std::ios::binary) << big.out;

    struct Row {
        const char *why;
        std::vector<std::string> args;
        std::vector<std::string> kept;  // Ids in the database
        bool arrival;                   // only the database records it
    };
    const Row rows[] = {
        {"that severity and worse", {"--severity", "Warning"}, {"2", "3"}, false},
        {"the worst only, in any case", {"-p", "critical"}, {"3"}, false},
        {"OK and worse: all the catalog knows", {"--severity", "OK"}, {"1", "2", "3"}, false},
        {"since, included", {"--since", "2020-09-13T12:27:40Z"}, {"2", "3", "4"}, false},
        {"until, included", {"--until", "2020-09-13 12:28:40"}, {"1", "2", "3"}, false},
        {"since with an offset", {"-S", "2020-09-13T14:27:40+02:00"}, {"2", "3", "4"}, false},
        {"a window", {"-S", "2020-09-13T12:27:00Z", "-U", "2020-09-13T12:28:00Z"}, {"2"}, false},
        {"relative: the last ten minutes", {"--since", "-10min"}, {}, false},
        {"relative: until ten minutes ago", {"--until", "-10min"}, {"1", "2", "3", "4"}, false},
        {"IDs, the record's or the catalog's", {"--id", "AGT0001", "--id", "QxTest.1.2.PSU0003"},
         {"1", "3"}, false},
        {"an ID the catalog does not know", {"--id", "FAN0107"}, {"4"}, false},
        {"filters together", {"--severity", "warning", "--id", "TMP0042"}, {"2"}, false},
        {"a pid", {"--pid", "31"}, {"1", "3"}, true},
        {"a process name", {"--process", "gamma"}, {"4"}, true},
        {"a name and a severity", {"--process", "alpha", "-p", "critical"}, {"3"}, true},
    };
    const auto all = blocks(dump({"-c", catalog_, db_}).out);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-c", catalog_});
        std::vector<std::string> onDb = args;
        onDb.push_back(db_);
        const Outcome r = dump(onDb);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ids(r.out), row.kept) << r.out;

        // The request logs hold the same events: the same ones are kept
        // (told by their Created times), or none when the filter needs
        // what only the database records.
        std::vector<std::string> onLogs = args;
        onLogs.insert(onLogs.end(), {"--kind", "requests", dir_ + "/little.log", dir_ + "/big.log"});
        const Outcome logs = dump(onLogs);
        EXPECT_EQ(logs.status, 0) << logs.err;
        std::multiset<std::string> want, got;
        for (const std::string &id : row.arrival ? std::vector<std::string>{} : row.kept) {
            want.insert(field(all.at(id), "Created"));
        }
        for (const auto &[id, block] : blocks(logs.out)) {
            (void)id;
            got.insert(field(block, "Created"));
        }
        EXPECT_EQ(got, want) << logs.out;
        if (row.arrival) {
            EXPECT_NE(logs.err.find("records no pid or process name"), std::string::npos)
                << logs.err;
        }
    }
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--severity", "Major"}, {"--since", "yesteryear"},
          {"--until", "2020-02-30"}, {"--since", "10min"}, {"--pid", "x"}}) {
        std::vector<std::string> args = bad;
        args.push_back(db_);
        const Outcome r = dump(args);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1] << ": " << r.err;
    }
}

TEST_F(DumpDatabase, FollowPrintsEachCommitAndEndsOnSigintOrSigterm)
{
    add(request("AGT0001", nullptr, {}), false, 41, "agent");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start({"--follow", "--json", db_}, "follow");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitFor("follow", "\"Id\":\"1\""));
        const uint64_t seq = add(request("PSU0003", nullptr, {"PS1"}), true, 42, "agent");
        EXPECT_TRUE(waitFor("follow", "\"Id\":\"" + std::to_string(seq) + "\""))
            << "an entry committed while following";
        kill(pid, sig);
        const Outcome r = finish(pid, "follow");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // --export-db goes on writing the request log while following.
    const pid_t pid = start({"--follow", "--export-db", db_, "--big-endian"}, "export");
    ASSERT_GT(pid, 0);
    add(request("PSU0003", nullptr, {"PS9"}), !kHostBig, 43, "agent");
    EXPECT_TRUE(waitFor("export", "PS9"));
    kill(pid, SIGTERM);
    const Outcome r = finish(pid, "export");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 entries written as a request log"), std::string::npos) << r.err;
}

TEST_F(DumpDatabase, ExportSaysWhatTheRequestLogLeftOut)
{
    add(request("AGT0001", nullptr, {}), false, 51, "a");
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), true, 52, "b");
    add(request("PSU0003", nullptr, {"PS1"}), false, 53, "c");
    const Outcome r = dump({"--export-db", db_, kHostBig ? "-b" : "-l", "--id", "PSU0003"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 entry written as a request log"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("its entry 1 is Id 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("arrival times, pids or process names"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("1 of ") + (kHostBig ? "little" : "big") + "-endian clients"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 not kept by the filters"), std::string::npos) << r.err;
    std::ofstream(dir_ + "/one.log", std::ios::binary) << r.out;
    const Outcome back = dump({"--kind", "requests", "-c", catalog_, dir_ + "/one.log"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(field(blocks(back.out).at("1"), "Message"), "Power supply PS1 lost its input.");
}

// A cleared log is still read: empty right after the clear, then what came
// after it, under Ids above the cleared ones, in both byte orders.
TEST_F(DumpDatabase, AClearedLogIsReadWithTheIdsThatCameAfter)
{
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), false, 21, "before");
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), true, 22, "before");
    qx::kit::eventlog::Cleared done;
    ASSERT_EQ(store_.clear({"admin", 1}, done), qx::kit::eventlog::ClearResult::Cleared);
    const Outcome empty = dump({"-c", catalog_, db_});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    add(request("TMP0042", "t", {"CPU1", "-5", "90"}), true, 23, "after");
    add(request("PSU0003", nullptr, {"PS1"}), false, 24, "after");
    const Outcome text = dump({"-c", catalog_, db_});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(ids(text.out), (std::vector<std::string>{"3", "4"})) << text.out;
    EXPECT_EQ(field(blocks(text.out).at("3"), "Message"),
              "Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.");
}

TEST_F(DumpDatabase, WhatIsNotTheLogIsRefusedByName)
{
    struct Row {
        const char *why;
        const char *sql;
        const char *said;
    };
    const Row rows[] = {
        {"another application's database", "PRAGMA application_id=7; CREATE TABLE t(x);",
         "not an event log of qxipcl-dmd: a SQLite database of another application"},
        {"other tables", "CREATE TABLE notes(x);",
         "not an event log of qxipcl-dmd: a SQLite database with other tables"},
        {"this log in a newer schema",
         "PRAGMA application_id=1364739404; PRAGMA user_version=9; CREATE TABLE events(x);",
         "an event log of a newer schema (version 9"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const std::string path = dir_ + "/other.db";
        unlink(path.c_str());
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(h, row.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{path}, {"--export-db", path}}) {
            const Outcome r = dump(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("qxipcl-dump: " + path + ": ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
            EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty());
        }
    }
}

}  // namespace
