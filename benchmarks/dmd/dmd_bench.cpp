// dmd_bench.cpp - qxipcl-dmd at its disk's limit, beside the floors that do
// an event's required work the cheapest way, all measured in one run with
// the cases interleaved (round after round, each case once per round, the
// medians over the rounds reported), for a fresh and a warmed database:
//
//   daemon     N client processes (libqxdmclient.so.1) each logging its share
//              of --events in a closed loop: events per second, each event's
//              latency (p50, p99, measured in its client), events per commit
//              (the daemon's own count), and the daemon's futex calls per
//              event (all of them, and the wake-ups: FUTEX_WAKE), counted by
//              `perf stat` over the timed part only, where perf can count;
//   sqlite     the store's rows inserted N per transaction with the daemon's
//              durability (WAL, synchronous as --sync): the cheapest way to
//              commit N events at once;
//   fdatasync  records of a row's size, N per write() and one fdatasync():
//              what the disk gives for a durable write of N records;
//   roundtrip  a log-event request and a reply of the same sizes over the
//              same socket type to a server that does nothing else (and
//              waits for the next request busily as the daemon may), N
//              clients each for --rt-seconds, each client's rate taken over
//              its own run (so the processes' start-up skew does not count).
//
// Fresh: a new directory per case and round (a new database, WAL and file,
// growing as they are written).  Warm: one directory per case kept across
// rounds, and before each timed part --warmup single-event commits (one
// client for the daemon, its commits counted), so that the WAL has been
// checkpointed and is rewritten in place, as in a daemon that has run.
//
// The daemon is started per case and round (its stop line counts the
// commits); its clients connect and log one event each, one after another
// (one commit each), before the common start.  --daemon-wrapper runs it
// under another program (valgrind --tool=callgrind: tools/bench-dmd.sh
// counts its instructions per event so).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "dmd_harness.h"
#include "busy_wait.h"
#include "daemon_limits.h"
#include "schema.h"

namespace {

using namespace qxbench;

struct Config {
    std::string daemon = QXDMD_PROGRAM;
    std::string baseline;  // another qxipcl-dmd, measured as the case "baseline"
    std::string wrapper;
    std::string dir = "/tmp";
    std::string sync = "full";
    std::string json;
    std::vector<int> clients = {1, 2, 4, 8, 16, 32};
    std::vector<std::string> states = {"fresh", "warm"};
    std::vector<std::string> cases = {"daemon", "sqlite", "fdatasync", "roundtrip"};
    int rounds = 3;
    int events = 2000;
    int warmup = 1000;
    uint64_t capacity = 0;
    int64_t baselineCapacity = -1;  // the baseline's --capacity; -1: capacity's
    double rtSeconds = 0.3;
    bool perf = true;
};
Config g;

// What one sample measured.
struct Sample {
    bool ok = false;
    double rate = 0;           // events (rows, records, round trips) per second
    double p50 = 0, p99 = 0;   // microseconds
    double perCommit = 0;      // events per commit (daemon)
    double futex = -1, wakes = -1;  // per event (daemon), -1 when not counted
};

void percentiles(std::vector<int64_t> &lat, Sample &s)
{
    qxbench::percentiles(lat, s.p50, s.p99);
}

// ---- the daemon, its clients, perf --------------------------------------------

// perf stat over a running process, enabled and disabled on request.
class FutexCount {
public:
    bool start(pid_t pid, const std::string &out)
    {
        out_ = out;
        int ctl[2], ack[2];
        if (!g.perf || pipe(ctl) != 0 || pipe(ack) != 0) {
            return false;
        }
        std::vector<std::string> args = {
            "perf", "stat", "-x,", "-o", out, "-D", "-1", "--control", "fd:3,4",
            "-e", "syscalls:sys_enter_futex", "-e", "syscalls:sys_enter_futex",
            "--filter", "op == 129 || op == 1", "-p", std::to_string(pid)};
        std::vector<char *> argv = argvOf(args);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, ctl[0], 3);
        posix_spawn_file_actions_adddup2(&fa, ack[1], 4);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "perf", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(ctl[0]);
        close(ack[1]);
        ctl_ = ctl[1];
        ack_ = ack[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return command("enable\n");
    }

    // Disables counting and stops perf: the futex calls and the wake-ups.
    bool finish(double &all, double &wakes)
    {
        if (pid_ <= 0) {
            return false;
        }
        const bool ok = command("disable\n");
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(ctl_);
        close(ack_);
        std::vector<double> counts;
        std::istringstream in(slurp(out_));
        for (std::string line; std::getline(in, line);) {
            if (line.find("sys_enter_futex") != std::string::npos) {
                counts.push_back(std::atof(line.c_str()));
            }
        }
        if (!ok || counts.size() != 2) {
            return false;
        }
        all = counts[0];
        wakes = counts[1];
        return true;
    }

private:
    bool command(const char *c)
    {
        if (write(ctl_, c, strlen(c)) != static_cast<ssize_t>(strlen(c))) {
            return false;
        }
        pollfd p{ack_, POLLIN, 0};
        char buf[8];
        return poll(&p, 1, 10000) == 1 && read(ack_, buf, sizeof buf) > 0;
    }

    std::string out_;
    pid_t pid_ = -1;
    int ctl_ = -1, ack_ = -1;
};

Sample daemonCase(const std::string &program, uint64_t capacity, int procs, const std::string &dir,
                  bool warm)
{
    Sample s;
    Daemon d(program, dir,
             {"--no-http", "--capacity", std::to_string(capacity), "--sync", g.sync}, g.wrapper);
    if (!d.start()) {
        fprintf(stderr, "qxdmd_bench: the daemon did not start in %s\n", dir.c_str());
        return s;
    }
    long long before = 0;  // commits before the timed part
    if (warm && g.warmup > 0) {
        // One client alone: every event its own commit.
        Clients w;
        if (!forkClients(w, 1, g.warmup, 0, [&] { return connectAndLog(d.socket()); }, logEvent)) {
            d.stop();
            return s;
        }
        startClients(w);
        collect(w);
        if (!release(w)) {
            d.stop();
            return s;
        }
        before += 1 + g.warmup;
    }
    const int each = std::max(1, g.events / procs);
    Clients cs;
    const bool forked =
        forkClients(cs, procs, each, 0, [&] { return connectAndLog(d.socket()); }, logEvent);
    before += procs;
    FutexCount perf;
    const bool counting = forked && perf.start(d.pid(), dir + "/perf.csv");
    Merged m;
    if (forked) {
        startClients(cs);
        m = collect(cs);
    }
    double all = -1, wakes = -1;
    if (counting && perf.finish(all, wakes) && m.events > 0) {
        s.futex = all / m.events;
        s.wakes = wakes / m.events;
    }
    const bool released = release(cs);
    const long long commits = d.stop();
    if (!forked || !m.ok || !released || m.events == 0 || m.end <= m.start) {
        fprintf(stderr, "qxdmd_bench: a client of the daemon failed (%d clients)\n", procs);
        return s;
    }
    s.ok = true;
    s.rate = m.events / ((m.end - m.start) / 1e9);
    percentiles(m.lat, s);
    if (commits > before) {
        s.perCommit = static_cast<double>(m.events) / static_cast<double>(commits - before);
    }
    return s;
}

// ---- floor: SQLite, N rows per commit ---------------------------------------------

// A log-event request as the daemon stores it: 88 bytes.
constexpr size_t kRequestBytes = 88;

Sample sqliteCase(int batch, const std::string &dir, bool warm)
{
    Sample s;
    sqlite3 *db = nullptr;
    const std::string path = dir + "/floor.db";
    const std::string sync = "PRAGMA synchronous=" + std::string(g.sync == "full" ? "FULL" : "NORMAL");
    sqlite3_stmt *ins = nullptr;
    std::string error;  // the store's schema, as the daemon makes it
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        !qx::kit::eventlog::prepareForWriting(db, path, error) ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sync.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO events(arrival_us, big_endian, pid, process, request) "
                           "VALUES (?, 0, ?, 'qxdmd_bench', ?)",
                           -1, &ins, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return s;
    }
    const std::vector<uint8_t> request(kRequestBytes, 0x5A);
    bool ok = true;
    const auto commit = [&](int rows, int64_t t) {
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        for (int i = 0; i < rows; ++i) {
            sqlite3_bind_int64(ins, 1, t / 1000);
            sqlite3_bind_int(ins, 2, getpid());
            sqlite3_bind_blob(ins, 3, request.data(), static_cast<int>(request.size()),
                              SQLITE_STATIC);
            ok = sqlite3_step(ins) == SQLITE_DONE && ok;
            sqlite3_reset(ins);
        }
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    };
    if (warm) {
        for (int i = 0; i < g.warmup; ++i) {
            commit(1, nowNs());
        }
    }
    std::vector<int64_t> lat;
    const int64_t t0 = nowNs();
    int done = 0;
    for (; done < g.events; done += batch) {
        const int64_t t = nowNs();
        commit(batch, t);
        const int64_t d = nowNs() - t;
        lat.insert(lat.end(), static_cast<size_t>(batch), d);  // each row waits for its commit
    }
    const int64_t t1 = nowNs();
    sqlite3_finalize(ins);
    sqlite3_close(db);
    s.ok = ok;
    s.rate = done / ((t1 - t0) / 1e9);
    percentiles(lat, s);
    return s;
}

// ---- floor: write + fdatasync, N records per sync ----------------------------------

// A row's bytes: the request and its columns.
constexpr size_t kRecordBytes = kRequestBytes + 40;
// A warm file is rewritten in place within this size, as a WAL is.
constexpr off_t kWarmFileBytes = 4 << 20;

Sample fdatasyncCase(int batch, const std::string &dir, bool warm)
{
    Sample s;
    const std::string path = dir + "/floor.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
        return s;
    }
    std::vector<uint8_t> buf(kRecordBytes * static_cast<size_t>(batch), 0x5A);
    bool ok = true;
    off_t at = 0;
    if (warm) {
        struct stat st{};
        if (fstat(fd, &st) == 0 && st.st_size < kWarmFileBytes) {
            std::vector<uint8_t> fill(1 << 20, 0);
            for (off_t o = 0; o < kWarmFileBytes; o += static_cast<off_t>(fill.size())) {
                ok = pwrite(fd, fill.data(), fill.size(), o) == static_cast<ssize_t>(fill.size()) && ok;
            }
            ok = fdatasync(fd) == 0 && ok;
        }
    } else {
        ok = ftruncate(fd, 0) == 0;
    }
    std::vector<int64_t> lat;
    const int64_t t0 = nowNs();
    int done = 0;
    for (; done < g.events; done += batch) {
        const int64_t t = nowNs();
        if (warm && at + static_cast<off_t>(buf.size()) > kWarmFileBytes) {
            at = 0;
        }
        ok = pwrite(fd, buf.data(), buf.size(), at) == static_cast<ssize_t>(buf.size()) && ok;
        ok = fdatasync(fd) == 0 && ok;
        at += static_cast<off_t>(buf.size());
        lat.insert(lat.end(), static_cast<size_t>(batch), nowNs() - t);
    }
    const int64_t t1 = nowNs();
    close(fd);
    s.ok = ok;
    s.rate = done / ((t1 - t0) / 1e9);
    percentiles(lat, s);
    return s;
}

// ---- floor: the round trip -----------------------------------------------------------

// One log-event request frame as the client sends it, and the reply's size.
constexpr size_t kRequestFrame = 12 + 4 * 5 + kRequestBytes + 4 + 4 + 4;
constexpr size_t kReplyFrame = 12 + 8 + 8;

bool exact(int fd, uint8_t *b, size_t n, bool in)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t k = in ? recv(fd, b + got, n - got, 0) : send(fd, b + got, n - got, MSG_NOSIGNAL);
        if (k <= 0) {
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

Sample roundTripCase(int procs, const std::string &dir)
{
    Sample s;
    const std::string path = dir + "/echo.sock";
    unlink(path.c_str());
    const int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 64) != 0) {
        close(lfd);
        return s;
    }
    // A thread per connection, as the daemon has; each waits for the next
    // request busily for as long as the daemon's connections may, while the
    // clients are no more than the daemon lets wait so (busy_wait.h).
    const bool spins = procs <= static_cast<int>(qx::kit::dmd::BusyWaits::halfTheProcessors());
    std::vector<std::thread> conns;
    std::thread server([&] {
        for (int i = 0; i < procs; ++i) {
            const int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0) {
                break;
            }
            conns.emplace_back([fd, spins] {
                uint8_t req[kRequestFrame], rep[kReplyFrame] = {};
                for (;;) {
                    size_t got = 0;
                    for (const int64_t until = nowNs() + qx::kit::dmd::kSpinWaitNs;
                         spins && got == 0 && nowNs() < until;) {
                        const ssize_t k = recv(fd, req, sizeof req, MSG_DONTWAIT);
                        if (k > 0) {
                            got = static_cast<size_t>(k);
                        } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                            break;
                        }
                    }
                    if (!exact(fd, req + got, sizeof req - got, true) ||
                        !exact(fd, rep, sizeof rep, false)) {
                        break;
                    }
                }
                close(fd);
            });
        }
    });
    Clients cs;
    const bool forked = forkClients(
        cs, procs, 0, g.rtSeconds,
        [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            uint8_t req[kRequestFrame] = {}, rep[kReplyFrame];
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                !exact(fd, req, sizeof req, false) || !exact(fd, rep, sizeof rep, true)) {
                _exit(4);
            }
            return fd;
        },
        [](int fd, int) {
            uint8_t req[kRequestFrame] = {}, rep[kReplyFrame];
            return exact(fd, req, sizeof req, false) && exact(fd, rep, sizeof rep, true);
        });
    Merged m;
    if (forked) {
        startClients(cs);
        m = collect(cs);
    }
    const bool released = release(cs);
    server.join();
    for (auto &t : conns) {
        t.join();
    }
    close(lfd);
    if (forked && m.ok && released && m.events > 0) {
        s.ok = true;
        s.rate = m.rateSum;
        percentiles(m.lat, s);
    }
    return s;
}

// ---- the run -------------------------------------------------------------------------

struct Series {
    std::vector<Sample> samples;
    double get(double Sample::*f) const
    {
        std::vector<double> v;
        for (const Sample &s : samples) {
            if (s.ok) {
                v.push_back(s.*f);
            }
        }
        return median(v);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"qxipcl-dmd beside its floors, fresh and warm, cases interleaved", "qxdmd_bench"};
    app.add_option("--daemon", g.daemon, "The qxipcl-dmd to measure")->capture_default_str();
    app.add_option("--baseline", g.baseline,
                   "Another qxipcl-dmd, measured in the same rounds (its rows: 'base')");
    app.add_option("--daemon-wrapper", g.wrapper, "Command the daemon is run under");
    app.add_option("--dir", g.dir, "Where the databases go (its disk is measured)")
        ->capture_default_str();
    app.add_option("--rounds", g.rounds, "Rounds; medians are reported")->capture_default_str();
    app.add_option("--events", g.events, "Events (rows, records) per case and round")
        ->capture_default_str();
    app.add_option("--warmup", g.warmup, "Single-event commits that warm a database")
        ->capture_default_str();
    app.add_option("--clients", g.clients, "Client counts (N)")->delimiter(',');
    app.add_option("--states", g.states, "fresh, warm")->delimiter(',');
    app.add_option("--cases", g.cases, "daemon, sqlite, fdatasync, roundtrip")->delimiter(',');
    app.add_option("--sync", g.sync, "synchronous of the daemon and the SQLite floor")
        ->check(CLI::IsMember({"full", "normal"}))
        ->capture_default_str();
    app.add_option("--capacity", g.capacity, "The daemon's --capacity")->capture_default_str();
    app.add_option("--baseline-capacity", g.baselineCapacity,
                   "The baseline's --capacity (default: --capacity's), e.g. 0 beside a capacity "
                   "to see what keeping it costs");
    app.add_option("--rt-seconds", g.rtSeconds, "Each round-trip client's run")
        ->capture_default_str();
    app.add_flag("!--no-perf", g.perf, "Do not count futex calls with perf");
    app.add_option("--json", g.json, "Also write the medians as JSON here");
    CLI11_PARSE(app, argc, argv);
    if (!g.baseline.empty() && std::find(g.cases.begin(), g.cases.end(), "baseline") == g.cases.end()) {
        g.cases.insert(g.cases.begin() + 1, "baseline");
    }
    signal(SIGPIPE, SIG_IGN);

    // (state, case, N) -> samples; warm directories kept across rounds.
    std::map<std::string, Series> series;
    std::map<std::string, std::string> warmDirs;
    const auto key = [](const std::string &st, const std::string &c, int n) {
        return st + "/" + c + "/" + std::to_string(n);
    };
    for (int r = 0; r < g.rounds; ++r) {
        for (int n : g.clients) {
            for (const std::string &st : g.states) {
                const bool warm = st == "warm";
                for (const std::string &c : g.cases) {
                    if (c == "roundtrip" && warm) {
                        continue;  // no disk: one series serves both states
                    }
                    const std::string k = key(st, c, n);
                    std::string dir;
                    if (warm) {
                        auto it = warmDirs.find(k);
                        dir = it != warmDirs.end() ? it->second : (warmDirs[k] = freshDir(g.dir, "warm"));
                    } else {
                        dir = freshDir(g.dir, "fresh");
                    }
                    Sample s;
                    if (c == "daemon") {
                        s = daemonCase(g.daemon, g.capacity, n, dir, warm);
                    } else if (c == "baseline") {
                        s = daemonCase(g.baseline,
                                       g.baselineCapacity < 0 ? g.capacity
                                                              : uint64_t(g.baselineCapacity),
                                       n, dir, warm);
                    } else if (c == "sqlite") {
                        s = sqliteCase(n, dir, warm);
                    } else if (c == "fdatasync") {
                        s = fdatasyncCase(n, dir, warm);
                    } else if (c == "roundtrip") {
                        s = roundTripCase(n, dir);
                    }
                    if (!warm) {
                        removeDir(dir);
                    }
                    series[k].samples.push_back(s);
                    fprintf(stderr, "round %d %-28s %10.0f/s p50 %8.1f us p99 %8.1f us%s\n", r + 1,
                            k.c_str(), s.ok ? s.rate : 0.0, s.p50, s.p99,
                            c == "daemon" || c == "baseline" ? (" per commit " + cell(s.perCommit, 2) + " futex " +
                                             cell(s.futex, 2) + " wakes " + cell(s.wakes, 2))
                                                .c_str()
                                          : "");
                }
            }
        }
    }
    for (auto &[k, d] : warmDirs) {
        removeDir(d);
    }

    std::string json = "{\n";
    printf("qxipcl-dmd beside its floors: medians of %d round(s), %d events per case, sync %s, "
           "capacity %llu\n",
           g.rounds, g.events, g.sync.c_str(), static_cast<unsigned long long>(g.capacity));
    for (const std::string &st : g.states) {
        printf("\n%s database\n", st.c_str());
        printf("%5s %9s %8s %8s %7s %7s %7s | %9s %6s | %9s | %9s %10s\n", "N", "events/s",
               "p50_us", "p99_us", "ev/cmt", "futex", "wakes", "sqlite/s", "ratio", "fdsync/s",
               "rtrip/s", "2rt+cmt/s");
        for (int n : g.clients) {
          for (const char *variant : {"daemon", "baseline"}) {
            const Series &dm = series[key(st, variant, n)];
            if (dm.samples.empty()) {
                continue;
            }
            const Series &sq = series[key(st, "sqlite", n)];
            const Series &fs = series[key(st, "fdatasync", n)];
            const Series &rt = series[key("fresh", "roundtrip", n)];
            const double ev = dm.get(&Sample::rate), sqr = sq.get(&Sample::rate);
            const double rtr = rt.get(&Sample::rate);
            // What an event needs: two round trips (the library's event-log
            // lookup and its pass-through) and its share of a commit.
            const double both = rtr > 0 && sqr > 0 ? 1.0 / (2.0 / rtr + 1.0 / sqr) : -1;
            printf("%4d%s %9s %8s %8s %7s %7s %7s | %9s %6s | %9s | %9s %10s\n", n,
                   std::string(variant) == "daemon" ? " " : "b",
                   cell(ev).c_str(), cell(dm.get(&Sample::p50), 1).c_str(),
                   cell(dm.get(&Sample::p99), 1).c_str(), cell(dm.get(&Sample::perCommit), 2).c_str(),
                   cell(dm.get(&Sample::futex), 2).c_str(), cell(dm.get(&Sample::wakes), 2).c_str(),
                   cell(sqr).c_str(), ev > 0 && sqr > 0 ? cell(ev / sqr, 2).c_str() : "-",
                   cell(fs.get(&Sample::rate)).c_str(), cell(rtr).c_str(), cell(both).c_str());
            if (std::string(variant) == "baseline") {
                continue;
            }
            for (const char *c : {"daemon", "baseline", "sqlite", "fdatasync", "roundtrip"}) {
                const Series &x = series[key(std::string(c) == "roundtrip" ? "fresh" : st, c, n)];
                if (x.samples.empty()) {
                    continue;
                }
                char b[320];
                snprintf(b, sizeof b,
                         "  \"%s\": {\"rate\": %.1f, \"p50_us\": %.1f, \"p99_us\": %.1f, "
                         "\"per_commit\": %.3f, \"futex\": %.3f, \"wakes\": %.3f},\n",
                         key(st, c, n).c_str(), x.get(&Sample::rate), x.get(&Sample::p50),
                         x.get(&Sample::p99), x.get(&Sample::perCommit), x.get(&Sample::futex),
                         x.get(&Sample::wakes));
                json += b;
            }
          }
        }
    }
    printf("\nNb: the baseline daemon (--baseline) measured in the same rounds;\n"
           "ev/cmt: events per commit (the daemon's count); futex, wakes: the daemon's futex\n"
           "calls and FUTEX_WAKE calls per event (perf stat; '-' where it cannot count);\n"
           "ratio: the daemon's events per second over SQLite's rows per second at N rows per\n"
           "commit (targets: 0.9 at N=1, 0.8 at N=8 and 32); fdsync/s: records per second,\n"
           "N per write and fdatasync; rtrip/s: round trips per second (no disk, one series);\n"
           "2rt+cmt/s: the floor of an event's own work, two round trips and its commit share\n");
    if (!g.json.empty()) {
        if (json.size() > 2) {
            json.erase(json.size() - 2, 1);  // the last comma
        }
        json += "}\n";
        std::ofstream(g.json) << json;
    }
    return 0;
}
