// subscribers_bench.cpp - what pushed subscriptions cost the log: events
// per second of N client processes logging into qxipcl-dmd (with its
// Redfish service) with no subscriber (the floor: the same daemon doing
// only the log's work), with one that is black-holed (it accepts the
// connection and never answers), and with ten: that black hole, one that
// answers slowly, one that answers 500 and seven healthy ones (all on
// 127.0.0.1, in this process).  The cases are interleaved round after
// round, each once per round, medians over the rounds reported; beside the
// logging rate, the rate at which the healthy receivers got the events
// (from the first timed event to each one's last arrival) and how long
// after the logging ended the slowest of them had every event.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>
#include <httplib.h>

#include "dmd_harness.h"
#include "http_client.h"  // tests/redfish

namespace {

using namespace qxbench;

struct Config {
    std::string daemon = QXDMD_PROGRAM;
    std::string dir = "/tmp";
    std::string sync = "full";
    int clients = 4;
    int rounds = 5;
    int events = 20000;
    int slowMs = 1000;
    double drainS = 120;  // how long the healthy receivers are waited for
    std::vector<std::string> cases = {"none", "one", "ten"};
};
Config g;

// A receiver that accepts every connection and never reads or answers.
class BlackHole {
public:
    BlackHole()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            perror("black hole");
            exit(2);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) == 1) {
                    const int c = accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        held_.push_back(c);
                    }
                }
            }
        });
    }
    ~BlackHole()
    {
        stop_ = true;
        thread_.join();
        for (int c : held_) {
            close(c);
        }
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// What a receiver took, in memory shared with the process that reads it.
struct Tally {
    std::atomic<int64_t> got{0}, last{0};
};

// An HTTP receiver: answers status after delayMs; counts what it took and
// when the last one came into its tally.
class Receiver {
public:
    Receiver(int status, int delayMs, Tally &tally)
        : status_(status), delayMs_(delayMs), tally_(tally)
    {
        server_.Post(".*", [this](const httplib::Request &, httplib::Response &r) {
            if (delayMs_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
            }
            r.status = status_;
            tally_.last = nowNs();
            ++tally_.got;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Receiver()
    {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    int status_, delayMs_;
    Tally &tally_;
    int port_ = 0;
    std::thread thread_;
};

// The receivers of a case, in a process of their own at the lowest
// priority, as if on other machines: what they spend is not taken from
// the logging measured.  Their tallies are shared with this process.
class Receivers {
public:
    static constexpr int kHealthy = 7;
    explicit Receivers(bool ten)
    {
        void *m = mmap(nullptr, sizeof(Tally) * kHealthy, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            perror("mmap");
            exit(2);
        }
        tallies_ = new (m) Tally[kHealthy];
        int ports[2], stop[2];
        if (pipe(ports) != 0 || pipe(stop) != 0) {
            perror("pipe");
            exit(2);
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ports[0]);
            close(stop[1]);
            if (nice(19) == -1 && errno != 0) {
                _exit(2);
            }
            Tally spare[2];
            {
                BlackHole hole;
                std::vector<std::unique_ptr<Receiver>> rs;
                std::vector<int> out = {hole.port()};
                if (ten) {
                    rs.push_back(std::make_unique<Receiver>(204, g.slowMs, spare[0]));
                    rs.push_back(std::make_unique<Receiver>(500, 0, spare[1]));
                    for (int i = 0; i < kHealthy; ++i) {
                        rs.push_back(std::make_unique<Receiver>(204, 0, tallies_[i]));
                    }
                }
                for (const auto &r : rs) {
                    out.push_back(r->port());
                }
                const size_t bytes = out.size() * sizeof out[0];
                if (write(ports[1], out.data(), bytes) != static_cast<ssize_t>(bytes)) {
                    _exit(3);
                }
                close(ports[1]);
                char c;
                while (read(stop[0], &c, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(ports[1]);
        close(stop[0]);
        stop_ = stop[1];
        int port;
        while (read(ports[0], &port, sizeof port) == sizeof port) {
            urls_.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
        }
        close(ports[0]);
    }
    ~Receivers()
    {
        close(stop_);
        waitpid(pid_, nullptr, 0);
        munmap(tallies_, sizeof(Tally) * kHealthy);
    }
    // The black hole first, then (for ten) the slow one, the failing one
    // and the healthy ones.
    const std::vector<std::string> &urls() const { return urls_; }
    const Tally &healthy(int i) const { return tallies_[i]; }

private:
    Tally *tallies_ = nullptr;
    pid_t pid_ = -1;
    int stop_ = -1;
    std::vector<std::string> urls_;
};

struct Sample {
    bool ok = false;
    double rate = 0;              // events logged per second
    double p50 = 0, p99 = 0;      // each event's latency in its client, microseconds
    double delivered = -1;        // events per second reaching the slowest healthy receiver
    double drainMs = -1;          // from the end of the logging to the slowest one's last event
    bool complete = true;         // every healthy receiver had every event
    double cpuUs = -1;            // the daemon's processor time per event logged, microseconds
};

// The processor time pid has used (user and system), in microseconds; -1
// when it cannot be read.
double cpuUs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = -1, stime = -1;
    for (int i = 3; fields >> f && i <= 15; ++i) {  // fields 14 and 15: utime, stime
        if (i == 14) {
            utime = std::atof(f.c_str());
        } else if (i == 15) {
            stime = std::atof(f.c_str());
        }
    }
    if (utime < 0 || stime < 0) {
        return -1;
    }
    return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool subscribe(uint16_t port, const std::string &url)
{
    const std::string body = R"({"Destination": ")" + url + R"(", "Protocol": "Redfish"})";
    const auto r = qx::redfish::test::exchangeRaw(
        port, "POST /redfish/v1/EventService/Subscriptions HTTP/1.1\r\nHost: x\r\n"
              "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return r.status == 201;
}

Sample subscribersCase(const std::string &which)
{
    Sample s;
    const std::string dir = freshDir(g.dir, "subs");
    Daemon d(g.daemon, dir, {"--http", "127.0.0.1:0", "--capacity", "0", "--sync", g.sync});
    if (!d.start()) {
        fprintf(stderr, "subscribers_bench: the daemon did not start in %s\n", dir.c_str());
        removeDir(dir);
        return s;
    }
    const uint16_t port = httpPort(d.log());
    std::unique_ptr<Receivers> rs;
    bool subscribed = port != 0;
    if (which != "none") {
        rs = std::make_unique<Receivers>(which == "ten");
        for (const std::string &url : rs->urls()) {
            subscribed = subscribed && subscribe(port, url);
        }
    }
    const int healthy = which == "ten" ? Receivers::kHealthy : 0;
    const int each = std::max(1, g.events / g.clients);
    Clients cs;
    const bool forked = subscribed && forkClients(cs, g.clients, each, 0,
                                                  [&] { return connectAndLog(d.socket()); },
                                                  logEvent);
    Merged m;
    double cpuBefore = -1;
    if (forked) {
        cpuBefore = cpuUs(d.pid());
        startClients(cs);
        m = collect(cs);
    }
    const bool released = release(cs);
    if (forked && m.ok && released && m.events > 0 && m.end > m.start) {
        s.ok = true;
        s.rate = m.events / ((m.end - m.start) / 1e9);
        percentiles(m.lat, s.p50, s.p99);
        // Each healthy receiver gets the warm-up events and the timed ones.
        const int64_t want = m.events + g.clients;
        const int64_t until = nowNs() + static_cast<int64_t>(g.drainS * 1e9);
        for (int i = 0; i < healthy; ++i) {
            while (rs->healthy(i).got < want && nowNs() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            s.complete = s.complete && rs->healthy(i).got == want;
        }
        // Logging and delivering every event: the daemon's whole cost of one.
        const double cpuAfter = cpuUs(d.pid());
        if (cpuBefore >= 0 && cpuAfter >= 0) {
            s.cpuUs = (cpuAfter - cpuBefore) / static_cast<double>(m.events);
        }
        if (healthy > 0) {
            int64_t last = 0;
            for (int i = 0; i < healthy; ++i) {
                last = std::max<int64_t>(last, rs->healthy(i).last);
            }
            s.delivered = m.events / ((last - m.start) / 1e9);
            s.drainMs = std::max<int64_t>(0, last - m.end) / 1e6;
        }
    } else {
        fprintf(stderr, "subscribers_bench: case %s failed (subscribed %d)\n", which.c_str(),
                subscribed);
    }
    d.stop();
    rs.reset();
    removeDir(dir);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"qxipcl-dmd's logging rate with 0, 1 and 10 pushed subscribers, some failing",
                 "qxdmd_subscribers_bench"};
    app.add_option("--daemon", g.daemon, "The qxipcl-dmd to measure")->capture_default_str();
    app.add_option("--dir", g.dir, "Where the databases go")->capture_default_str();
    app.add_option("--sync", g.sync, "The daemon's --sync")
        ->check(CLI::IsMember({"full", "normal"}))
        ->capture_default_str();
    app.add_option("--clients", g.clients, "Client processes logging")->capture_default_str();
    app.add_option("--rounds", g.rounds, "Rounds; medians are reported")->capture_default_str();
    app.add_option("--events", g.events, "Events per case and round")->capture_default_str();
    app.add_option("--slow-ms", g.slowMs, "How long the slow receiver takes to answer")
        ->capture_default_str();
    app.add_option("--cases", g.cases, "none, one, ten")->delimiter(',');
    CLI11_PARSE(app, argc, argv);
    signal(SIGPIPE, SIG_IGN);

    std::map<std::string, std::vector<Sample>> samples;
    for (int r = 0; r < g.rounds; ++r) {
        for (const std::string &c : g.cases) {
            const Sample s = subscribersCase(c);
            samples[c].push_back(s);
            fprintf(stderr, "round %d %-5s %9.0f events/s p50 %7.1f us p99 %8.1f us delivered %s/s "
                            "drain %s ms%s\n",
                    r + 1, c.c_str(), s.ok ? s.rate : 0.0, s.p50, s.p99,
                    cell(s.delivered).c_str(), cell(s.drainMs).c_str(),
                    s.complete ? "" : " (a healthy receiver missed events)");
        }
    }
    const auto med = [&](const std::string &c, double Sample::*f) {
        std::vector<double> v;
        for (const Sample &s : samples[c]) {
            if (s.ok) {
                v.push_back(s.*f);
            }
        }
        return median(v);
    };
    printf("qxipcl-dmd with pushed subscribers: medians of %d round(s), %d clients, %d events per "
           "case, sync %s\n\n",
           g.rounds, g.clients, g.events, g.sync.c_str());
    printf("%-5s %11s %6s %8s %8s %8s | %12s %9s %9s\n", "subs", "events/s", "ratio", "p50_us",
           "p99_us", "cpu_us", "delivered/s", "drain_ms", "complete");
    const double floor = med("none", &Sample::rate);
    for (const std::string &c : g.cases) {
        const double rate = med(c, &Sample::rate);
        bool complete = true;
        for (const Sample &s : samples[c]) {
            complete = complete && s.ok && s.complete;
        }
        printf("%-5s %11s %6s %8s %8s %8s | %12s %9s %9s\n",
               c == "none" ? "0" : c == "one" ? "1" : "10", cell(rate).c_str(),
               floor > 0 && rate > 0 ? cell(rate / floor, 3).c_str() : "-",
               cell(med(c, &Sample::p50), 1).c_str(), cell(med(c, &Sample::p99), 1).c_str(),
               cell(med(c, &Sample::cpuUs), 1).c_str(),
               cell(med(c, &Sample::delivered)).c_str(), cell(med(c, &Sample::drainMs)).c_str(),
               c == "ten" ? (complete ? "yes" : "NO") : "-");
    }
    printf("\n0: no subscriber (the floor: the same daemon and service, the log's work only);\n"
           "1: one black-holed (accepts, never answers); 10: that one, one answering after\n"
           "--slow-ms, one answering 500 and seven healthy.  ratio: events/s over the floor's\n"
           "(the goal: 0.95 or more).  cpu_us: the daemon's processor time per event, its\n"
           "delivery to every receiver included (less sensitive to a busy machine than\n"
           "the rates).  delivered/s: events per second reaching the slowest\n"
           "healthy receiver, from the first timed event to its last; drain_ms: how long\n"
           "after the logging ended it had them all; complete: every healthy receiver got\n"
           "every event in every round.\n");
    return 0;
}
