// qxredfish_resume_check: pushed subscriptions across a SIGKILL of the
// data manager.  It runs qxipcl-dmd (HTTP on 127.0.0.1), three listeners
// on 127.0.0.1 each subscribed, and logger processes that log EVENTS
// events in all (each retrying what was refused while the daemon was
// away); once the first listener has half of them, the daemon is killed
// with SIGKILL and started again on the same database.  When every
// listener holds every entry of the log (or the bound is over) it prints,
// per listener: received, distinct, missing (entries of the log never
// received), doubled (received more than once), out of order (a first
// arrival below one received before), what a receiver keeps that drops an
// Event whose EventId is not above the last it took (the rule the delivery
// states, kit/redfish/delivery.h), and the time from the first event logged
// to the last entry received.  Exit status 0 when none is missing or out of
// order and the receiver's rule keeps each entry once, 1 otherwise, 2 when
// the run could not be made.
//
//   qxredfish_resume_check [EVENTS [LOGGERS [LISTENERS [nokill]]]]
//                                           (default 10000 4 3, killed)
//
// It also prints how long the loggers took to have every event taken
// (the log's rate with that many subscriptions): with nokill and 0
// listeners, the floor the same logging costs with none.
// Not a timed test: a check with its figures, run by hand.  QXDMD_PROGRAM
// in the environment names another qxipcl-dmd to run.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dmd_harness.h"     // benchmarks/dmd
#include "event_receiver.h"  // tests/redfish
#include "qxdmclient.h"
#include "qxipcl.h"

namespace {

using Clock = std::chrono::steady_clock;
using qxbench::Daemon;
using qxbench::httpPort;

// One logger process: count events, each retried (on a new connection)
// until the daemon takes it.
int logger(const std::string &socket, const std::string &tag, int count)
{
    DPDMDE *e = nullptr;
    const auto connect = [&] {
        for (int i = 0; i < 3000; ++i) {  // 60 s
            e = QXDMClientConnect(socket.c_str());
            if (e != nullptr && QXIPCLAttach(e) == 1) {
                return true;
            }
            if (e != nullptr) {
                QXDMClientDisconnect(e);
                e = nullptr;
            }
            usleep(20000);
        }
        return false;
    };
    if (!connect()) {
        return 3;
    }
    for (int k = 0; k < count; ++k) {
        const std::string text = tag + "-" + std::to_string(k);
        while (QXIPCLSubmitEvent("TST0001", text.c_str(), nullptr) != STATUS_OK) {
            QXIPCLDetach(e);
            QXDMClientDisconnect(e);
            if (!connect()) {
                return 3;
            }
        }
    }
    QXIPCLDetach(e);
    QXDMClientDisconnect(e);
    return 0;
}

using Listener = qx::redfish::test::EventReceiver;

// The sequence numbers the log holds.
std::vector<uint64_t> logged(const std::string &db)
{
    std::vector<uint64_t> out;
    sqlite3 *h = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, "SELECT seq FROM events ORDER BY seq", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.push_back(static_cast<uint64_t>(sqlite3_column_int64(s, 0)));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

size_t distinctOf(std::vector<uint64_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

int run(int events, int loggers, int listenerCount, bool kill)
{
    const std::string dir = qxbench::freshDir("/tmp", "resume");  // exits 2 when it cannot
    // QXDMD_PROGRAM in the environment: another build of the daemon.
    const char *program = std::getenv("QXDMD_PROGRAM");
    auto daemon = std::make_unique<Daemon>(program != nullptr ? program : QXDMD_PROGRAM, dir,
                                           std::vector<std::string>{"--http", "127.0.0.1:0"});
    const uint16_t port = daemon->start() ? httpPort(daemon->log()) : 0;
    if (port == 0) {
        fprintf(stderr, "qxredfish_resume_check: the daemon did not start (%s/dmd.log)\n",
                dir.c_str());
        return 2;
    }
    // The loggers, made before any thread of this process, wait for go.
    int go[2];
    if (pipe(go) != 0) {
        return 2;
    }
    std::vector<pid_t> kids;
    for (int i = 0; i < loggers; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char b;
            while (read(go[0], &b, 1) > 0) {
            }
            const int share = events / loggers + (i < events % loggers ? 1 : 0);
            _exit(logger(daemon->socket(), "logger" + std::to_string(i), share));
        }
        kids.push_back(pid);
    }
    close(go[0]);

    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < listenerCount; ++i) {
        listeners.push_back(std::make_unique<Listener>());
        httplib::Client c("127.0.0.1", port);
        const auto r = c.Post("/redfish/v1/EventService/Subscriptions",
                              "{\"Destination\":\"" + listeners.back()->url() + "\"}",
                              "application/json");
        if (!r || r->status != 201) {
            fprintf(stderr, "qxredfish_resume_check: a subscription was refused\n");
            return 2;
        }
    }
    const auto t0 = Clock::now();
    close(go[1]);

    // The kill, once the first listener has half of them.
    while (kill && listeners[0]->ids().size() < static_cast<size_t>(events / 2)) {
        if (Clock::now() - t0 > std::chrono::seconds(300)) {
            fprintf(stderr, "qxredfish_resume_check: half was not delivered within 300 s\n");
            return 2;
        }
        usleep(1000);
    }
    const double killedAt = std::chrono::duration<double>(Clock::now() - t0).count();
    std::string atKill;
    for (auto &l : listeners) {
        atKill += (atKill.empty() ? "" : ", ") + std::to_string(l->ids().size());
    }
    if (kill) {
        daemon->stop(SIGKILL);
        if (!daemon->start() || httpPort(daemon->log()) == 0) {
            fprintf(stderr, "qxredfish_resume_check: the daemon did not start again\n");
            return 2;
        }
    }
    bool loggersOk = true;
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        loggersOk = loggersOk && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    const double loggedIn = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::vector<uint64_t> held = logged(daemon->database());
    const auto bound = Clock::now() + std::chrono::seconds(300);
    for (auto &l : listeners) {
        while (distinctOf(l->ids()) < held.size() && Clock::now() < bound) {
            usleep(10000);
        }
    }
    daemon->stop(SIGTERM);

    printf("qxredfish_resume_check: %d events from %d loggers%s, all taken in %.2f s "
           "(%.0f a second); %zu entries in the log; ",
           events, loggers, loggersOk ? "" : " (a logger failed)", loggedIn, events / loggedIn,
           held.size());
    if (kill) {
        printf("SIGKILL at %.2f s (listeners had %s)\n", killedAt, atKill.c_str());
    } else {
        printf("no kill\n");
    }
    printf("%-9s %9s %9s %8s %8s %13s %15s %8s\n", "listener", "received", "distinct", "missing",
           "doubled", "out of order", "kept by EventId", "time s");
    const std::set<uint64_t> all(held.begin(), held.end());
    bool clean = loggersOk;
    for (size_t i = 0; i < listeners.size(); ++i) {
        Clock::time_point last;
        const std::vector<uint64_t> ids = listeners[i]->ids(&last);
        std::set<uint64_t> seen;
        size_t outOfOrder = 0, kept = 0;
        uint64_t newest = 0, taken = 0;
        for (uint64_t id : ids) {
            if (seen.insert(id).second) {
                outOfOrder += id < newest ? 1 : 0;
                newest = std::max(newest, id);
            }
            if (id > taken) {
                ++kept;
                taken = id;
            }
        }
        size_t missing = 0;
        for (uint64_t s : all) {
            missing += seen.count(s) == 0 ? 1 : 0;
        }
        const size_t doubled = ids.size() - seen.size();
        clean = clean && missing == 0 && outOfOrder == 0 && kept == all.size();
        printf("%-9zu %9zu %9zu %8zu %8zu %13zu %15zu %8.2f\n", i + 1, ids.size(), seen.size(),
               missing, doubled, outOfOrder, kept, std::chrono::duration<double>(last - t0).count());
    }
    daemon.reset();
    qxbench::removeDir(dir);
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int loggers = argc > 2 ? std::atoi(argv[2]) : 4;
    const int listeners = argc > 3 ? std::atoi(argv[3]) : 3;
    const bool kill = argc <= 4 || std::string(argv[4]) != "nokill";
    if (events < 2 || loggers < 1 || loggers > 64 || listeners < 0 || listeners > 16 ||
        (kill && listeners == 0) || (argc > 4 && kill) || argc > 5) {
        fprintf(stderr, "usage: qxredfish_resume_check [EVENTS [LOGGERS [LISTENERS [nokill]]]]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return run(events, loggers, listeners, kill);
}
