// daemon_life_test.cpp - qxipcl-dmd as a Unix daemon: its command line,
// its files (where, whose, whether a failed start leaves any), the
// signals it takes, peers that stall or crowd it, the users it serves,
// a database that fails under it, and systemd's socket activation.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "daemon_fixture.h"
#include "http_client.h"
#include "test_certificates.h"

namespace {

using namespace qx::dmd::test;
namespace fs = std::filesystem;

// Any text already at path is replaced, which lets the SIGHUP test put a second catalog where the
// first one was. The stream is a temporary, closed at the end of the statement, so the bytes are
// in the file before the caller signals or starts a daemon.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Names in dir other than those in keep.
std::set<std::string> leftIn(const std::string &dir, const std::set<std::string> &keep)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (keep.count(n) == 0) {
            names.insert(n);
        }
    }
    return names;
}

// Only the prefix varies, so a test can tell which catalog is being served: "QxOne" with version
// 1.0.0 is looked for as QxOne.1.0. The one message, TST0001, takes a single string.
std::string catalog(const std::string &prefix)
{
    return R"({"RegistryPrefix": ")" + prefix + R"(", "RegistryVersion": "1.0.0",
  "OwningEntity": "qxipcl tests", "Messages": {"TST0001": {
  "Description": "A test event.", "Message": "Test %1.", "Severity": "OK",
  "NumberOfArgs": 1, "ParamTypes": ["string"], "Resolution": "None."}}})";
}

// A request frame of op with the parts fill puts, in order o.
std::vector<uint8_t> frame(dm::Order o, uint16_t op, uint32_t seq,
                           const std::function<void(dm::Writer &)> &fill)
{
    // The 256 bytes are room for the whole frame; finish() gives the length it came to, and the
    // buffer is cut to that so callers can send b.size() bytes.
    std::vector<uint8_t> b(256);
    dm::Writer w(b.data(), b.size(), o);
    w.begin(op, seq);
    fill(w);
    b.resize(w.finish());
    return b;
}

// A call with a single null part. answers() sends it whole and matches the reply on seq,
// deafPeer() sends it in bulk, and the stalled-peer rows send it cut short.
std::vector<uint8_t> releaseNull(uint32_t seq)
{
    return frame(dm::kHostOrder, QXSIMDM_SLOT_FreeGeneric, seq, [](dm::Writer &w) { w.null(); });
}

// Whether a release of NULL on fd is answered.
bool answers(int fd, uint32_t seq)
{
    const std::vector<uint8_t> f = releaseNull(seq);
    if (write(fd, f.data(), f.size()) != ssize_t(f.size())) {
        return false;
    }
    // A daemon that does not reply makes this return false after 30 seconds instead of hanging the
    // whole test run.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t head[4];
    if (recv(fd, head, 4, MSG_WAITALL) != 4) {
        return false;
    }
    // The length word counts its own four bytes, so n - 4 bytes are still to come. The lower bound
    // keeps that unsigned subtraction from wrapping, and the upper one limits what a garbled
    // length can make this read.
    const uint32_t n = dm::loadIn<uint32_t>(head, dm::kHostOrder);
    if (n < 4 || n > 256) {
        return false;
    }
    std::vector<uint8_t> reply(n);
    // parseReply takes the frame from its first byte, so the length already read goes back in
    // front of the rest.
    std::memcpy(reply.data(), head, 4);
    dm::Frame fr;
    return recv(fd, reply.data() + 4, n - 4, MSG_WAITALL) == ssize_t(n - 4) &&
           dm::parseReply(reply.data(), n, dm::kHostOrder, QXSIMDM_SLOT_FreeGeneric, seq, &fr) ==
               nullptr;
}

// A peer that sends calls and never reads their replies, until both
// sides' buffers are full (the daemon then waits to hand it a reply); its
// descriptor, non-blocking, or -1.
int deafPeer(const std::string &socket)
{
    const int fd = rawConnect(socket, dm::kHostOrder);
    if (fd < 0) {
        return -1;
    }
    // Set once the connection is made: from here a full buffer makes write() return -1 at once,
    // where a blocking descriptor would hang the test.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<uint8_t> many;
    // 256 frames go out per write so that the buffers fill in few calls. Each batch repeats
    // sequence numbers 1 to 256, which does no harm because no reply is matched here.
    for (uint32_t seq = 1; seq <= 256; ++seq) {
        const std::vector<uint8_t> f = releaseNull(seq);
        many.insert(many.end(), f.begin(), f.end());
    }
    // The loop ends at the first write that takes nothing. The count is a limit for a peer that
    // would keep on taking bytes.
    for (int i = 0; i < 100000 && write(fd, many.data(), many.size()) > 0; ++i) {
    }
    return fd;
}

// The word of a hello's answer read in order o, or ~0 when there was none.
uint32_t answerWord(const std::string &socket, dm::Order o)
{
    uint8_t answer[dm::kHelloSize];
    const int fd = rawConnect(socket, o, true, answer);
    if (fd < 0) {
        return ~0u;
    }
    // The answer is already in the local buffer, so the connection can go before it is parsed.
    close(fd);
    dm::Order got;
    uint32_t pid = 0, word = 0;
    // An answer in the other byte order counts as none, so a word is returned only when the daemon
    // replied in the order the client spoke.
    if (dm::parseHello(answer, &got, &pid, &word) != nullptr || got != o) {
        return ~0u;
    }
    return word;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The log lines counted here do not overlap themselves.
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A child that logs one event "<text>": 0 when stored, else 1 with the
// client's reason (QXDMClientLastError) written to the pipe's reason.
int logOnce(const std::string &socket, const std::string &text, std::string *reason)
{
    int p[2];
    if (pipe(p) != 0) {
        return -1;
    }
    const pid_t kid = fork();
    // The client runs in the child, so its connection and attachment stay out of the test process.
    // Exit status 3 means it could not connect or attach, which keeps that apart from an event
    // that was refused (1).
    if (kid == 0) {
        close(p[0]);
        DPDMDE *e = QXDMClientConnect(socket.c_str());
        if (e == nullptr || QXIPCLAttach(e) != 1) {
            _exit(3);
        }
        const int32_t rc = QXIPCLSubmitEvent("TST0001", text.c_str(), nullptr);
        // Copied before the detach and the disconnect, since later client calls could replace the
        // text.
        const std::string why = QXDMClientLastError();
        QXIPCLDetach(e);
        QXDMClientDisconnect(e);
        (void)!write(p[1], why.data(), why.size());
        _exit(rc == STATUS_OK ? 0 : 1);
    }
    // While the parent holds a write end, the read loop below would not see the end of the pipe.
    // The loop runs before the child is waited for, so a long reason cannot leave the child stuck
    // on a full pipe.
    close(p[1]);
    std::string got;
    char b[512];
    ssize_t n;
    while ((n = read(p[0], b, sizeof b)) > 0) {
        got.append(b, static_cast<size_t>(n));
    }
    close(p[0]);
    if (reason != nullptr) {
        *reason = got;
    }
    return exitCode(kid);
}

// ---- the command line and a start that fails --------------------------------

TEST_F(DmdTest, CommandLineFailuresAreToldAndLeaveNoFile)
{
    // The inputs of the rows below: a catalog without its RegistryVersion, a regular file that is
    // neither a socket nor a certificate, and a link whose target does not exist. The check at the
    // end of each row leaves these three out, with the log.
    writeFile(dir_ + "/faulty.json", R"({"RegistryPrefix": "QxBad"})");
    writeFile(dir_ + "/plain", "not a socket");
    symlink("/nonexistent-target", (dir_ + "/link.db").c_str());
    const std::string sock = dir_ + "/dmd.sock", db = dir_ + "/events.db";
    // args are added to the common arguments, status is the exit status expected, and says is a
    // piece of text the log must gain during the run.
    struct Row {
        const char *why;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Status 2 goes with a command line that cannot be accepted, 1 with a start that fails on a
    // file or an address, and 0 with the two options that print and end. The last row uses an
    // address from the range reserved for documentation, which a host does not normally have, so
    // serving on it fails.
    const std::vector<Row> rows = {
        {"an unknown option", {"--bogus"}, 2, "qxipcl-dmd: unexpected arguments: --bogus"},
        {"the version", {"--version"}, 0, "(libqxipcl.so.9)"},
        {"the help states the exit statuses", {"--help"}, 0, "Exit status: 0"},
        {"a negative capacity", {"--capacity", "-3"}, 2,
         "--capacity: -3 is not a number from 0 to"},
        {"no clients", {"--max-clients", "0"}, 2, "--max-clients: 0 is not a number from 1 to 4096"},
        {"too many clients", {"--max-clients", "4097"}, 2, "--max-clients: 4097 is not"},
        {"no frame timeout", {"--frame-timeout", "0"}, 2, "--frame-timeout: 0 is not"},
        {"a 25-digit port", {"--http", "127.0.0.1:1234567890123456789012345"}, 2,
         "--http's port: 1234567890123456789012345 is not a number from 0 to 65535"},
        {"no port", {"--http", "127.0.0.1"}, 2, "--http: no port in 127.0.0.1"},
        {"an unknown group", {"--allow-group", "qxdmd-no-such-group"}, 2,
         "--allow-group: no group qxdmd-no-such-group"},
        {"an unknown sync", {"--sync", "sometimes"}, 2, "--sync: sometimes is neither"},
        {"a catalog that is not there", {"-c", dir_ + "/missing.json"}, 1,
         "missing.json: cannot read: No such file or directory"},
        {"a catalog with a fault, even unserved", {"-c", dir_ + "/faulty.json"}, 1,
         "faulty.json: registry: RegistryVersion: missing"},
        {"a socket path that is a file", {"--socket", dir_ + "/plain"}, 1,
         "plain exists and is not a socket"},
        {"a database that is a symbolic link", {"--database", dir_ + "/link.db"}, 1,
         "link.db: a symbolic link, not a database"},
        {"a destination CA file that is not there", {"--destination-ca", dir_ + "/missing.pem"}, 1,
         "--destination-ca: " + dir_ + "/missing.pem: cannot read: No such file or directory"},
#ifdef QXDMD_FORWARDS
        {"a collector CA file with no certificate", {"--syslog-ca", dir_ + "/plain"}, 1,
         "--syslog-ca: cannot read the CA certificates " + dir_ + "/plain"},
#endif
        {"HTTP refused after the database was made",
         {"--http", "192.0.2.1:0"}, 1, "HTTP: serving 192.0.2.1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<std::string> args = {"--socket", sock, "--database", db};
        // Rows that are not about HTTP turn it off, so none of them can fail over a port.
        if (std::find(r.args.begin(), r.args.end(), "--http") == r.args.end()) {
            args.push_back("--no-http");
        }
        // The row's arguments come last. Where a row gives --socket or --database again, the
        // option appears twice, and the text expected shows that the later value is the one used.
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The log grows from row to row, so the text is searched from this point on; an earlier
        // row's message cannot satisfy a later one.
        const size_t before = daemon_->log().size();
        EXPECT_FALSE(daemon_->run(args));
        // A process that has already exited keeps its own status, as a signal no longer changes
        // it. One that is still running is killed, and then the WIFEXITED check fails the row.
        const int st = daemon_->stop(SIGKILL);
        ASSERT_TRUE(WIFEXITED(st)) << daemon_->log();
        EXPECT_EQ(WEXITSTATUS(st), r.status);
        const std::string said = daemon_->log().substr(before);
        EXPECT_NE(said.find(r.says), std::string::npos) << said;
        // The socket, the database and any file beside it must all be gone, including in the last
        // row, where the failure comes after the database was made.
        EXPECT_EQ(leftIn(dir_, {"dmd.log", "faulty.json", "plain", "link.db"}),
                  std::set<std::string>{})
            << "a start that failed left a file";
    }
}

// No --database is given here, so the path comes from the environment alone. Both rows expect a
// full path under dir_, which a file made in the current folder would not match.
TEST_F(DmdTest, TheDefaultDatabaseIsUnderTheStateFolderNeverTheCurrentOne)
{
    struct Row {
        const char *why;
        std::vector<std::string> env;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"XDG_STATE_HOME", {"XDG_STATE_HOME=" + dir_ + "/state", "HOME=" + dir_ + "/home"},
         dir_ + "/state/qxipcl-dmd/events.db"},
        {"a relative XDG_STATE_HOME is ignored",
         {"XDG_STATE_HOME=relative", "HOME=" + dir_ + "/home"},
         dir_ + "/home/.local/state/qxipcl-dmd/events.db"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        ASSERT_TRUE(daemon_->run({"--socket", daemon_->socket(), "--no-http"}, r.env))
            << daemon_->log();
        struct stat st{};
        ASSERT_EQ(stat(r.expected.c_str(), &st), 0) << daemon_->log();
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The database's mode was checked above; this is the folder holding it, which did not
        // exist before the daemon ran.
        ASSERT_EQ(stat(fs::path(r.expected).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder made for it is owner-only";
        const int status = daemon_->stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A start that fails after making the folders takes them away again.
    const std::string fresh = dir_ + "/fresh";
    // The address cannot be served, so the start fails after the default path was prepared. The
    // whole tree must go, from the state folder down, and not just the database.
    EXPECT_FALSE(daemon_->run({"--socket", daemon_->socket(), "--http", "192.0.2.1:0"},
                              {"XDG_STATE_HOME=" + fresh}));
    // A wait status holds the exit code in its second byte: exit 1 is 256, and 256 >> 8 is 1. A
    // daemon killed by SIGKILL would give 9 >> 8, which is 0, and fail here.
    EXPECT_EQ(daemon_->stop(SIGKILL) >> 8, 1);
    EXPECT_FALSE(fs::exists(fresh)) << daemon_->log();
}

TEST_F(DmdTest, OneDaemonPerDatabaseAndItsFilesOwnerOnly)
{
    ASSERT_TRUE(daemon_->start());
    const pid_t p = spawnLogger(daemon_->socket(), "first", 3, -1);
    ASSERT_EQ(exitCode(p), 0);
    // SQLite keeps the -wal and -shm files beside a WAL database while it is in use, so they are
    // looked at after a write and with the daemon still running. They hold the same data as the
    // database and need the same mode.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st{};
        ASSERT_EQ(stat((daemon_->database() + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Made on the same folder, this daemon shares the log of the first one, which is why its
    // refusal is looked for in daemon_->log(). Its socket path differs, so the database is the
    // only thing the two contend for.
    Daemon second(dir_);
    EXPECT_FALSE(second.run({"--socket", dir_ + "/second.sock", "--database",
                             daemon_->database(), "--no-http"}));
    const int st = second.stop(SIGKILL);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_NE(daemon_->log().find("events.db: held by another qxipcl-dmd"), std::string::npos)
        << daemon_->log();
    EXPECT_FALSE(fs::exists(dir_ + "/second.sock"));
    const pid_t again = spawnLogger(daemon_->socket(), "still", 2, -1);
    EXPECT_EQ(exitCode(again), 0);
    // Three events from before the refused start and two from after it: the first daemon kept its
    // database and went on storing.
    EXPECT_EQ(storedRequests(daemon_->database()).size(), 5u);

    // A database left readable by others (as older daemons made them) is
    // owner-only again once served.
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    // Changed while no daemon runs, so the next start is what has to put the mode right.
    chmod(daemon_->database().c_str(), 0644);
    ASSERT_TRUE(daemon_->start());
    struct stat sb{};
    ASSERT_EQ(stat(daemon_->database().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // Another application's SQLite file is refused and left as it was.
    const std::string foreign = dir_ + "/foreign.db";
    // A valid SQLite database with a table of its own, so it is the content and not the format
    // that has to be refused.
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE notes(x);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    // A mode different from the 0600 the daemon gives its own files, so that a change made before
    // the refusal would show.
    chmod(foreign.c_str(), 0644);
    Daemon other(dir_);
    EXPECT_FALSE(other.run({"--socket", dir_ + "/other.sock", "--database", foreign, "--no-http"}));
    EXPECT_EQ(other.stop(SIGKILL), 1 << 8);
    ASSERT_EQ(stat(foreign.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u) << "the foreign file's mode is its own";
    // Opening the file in WAL mode and writing to it would make these two; neither may be left
    // beside a file that was refused.
    EXPECT_FALSE(fs::exists(foreign + "-wal"));
    EXPECT_FALSE(fs::exists(foreign + "-shm"));
}

// ---- signals --------------------------------------------------------------------

TEST_F(DmdTest, SighupReadsTheCatalogsAgainAndKeepsThemWhenOneHasAFault)
{
    const std::string file = dir_ + "/messages.json";
    writeFile(file, catalog("QxOne"));
    ASSERT_TRUE(daemon_->start({"-c", file}, true)) << daemon_->log();
    const uint16_t port = httpPort(daemon_->log());
    // Without a port the test is skipped only if the log says that the service was not built in;
    // any other reason fails at the check that follows.
    if (port == 0 && daemon_->log().find("built without the Redfish server") != std::string::npos) {
        GTEST_SKIP() << "qxipcl-dmd was built without its Redfish service";
    }
    ASSERT_NE(port, 0) << daemon_->log();
    // Fetches the list anew at each call, so eventually() can poll it until a reload shows.
    const auto registries = [&] { return qx::redfish::test::get(port, "/redfish/v1/Registries").body; };
    EXPECT_NE(registries().find("QxOne.1.0"), std::string::npos);

    // The path stays the one given with -c and only its content changes. Nothing tells the daemon
    // about it until the signal.
    writeFile(file, catalog("QxTwo"));
    kill(daemon_->pid(), SIGHUP);
    EXPECT_TRUE(eventually([&] { return registries().find("QxTwo.1.0") != std::string::npos; }));
    // Checked after QxTwo has appeared, because the signal is handled in the daemon's own time and
    // QxOne may rightly be served until then.
    EXPECT_EQ(registries().find("QxOne.1.0"), std::string::npos);

    writeFile(file, R"({"RegistryPrefix": "QxBad"})");
    kill(daemon_->pid(), SIGHUP);
    // The log line is awaited first. Without it the check for QxTwo could pass simply because the
    // signal had not been handled yet.
    EXPECT_TRUE(eventually([&] {
        return daemon_->log().find("SIGHUP: the catalogs are kept as they were: ") !=
               std::string::npos;
    })) << daemon_->log();
    EXPECT_NE(registries().find("QxTwo.1.0"), std::string::npos) << "the catalogs read before stay";
    const int st = daemon_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << daemon_->log();
}

// https:// subscribers checked against --destination-ca: the one it
// vouches for at its address is delivered to; one whose certificate names
// another address is not, and the daemon's log says why.
TEST_F(DmdTest, HttpsSubscribersAreCheckedWithTheDestinationCa)
{
    // Writes into dir_ the files named below: ca.pem for the daemon, and a .pem and .key pair for
    // each of the two receivers.
    ASSERT_TRUE(qxtest::makeCertificates(dir_));
    // An HTTPS server on a free loopback port that counts the posts it gets. The port is bound in
    // the constructor, before the thread starts, so url() can be used at once and early
    // connections wait in the queue.
    struct Receiver {
        explicit Receiver(const std::string &dir, const std::string &name)
            : server((dir + "/" + name + ".pem").c_str(), (dir + "/" + name + ".key").c_str())
        {
            server.Post(".*", [this](const httplib::Request &, httplib::Response &r) {
                ++received;
                r.status = 204;
            });
            port = server.bind_to_any_port("127.0.0.1");
            thread = std::thread([this] { server.listen_after_bind(); });
        }
        ~Receiver()
        {
            // stop() makes the listening call return, so the join can end. A thread still joinable
            // when its object is destroyed would end the whole program.
            server.stop();
            thread.join();
        }
        std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/in"; }
        httplib::SSLServer server;
        // Raised on the server's threads and read on the test's, hence atomic.
        std::atomic<int> received{0};
        int port = 0;
        std::thread thread;
    };
    Receiver vouched(dir_, "server"), stranger(dir_, "stranger");
    ASSERT_TRUE(daemon_->start({"--destination-ca", dir_ + "/ca.pem"}, true)) << daemon_->log();
    const uint16_t port = httpPort(daemon_->log());
    ASSERT_NE(port, 0) << daemon_->log();
    for (const Receiver *r : {&vouched, &stranger}) {
        const std::string body = R"({"Destination": ")" + r->url() + R"("})";
        // The request is written out by hand, so Content-Length has to be the body's exact size.
        // 201 says that the subscription was created; the certificate plays no part until an event
        // is delivered.
        const auto made = qx::redfish::test::exchangeRaw(
            port, "POST /redfish/v1/EventService/Subscriptions HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ASSERT_EQ(made.status, 201) << made.body;
    }
    ASSERT_EQ(exitCode(spawnLogger(daemon_->socket(), "pushed", 3, -1)), 0) << daemon_->log();
    // The logger ends once its events are stored, and delivery follows separately, so the count is
    // polled until all three have arrived.
    EXPECT_TRUE(eventually([&] { return vouched.received == 3; })) << daemon_->log();
    EXPECT_TRUE(eventually([&] {
        // The url holds the receiver's port, which ties the refusal to the stranger and not to the
        // other subscriber.
        return daemon_->log().find(stranger.url() + ": event 1, attempt 1 of 4: the destination's "
                                   "certificate is refused") != std::string::npos;
    })) << daemon_->log();
    // The certificate is refused during the TLS handshake, before a request is sent, so the
    // handler must not have run at all.
    EXPECT_EQ(stranger.received, 0);
    const int st = daemon_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << daemon_->log();
}

// SIGTERM while agents log, again and again: each event an agent was told
// failed is not in the log, and each it was told stored is there once.
TEST_F(DmdTest, SigtermWhileLoggingTellsNoStoredEventAsFailed)
{
    // Six stops with four loggers each. The tags, r0c0 to r5c3, differ in every round, so events
    // of earlier rounds cannot be taken for those of this one.
    constexpr int kRounds = 6, kClients = 4;
    size_t acknowledged = 0, failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(daemon_->start()) << daemon_->log();
        std::vector<pid_t> kids;
        std::vector<int> pipes;
        for (int c = 0; c < kClients; ++c) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            // A million events are far more than a logger gets through before the stop, so the
            // signal falls among calls under way.
            kids.push_back(spawnLogger(daemon_->socket(),
                                       "r" + std::to_string(round) + "c" + std::to_string(c),
                                       1000000, p[1], true));
            // With this end closed, the read loop after the stop ends when the logger does;
            // otherwise it would wait forever.
            close(p[1]);
            pipes.push_back(p[0]);
        }
        // Each has logged its first before the stop comes.
        std::vector<std::vector<int>> told(kClients);
        for (int c = 0; c < kClients; ++c) {
            int k;
            // Blocks until this logger has reported one event. After the loop, all four are known
            // to be connected and logging.
            ASSERT_EQ(read(pipes[c], &k, sizeof k), ssize_t(sizeof k));
            told[c].push_back(k);
        }
        const int st = daemon_->stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << daemon_->log();
        for (int c = 0; c < kClients; ++c) {
            int k;
            // Takes what each logger reported before and during the stop, up to the end of its
            // pipe.
            while (read(pipes[c], &k, sizeof k) == sizeof k) {
                told[c].push_back(k);
            }
            close(pipes[c]);
            exitCode(kids[c]);
        }
        const auto reqs = storedRequests(daemon_->database());
        for (int c = 0; c < kClients; ++c) {
            const std::string tag = "r" + std::to_string(round) + "c" + std::to_string(c);
            const auto seen = textsIn(reqs, tag);
            for (int k : told[c]) {
                // An event k that was stored is reported as k, and one that failed as -k - 1, so
                // that event 0 can fail too. For example, -42 stands for event 41, since 42 - 1 is
                // 41, and -1 for event 0.
                const std::string text = tag + "-" + std::to_string(k < 0 ? -k - 1 : k);
                const auto it = seen.find(text);
                if (k >= 0) {
                    ++acknowledged;
                    // The count is checked along with the presence, so an event stored twice fails
                    // as well.
                    EXPECT_TRUE(it != seen.end() && it->second == 1) << text << " acknowledged";
                } else {
                    ++failed;
                    EXPECT_TRUE(it == seen.end()) << text << " was stored, but its agent was told "
                                                             "it failed";
                }
            }
        }
    }
    // Printed and not checked: the split depends on timing, but it shows how many events the
    // rounds put to the test.
    printf("[ figures ] %d stops while logging: %zu events acknowledged, %zu told failed\n",
           kRounds, acknowledged, failed);
}

// The stop gives up the socket at once, so newcomers are refused while
// the work in flight finishes; here that work is a reply its client does
// not take, which holds the stop until the client goes.
TEST_F(DmdTest, TheStopRefusesNewcomersWhileItFinishesTheWorkInFlight)
{
    // Ten minutes keep the frame timeout from closing the deaf peer first, so what holds the stop
    // open is the reply it does not take.
    ASSERT_TRUE(daemon_->start({"--frame-timeout", "600"}));
    const int deaf = deafPeer(daemon_->socket());
    ASSERT_GE(deaf, 0);
    kill(daemon_->pid(), SIGTERM);
    // The socket file going away is the sign that the stop has begun; a connection tried before
    // that could still be accepted.
    EXPECT_TRUE(eventually([&] { return !fs::exists(daemon_->socket()); })) << daemon_->log();
    EXPECT_LT(rawConnect(daemon_->socket(), dm::kHostOrder), 0) << "a newcomer during the stop";
    EXPECT_TRUE(daemon_->running()) << "still finishing the reply in flight";
    // With its peer gone the reply cannot be delivered any more, which lets the daemon finish.
    close(deaf);
    const int st = daemon_->stop(0);  // signal 0: only wait for it
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << daemon_->log();
    EXPECT_NE(daemon_->log().find("ended by the stop"), std::string::npos) << daemon_->log();
}

// ---- peers -----------------------------------------------------------------------

TEST_F(DmdTest, StalledPeersAreClosedWithinTheFrameTimeoutAndIdleOnesKept)
{
    ASSERT_TRUE(daemon_->start({"--frame-timeout", "1"}));
    // Connected before the stalled peers and silent until the last check, so it sits idle through
    // all of their timeouts.
    const int idle = rawConnect(daemon_->socket(), dm::kHostOrder);
    ASSERT_GE(idle, 0);
    const std::vector<uint8_t> whole = releaseNull(1);
    uint8_t hello[dm::kHelloSize];
    // Built by hand because a row below sends just its first eight bytes.
    dm::makeHello(hello, dm::kHostOrder, 1, 0);
    // hello says whether rawConnect sends a full hello first. The rows without one test the wait
    // for the hello, and the others the wait for a frame.
    struct Row {
        const char *why;
        bool hello;
        std::vector<uint8_t> bytes;  // sent, then nothing more
        const char *logged;
    };
    const std::vector<Row> rows = {
        {"nothing after connecting", false, {}, "no hello within the frame timeout"},
        {"half a hello", false, std::vector<uint8_t>(hello, hello + 8),
         "no hello within the frame timeout"},
        {"two bytes of a frame's length", true, std::vector<uint8_t>(whole.begin(), whole.begin() + 2),
         "a frame's length not whole within the frame timeout"},
        {"a frame's head without its parts", true,
         std::vector<uint8_t>(whole.begin(), whole.end() - 1),
         "a frame not whole within the frame timeout"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const int fd = rawConnect(daemon_->socket(), dm::kHostOrder, r.hello);
        ASSERT_GE(fd, 0);
        if (!r.bytes.empty()) {
            ASSERT_EQ(write(fd, r.bytes.data(), r.bytes.size()), ssize_t(r.bytes.size()));
        }
        // The test sends nothing more, so the connection can end only from the daemon's side; the
        // log is then checked for the reason.
        EXPECT_TRUE(closedByPeer(fd));
        close(fd);
        EXPECT_TRUE(eventually([&] { return daemon_->log().find(r.logged) != std::string::npos; }))
            << daemon_->log();
    }

    // A peer that sends calls but never reads their replies: once the
    // daemon cannot hand it a reply within the timeout, it is closed.
    const int deaf = deafPeer(daemon_->socket());
    ASSERT_GE(deaf, 0);
    EXPECT_TRUE(eventually([&] {
        return daemon_->log().find("its reply not taken within the frame timeout") !=
               std::string::npos;
    })) << daemon_->log();
    // Its replies are still there to read, then the end (or, as the
    // daemon closed with its calls unread, a reset).
    fcntl(deaf, F_SETFL, 0);
    // The descriptor is blocking again, so a limit is needed. If it runs out, read() fails with
    // EAGAIN, which the check after the loop does not accept.
    timeval tv{30, 0};
    setsockopt(deaf, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t sink[4096];
    ssize_t n;
    while ((n = read(deaf, sink, sizeof sink)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << std::strerror(errno);
    close(deaf);

    // Idle between frames for longer than every timeout above: still served.
    EXPECT_TRUE(answers(idle, 7));
    close(idle);
}

TEST_F(DmdTest, ServesAThousandIdleClientsAndTellsTheNextWhyItIsRefused)
{
    // The soft limit is raised as far as the hard one allows, up to 4096. This comes before the
    // daemon starts, as a child process inherits it. The 1100 asked for below leave some room
    // beyond the 1024 connections for the test's own files.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 1100) {
        GTEST_SKIP() << "no room for 1,024 connections in this process (open-file limit "
                     << rl.rlim_cur << ")";
    }
    ASSERT_TRUE(daemon_->start());  // the default --max-clients
    constexpr int kIdle = 1024;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = rawConnect(daemon_->socket(), dm::kHostOrder);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // The first and the last connection are both answered, which shows that the full number is
    // being served and not just waiting in the listen queue.
    EXPECT_TRUE(answers(idle.front(), 1));
    EXPECT_TRUE(answers(idle.back(), 2));
    // The refusal has to be readable in the client's own byte order, so it is asked for in both.
    for (dm::Order o : {dm::Order::Big, dm::Order::Little}) {
        SCOPED_TRACE(static_cast<char>(o));
        EXPECT_EQ(answerWord(daemon_->socket(), o),
                  static_cast<uint32_t>(dm::Refusal::Full));
    }
    EXPECT_EQ(QXDMClientConnect(daemon_->socket().c_str()), nullptr);
    EXPECT_NE(std::string(QXDMClientLastError())
                  .find(dm::refusalText(static_cast<uint32_t>(dm::Refusal::Full))),
              std::string::npos)
        << "the client reports why: " << QXDMClientLastError();
    EXPECT_NE(daemon_->log().find("connection refused: already 1024 clients"), std::string::npos);
    close(idle.back());
    idle.pop_back();
    // The daemon notices the closed connection in its own time, and a logger refused until then
    // exits with a failure, so a new one is tried until it gets in.
    EXPECT_TRUE(eventually([&] { return exitCode(spawnLogger(daemon_->socket(), "in", 1, -1)) == 0; }))
        << "a slot given back is served again";
    for (int fd : idle) {
        close(fd);
    }
}

// Out of descriptors, the daemon stops accepting for a while instead of
// spinning on accept(2), says so once per spell, and serves again once
// descriptors are free.
TEST_F(DmdTest, OutOfDescriptorsItWaitsAndServesAgain)
{
    if (system("command -v prlimit >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    // prlimit sets both the soft and the hard limit to 80, so the daemon cannot simply raise it.
    // The long frame timeout keeps silent connections open while the crowd builds up.
    ASSERT_TRUE(daemon_->run({"--socket", daemon_->socket(), "--database", daemon_->database(),
                              "--no-http", "--max-clients", "16", "--frame-timeout", "60"},
                             {}, {"prlimit", "--nofile=80:80", "--"}))
        << daemon_->log();
    std::vector<int> crowd;
    const std::string line = "accept: Too many open files";
    // These peers send no hello and just hold their connections. Up to 120 are made against a
    // limit of 80 descriptors, and the loop stops as soon as the log shows that accept has failed.
    for (int i = 0; i < 120 && daemon_->log().find(line) == std::string::npos; ++i) {
        const int fd = rawConnect(daemon_->socket(), dm::kHostOrder, false);
        ASSERT_GE(fd, 0);
        crowd.push_back(fd);
    }
    EXPECT_TRUE(eventually([&] { return daemon_->log().find(line) != std::string::npos; }))
        << daemon_->log();
    for (int fd : crowd) {
        close(fd);
    }
    EXPECT_TRUE(eventually([&] { return exitCode(spawnLogger(daemon_->socket(), "free", 1, -1)) == 0; }))
        << daemon_->log();
    // The exact number depends on how many spells the crowd causes, so the check is a loose limit
    // that a line for every failed attempt would soon pass.
    EXPECT_LT(occurrences(daemon_->log(), line), 10u) << "said once per spell, not per attempt";
}

TEST_F(DmdTest, PeerNamesReachTheLogTerminalSafe)
{
    ASSERT_TRUE(daemon_->start());
    const pid_t kid = fork();
    if (kid == 0) {
        // The name is an escape sequence that sets a terminal's title, followed by a byte outside
        // ASCII. Its 9 bytes fit the 15 that Linux keeps, and it is set before the connection is
        // made.
        prctl(PR_SET_NAME, "\x1b]0;own\x07\x9b", 0, 0, 0);
        DPDMDE *e = QXDMClientConnect(daemon_->socket().c_str());
        QXDMClientDisconnect(e);
        _exit(e != nullptr ? 0 : 1);
    }
    ASSERT_EQ(exitCode(kid), 0);
    // Once the log says that the client ended, its lines are written, and the checks for missing
    // bytes below cover them.
    EXPECT_TRUE(eventually([&] { return daemon_->log().find(": ended") != std::string::npos; }));
    const std::string log = daemon_->log();
    EXPECT_NE(log.find("\\x1b]0;own\\x07\\x9b"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw escape reached the log";
    EXPECT_EQ(log.find('\x07'), std::string::npos);
}

// ---- users (needs root: the test makes a user and a group) ------------------------

class DmdUserTest : public DmdTest {
protected:
    // When the skip returns early, TearDown still runs, with made_ false, so no user or group is
    // removed. The names carry the process id, which keeps test runs going on at the same time
    // from clashing.
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "making a user needs root";
        }
        DmdTest::SetUp();
        const std::string id = std::to_string(getpid());
        group_ = "qxdmdg" + id;
        user_ = "qxdmdu" + id;
        ASSERT_EQ(std::system(("groupadd " + group_).c_str()), 0);
        // With -N the user gets no group of its own name, and -G adds the test's group as a
        // supplementary one. The daemon thus has to look beyond the peer's primary group.
        ASSERT_EQ(std::system(("useradd -M -N -s /usr/sbin/nologin -G " + group_ + " " + user_)
                                  .c_str()),
                  0);
        // Set after both commands have succeeded; TearDown removes the user and the group on the
        // strength of it.
        made_ = true;
        chmod(dir_.c_str(), 0755);  // the user reaches the socket
    }
    void TearDown() override
    {
        if (made_) {
            std::system(("userdel " + user_ + " 2>/dev/null").c_str());
            std::system(("groupdel " + group_ + " 2>/dev/null").c_str());
        }
        DmdTest::TearDown();
    }

    // In a child process running as the user: 0 when an event was logged,
    // 10 + the hello's answer word when refused (raw), 2 when it could not
    // become the user.
    int asUser(bool raw)
    {
        // A process that gives up root cannot take it back, so this happens in a child and the
        // test keeps the rights TearDown needs.
        const pid_t kid = fork();
        if (kid == 0) {
            const passwd *pw = getpwnam(user_.c_str());
            // The order matters: loading the supplementary groups and setting the group both need
            // root, so setuid comes last.
            if (pw == nullptr || initgroups(user_.c_str(), pw->pw_gid) != 0 ||
                setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
                _exit(2);
            }
            if (raw) {
                const uint32_t w = answerWord(daemon_->socket(), dm::kHostOrder);
                // 9 means that no usable answer came. Starting at 10 keeps the answer's word apart
                // from the other exit statuses used here.
                _exit(w == ~0u ? 9 : 10 + static_cast<int>(w));
            }
            DPDMDE *e = QXDMClientConnect(daemon_->socket().c_str());
            // 3 stands for a connection or an attachment that failed, and 4, below, for an event
            // that was not stored.
            if (e == nullptr || QXIPCLAttach(e) != 1) {
                _exit(3);
            }
            const int32_t rc = QXIPCLSubmitEvent("TST0001", "user-0", nullptr);
            QXIPCLDetach(e);
            QXDMClientDisconnect(e);
            _exit(rc == STATUS_OK ? 0 : 4);
        }
        return exitCode(kid);
    }

    std::string group_, user_;
    bool made_ = false;
};

TEST_F(DmdUserTest, AnotherUserIsRefusedUnlessOfTheAllowedGroup)
{
    ASSERT_TRUE(daemon_->start());
    chmod(daemon_->socket().c_str(), 0666);  // only the credentials stand in the way
    EXPECT_EQ(asUser(true), 10 + static_cast<int>(dm::Refusal::NotAllowed));
    // The same refusal through the client library: the connection fails, so no event is submitted,
    // as the database check below confirms.
    EXPECT_EQ(asUser(false), 3);
    EXPECT_NE(daemon_->log().find("is not this daemon's user"), std::string::npos);
    EXPECT_TRUE(textsIn(storedRequests(daemon_->database()), "user").empty());
    daemon_->stop(SIGTERM);

    ASSERT_TRUE(daemon_->start({"--allow-group", group_}));
    const group *g = getgrnam(group_.c_str());
    ASSERT_NE(g, nullptr);
    // Both files pass to the group, with different rights: connecting to a Unix socket takes write
    // permission, hence 0660, while members can just read the database, hence 0640.
    for (const std::string &file : {daemon_->socket(), daemon_->database()}) {
        SCOPED_TRACE(file);
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, g->gr_gid);
        EXPECT_EQ(st.st_mode & 0777, file == daemon_->socket() ? 0660u : 0640u);
    }
    EXPECT_EQ(asUser(false), 0) << daemon_->log();
    EXPECT_EQ(textsIn(storedRequests(daemon_->database()), "user").size(), 1u);
}

// ---- a database that fails ------------------------------------------------------

// An event whose insert the database refuses (a trigger raises on a
// marker) fails with every event of its transaction; nothing of that
// transaction is kept, and the next event is stored.
TEST_F(DmdTest, ADatabaseFailureFailsItsRoundAndTheNextEventIsStored)
{
    // The first run makes the events table, which the trigger needs. The trigger is then added
    // with the daemon stopped, and it works on the next run because SQLite keeps triggers in the
    // database file.
    ASSERT_TRUE(daemon_->start());
    ASSERT_EQ(exitCode(spawnLogger(daemon_->socket(), "before", 1, -1)), 0);
    daemon_->stop(SIGTERM);
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(daemon_->database().c_str(), &h), SQLITE_OK);
    // The marker is cast to a BLOB so that instr compares bytes with a request that is stored as
    // one. The text given to RAISE becomes SQLite's error message, which the client's reason and
    // the log are checked for.
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TRIGGER refuse BEFORE INSERT ON events "
                           "WHEN instr(NEW.request, CAST('MARK-' AS BLOB)) > 0 "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    ASSERT_TRUE(daemon_->start());

    constexpr int kClients = 4;
    std::vector<pid_t> kids;
    std::vector<int> pipes;
    for (int c = 0; c < kClients; ++c) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Four loggers with 300 events each run alongside MARK-0, so that some of their events may
        // share its transaction.
        kids.push_back(spawnLogger(daemon_->socket(), "c" + std::to_string(c), 300, p[1], true));
        close(p[1]);
        pipes.push_back(p[0]);
    }
    std::string reason;
    EXPECT_EQ(logOnce(daemon_->socket(), "MARK-0", &reason), 1) << "the refused event is told failed";
    EXPECT_NE(reason.find("could not store the event: refused by the test"), std::string::npos)
        << reason;
    size_t failedAlongside = 0;
    std::vector<std::vector<int>> told(kClients);
    for (int c = 0; c < kClients; ++c) {
        // Here the loggers are waited for before their pipes are read. That works because 300
        // reports of 4 bytes make 1200, which a pipe holds; with far more events a logger would
        // block on a full pipe and this wait would not end.
        exitCode(kids[c]);
        int k;
        while (read(pipes[c], &k, sizeof k) == sizeof k) {
            told[c].push_back(k);
        }
        close(pipes[c]);
    }
    const auto after = storedRequests(daemon_->database());
    for (int c = 0; c < kClients; ++c) {
        const std::string tag = "c" + std::to_string(c);
        const auto seen = textsIn(after, tag);
        for (int k : told[c]) {
            // Failed events are reported as -k - 1, as in the SIGTERM test: -8 stands for event 7.
            const std::string text = tag + "-" + std::to_string(k < 0 ? -k - 1 : k);
            if (k >= 0) {
                EXPECT_EQ(seen.count(text), 1u) << text << " acknowledged but not stored";
            } else {
                ++failedAlongside;
                EXPECT_EQ(seen.count(text), 0u) << text << " told failed but stored";
            }
        }
    }
    EXPECT_TRUE(textsIn(after, "MARK").empty());
    // However the loggers' events fell around MARK-0, a stored event ends
    // its spell of failures before MARK-1 begins another.
    EXPECT_EQ(logOnce(daemon_->socket(), "between", nullptr), 0) << daemon_->log();
    EXPECT_EQ(logOnce(daemon_->socket(), "MARK-1", nullptr), 1);
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "next", 3, -1)), 0) << daemon_->log();
    EXPECT_EQ(textsIn(storedRequests(daemon_->database()), "next").size(), 3u);
    // Each spell of failures is logged once, with SQLite's reason, and its end.
    const std::string log = daemon_->log();
    EXPECT_EQ(occurrences(log, "events.db: refused by the test; the events of each commit that "
                               "fails are refused"),
              2u)
        << log;
    EXPECT_EQ(occurrences(log, "events.db: commits again"), 2u) << log;
    // Printed and not checked, since how many events share the failed transaction depends on
    // timing and may be none.
    printf("[ figures ] events of other clients failed with the refused one's round: %zu\n",
           failedAlongside);
}

// A database on a full file system: the calls fail, nothing half-stored,
// and once there is room again events are stored.
TEST_F(DmdTest, AFullDiskFailsTheCallsUntilThereIsRoomAgain)
{
    const std::string mnt = dir_ + "/small";
    mkdir(mnt.c_str(), 0700);
    // The user is checked first, so without root the mount is not even tried.
    if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    // Unmounts however the test ends, a failed ASSERT included, and before the fixture's TearDown.
    // MNT_DETACH lets it work while the daemon still has the database open there.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string db = mnt + "/events.db";
    ASSERT_TRUE(daemon_->run({"--socket", daemon_->socket(), "--database", db, "--no-http"}))
        << daemon_->log();
    // One event stored while there is room makes sure that what follows is a working database
    // running out of space, and not a start that fails.
    ASSERT_EQ(exitCode(spawnLogger(daemon_->socket(), "room", 1, -1)), 0);
    // Whatever room is left goes to a filler.
    {
        const int f = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(f, 0);
        const std::vector<char> block(4096, 'f');
        // Ends at the first write that stores nothing, when the file system is full.
        while (write(f, block.data(), block.size()) > 0) {
        }
        close(f);
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // How many of these still fit is not known beforehand, as the database's own files may have
    // some room left, so the checks below go by what the logger reports.
    const pid_t full = spawnLogger(daemon_->socket(), "full", 100000, p[1], true);
    close(p[1]);
    EXPECT_EQ(exitCode(full), 1) << "an event failed once the disk was full";
    std::vector<int> told;
    int k;
    while (read(p[0], &k, sizeof k) == sizeof k) {
        told.push_back(k);
    }
    close(p[0]);
    ASSERT_FALSE(told.empty());
    // The last report is the failure. Those before it are events that were stored, which the count
    // below relies on.
    ASSERT_LT(told.back(), 0);
    std::string reason;
    EXPECT_EQ(logOnce(daemon_->socket(), "full-more", &reason), 1) << "still full";
    EXPECT_NE(reason.find("could not store the event: database or disk is full"), std::string::npos)
        << reason;
    // The logger's failure and that of full-more belong to one spell, since nothing was stored
    // between them.
    EXPECT_EQ(occurrences(daemon_->log(), "database or disk is full; the events of each commit"), 1u)
        << "logged once for the two failures: " << daemon_->log();
    // The filler is already closed, so removing its name frees its space at once.
    unlink((mnt + "/filler").c_str());
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "again", 3, -1)), 0) << daemon_->log();
    EXPECT_EQ(occurrences(daemon_->log(), "events.db: commits again"), 1u) << daemon_->log();
    daemon_->stop(SIGTERM);
    const auto reqs = storedRequests(db);
    const auto seen = textsIn(reqs, "full");
    // If event 57 was the one that failed, the reports are 0 to 56 and then -58: 58 reports, 57
    // stored events, and the line below decodes -58 to 57.
    EXPECT_EQ(seen.size(), told.size() - 1) << "every acknowledged event, not the failed one";
    EXPECT_EQ(seen.count("full-" + std::to_string(-told.back() - 1)), 0u);
    EXPECT_EQ(textsIn(reqs, "again").size(), 3u);
}

// ---- systemd ---------------------------------------------------------------------

TEST_F(DmdTest, ServesTheSocketSystemdPassesAndNotifiesReadiness)
{
    if (system("command -v systemd-socket-activate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed";
    }
    const std::string notifyPath = dir_ + "/notify";
    // Stands in for systemd's notification socket. It is bound before the daemon starts, so the
    // message has somewhere to go and waits there until it is read.
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte less than the array, which starts out zeroed, so the path stays terminated.
    std::strncpy(a.sun_path, notifyPath.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    // systemd-socket-activate listens, and starts the daemon with its
    // socket when the first client connects, as a socket unit does.
    ASSERT_TRUE(daemon_->run({"--no-http", "--database", daemon_->database(), "--socket",
                              dir_ + "/unused.sock"},
                             {},
                             {"systemd-socket-activate", "-l", daemon_->socket(), "-E",
                              "NOTIFY_SOCKET=" + notifyPath},
                             "Listening on " + daemon_->socket()))
        << daemon_->log();
    // This connection is what starts the daemon, and the logger's two events must survive the
    // handover.
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "activated", 2, -1)), 0) << daemon_->log();
    EXPECT_NE(daemon_->log().find("listening on " + daemon_->socket() + " (socket activation)"),
              std::string::npos)
        << daemon_->log();
    pollfd pf{notify, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 30000), 1) << "no readiness notified";
    char msg[512] = {};
    // The last byte of the zeroed buffer is left alone, so the message can be read as a string.
    ASSERT_GT(recv(notify, msg, sizeof msg - 1, 0), 0);
    EXPECT_NE(std::string(msg).find("READY=1"), std::string::npos) << msg;
    // The activator turns into the daemon by exec, so the process id known from the start is also
    // the daemon's own.
    EXPECT_NE(std::string(msg).find("MAINPID=" + std::to_string(daemon_->pid())), std::string::npos)
        << msg;
    EXPECT_FALSE(fs::exists(dir_ + "/unused.sock"));

    const int st = daemon_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << daemon_->log();
    // The stop tests expect the daemon to remove a socket it made itself; this one was made by the
    // activator and has to outlive it.
    EXPECT_TRUE(fs::exists(daemon_->socket())) << "systemd's socket stays where systemd made it";
    EXPECT_EQ(textsIn(storedRequests(daemon_->database()), "activated").size(), 2u);
    close(notify);
}

}  // namespace
