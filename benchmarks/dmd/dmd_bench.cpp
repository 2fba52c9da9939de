// dmd_bench.cpp - events per second into qxipcl-dmd from 1 and 8 client
// processes, beside two floors measured in the same run:
//
//   RoundTrip     the same request frame and a reply of the same size over
//                 the same socket type (AF_UNIX stream), to a server that
//                 does nothing else: what the transport costs;
//   SqliteInsert  the same rows (arrival, order, pid, process, the request
//                 bytes) inserted with the daemon's durability (WAL,
//                 synchronous=FULL), one transaction per round of the
//                 clients' events (1 row for one client, 8 for eight): the
//                 cheapest way to commit each event before it is answered.
//
// Each case forks its client processes, which connect and make one call
// (so that the first call's binding and page faults are behind them) and
// then wait for a common start; an iteration is the time from the earliest start to
// the last event answered.  Every event's latency is measured in its
// client; p50 and p99 are reported in microseconds.  At the end a table
// sets each DmdEvents case beside its floors, and beside the floor of what
// one event needs: the library makes two calls per event (the event-log
// lookup and the pass-through), so two round trips and a commit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qxdmclient.h"
#include "qxipcl.h"

extern char **environ;

namespace {

constexpr int kEventsPerIteration = 400;

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::string g_dir;
pid_t g_daemon = -1;
// Case -> (iterations, events per second) of each run; the summary takes
// the runs of the most iterations (the measured ones, not the sizing ones).
std::map<std::string, std::vector<std::pair<int64_t, double>>> g_rates;

std::string socketPath() { return g_dir + "/dmd.sock"; }

void startDaemon()
{
    if (g_daemon > 0) {
        return;
    }
    char tmpl[] = "/tmp/qxdmd-bench-XXXXXX";
    // The database goes where the build directory's disk is: /tmp is the
    // same file system here, and a real one (fsync costs what it costs).
    g_dir = mkdtemp(tmpl);
    std::vector<std::string> args = {QXDMD_PROGRAM, "--socket", socketPath(), "--database",
                                     g_dir + "/events.db", "--no-http", "--capacity", "0"};
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = g_dir + "/dmd.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&g_daemon, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(log);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        if (s.find("listening on") != std::string::npos) {
            return;
        }
        usleep(20000);
    }
}

void stopDaemon()
{
    if (g_daemon > 0) {
        kill(g_daemon, SIGTERM);
        waitpid(g_daemon, nullptr, 0);
        g_daemon = -1;
        // Its last line counts the events held and the commits made: how
        // far the group commit gathered events.
        std::ifstream in(g_dir + "/dmd.log");
        std::string line, last;
        while (std::getline(in, line)) {
            last = line;
        }
        printf("%s\n", last.c_str());
        std::string cmd = "rm -rf " + g_dir;
        if (std::system(cmd.c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", g_dir.c_str());
        }
    }
}

// What one client process reports: start, end, then each latency (ns).
struct Run {
    int64_t start = INT64_MAX, end = 0;
    std::vector<int64_t> latencies;
    bool ok = true;
};

// Forks procs clients; each runs prepare() (connect), waits for the start,
// runs one() count times timing each, and reports.  Returns the merged run.
template <typename Prepare, typename One>
Run runClients(int procs, int count, Prepare prepare, One one)
{
    int go[2];
    if (pipe(go) != 0) {
        return Run{0, 0, {}, false};
    }
    std::vector<int> reports;
    std::vector<pid_t> kids;
    for (int p = 0; p < procs; ++p) {
        int r[2];
        if (pipe(r) != 0) {
            return Run{0, 0, {}, false};
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            close(r[0]);
            auto ctx = prepare();
            char c;
            if (read(go[0], &c, 1) != 1) {
                _exit(2);
            }
            std::vector<int64_t> out(2 + count);
            out[0] = nowNs();
            bool ok = true;
            for (int i = 0; i < count; ++i) {
                const int64_t t = nowNs();
                ok = one(ctx, i) && ok;
                out[2 + i] = nowNs() - t;
            }
            out[1] = nowNs();
            const size_t bytes = out.size() * sizeof out[0];
            if (write(r[1], out.data(), bytes) != static_cast<ssize_t>(bytes)) {
                _exit(3);
            }
            _exit(ok ? 0 : 1);
        }
        close(r[1]);
        reports.push_back(r[0]);
        kids.push_back(pid);
    }
    close(go[0]);
    usleep(20000);  // every client connected and waiting
    const std::string starts(static_cast<size_t>(procs), 'g');
    if (write(go[1], starts.data(), starts.size()) != static_cast<ssize_t>(starts.size())) {
        perror("start");
    }
    close(go[1]);
    Run run;
    for (int p = 0; p < procs; ++p) {
        std::vector<int64_t> in(2 + count);
        size_t got = 0;
        auto *b = reinterpret_cast<char *>(in.data());
        const size_t want = in.size() * sizeof in[0];
        ssize_t k;
        while (got < want && (k = read(reports[p], b + got, want - got)) > 0) {
            got += static_cast<size_t>(k);
        }
        close(reports[p]);
        int st = 0;
        waitpid(kids[p], &st, 0);
        if (got != want || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            run.ok = false;
            continue;
        }
        run.start = std::min(run.start, in[0]);
        run.end = std::max(run.end, in[1]);
        run.latencies.insert(run.latencies.end(), in.begin() + 2, in.end());
    }
    return run;
}

void report(benchmark::State &state, const std::string &name, std::vector<int64_t> &lat,
            int64_t events)
{
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        state.counters["p50_us"] = lat[lat.size() / 2] / 1000.0;
        state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)] / 1000.0;
    }
    state.SetItemsProcessed(events);
    (void)name;
}

// ---- the daemon --------------------------------------------------------------

void BM_DmdEvents(benchmark::State &state)
{
    startDaemon();
    const int procs = static_cast<int>(state.range(0));
    const int each = kEventsPerIteration / procs;
    std::vector<int64_t> lat;
    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        Run r = runClients(
            procs, each,
            [] {
                DPDMDE *e = QXDMClientConnect(socketPath().c_str());
                if (e == nullptr || QXIPCLAttach(e) != 1 ||
                    QXIPCLSubmitEvent("TST0001", "warm-up", nullptr) != STATUS_OK) {
                    _exit(4);
                }
                return e;
            },
            [](DPDMDE *, int i) {
                char text[48];
                snprintf(text, sizeof text, "Benchmark event %d of this client", i);
                return QXIPCLSubmitEvent("TST0001", text, nullptr) == STATUS_OK;
            });
        if (!r.ok) {
            state.SkipWithError("a client failed");
            return;
        }
        const double t = (r.end - r.start) / 1e9;
        state.SetIterationTime(t);
        seconds += t;
        events += int64_t{each} * procs;
        lat.insert(lat.end(), r.latencies.begin(), r.latencies.end());
    }
    report(state, "DmdEvents", lat, events);
    g_rates["DmdEvents/" + std::to_string(procs)].emplace_back(state.iterations(), events / seconds);
}

// ---- floor: the round trip -----------------------------------------------------

// One log-event request frame as the client sends it, and the reply's size.
constexpr size_t kRequestFrame = 12 + 4 * 5 + 88 + 4 + 4 + 4;
constexpr size_t kReplyFrame = 12 + 8 + 8;

void echoServer(int listenFd, std::atomic<bool> *stop)
{
    std::vector<std::thread> conns;
    while (!stop->load()) {
        const int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            break;
        }
        conns.emplace_back([fd] {
            uint8_t req[kRequestFrame], rep[kReplyFrame] = {};
            for (;;) {
                size_t got = 0;
                ssize_t k = 0;
                while (got < sizeof req && (k = recv(fd, req + got, sizeof req - got, 0)) > 0) {
                    got += static_cast<size_t>(k);
                }
                if (got < sizeof req || send(fd, rep, sizeof rep, MSG_NOSIGNAL) != sizeof rep) {
                    break;
                }
            }
            close(fd);
        });
    }
    for (auto &t : conns) {
        t.join();
    }
}

void BM_RoundTrip(benchmark::State &state)
{
    startDaemon();
    const int procs = static_cast<int>(state.range(0));
    const int each = kEventsPerIteration / procs;
    const std::string path = g_dir + "/echo.sock";
    unlink(path.c_str());
    const int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 64) != 0) {
        state.SkipWithError("no echo socket");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread server(echoServer, lfd, &stop);
    std::vector<int64_t> lat;
    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        Run r = runClients(
            procs, each,
            [&] {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                uint8_t req[kRequestFrame] = {}, rep[kReplyFrame];
                if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                    send(fd, req, sizeof req, MSG_NOSIGNAL) != sizeof req ||
                    recv(fd, rep, sizeof rep, MSG_WAITALL) != sizeof rep) {
                    _exit(4);
                }
                return fd;
            },
            [](int fd, int) {
                uint8_t req[kRequestFrame] = {}, rep[kReplyFrame];
                if (send(fd, req, sizeof req, MSG_NOSIGNAL) != sizeof req) {
                    return false;
                }
                size_t got = 0;
                ssize_t k;
                while (got < sizeof rep && (k = recv(fd, rep + got, sizeof rep - got, 0)) > 0) {
                    got += static_cast<size_t>(k);
                }
                return got == sizeof rep;
            });
        if (!r.ok) {
            state.SkipWithError("a client failed");
            break;
        }
        const double t = (r.end - r.start) / 1e9;
        state.SetIterationTime(t);
        seconds += t;
        events += int64_t{each} * procs;
        lat.insert(lat.end(), r.latencies.begin(), r.latencies.end());
    }
    stop = true;
    shutdown(lfd, SHUT_RDWR);
    close(lfd);
    server.join();
    report(state, "RoundTrip", lat, events);
    g_rates["RoundTrip/" + std::to_string(procs)].emplace_back(state.iterations(), events / seconds);
}

// ---- floor: SQLite -------------------------------------------------------------

void BM_SqliteInsert(benchmark::State &state)
{
    startDaemon();
    const int batch = static_cast<int>(state.range(0));
    const std::string path = g_dir + "/floor.db";
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS events(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " arrival_us INTEGER NOT NULL, big_endian INTEGER NOT NULL, pid INTEGER NOT NULL,"
                 " process TEXT NOT NULL, request BLOB NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events(arrival_us, big_endian, pid, process, request) "
                       "VALUES (?, 0, ?, 'qxdmd_bench', ?)",
                       -1, &ins, nullptr);
    const std::vector<uint8_t> request(88, 0x5A);
    std::vector<int64_t> lat;
    int64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        const int64_t t0 = nowNs();
        for (int done = 0; done < kEventsPerIteration; done += batch) {
            const int64_t t = nowNs();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (int i = 0; i < batch; ++i) {
                sqlite3_reset(ins);
                sqlite3_bind_int64(ins, 1, t / 1000);
                sqlite3_bind_int(ins, 2, getpid());
                sqlite3_bind_blob(ins, 3, request.data(), static_cast<int>(request.size()),
                                  SQLITE_STATIC);
                if (sqlite3_step(ins) != SQLITE_DONE) {
                    state.SkipWithError("insert failed");
                }
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            const int64_t d = nowNs() - t;
            for (int i = 0; i < batch; ++i) {
                lat.push_back(d);  // every row of the round waits for its commit
            }
        }
        const double s = (nowNs() - t0) / 1e9;
        state.SetIterationTime(s);
        seconds += s;
        events += kEventsPerIteration;
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    report(state, "SqliteInsert", lat, events);
    g_rates["SqliteInsert/" + std::to_string(batch)].emplace_back(state.iterations(), events / seconds);
}

BENCHMARK(BM_DmdEvents)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopDaemon();
    // Medians over the repetitions (--benchmark_repetitions): the disk's
    // commit times vary from run to run.
    const auto median = [](const std::string &k) {
        auto it = g_rates.find(k);
        if (it == g_rates.end() || it->second.empty()) {
            return 0.0;
        }
        int64_t most = 0;
        for (const auto &r : it->second) {
            most = std::max(most, r.first);
        }
        std::vector<double> v;
        for (const auto &r : it->second) {
            if (r.first == most) {
                v.push_back(r.second);
            }
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("\n%-10s %10s %14s %14s %7s %16s %7s\n", "processes", "events/s", "round trip/s",
           "SQLite rows/s", "ratio", "2 trips+commit/s", "ratio");
    for (int p : {1, 8}) {
        const std::string n = std::to_string(p);
        const double ev = median("DmdEvents/" + n);
        const double rt = median("RoundTrip/" + n);
        const double sq = median("SqliteInsert/" + n);
        if (ev == 0) {
            continue;
        }
        const double slower = rt > 0 && sq > 0 ? std::min(rt, sq) : std::max(rt, sq);
        // An event is two calls of the library (ListChildOIDByType, then
        // PassThruObjByReq), so two round trips, and one commit.
        const double both = rt > 0 && sq > 0 ? 1.0 / (2.0 / rt + 1.0 / sq) : 0;
        printf("%-10d %10.0f %14.0f %14.0f %7.2f %16.0f %7.2f\n", p, ev, rt, sq,
               slower > 0 ? ev / slower : 0, both, both > 0 ? ev / both : 0);
    }
    printf("ratio: events per second over the slower floor (target at least 0.80), and over\n"
           "the floor of the work an event needs: two round trips and its share of a commit\n");
    return 0;
}
