// dmd_harness.h - what the daemon's benchmarks share: qxipcl-dmd started
// and stopped per case, client processes (libqxdmclient.so.1) forked
// ready and started at once, each timing its own calls and reporting them
// through a pipe, and the medians taken over rounds.
#ifndef QXIPCL_BENCHMARKS_DMD_HARNESS_H
#define QXIPCL_BENCHMARKS_DMD_HARNESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxdmclient.h"
#include "qxipcl.h"

// Runs a benchmark case as one daemon process plus forked client processes, with pipes carrying
// the control and the results. A Daemon is started first, then the clients go through forkClients,
// startClients, collect and release in that order, sharing one Clients value that holds the pipe
// ends and process ids. Each client returns an array of 64-bit integers: its start, its end, its
// number of calls, then one latency per call. collect() joins those arrays into a Merged, whose
// latencies percentiles() reduces, while median() and cell() condense and print the figures of
// several rounds.
extern char **environ;

namespace qxbench {

// The monotonic clock has one origin for all processes of the machine, so a client's times can be
// compared with those of another client or of the parent. The braces widen tv_sec before the
// multiplication, which keeps the product in 64 bits.
inline int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// A new directory under base, named for what.
inline std::string freshDir(const std::string &base, const std::string &what)
{
    // mkdtemp() replaces the six X in place, so tmpl itself becomes the name of the new directory.
    std::string tmpl = base + "/qxdmd-bench-" + what + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        exit(2);
    }
    return tmpl;
}

// A failed removal is only reported: the figures already measured stay valid and the run goes on.
inline void removeDir(const std::string &d)
{
    if (std::system(("rm -rf '" + d + "'").c_str()) != 0) {
        fprintf(stderr, "qxdmd_bench: could not remove %s\n", d.c_str());
    }
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// args as execve() takes them (pointing into args).
inline std::vector<char *> argvOf(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// What one sample measured.
// The p50 and p99 of lat (nanoseconds), in microseconds; lat is sorted.
inline void percentiles(std::vector<int64_t> &lat, double &p50, double &p99)
{
    // With no samples p50 and p99 keep the values the caller gave them.
    if (lat.empty()) {
        return;
    }
    std::sort(lat.begin(), lat.end());
    // The indexes count from the sorted start: of 200 latencies, p50 is element 100 and p99
    // element 198; of a single one, both are element 0.
    p50 = lat[lat.size() / 2] / 1000.0;
    p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)] / 1000.0;
}

// The port of the daemon's Redfish service, read from its log (0: none).
inline uint16_t httpPort(const std::string &log)
{
    const std::string mark = "Redfish on http://127.0.0.1:";
    const size_t at = log.find(mark);
    return at == std::string::npos ? 0
                                   : static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
}

// qxipcl-dmd on dir's socket and database, with args after them, run
// under wrapper (its words) when one is given; its standard output in
// dir/dmd.log (log()).
class Daemon {
public:
    Daemon(std::string program, std::string dir, std::vector<std::string> args,
           std::string wrapper = "")
        : program_(std::move(program)), dir_(std::move(dir)), args_(std::move(args)),
          wrapper_(std::move(wrapper))
    {
    }
    ~Daemon() { stop(SIGKILL); }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    std::string socket() const { return dir_ + "/dmd.sock"; }
    std::string database() const { return dir_ + "/events.db"; }
    std::string log() const { return slurp(dir_ + "/dmd.log"); }

    // Returns true once the log shows that the daemon listens, so a caller may connect at once.
    // After a timeout pid_ stays set, and stop() or the destructor still ends the process.
    bool start()
    {
        std::vector<std::string> args;
        std::istringstream w(wrapper_);
        // The wrapper is split at white space only, without any quoting, and its words come first
        // so that it receives the daemon's command line as its arguments.
        for (std::string word; w >> word;) {
            args.push_back(word);
        }
        const std::vector<std::string> own = {program_, "--socket", socket(), "--database",
                                              database()};
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), args_.begin(), args_.end());
        std::vector<char *> argv = argvOf(args);
        const std::string log = dir_ + "/dmd.log";
        // A log left by an earlier start would already hold "listening on" and end the wait below
        // too early.
        unlink(log.c_str());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // The search through PATH lets a wrapper be given by its bare name.
        const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            // The spawn may leave pid_ unspecified when it fails; -1 keeps stop() from signalling
            // an unrelated process.
            pid_ = -1;
            return false;
        }
        for (int i = 0; i < 3000; ++i) {  // 60 s: under valgrind it starts slowly
            if (slurp(log).find("listening on") != std::string::npos) {
                return true;
            }
            usleep(20000);
        }
        return false;
    }

    // Stops it with sig; the commits its stop line counts (-1 when none,
    // as after a SIGKILL).
    long long stop(int sig = SIGTERM)
    {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, sig);
        // The log is read only after the exit, when the stop line has been written; the wait also
        // reaps the process.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        const std::string log = slurp(dir_ + "/dmd.log");
        const size_t at = log.rfind(" commit(s) this run");
        if (at == std::string::npos) {
            return -1;
        }
        // at is the space after the number, so the search for the space before it starts one
        // earlier: in "x 12 commit(s) this run" it finds the one before 12, and atoll() reads 12.
        const size_t from = log.rfind(' ', at - 1);
        return std::atoll(log.c_str() + from + 1);
    }

    pid_t pid() const { return pid_; }

private:
    std::string program_, dir_;
    std::vector<std::string> args_;
    std::string wrapper_;
    pid_t pid_ = -1;
};

struct Kid {
    pid_t pid = -1;
    int report = -1;
};

// The parent's ends of the two pipes shared by all clients: a byte each through go starts them,
// and closing leave lets them exit.
struct Clients {
    std::vector<Kid> kids;
    int go = -1, leave = -1;
};

// With seconds above 0 each client calls one() until that time is over and count only sizes the
// buffer; otherwise it makes exactly count calls. Returns true when every client has prepared and
// waits for its go byte.
template <typename Prepare, typename One>
bool forkClients(Clients &cs, int procs, int count, double seconds, Prepare prepare, One one)
{
    int go[2], leave[2];
    if (pipe(go) != 0 || pipe(leave) != 0) {
        return false;
    }
    for (int p = 0; p < procs; ++p) {
        int r[2], ready[2];
        if (pipe(r) != 0 || pipe(ready) != 0) {
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // A client that kept these write ends would hold its own pipes open: the read of leave
            // below would then never see the end that releases it.
            close(go[1]);
            close(leave[1]);
            close(r[0]);
            close(ready[0]);
            auto ctx = prepare();
            char c = 'r';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) {
                _exit(2);
            }
            std::vector<int64_t> out(3);
            // Space is reserved before the clock starts, so that growing the vector does not
            // disturb the calls; a timed run has room for 1048576 latencies before it must grow.
            out.reserve(3 + (count > 0 ? count : 1 << 20));
            out[0] = nowNs();
            const int64_t until = out[0] + static_cast<int64_t>(seconds * 1e9);
            bool ok = true;
            for (int i = 0; seconds > 0 ? nowNs() < until : i < count; ++i) {
                const int64_t t = nowNs();
                // one() stands first so that it is still called after a failure; a failed call is
                // timed like the others and shows later in the exit status.
                ok = one(ctx, i) && ok;
                out.push_back(nowNs() - t);
            }
            out[1] = nowNs();
            out[2] = static_cast<int64_t>(out.size() - 3);
            const size_t bytes = out.size() * sizeof out[0];
            if (write(r[1], out.data(), bytes) != static_cast<ssize_t>(bytes)) {
                _exit(3);
            }
            close(r[1]);
            // The client stays alive, with whatever prepare() opened, until the parent closes
            // leave, so its departure does not load the daemon while others are still being timed.
            while (read(leave[0], &c, 1) > 0) {
            }
            _exit(ok ? 0 : 1);
        }
        // Closed before the next fork: a later client inheriting this end would keep collect()
        // from seeing the end of this report. Likewise, closing ready[1] turns a client's death
        // during its preparation into an end of file instead of an endless wait.
        close(r[1]);
        close(ready[1]);
        char c;
        // One after another: each client's preparation is done before the
        // next one starts (for the daemon: one commit each).
        const bool ready_ok = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        cs.kids.push_back({pid, r[0]});
        if (!ready_ok) {
            return false;
        }
    }
    close(go[0]);
    close(leave[0]);
    cs.go = go[1];
    cs.leave = leave[1];
    return true;
}

struct Merged {
    bool ok = true;
    int64_t events = 0;
    // Unlike events over the common span, this does not count a client's idle tail: 5000 events in
    // 2 s and 5000 in 2.5 s give 2500 + 2000 = 4500, against 10000 / 2.5 = 4000 when both start
    // together.
    double rateSum = 0;  // sum over clients of their own rates
    int64_t start = INT64_MAX, end = 0;
    std::vector<int64_t> lat;
};

// Writes one byte per client, as each reads exactly one; a single write makes them all available
// at once.
inline void startClients(Clients &cs)
{
    const std::string g0(cs.kids.size(), 'g');
    if (write(cs.go, g0.data(), g0.size()) != static_cast<ssize_t>(g0.size())) {
        perror("go");
    }
    close(cs.go);
}

// Must run before release(): a report larger than the pipe's buffer, such as 10000 latencies in
// 80024 bytes, blocks its client until it is read here. The clients are read in turn, which costs
// the figures nothing since their timing is over by then.
inline Merged collect(Clients &cs)
{
    Merged m;
    for (Kid &k : cs.kids) {
        std::vector<int64_t> in;
        std::vector<char> raw;
        char buf[65536];
        ssize_t n;
        while ((n = read(k.report, buf, sizeof buf)) > 0) {
            raw.insert(raw.end(), buf, buf + n);
        }
        close(k.report);
        in.resize(raw.size() / sizeof(int64_t));
        std::memcpy(in.data(), raw.data(), in.size() * sizeof(int64_t));
        // A client that died early leaves a short or empty report; it is left out of the sums and
        // marks the whole result as not ok.
        if (in.size() < 3 || static_cast<int64_t>(in.size()) != 3 + in[2]) {
            m.ok = false;
            continue;
        }
        m.start = std::min(m.start, in[0]);
        m.end = std::max(m.end, in[1]);
        m.events += in[2];
        if (in[1] > in[0]) {
            m.rateSum += in[2] / ((in[1] - in[0]) / 1e9);
        }
        m.lat.insert(m.lat.end(), in.begin() + 3, in.end());
    }
    return m;
}

// True only if every client exited with 0, which includes that each of its calls succeeded;
// Merged::ok tells only that the reports were whole.
inline bool release(Clients &cs)
{
    close(cs.leave);
    bool ok = true;
    for (Kid &k : cs.kids) {
        int st = 0;
        waitpid(k.pid, &st, 0);
        ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    return ok;
}

// The prepare step of a client: it connects and logs one event before the timing, so the daemon
// receives one event per client more than collect() counts. It leaves by _exit() because it runs
// in a forked child, which must not flush or clean up what it copied from its parent.
inline DPDMDE *connectAndLog(const std::string &socket)
{
    DPDMDE *e = QXDMClientConnect(socket.c_str());
    if (e == nullptr || QXIPCLAttach(e) != 1 ||
        QXIPCLSubmitEvent("TST0001", "warm-up", nullptr) != STATUS_OK) {
        _exit(4);
    }
    return e;
}

inline bool logEvent(DPDMDE *, int i)
{
    char text[48];
    snprintf(text, sizeof text, "Benchmark event %d of this client", i);
    return QXIPCLSubmitEvent("TST0001", text, nullptr) == STATUS_OK;
}
// The median of v's values that are not negative (-1 when none).
inline double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    // An even count takes the mean of the middle two: {3, -1, 1} loses the -1 and gives (1 + 3) /
    // 2 = 2.
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
// v with digits after the point, "-" when negative (not measured).
inline std::string cell(double v, int digits = 0)
{
    if (v < 0) {
        return "-";
    }
    char b[32];
    snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

}  // namespace qxbench

#endif  // QXIPCL_BENCHMARKS_DMD_HARNESS_H
