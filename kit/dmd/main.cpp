// qxipcl-dmd: the development data manager.  Hosts the simulated data
// manager's model for many client processes (libqxdmclient.so.1) over a
// Unix-domain socket, keeps their events in an SQLite database and serves
// the log as Redfish over HTTP.
//
// Threads: the main thread accepts connections and takes the signals
// (SIGTERM and SIGINT stop it, SIGHUP reads the catalogs again); each
// connection has a thread of its own (connections.h), which also commits
// the rounds of events it leads (store.h); the HTTP server has its pool.
//
// The start checks everything before it serves: the command line, the
// catalogs, the socket, the database (its lock and modes), the HTTP
// address; a start that fails leaves no file it made.  Under systemd the
// socket may come from socket activation, and readiness is notified.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "connections.h"
#include "dbfile.h"
#include "failure.h"
#include "frames.h"
#include "daemon_limits.h"
#include "log.h"
#include "program.h"
#include "qxcatalog.h"
#include "session.h"
#include "store.h"
#if defined(QXDMD_HAVE_FORWARD) || defined(QXDMD_HAVE_REDFISH_SERVER)
#include "tls_client.h"
#endif
#ifdef QXDMD_HAVE_FORWARD
#include "forwarder.h"
#include "log_source.h"
#endif
#ifdef QXDMD_HAVE_REDFISH_SERVER
#include "server.h"
#endif

namespace {

namespace dm = qx::kit::dmwire;
namespace dmd = qx::kit::dmd;
using dmd::logLine;
using dmd::safe;
using qx::kit::Failure;

// Turns the command line into a running data manager and takes it down again. run() parses the
// options as text, checks their values, blocks the signals, then fills a Running step by step:
// socket, database and store, forwarder, HTTP server. The store must be open before the last two
// start, since one subscribes to it and the other serves from it, and they stop before it closes.
// A failure on the way is thrown as a Failure: run() abandons what stands so far, and runTold()
// turns the Failure into a message and an exit status.
constexpr const char *kProgram = "qxipcl-dmd";

// Numbers stay text here so that number() can check them with its own range and message.
// addOptions() binds the fields to the options, and the values set here are the defaults the help
// shows for options that capture them.
struct Options {
    std::string socket;
    std::string database;  // empty: the default, under the user's state folder
    std::string http = "127.0.0.1:0";
    bool noHttp = false;
    std::string credentials;
    std::string certificate;
    std::string key;
    std::vector<std::string> catalogs;
    std::string capacity = std::to_string(dmd::kDefaultCapacity);
    std::string allowGroup;
    std::string sync = "full";
    std::string maxClients = std::to_string(dmd::kDefaultMaxClients);
    std::string frameTimeout = std::to_string(dmd::kDefaultFrameTimeout);
    std::string systemId = "system";
    std::vector<std::string> allowDestinations;  // networks pushed events may go to
    std::string destinationCa;                   // CAs https:// destinations are checked with
    std::string syslog;
    std::string syslogCa;
};

// Returned, not thrown, so that the caller's own throw ends its path. The status makes runTold()
// add the hint about --help.
Failure usage(const std::string &what)
{
    return Failure(qx::kit::kExitUsage, what);
}

// A number option's value: decimal digits only, from least to most.
uint64_t number(const std::string &text, const char *option, uint64_t least, uint64_t most)
{
    // Built before the checks because both refusals below end with it.
    const std::string range =
        "a number from " + std::to_string(least) + " to " + std::to_string(most);
    // strtoull would take leading blanks and a sign, and turn "-1" into a huge value, so anything
    // but digits is refused first. Twenty digits are enough for the largest 64-bit value,
    // 18446744073709551615.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw usage(std::string(option) + ": " + safe(text) + " is not " + range);
    }
    // strtoull reports overflow only through errno, which it leaves alone on success, so an old
    // ERANGE has to be cleared first. With 20 digits, 99999999999999999999 passes the length check
    // and is caught here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < least || v > most) {
        throw usage(std::string(option) + ": " + safe(text) + " is not " + range);
    }
    return v;
}

// The group of --allow-group (a name or a number); -1 when none is given.
int groupId(const std::string &name)
{
    if (name.empty()) {
        return -1;
    }
    // A text of digits alone is taken as the id itself and not looked up, so a group whose name is
    // all digits cannot be given by name. The INT32_MAX ceiling keeps the result from becoming
    // negative, which would read as "no group".
    if (name.find_first_not_of("0123456789") == std::string::npos) {
        return static_cast<int>(number(name, "--allow-group", 0, INT32_MAX));
    }
    group gr{}, *res = nullptr;
    char buf[4096];
    // getgrnam_r returns 0 also when the group does not exist; only res tells the two apart, so
    // both are tested.
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) != 0 || res == nullptr) {
        throw usage("--allow-group: no group " + safe(name));
    }
    return static_cast<int>(gr.gr_gid);
}

// $XDG_STATE_HOME/qxipcl-dmd/events.db, or under ~/.local/state; never the
// current folder.
std::string defaultDatabase()
{
    std::string base;
    if (const char *s = std::getenv("XDG_STATE_HOME"); s != nullptr && s[0] == '/') {
        base = s;  // XDG ignores a relative one
    } else {
        const char *home = std::getenv("HOME");
        // A relative HOME counts as none, or the database would land under whatever folder the
        // daemon was started in.
        std::string h = home != nullptr && home[0] == '/' ? home : "";
        if (h.empty()) {
            // With no usable HOME the password database is asked for the effective user's home
            // folder.
            passwd pw{}, *res = nullptr;
            char buf[4096];
            if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr &&
                pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
                h = pw.pw_dir;
            }
        }
        if (h.empty()) {
            throw usage("no --database, and neither XDG_STATE_HOME nor a home folder to keep it in");
        }
        base = h + "/.local/state";
    }
    return base + "/qxipcl-dmd/events.db";
}

// Reads and checks every catalog, as the Redfish service reads them.
bool checkCatalogs(const std::vector<std::string> &paths, std::string &error)
{
    // This set is for checking alone and is freed below whatever the outcome; the server loads the
    // files itself from the paths it is given. An empty list of paths passes.
    qxcat_catalog *set = qxcat_new();
    if (set == nullptr) {
        error = "no memory for the catalogs";
        return false;
    }
    bool ok = true;
    for (const std::string &path : paths) {
        char report[2048];
        // The first file with a fault ends the check, so error names one file even when several
        // are bad.
        if (qxcat_add_file(set, path.c_str(), report, sizeof report) != QXCAT_OK) {
            // The report's faults, one a line, on the log's one line.
            std::string r = report;
            // Trailing newlines go first, or the joining below would leave a "; " at the end:
            // "a\nb\n" becomes "a; b".
            while (!r.empty() && r.back() == '\n') {
                r.pop_back();
            }
            for (size_t at = r.find('\n'); at != std::string::npos; at = r.find('\n', at)) {
                r.replace(at, 1, "; ");
            }
            error = safe(path) + ": " + safe(r);
            ok = false;
            break;
        }
    }
    qxcat_free(set);
    return ok;
}

// Raises the descriptor limit to fit maxClients connections.
void fitDescriptors(unsigned maxClients)
{
    // maxClients is widened before the addition, so the sum is made in rlim_t and not in unsigned.
    const rlim_t need = rlim_t{maxClients} + dmd::kSpareDescriptors;
    rlimit rl{};
    // A soft limit that is already high enough is left as it is, never lowered.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= need) {
        return;
    }
    // A process may raise its soft limit as far as its hard limit without privilege. A need above
    // the hard limit is reported as a usage error here, rather than as failed accepts under load.
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < need) {
        throw usage("--max-clients " + std::to_string(maxClients) + " needs " +
                    std::to_string(need) + " open files; the limit is " +
                    std::to_string(rl.rlim_max));
    }
    rl.rlim_cur = need;
    setrlimit(RLIMIT_NOFILE, &rl);
}

// The listening socket: the one systemd passed (socket activation), else
// one bound at path, owner-only (0600), or 0660 for the allowed group.
struct Listener {
    // Negative means no socket is held; run() and giveUpListener() both go by that.
    int fd = -1;
    std::string path;
    bool activated = false;  // systemd's: neither removed nor given modes here
};

// A result with fd -1 means systemd passed nothing, and run() then binds a socket itself. A wrong
// number or kind of descriptor is an error and not a reason to fall back, since the unit and the
// daemon then disagree.
Listener activatedSocket()
{
    Listener l;
    // The argument 1 also clears the LISTEN_ variables from the environment, so a child process
    // would not take the descriptors for its own. This makes it a call for once per start.
    const int n = sd_listen_fds(1);
    if (n <= 0) {
        return l;
    }
    if (n != 1 || sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        throw Failure(qx::kit::kExitBadInput,
                      "socket activation passed " + std::to_string(n) +
                          " descriptor(s); one listening Unix stream socket is served");
    }
    l.fd = SD_LISTEN_FDS_START;
    l.activated = true;
    sockaddr_un a{};
    socklen_t len = sizeof a;
    // An unnamed socket gives a length of just the family field, and path then stays empty. The
    // kernel need not end sun_path with a zero, so strnlen is bounded by the length it returned.
    if (getsockname(l.fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
        len > offsetof(sockaddr_un, sun_path)) {
        l.path.assign(a.sun_path, strnlen(a.sun_path, len - offsetof(sockaddr_un, sun_path)));
    }
    fcntl(l.fd, F_SETFD, FD_CLOEXEC);
    return l;
}

// Gives back a socket already listening, or throws with nothing left behind. A negative gid keeps
// the socket for its owner alone; otherwise it is handed to that group.
Listener listenOn(const std::string &path, int gid)
{
    Listener l;
    l.path = path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating zero, which the memcpy below copies too: where
    // sun_path has 108 bytes, 107 characters are the most.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        throw Failure(qx::kit::kExitBadInput, "socket path too long or empty: " + safe(path));
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st{};
    // lstat does not follow a symbolic link, so a link at this path is refused as "not a socket"
    // even if it points to one.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw Failure(qx::kit::kExitBadInput, safe(path) + " exists and is not a socket");
        }
        // A socket file outlives the process that bound it, and bind() fails while the file
        // exists. Connecting tells the cases apart: an answer means a live daemon, whose socket
        // must stay.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 &&
                          connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (live) {
            throw Failure(qx::kit::kExitBadInput, "a daemon already listens on " + safe(path));
        }
        // Only a leftover of the daemon's own user is removed; one of another user ends the start
        // even where the folder's permissions would allow the unlink.
        if (st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
            throw Failure(qx::kit::kExitBadInput,
                          safe(path) + ": a stale socket that cannot be removed");
        }
    }
    l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) {
        throw Failure(qx::kit::kExitBadInput, "socket: " + qx::kit::reason());
    }
    // The mask makes bind() create the file as 0600 (0777 without 0177), so there is no moment
    // with wider modes before a chmod. The umask belongs to the whole process, so it is restored
    // at once, and this runs before the forwarder and the HTTP server are started.
    const mode_t old = umask(0177);
    const int rc = bind(l.fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    umask(old);
    std::string error;
    if (rc != 0) {
        // The text is made before close(), which could change errno.
        error = qx::kit::fileFault(path, errno);
        close(l.fd);
        throw Failure(qx::kit::kExitBadInput, error);
    }
    // Group and modes are set before listen(): until then a connect is refused, so nobody gets in
    // under half-set permissions. The uid of -1 leaves the owner as it is.
    if (gid >= 0 && (chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0 ||
                     chmod(path.c_str(), 0660) != 0)) {
        error = safe(path) + ": cannot give it to the group: " + qx::kit::reason();
    } else if (listen(l.fd, dmd::kListenBacklog) != 0) {
        error = qx::kit::fileFault(path, errno);
    }
    // From here on the file is this call's own, so a failure removes it along with the descriptor.
    if (!error.empty()) {
        close(l.fd);
        unlink(path.c_str());
        throw Failure(qx::kit::kExitBadInput, error);
    }
    return l;
}

// What has been set up, taken down again in the reverse order: by the
// stop, or by a start that failed half way (which removes what it made).
struct Running {
    // Members are destroyed in reverse order, so the server and the forwarder go before the store
    // and the source they were given. Keep that order when adding one.
    Listener listener;
    dmd::DatabaseFile database;
    dmd::Store store;
#ifdef QXDMD_HAVE_REDFISH_SERVER
    std::unique_ptr<qx::redfish::Server> http;
#endif
#ifdef QXDMD_HAVE_FORWARD
    std::unique_ptr<qx::kit::forward::DatabaseSource> forwardSource;
    std::unique_ptr<qx::kit::forward::Forwarder> forwarder;
    // Names the subscription made in startForwarder(); it means something only while forwarder is
    // set.
    uint64_t forwardToken = 0;
#endif

    // Can be called more than once, since fd becomes -1 after the first time: the connection loop
    // gets it as a callback, and abandon() calls it too. A socket from systemd is closed here, but
    // its file stays, as systemd made it and may pass it again.
    void giveUpListener()
    {
        if (listener.fd >= 0) {
            close(listener.fd);
            listener.fd = -1;
            if (!listener.activated) {
                unlink(listener.path.c_str());
            }
        }
    }
    void stopHttp()
    {
#ifdef QXDMD_HAVE_REDFISH_SERVER
        // Null with --no-http, or when the start failed before the server was made.
        if (http) {
            http->stop();
        }
#endif
    }
    // What is committed and not yet taken goes at the next start.
    void stopForwarder()
    {
#ifdef QXDMD_HAVE_FORWARD
        if (forwarder) {
            // The subscription's callback holds a bare pointer to the forwarder, so it has to end
            // before the forwarder is destroyed, or a later commit would call into freed memory.
            store.unsubscribe(forwardToken);
            forwarder->stop();
            forwarder.reset();
        }
#endif
    }
    // A start that failed: everything down, the new files removed.
    void abandon()
    {
        // Called from wherever the start stopped, so each step has to accept a part that never
        // came up. The users of the store stop first, then the store closes, and only then are the
        // database's files discarded.
        stopForwarder();
        stopHttp();
        store.close();
        database.discard();
        giveUpListener();
    }
};

// --http's address (without an IPv6 address's brackets) and port.
std::pair<std::string, uint16_t> httpAddress(const std::string &http)
{
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:8080" splits into "[::1]" and 8080, and the address becomes "::1" below. A bare
    // "[::1]" fails in number(), because "1]" is not all digits.
    const size_t colon = http.rfind(':');
    if (colon == std::string::npos) {
        throw usage("--http: no port in " + safe(http) + " (ADDRESS:PORT)");
    }
    std::string address = http.substr(0, colon);
    const auto port = static_cast<uint16_t>(number(http.substr(colon + 1), "--http's port", 0, 65535));
    // The test for empty comes first because front() and back() need at least one character;
    // ":8080" gives an empty address, which is passed on as it is.
    if (!address.empty() && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    return {address, port};
}

#ifdef QXDMD_HAVE_FORWARD
// --syslog's collector (with --syslog-ca); a usage error when malformed.
qx::kit::forward::Collector syslogCollector(const Options &o)
{
    // run() calls this once just to check the text, with the result dropped, and startForwarder()
    // calls it again for the collector it uses.
    qx::kit::forward::Collector c;
    c.caFile = o.syslogCa;
    std::string why;
    if (!qx::kit::forward::parseCollector(o.syslog, c, why)) {
        throw usage("--syslog: " + safe(o.syslog) + ": " + why);
    }
    return c;
}

// The forwarder reads the committed log on a thread of its own; a commit
// only wakes it.
void startForwarder(const Options &o, const std::string &database, Running &r)
{
    std::string error;
    // Opens the same database file by its path, so the store must already have created it.
    r.forwardSource = std::make_unique<qx::kit::forward::DatabaseSource>();
    if (!r.forwardSource->open(database, o.syslog, o.catalogs, error)) {
        throw Failure(qx::kit::kExitBadInput, "--syslog: " + safe(error));
    }
    // One byte less than the array is offered, so the name stays zero-terminated even if
    // gethostname cuts it short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    r.forwarder = std::make_unique<qx::kit::forward::Forwarder>(syslogCollector(o),
                                                                r.forwardSource->source(), host);
    // The event itself is ignored: the callback runs for a commit and must stay short, so it just
    // wakes the forwarder, which reads the event from its source.
    qx::kit::forward::Forwarder *f = r.forwarder.get();
    r.forwardToken = r.store.subscribe([f](const qx::kit::eventlog::StoredEvent &) { f->notify(); });
    r.forwarder->start();
}
#endif

#ifdef QXDMD_HAVE_REDFISH_SERVER
// Needs an open store, as its uuid is read here. Returns a server that is already running, or
// throws; on a throw the unique_ptr destroys the half-started one.
std::unique_ptr<qx::redfish::Server> startHttp(const Options &o, dmd::Store &store)
{
    qx::redfish::ServerOptions ho;
    std::tie(ho.address, ho.port) = httpAddress(o.http);
    ho.credentialsFile = o.credentials;
    ho.tlsCertificate = o.certificate;
    ho.tlsKey = o.key;
    ho.catalogs = o.catalogs;
    ho.systemId = o.systemId;
    ho.allowDestinations = o.allowDestinations;
    ho.destinationCa = o.destinationCa;
    // Lines from the server may quote its clients, so they are made printable before they reach
    // the log.
    ho.log = [](const std::string &line) { logLine(safe(line)); };
    ho.uuid = store.uuid();
    auto http = std::make_unique<qx::redfish::Server>(store, ho, &store);
    std::string error;
    // Gives the port really bound, which matters when --http asked for port 0; a result of 0 is
    // thus free to mean failure.
    const uint16_t port = http->start(error);
    if (port == 0) {
        throw Failure(qx::kit::kExitBadInput, "HTTP: " + safe(error));
    }
    // An IPv6 address gets its brackets back, or its colons would run into the port in the printed
    // URL.
    const std::string host =
        ho.address.find(':') != std::string::npos ? "[" + ho.address + "]" : ho.address;
    printf("%s: Redfish on %s://%s:%u/redfish/v1\n", kProgram,
           ho.tlsCertificate.empty() ? "http" : "https", safe(host).c_str(),
           static_cast<unsigned>(port));
    return http;
}
#endif

// Only binds options to fields and sets the help; values are judged later in run(). The defaults
// must be in o before an option captures them, which is why socket is filled in first.
void addOptions(CLI::App &app, Options &o)
{
    // An option given twice: the last one holds, as in most Unix tools.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    o.socket = dm::defaultSocketPath();
    app.add_option("-s,--socket", o.socket,
                   "Unix-domain socket to listen on (unless systemd passes one)")
        ->capture_default_str();
    app.add_option("-d,--database", o.database,
                   "SQLite database of the event log (default: "
                   "$XDG_STATE_HOME/qxipcl-dmd/events.db, or under ~/.local/state)");
    app.add_option("--http", o.http,
                   "Address and port of the Redfish service (port 0: a free one; an address "
                   "other than loopback needs --http-credentials, --http-certificate and "
                   "--http-key)")
        ->capture_default_str();
    app.add_flag("--no-http", o.noHttp, "Serve no Redfish (the catalogs are still checked)");
    app.add_option("--http-credentials", o.credentials,
                   "Accounts of the Redfish service, user:password[:Role] a line (password in clear or a crypt(3) hash), owner-only");
    app.add_option("--http-certificate", o.certificate,
                   "PEM certificate of the Redfish service: it is then served over TLS");
    app.add_option("--http-key", o.key,
                   "PEM private key (no passphrase, owner-only) of --http-certificate");
    app.add_option("-c,--catalog", o.catalogs,
                   "Message catalog the log is read with (repeatable; SIGHUP reads them again)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--capacity", o.capacity,
                   "Events held at most; past it the oldest are dropped, 1/64 of it at a "
                   "time, and counted (0: no limit)")
        ->capture_default_str();
    app.add_option("--allow-group", o.allowGroup,
                   "Also serve processes of this group (name or number); the socket is then "
                   "0660 and the database 0640, both of the group");
    app.add_option("--sync", o.sync, "SQLite synchronous setting of each commit: full or normal")
        ->capture_default_str();
    app.add_option("--max-clients", o.maxClients,
                   "Connections served at once, 1 to " + std::to_string(dmd::kMaxClientsCeiling))
        ->capture_default_str();
    app.add_option("--frame-timeout", o.frameTimeout,
                   "Seconds within which a frame begun must arrive whole, and a reply be taken, "
                   "or the connection is closed; 1 to " + std::to_string(dmd::kMaxFrameTimeout))
        ->capture_default_str();
    app.add_option("--system-id", o.systemId, "Id of the Redfish ComputerSystem")
        ->capture_default_str();
    app.add_option("--allow-destination", o.allowDestinations,
                   "A network (CIDR) event subscriptions may send to besides loopback; repeatable");
    app.add_option("--destination-ca", o.destinationCa,
                   "PEM CA certificates an https:// subscriber is checked with (default: the "
                   "system's)");
#ifdef QXDMD_HAVE_FORWARD
    app.add_option("--syslog", o.syslog,
                   "Forward every committed event to a collector as RFC 5424: relp://HOST:PORT "
                   "(acknowledged: nothing lost), tcp://HOST:PORT or tls://HOST:PORT");
    app.add_option("--syslog-ca", o.syslogCa,
                   "PEM CA certificates a tls:// collector is checked with (default: the system's)");
#endif
    qx::kit::addVersion(app, kProgram);
    app.footer("Exit status: 0 stopped by SIGTERM or SIGINT, 1 it could not start (a catalog or CA file "
               "with faults, a socket, database or HTTP address it cannot use), 2 a usage "
               "error.  See qxipcl-dmd(1).");
}

// The order here is the contract: everything that can fail without leaving a trace comes before
// the first file or socket is made, and from then on the try block below cleans up.
int run(int argc, char **argv)
{
    CLI::App app{"The development data manager: hosts the simulated data manager's object tree "
                 "and a durable event log for many client processes (libqxdmclient.so.1) and "
                 "serves the log as Redfish.",
                 kProgram};
    Options o;
    addOptions(app, o);
    // A result of 0 or more is an exit status and ends the program here; a negative one means go
    // on.
    if (const int rc = qx::kit::parse(app, argc, argv, kProgram); rc >= 0) {
        return rc;
    }
    if (o.sync != "full" && o.sync != "normal") {
        throw usage("--sync: " + safe(o.sync) + " is neither full nor normal");
    }
    dmd::StoreOptions so;
    so.capacity = number(o.capacity, "--capacity", 0, dmd::kMaxCapacity);
    so.syncFull = o.sync == "full";
    dmd::ConnectionOptions co;
    co.maxClients = static_cast<unsigned>(
        number(o.maxClients, "--max-clients", 1, dmd::kMaxClientsCeiling));
    co.frameTimeout = std::chrono::seconds(
        number(o.frameTimeout, "--frame-timeout", 1, dmd::kMaxFrameTimeout));
    co.allowGid = groupId(o.allowGroup);
    // With --no-http the address is not even looked at, so a malformed one does no harm.
    if (!o.noHttp) {
        httpAddress(o.http);  // checked now: a usage error before anything is made
    }
#ifdef QXDMD_HAVE_FORWARD
    if (!o.syslog.empty()) {
        syslogCollector(o);
    }
#endif
#if defined(QXDMD_HAVE_FORWARD) || defined(QXDMD_HAVE_REDFISH_SERVER)
    // The CA files are read now, before anything is made: one that cannot
    // be read is a faulty input, as a catalog is.
    for (const auto &[option, file] : {std::pair<const char *, const std::string &>{
                                           "--destination-ca", o.destinationCa},
                                       {"--syslog-ca", o.syslogCa}}) {
        std::string why;
        // An empty name stands for the system's CAs, so there is no file to read.
        if (!file.empty() && !qx::kit::tls::readableCaFile(file, why)) {
            throw Failure(qx::kit::kExitBadInput, std::string(option) + ": " + safe(why));
        }
    }
#endif
    const bool defaultDb = o.database.empty();
    so.path = defaultDb ? defaultDatabase() : o.database;
    // Follows from --allow-group alone: the group that may connect may also read the database.
    so.groupReadable = co.allowGid >= 0;
    fitDescriptors(co.maxClients);

    // Signals are taken by the main thread's poll; every thread blocks them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // A new thread inherits the mask of the one that starts it, so this has to come before the
    // forwarder, the server and the connections start theirs. Otherwise a SIGTERM could reach a
    // thread that does not block it and end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    const int sigFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (sigFd < 0) {
        throw Failure(qx::kit::kExitBadInput, "signalfd: " + qx::kit::reason());
    }

    std::string error;
    if (!checkCatalogs(o.catalogs, error)) {
        throw Failure(qx::kit::kExitBadInput, error);
    }
    // Declared outside the try so that the handler can still reach it.
    Running r;
    try {
        // A socket passed by systemd wins over --socket, which is then not used.
        r.listener = activatedSocket();
        if (r.listener.fd < 0) {
            r.listener = listenOn(o.socket, co.allowGid);
        }
        // The order matters and || keeps it: the file is claimed before SQLite opens it, and
        // sealed once the store has it open. The first step that fails leaves its reason in error,
        // and the later ones do not run.
        if (!r.database.claim(so.path, defaultDb, co.allowGid, error) ||
            !r.store.open(so, error) || !r.database.seal(error)) {
            throw Failure(qx::kit::kExitBadInput, safe(error));
        }
#ifdef QXDMD_HAVE_FORWARD
        if (!o.syslog.empty()) {
            startForwarder(o, so.path, r);
        }
#endif
#ifdef QXDMD_HAVE_REDFISH_SERVER
        if (!o.noHttp) {
            r.http = startHttp(o, r.store);
        }
#else
        if (!o.noHttp) {
            logLine("built without the Redfish server: no HTTP");
        }
#endif
    } catch (...) {
        r.abandon();
        throw;
    }
    qx::kit::eventlog::LogStats st;
    r.store.stats(st);
    printf("%s: database %s: %llu event(s) held, %llu dropped, %llu cleared, capacity %llu\n",
           kProgram, safe(so.path).c_str(), static_cast<unsigned long long>(st.count),
           static_cast<unsigned long long>(st.dropped),
           static_cast<unsigned long long>(st.cleared),
           static_cast<unsigned long long>(so.capacity));
    printf("%s: listening on %s%s\n", kProgram, safe(r.listener.path).c_str(),
           r.listener.activated ? " (socket activation)" : "");
    // Standard output to a pipe or file is buffered in full, so without this the start's lines
    // could wait there until the daemon stops.
    fflush(stdout);
    // Sent once the socket listens and the store is open. Clients that connect before the loop
    // below starts wait in the socket's backlog.
    sd_notifyf(0, "READY=1\nSTATUS=Serving %s\nMAINPID=%lu", safe(r.listener.path).c_str(),
               static_cast<unsigned long>(getpid()));

    // Declared after r, so both are destroyed before the store they work on.
    dmd::Host host(r.store);
    dmd::Connections connections(host, co);
    // Called by the connection loop with the signal it read; the result tells the loop to end or
    // go on. SIGHUP has to send READY=1 whether the reload worked or not, because RELOADING=1
    // leaves systemd waiting for it.
    const auto onSignal = [&](int sig) {
        if (sig != SIGHUP) {
            logLine(std::string("stopping on ") + strsignal(sig));
            sd_notify(0, "STOPPING=1");
            return dmd::Connections::OnSignal::Stop;
        }
        sd_notify(0, "RELOADING=1");
        std::string why;
        // The files are first tried in a set of their own, so a faulty one is found before the
        // running server is touched. Without a server this check is all that SIGHUP does.
        if (!checkCatalogs(o.catalogs, why)) {
            logLine("SIGHUP: the catalogs are kept as they were: " + why);
#ifdef QXDMD_HAVE_REDFISH_SERVER
        } else if (r.http && !r.http->reloadCatalogs(why)) {
            // This text comes raw from the server and needs safe(); the one from checkCatalogs()
            // above has been through it already.
            logLine("SIGHUP: the catalogs are kept as they were: " + safe(why));
#endif
        } else {
            logLine("SIGHUP: " + std::to_string(o.catalogs.size()) + " catalog(s) read again");
        }
        sd_notify(0, "READY=1");
        return dmd::Connections::OnSignal::Continue;
    };
    // Returns after onSignal has answered Stop. The last argument lets the loop give up the socket
    // itself, so the listener is not closed again below.
    connections.run(r.listener.fd, sigFd, onSignal, [&] { r.giveUpListener(); });
    // Both use the store, so they stop before it closes.
    r.stopHttp();
    r.stopForwarder();
    // Taken while the store is still open.
    const uint64_t commits = r.store.commits();
    r.store.close();
    // Read again after the close, so the line below tells the final count and not the one from the
    // start.
    r.store.stats(st);
    printf("%s: stopped; %llu event(s) held, %llu commit(s) this run, %zu block(s) live in the "
           "model\n",
           kProgram, static_cast<unsigned long long>(st.count),
           static_cast<unsigned long long>(commits), host.liveBlocks());
    return qx::kit::kExitDone;
}

// Sits inside guardedMain() and handles Failure alone; other exceptions pass through to it. The
// status carried by the Failure becomes the exit status.
int runTold(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure &f) {
        qx::kit::fail(kProgram, f.what(), f.status);
        if (f.status == qx::kit::kExitUsage) {
            fprintf(stderr, "Run '%s --help' for the commands and options.\n", kProgram);
        }
        return f.status;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    return qx::kit::guardedMain(kProgram, runTold, argc, argv);
}
