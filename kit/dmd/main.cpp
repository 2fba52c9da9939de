// qxipcl-dmd: the development data manager.  Hosts the simulated data
// manager's model for many client processes (libqxdmclient.so.1) over a
// Unix-domain socket, keeps their events in an SQLite database and serves
// the log as Redfish over HTTP.
//
// Threads: the main thread accepts connections and waits for SIGINT or
// SIGTERM; each connection has a thread of its own; the store has its
// writer; the HTTP server its pool.  A connection that sends something
// malformed is closed with a logged reason; nothing else is affected.
#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "frames.h"
#include "program.h"
#include "session.h"
#include "socket_io.h"
#include "store.h"
#ifdef QXDMD_HAVE_REDFISH_SERVER
#include "server.h"
#endif

namespace {

namespace dm = qx::kit::dmwire;

std::mutex g_logMu;

void logLine(const std::string &s)
{
    std::lock_guard<std::mutex> hold(g_logMu);
    fprintf(stderr, "qxipcl-dmd: %s\n", s.c_str());
}

struct Options {
    std::string socket;
    std::string database = "qxipcl-dmd.db";
    std::string http = "127.0.0.1:0";
    bool noHttp = false;
    std::string credentials;
    std::string certificate;
    std::string key;
    std::vector<std::string> catalogs;
    uint64_t capacity = 65536;
    std::string allowGroup;
    std::string sync = "full";
    unsigned maxClients = 64;
    std::string systemId = "system";
};

std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

class Daemon {
public:
    Daemon(const Options &o, qx::kit::dmd::Store &store) : opt_(o), host_(store) {}
    size_t liveBlocks() { return host_.liveBlocks(); }

    // Serves one connection until it ends.
    void serve(Client &c, qx::kit::dmd::Peer peer)
    {
        const std::string who = "connection " + std::to_string(peer.id) + " (pid " +
                                std::to_string(peer.pid) +
                                (peer.process.empty() ? "" : " " + peer.process) + ")";
        uint8_t hello[dm::kHelloSize];
        dm::Order order;
        uint32_t pid = 0, word = 0;
        const char *why = nullptr;
        if (dm::receiveAll(c.fd, hello, sizeof hello) != dm::Received::Enough) {
            why = "no hello";
        } else if ((why = dm::parseHello(hello, &order, &pid, &word)) == nullptr) {
            dm::makeHello(hello, order, static_cast<uint32_t>(getpid()), 0);
            if (!dm::sendAll(c.fd, hello, sizeof hello)) {
                why = "the hello's answer could not be sent";
            }
        }
        if (why != nullptr) {
            logLine(who + ": " + why + "; closed");
            return;
        }
        timeval none{};
        setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        logLine(who + ": connected, " + (order == dm::Order::Big ? "big" : "little") +
                "-endian");
        qx::kit::dmd::Session session(host_, peer, order);
        // Frames are read into in as far as they have arrived: a frame
        // that came whole takes one recv, and bytes of the next stay.
        std::vector<uint8_t> in, out;
        size_t have = 0;
        try {
            in.resize(4096);
        } catch (...) {
            logLine(who + ": no memory for its frames; closed");
            return;
        }
        for (;;) {
            const dm::Received r = dm::receiveAtLeast(c.fd, in.data(), in.size(), have, 4);
            if (r == dm::Received::Closed) {
                break;
            }
            uint32_t n = 0;
            if (r == dm::Received::Failed) {
                why = "cut short inside a frame's length";
            } else if ((why = dm::checkLength(in.data(), order, &n)) == nullptr) {
                try {
                    if (in.size() < n) {
                        in.resize(n);
                    }
                } catch (...) {
                    why = "no memory for the frame";
                }
                if (why == nullptr &&
                    dm::receiveAtLeast(c.fd, in.data(), in.size(), have, n) != dm::Received::Enough) {
                    why = "cut short inside a frame";
                }
            }
            if (why == nullptr) {
                why = session.handle(in.data(), n, out);
                have -= n;
                std::memmove(in.data(), in.data() + n, have);
            }
            if (why != nullptr) {
                logLine(who + ": " + why + "; closed");
                break;
            }
            if (!dm::sendAll(c.fd, out.data(), out.size())) {
                why = "the reply could not be sent";
                logLine(who + ": " + why + "; closed");
                break;
            }
        }
        std::string end = who + ": ended";
        if (session.foreignReleases() != 0) {
            end += ", " + std::to_string(session.foreignReleases()) +
                   " release(s) of pointers that were no data manager block";
        }
        if (why == nullptr) {
            logLine(end);
        }
    }

    // Whether the peer may use this daemon.
    bool allowed(const ucred &cred, std::string &why)
    {
        if (cred.uid == geteuid()) {
            return true;
        }
        if (allowGid_ >= 0) {
            if (cred.gid == static_cast<gid_t>(allowGid_)) {
                return true;
            }
            passwd pw{}, *res = nullptr;
            char buf[4096];
            if (getpwuid_r(cred.uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr) {
                gid_t groups[256];
                int n = 256;
                if (getgrouplist(pw.pw_name, pw.pw_gid, groups, &n) >= 0) {
                    for (int i = 0; i < n; ++i) {
                        if (groups[i] == static_cast<gid_t>(allowGid_)) {
                            return true;
                        }
                    }
                }
            }
            why = "uid " + std::to_string(cred.uid) + " is neither this daemon's user nor in its group";
            return false;
        }
        why = "uid " + std::to_string(cred.uid) + " is not this daemon's user";
        return false;
    }

    int run(int listenFd, int sigFd)
    {
        unsigned next = 0;
        for (;;) {
            reap();
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
            if (poll(fds, 2, 1000) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logLine(std::string("poll: ") + strerror(errno));
                break;
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo si{};
                if (read(sigFd, &si, sizeof si) == sizeof si) {
                    logLine(std::string("stopping on ") + strsignal(static_cast<int>(si.ssi_signo)));
                }
                break;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            std::string why;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                why = "its credentials cannot be read";
            } else if (!allowed(cred, why)) {
            } else if (clients_.size() >= opt_.maxClients) {
                why = "already " + std::to_string(clients_.size()) + " clients";
            }
            if (!why.empty()) {
                logLine("connection refused: " + why);
                close(fd);
                continue;
            }
            timeval tv{};
            tv.tv_sec = 5;  // for the hello
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            qx::kit::dmd::Peer peer;
            peer.id = ++next;
            peer.pid = cred.pid;
            peer.uid = cred.uid;
            peer.process = processName(cred.pid);
            try {
                clients_.emplace_back();
                Client &c = clients_.back();
                c.fd = fd;
                c.thread = std::thread([this, &c, peer] {
                    serve(c, peer);
                    c.done = true;
                });
            } catch (...) {
                logLine("connection refused: no memory for it");
                clients_.pop_back();
                close(fd);
            }
        }
        for (Client &c : clients_) {
            shutdown(c.fd, SHUT_RDWR);
        }
        for (Client &c : clients_) {
            c.thread.join();
            close(c.fd);
        }
        clients_.clear();
        return 0;
    }

    int allowGid_ = -1;

private:
    void reap()
    {
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->done) {
                it->thread.join();
                close(it->fd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const Options &opt_;
    qx::kit::dmd::Host host_;
    std::list<Client> clients_;
};

// Binds the socket, owner-only (0600), or 0660 for the allowed group.
int listenOn(const std::string &path, int gid, std::string &error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "socket path too long or empty: " + path;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return -1;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 &&
                          connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (live) {
            error = "a daemon already listens on " + path;
            return -1;
        }
        if (st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
            error = path + ": a stale socket that cannot be removed";
            return -1;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0) {
        error = path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    if (gid >= 0 && (chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0 ||
                     chmod(path.c_str(), 0660) != 0)) {
        error = path + ": cannot give it to the group: " + strerror(errno);
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    if (listen(fd, 128) != 0) {
        error = path + ": " + strerror(errno);
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

int groupId(const std::string &name)
{
    if (name.empty()) {
        return -1;
    }
    if (name.find_first_not_of("0123456789") == std::string::npos) {
        return std::atoi(name.c_str());
    }
    group gr{}, *res = nullptr;
    char buf[4096];
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) != 0 || res == nullptr) {
        return -2;
    }
    return static_cast<int>(gr.gr_gid);
}

int run(int argc, char **argv)
{
    CLI::App app{"The development data manager: hosts the simulated data manager's object tree "
                 "and a durable event log for many client processes (libqxdmclient.so.1) and "
                 "serves the log as Redfish.",
                 "qxipcl-dmd"};
    Options o;
    o.socket = dm::defaultSocketPath();
    app.add_option("-s,--socket", o.socket, "Unix-domain socket to listen on")
        ->capture_default_str();
    app.add_option("-d,--database", o.database, "SQLite database of the event log")
        ->capture_default_str();
    app.add_option("--http", o.http,
                   "Address and port of the Redfish service (port 0: a free one; an address "
                   "other than loopback needs --http-credentials, --http-certificate and "
                   "--http-key)")
        ->capture_default_str();
    app.add_flag("--no-http", o.noHttp, "Serve no Redfish");
    app.add_option("--http-credentials", o.credentials,
                   "File of one line user:password, owner-only, for HTTP Basic");
    app.add_option("--http-certificate", o.certificate,
                   "PEM certificate of the Redfish service: it is then served over TLS");
    app.add_option("--http-key", o.key,
                   "PEM private key (no passphrase, owner-only) of --http-certificate");
    app.add_option("-c,--catalog", o.catalogs, "Message catalog the log is read with (repeatable)")
        ->check(CLI::ExistingFile);
    app.add_option("--capacity", o.capacity,
                   "Events held at most; past it the oldest are dropped and counted (0: no limit)")
        ->capture_default_str();
    app.add_option("--allow-group", o.allowGroup,
                   "Also serve processes of this group (name or number); the socket is then "
                   "0660 and belongs to it");
    app.add_option("--sync", o.sync, "SQLite synchronous setting of each commit")
        ->check(CLI::IsMember({"full", "normal"}))
        ->capture_default_str();
    app.add_option("--max-clients", o.maxClients, "Connections served at once")
        ->check(CLI::Range(1u, 4096u))
        ->capture_default_str();
    app.add_option("--system-id", o.systemId, "Id of the Redfish ComputerSystem")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    const int gid = groupId(o.allowGroup);
    if (gid == -2) {
        logLine("no group " + o.allowGroup);
        return qx::kit::kExitUsage;
    }

    // Signals are taken by the main thread's poll; every thread blocks them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int sigFd = signalfd(-1, &set, SFD_CLOEXEC);

    qx::kit::dmd::Store store;
    std::string error;
    qx::kit::dmd::StoreOptions so;
    so.path = o.database;
    so.capacity = o.capacity;
    so.syncFull = o.sync == "full";
    if (!store.open(so, error)) {
        logLine(error);
        return qx::kit::kExitBadInput;
    }
    qx::kit::eventlog::LogStats st;
    store.stats(st);

#ifdef QXDMD_HAVE_REDFISH_SERVER
    std::unique_ptr<qx::redfish::Server> http;
    if (!o.noHttp) {
        qx::redfish::ServerOptions ho;
        const size_t colon = o.http.rfind(':');
        ho.address = colon == std::string::npos ? o.http : o.http.substr(0, colon);
        if (colon != std::string::npos) {
            const std::string port = o.http.substr(colon + 1);
            if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(port) > 65535) {
                logLine("--http: no port in " + o.http);
                return qx::kit::kExitUsage;
            }
            ho.port = static_cast<uint16_t>(std::stoul(port));
        }
        if (!ho.address.empty() && ho.address.front() == '[' && ho.address.back() == ']') {
            ho.address = ho.address.substr(1, ho.address.size() - 2);
        }
        ho.credentialsFile = o.credentials;
        ho.tlsCertificate = o.certificate;
        ho.tlsKey = o.key;
        ho.catalogs = o.catalogs;
        ho.systemId = o.systemId;
        ho.uuid = store.uuid();
        http = std::make_unique<qx::redfish::Server>(store, ho);
        const uint16_t port = http->start(error);
        if (port == 0) {
            logLine("HTTP: " + error);
            return qx::kit::kExitBadInput;
        }
        printf("qxipcl-dmd: Redfish on %s://%s:%u/redfish/v1\n",
               ho.tlsCertificate.empty() ? "http" : "https", ho.address.find(':') != std::string::npos ? ("[" + ho.address + "]").c_str()
                                                         : ho.address.c_str(),
               static_cast<unsigned>(port));
    }
#else
    if (!o.noHttp) {
        logLine("built without the Redfish server: no HTTP");
    }
#endif

    const int listenFd = listenOn(o.socket, gid, error);
    if (listenFd < 0) {
        logLine(error);
        return qx::kit::kExitBadInput;
    }
    printf("qxipcl-dmd: database %s: %llu event(s) held, %llu dropped, capacity %llu\n",
           o.database.c_str(), static_cast<unsigned long long>(st.count),
           static_cast<unsigned long long>(st.dropped),
           static_cast<unsigned long long>(o.capacity));
    printf("qxipcl-dmd: listening on %s\n", o.socket.c_str());
    fflush(stdout);

    Daemon d(o, store);
    d.allowGid_ = gid;
    const int rc = d.run(listenFd, sigFd);
    close(listenFd);
    unlink(o.socket.c_str());
#ifdef QXDMD_HAVE_REDFISH_SERVER
    if (http) {
        http->stop();
    }
#endif
    const uint64_t commits = store.commits();
    store.close();
    store.stats(st);
    printf("qxipcl-dmd: stopped; %llu event(s) held, %llu commit(s) this run, %zu block(s) "
           "live in the model\n",
           static_cast<unsigned long long>(st.count), static_cast<unsigned long long>(commits),
           d.liveBlocks());
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    return qx::kit::guardedMain("qxipcl-dmd", run, argc, argv);
}
