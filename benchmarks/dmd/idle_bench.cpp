// idle_bench.cpp - what idle connections cost qxipcl-dmd, and how long its
// stop takes, beside a floor measured in the same run:
//
//   DmdIdle/N        the daemon's resident memory (VmRSS) with N idle
//                    clients connected (each said hello and waits) less
//                    its memory with none, per connection, in KiB;
//   FloorIdle/N      the same for a floor server that accepts the N
//                    connections on the same socket type and holds them,
//                    one descriptor each and nothing else: what the
//                    connections cost a process that keeps them at all;
//   DmdStop/N        the time from SIGTERM to the daemon's exit with N
//                    idle clients connected (manual time).
//
// The kernel's socket buffers are counted by neither.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"

// Measures memory and stop time by putting a fresh server process under a number of open but
// silent connections. Each case starts its server, connects the clients from this process with
// connectIdle(), takes its reading, ends the server and reaps it. The daemon's progress is
// followed through its log, which startDaemon() makes anew and waitFor() polls; the floor is a
// fork of this process, held by a pipe. All files and sockets lie in g_dir, which main() sets
// before any case runs.
extern char **environ;

namespace {

namespace dm = qx::kit::dmwire;

std::string g_dir;

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// VmRSS of pid in KiB.
long rssKiB(pid_t pid)
{
    const std::string s = readAll("/proc/" + std::to_string(pid) + "/status");
    const size_t at = s.find("VmRSS:");
    // The 6 skips "VmRSS:", and atol() passes over the blanks after it: "VmRSS:    5120 kB" gives
    // 5120.
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + 6);
}

// Reads the whole file again every 10 ms, for up to 60 s, until text occurs in it at least count
// times. A count of 0 is met at the first look, even if the file is missing.
bool waitFor(const std::string &path, const std::string &text, size_t count = 1)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        const std::string s = readAll(path);
        size_t n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) {
            ++n;
        }
        if (n >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Returns the daemon's pid once it listens, or -1. The database file is the same for every case,
// so a later daemon opens what an earlier one left there.
pid_t startDaemon(const std::string &socket)
{
    const std::string log = g_dir + "/dmd.log";
    // The log is opened without truncation, so old lines must go first: they would satisfy the
    // wait for "listening on" and add to the number of "connected," lines.
    unlink(log.c_str());
    std::vector<std::string> args = {QXDMD_PROGRAM, "--socket", socket, "--database",
                                     g_dir + "/events.db", "--no-http"};
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and standard error open the log separately, each with its own offset;
    // appending keeps one from overwriting the other's lines.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0 ||
        !waitFor(log, "listening on")) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The floor: accepts n connections, answers each hello, holds them until
// its parent closes the pipe.
pid_t startFloor(const std::string &socket, int n, int &release)
{
    int p[2];
    if (pipe(p) != 0) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    // bind() fails on a path that already exists, such as the socket file of an earlier run of
    // this case.
    unlink(socket.c_str());
    // Listening starts before the fork, so the parent can connect as soon as this function
    // returns, even if the child has not reached accept() yet.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's own copy of the write end would keep its last read() from ever ending.
        close(p[1]);
        std::vector<int> held;
        for (int i = 0; i < n; ++i) {
            const int c = accept(fd, nullptr, nullptr);
            uint8_t h[dm::kHelloSize];
            // Waits for the whole hello, then answers it before the next accept(): the clients are
            // served strictly one by one, as connectIdle() opens them.
            if (c < 0 || recv(c, h, sizeof h, MSG_WAITALL) != sizeof h) {
                _exit(1);
            }
            dm::makeHello(h, dm::kHostOrder, 0, 0);
            (void)!write(c, h, sizeof h);
            held.push_back(c);
        }
        char b;
        (void)!read(p[0], &b, 1);
        _exit(0);
    }
    close(fd);
    close(p[0]);
    // The caller owns this end and must close it before waiting for the child, which otherwise
    // never exits.
    release = p[1];
    return pid;
}

// Opens the connections one after another, each finished only when the server's hello has come
// back. The first failure ends the loop, so the result may hold fewer than n descriptors; the
// caller closes them.
std::vector<int> connectIdle(const std::string &socket, int n)
{
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        // Close-on-exec keeps these descriptors out of any program spawned while they are open.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The copy stops one byte short of the field, and the zeroed structure supplies the
        // terminating null.
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        uint8_t h[dm::kHelloSize];
        dm::makeHello(h, dm::kHostOrder, static_cast<uint32_t>(getpid()), 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            write(fd, h, sizeof h) != sizeof h || recv(fd, h, sizeof h, MSG_WAITALL) != sizeof h) {
            close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(std::vector<int> &fds)
{
    for (int fd : fds) {
        close(fd);
    }
    fds.clear();
}

// Raises the limit on open files up to 8192 or the hard limit, whichever is lower: a hard limit of
// 4096 gives 4096. Child processes inherit it, so the servers get the same room as the clients
// here.
void roomForConnections()
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &rl);
}

void DmdIdle(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string socket = g_dir + "/idle.sock";
    for (auto _ : state) {
        const pid_t d = startDaemon(socket);
        if (d < 0) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        const long before = rssKiB(d);
        std::vector<int> fds = connectIdle(socket, n);
        // The second reading waits until the daemon has logged all n connections; without this it
        // could miss memory for those still being taken in.
        waitFor(g_dir + "/dmd.log", "connected,", static_cast<size_t>(n));
        const long after = rssKiB(d);
        // A growth from 8000 to 12096 KiB with 1024 clients gives 4096 / 1024 = 4 KiB each.
        state.counters["KiB_per_connection"] = double(after - before) / n;
        state.counters["connections"] = double(fds.size());
        kill(d, SIGTERM);
        waitpid(d, nullptr, 0);
        // The clients stay open until the daemon is gone, so it stops with all of them still
        // connected.
        closeAll(fds);
    }
}

void FloorIdle(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string socket = g_dir + "/floor.sock";
    for (auto _ : state) {
        int release = -1;
        const pid_t f = startFloor(socket, n, release);
        if (f < 0) {
            state.SkipWithError("the floor did not start");
            return;
        }
        // The floor writes no log to wait for; the pause gives the child time to settle in
        // accept() before the first reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long before = rssKiB(f);
        std::vector<int> fds = connectIdle(socket, n);
        // No wait is needed here, as the floor has answered every hello by the time connectIdle()
        // returns with all n. Pages the fork shares with this process are in both readings and
        // cancel out.
        const long after = rssKiB(f);
        state.counters["KiB_per_connection"] = double(after - before) / n;
        state.counters["connections"] = double(fds.size());
        // Closing the pipe is what ends the floor, so it comes before the waitpid().
        close(release);
        waitpid(f, nullptr, 0);
        closeAll(fds);
    }
}

void DmdStop(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string socket = g_dir + "/stop.sock";
    for (auto _ : state) {
        const pid_t d = startDaemon(socket);
        if (d < 0) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        std::vector<int> fds = connectIdle(socket, n);
        waitFor(g_dir + "/dmd.log", "connected,", static_cast<size_t>(n));
        // The clock starts only when every client is connected and logged, and stops when
        // waitpid() has reaped the daemon; starting it and connecting the clients are not counted.
        const auto t0 = std::chrono::steady_clock::now();
        kill(d, SIGTERM);
        waitpid(d, nullptr, 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        closeAll(fds);
    }
}

// The argument must be above 0, since the two memory cases divide by it. They run once because
// each iteration overwrites the counters, so more would report only the last.
BENCHMARK(DmdIdle)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorIdle)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);
// The case with 0 clients shows the bare cost of a stop, against which the one with 1024 can be
// read.
BENCHMARK(DmdStop)->Arg(0)->Arg(1024)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // Comes before any server is started, because a child takes over the limits in force at its
    // creation.
    roomForConnections();
    char tmpl[] = "/tmp/qxdmd-idle-XXXXXX";
    g_dir = mkdtemp(tmpl);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs last, when the cases have reaped their servers and nothing uses the log, sockets or
    // database any more.
    std::system(("rm -rf " + g_dir).c_str());
    return 0;
}
