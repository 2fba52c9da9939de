// daemon_fixture.h - what the daemon's tests share: a real qxipcl-dmd
// process per test (its own socket and database in a fresh directory,
// its standard output and error in dmd.log there), client processes
// through libqxdmclient.so.1, raw sockets for the frames no client would
// send, and readers of the database it wrote.
#ifndef QX_TESTS_DMD_DAEMON_FIXTURE_H
#define QX_TESTS_DMD_DAEMON_FIXTURE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "forked_child.h"
#include "frames.h"
#include "qxdmclient.h"
#include "qxipcl.h"
#include "temp_dir.h"

extern char **environ;

namespace qx::dmd::test {

namespace dm = qx::kit::dmwire;

using qxtest::eventually;

class Daemon {
public:
    explicit Daemon(std::string dir) : dir_(std::move(dir)) {}
    ~Daemon() { stop(SIGKILL); }
    std::string socket() const { return dir_ + "/dmd.sock"; }
    std::string database() const { return dir_ + "/events.db"; }
    pid_t pid() const { return pid_; }

    // Starts the daemon on socket() and database(), with --no-http unless
    // http, and waits until it listens: false when it exited instead.
    bool start(const std::vector<std::string> &extra = {}, bool http = false)
    {
        std::vector<std::string> args = {"--socket", socket(), "--database", database()};
        if (!http) {
            args.push_back("--no-http");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Starts it with exactly these arguments (after wrapper, a program the
    // daemon is started through, and with env added to the environment),
    // and waits until its log says ready.
    bool run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
             const std::vector<std::string> &wrapper = {},
             const std::string &ready = "listening on")
    {
        std::vector<std::string> all = wrapper;
        all.push_back(QXDMD_PROGRAM);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envText(env);
        for (char **e = environ; *e != nullptr; ++e) {
            envText.emplace_back(*e);  // the first of a name wins: env's
        }
        std::vector<char *> envp;
        for (auto &e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const size_t logged = log().size();  // a restart appends to the same log
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string out = dir_ + "/dmd.log";
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        bool exited = false;
        eventually([&] {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited = true;
                status_ = st;
                pid_ = -1;
            }
            return exited || log().find(ready, logged) != std::string::npos;
        });
        return !exited && log().find(ready, logged) != std::string::npos;
    }

    // Whether it runs still (an exit is taken, for stop() to give).
    bool running()
    {
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            pid_ = -1;
        }
        return pid_ > 0;
    }

    // Stops it with sig; its wait status (or, when it had exited, that
    // exit's; -1 when it never ran).
    int stop(int sig)
    {
        if (pid_ <= 0) {
            const int st = status_;
            status_ = -1;
            return st;
        }
        kill(pid_, sig);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }

    std::string log() const
    {
        std::ifstream in(dir_ + "/dmd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The request bytes of every event in the database, in order.
inline std::vector<std::string> storedRequests(const std::string &db)
{
    std::vector<std::string> out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return out;
    }
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(h, "SELECT request FROM events ORDER BY seq", -1, &s, nullptr);
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        out.emplace_back(static_cast<const char *>(sqlite3_column_blob(s, 0)),
                         static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

// The "<tag>-<n>" texts found in the stored requests, with their counts.
inline std::map<std::string, int> textsIn(const std::vector<std::string> &reqs,
                                          const std::string &tag)
{
    std::map<std::string, int> seen;
    for (const std::string &r : reqs) {
        const size_t at = r.find(tag + "-");
        if (at == std::string::npos) {
            continue;
        }
        seen[std::string(r.c_str() + at)]++;
    }
    return seen;
}

// A child process logging events "<tag>-<k>" for k from 0; each that
// returns STATUS_OK is written to ackFd as a 4-byte k.  A failure ends it
// when ackFd is given (written there as -(k + 1) when reportFailures), as
// a crashed-upon client would stop.  Exits 0 when all count were
// acknowledged.  Under valgrind the child is judged by what it does
// itself (forked_child.h): it may be forked while the test's threads run.
inline pid_t spawnLogger(const std::string &socket, const std::string &tag, int count, int ackFd,
                         bool reportFailures = false)
{
    const pid_t pid = qxtest::forkChild();
    if (pid != 0) {
        return pid;
    }
    DPDMDE *e = QXDMClientConnect(socket.c_str());
    if (e == nullptr || QXIPCLAttach(e) != 1) {
        qxtest::exitForkedChild(3);
    }
    int failed = 0;
    for (int k = 0; k < count; ++k) {
        const std::string text = tag + "-" + std::to_string(k);
        if (QXIPCLSubmitEvent("TST0001", text.c_str(), nullptr) == STATUS_OK) {
            if (ackFd >= 0 && write(ackFd, &k, sizeof k) != sizeof k) {
                qxtest::exitForkedChild(4);
            }
        } else {
            ++failed;
            if (ackFd >= 0) {
                const int told = -(k + 1);
                if (reportFailures && write(ackFd, &told, sizeof told) != sizeof told) {
                    qxtest::exitForkedChild(4);
                }
                break;
            }
        }
    }
    QXIPCLDetach(e);
    QXDMClientDisconnect(e);
    qxtest::exitForkedChild(failed == 0 ? 0 : 1);
}

// The port of the Redfish service of the daemon's last start, read from
// its log (0: none).
inline uint16_t httpPort(const std::string &log)
{
    const std::string mark = "Redfish on http://127.0.0.1:";
    const size_t at = log.rfind(mark);
    return at == std::string::npos ? 0
                                   : static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
}

inline int exitCode(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A raw connection that has said hello in order o, naming the program
// name when it is not empty (its answer read into answer when given).
inline int rawConnect(const std::string &path, dm::Order o, bool hello = true,
                      uint8_t *answer = nullptr, const std::string &name = {})
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    if (hello) {
        std::vector<uint8_t> said(dm::kHelloSize);
        dm::makeHello(said.data(), o, 1, 0, static_cast<uint8_t>(name.size()));
        said.insert(said.end(), name.begin(), name.end());
        uint8_t h[dm::kHelloSize];
        if (write(fd, said.data(), said.size()) != ssize_t(said.size()) ||
            recv(fd, h, sizeof h, MSG_WAITALL) != sizeof h) {
            close(fd);
            return -1;
        }
        if (answer != nullptr) {
            std::memcpy(answer, h, sizeof h);
        }
    }
    return fd;
}

// Whether the daemon closed fd (read gives end of file within 30 s).
inline bool closedByPeer(int fd)
{
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0) {
    }
    return n == 0;
}

class DmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.empty());
        daemon_ = std::make_unique<Daemon>(dir_);
    }
    void TearDown() override { daemon_.reset(); }
    qxtest::TempDir tmp_{"qxdmd-test"};
    const std::string &dir_ = tmp_.path();
    std::unique_ptr<Daemon> daemon_;
};

}  // namespace qx::dmd::test

#endif  // QX_TESTS_DMD_DAEMON_FIXTURE_H
