// The forwarder against a real collector: Debian's rsyslog with its RELP
// input, started on 127.0.0.1 with a configuration of this test's own (in
// a temporary folder; no system configuration), and restarted while
// entries keep coming.  Every entry arrives exactly once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "forwarder.h"

namespace {

using namespace qx::kit::forward;
using namespace std::chrono_literals;

constexpr const char *kRsyslogd = "/usr/sbin/rsyslogd";

// Waits for cond, checking every 20 ms, for at most limit.
template <typename F>
bool eventually(F cond, std::chrono::seconds limit = 90s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// An rsyslogd of the test's own, writing each message it takes as one
// line "MSGID STRUCTURED-DATA" into out.log.
class Collector {
public:
    // input: "imrelp" or "imtcp"; tlsDir: where ca.pem, server.pem and
    // server.key are, for TLS on the TCP input.
    Collector(std::string dir, const char *input, const std::string &tlsDir = "") : dir_(std::move(dir))
    {
        port_ = freePort();
        std::ofstream conf(dir_ + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << dir_ << "\"";
        if (!tlsDir.empty()) {
            conf << " defaultNetstreamDriver=\"ossl\""
                 << " defaultNetstreamDriverCAFile=\"" << tlsDir << "/ca.pem\""
                 << " defaultNetstreamDriverCertFile=\"" << tlsDir << "/server.pem\""
                 << " defaultNetstreamDriverKeyFile=\"" << tlsDir << "/server.key\"";
        }
        conf << ")\n"
             << "main_queue(queue.type=\"Direct\")\n"
             << "module(load=\"" << input << "\""
             << (tlsDir.empty() ? "" : " streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
                                       " streamDriver.authMode=\"anon\"")
             << ")\n"
             << "input(type=\"" << input << "\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n"
             << "template(name=\"line\" type=\"string\" string=\"%msgid% %structured-data%\\n\")\n"
             << "action(type=\"omfile\" file=\"" << dir_ << "/out.log\" template=\"line\")\n";
    }
    ~Collector() { stop(); }

    bool start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = dir_ + "/rsyslogd.log";
            FILE *f = freopen(log.c_str(), "a", stdout);
            (void)f;
            dup2(STDOUT_FILENO, STDERR_FILENO);
            const std::string conf = dir_ + "/rsyslog.conf", pid = dir_ + "/rsyslogd.pid";
            execl(kRsyslogd, kRsyslogd, "-n", "-f", conf.c_str(), "-i", pid.c_str(), (char *)nullptr);
            _exit(127);
        }
        return pid_ > 0 && eventually([&] { return listening(port_); }, 30s);
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    int port() const { return port_; }

    // How many times each seq arrived.
    std::map<uint64_t, int> received() const
    {
        std::ifstream in(dir_ + "/out.log");
        std::map<uint64_t, int> seen;
        const std::regex seq(R"re(seq="([0-9]+)")re");
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, seq)) {
                ++seen[std::stoull(m[1])];
            }
        }
        return seen;
    }

    std::string firstLine() const
    {
        std::ifstream in(dir_ + "/out.log");
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
};

// The durable log, in memory: entries appended, the cursor kept.
struct Log {
    std::mutex mu;
    std::vector<Entry> entries;
    std::atomic<uint64_t> cursor{0};

    void append(uint64_t upTo)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (uint64_t s = entries.size() + 1; s <= upTo; ++s) {
            Entry e;
            e.seq = s;
            e.created = 1799028917 + static_cast<int64_t>(s);
            e.messageId = "Qx.1.0.Tick";
            e.severity = "OK";
            e.args = {std::to_string(s)};
            e.message = "Tick " + std::to_string(s) + ".";
            e.processName = "ticker";
            e.pid = 77;
            entries.push_back(e);
        }
    }

    Source source()
    {
        return Source{
            [this](uint64_t after, std::size_t max) {
                std::lock_guard<std::mutex> lock(mu);
                std::vector<Entry> out;
                for (uint64_t s = after + 1; s <= entries.size() && out.size() < max; ++s) {
                    out.push_back(entries[s - 1]);
                }
                return out;
            },
            [this] { return cursor.load(); },
            [this](uint64_t c) { cursor = c; },
        };
    }
};

TEST(ForwardToRsyslog, RelpAcrossCollectorAndDaemonRestarts)
{
    if (access(kRsyslogd, X_OK) != 0) {
        GTEST_SKIP() << kRsyslogd << " is not installed (tools/install-deps.sh installs it)";
    }
    char tmpl[] = "/tmp/qx-forward-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    Collector rsyslog(dir, "imrelp");
    ASSERT_GT(rsyslog.port(), 0);

    ::qx::kit::forward::Collector target;
    std::string why;
    ASSERT_TRUE(parseCollector("relp://127.0.0.1:" + std::to_string(rsyslog.port()), target, why)) << why;

    Log log;
    constexpr uint64_t kFirst = 300, kSecond = 600, kThird = 800;
    log.append(100);
    auto fwd = std::make_unique<Forwarder>(target, log.source(), "testhost");
    fwd->start();
    // The collector is not up yet: nothing is taken, the failure is told.
    ASSERT_TRUE(eventually([&] { return !fwd->lastError().empty(); }));
    EXPECT_EQ(fwd->taken(), 0u);

    ASSERT_TRUE(rsyslog.start());
    // Entries keep coming while the collector goes down and comes back.
    std::thread producer([&] {
        for (uint64_t s = 101; s <= kSecond; ++s) {
            log.append(s);
            fwd->notify();
            if (s % 50 == 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
    });
    ASSERT_TRUE(eventually([&] { return fwd->taken() >= kFirst / 2; }));
    rsyslog.stop();
    const uint64_t takenWhenDown = fwd->taken();
    ASSERT_TRUE(eventually([&] { return !fwd->lastError().empty(); })) << "the outage is noticed";
    ASSERT_TRUE(rsyslog.start());
    producer.join();
    ASSERT_TRUE(eventually([&] { return fwd->taken() == kSecond; })) << fwd->taken();
    EXPECT_LT(takenWhenDown, kSecond);

    // The daemon stops and starts again: it resumes after the cursor.
    fwd->stop();
    EXPECT_EQ(log.cursor.load(), kSecond);
    fwd = std::make_unique<Forwarder>(target, log.source(), "testhost");
    log.append(kThird);
    fwd->start();
    ASSERT_TRUE(eventually([&] { return fwd->taken() == kThird; })) << fwd->taken();
    fwd->stop();
    rsyslog.stop();

    const std::map<uint64_t, int> seen = rsyslog.received();
    uint64_t missing = 0, doubled = 0;
    for (uint64_t s = 1; s <= kThird; ++s) {
        const auto it = seen.find(s);
        missing += it == seen.end();
        doubled += it != seen.end() && it->second > 1;
    }
    EXPECT_EQ(seen.size(), kThird);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(doubled, 0u);
    std::printf("rsyslog took %zu distinct entries (%llu missing, %llu doubled); %llu taken when "
                "it went down\n",
                seen.size(), static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(doubled),
                static_cast<unsigned long long>(takenWhenDown));
    // What the collector made of one message.
    EXPECT_EQ(rsyslog.firstLine(),
              "Qx.1.0.Tick [qxipcl@32473 seq=\"1\" messageId=\"Qx.1.0.Tick\" severity=\"OK\" arg1=\"1\"]");
    std::system(("rm -rf " + dir).c_str());
}

TEST(ForwardToRsyslog, TcpOctetCounted)
{
    if (access(kRsyslogd, X_OK) != 0) {
        GTEST_SKIP() << kRsyslogd << " is not installed (tools/install-deps.sh installs it)";
    }
    char tmpl[] = "/tmp/qx-forward-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    Collector rsyslog(dir, "imtcp");
    ASSERT_TRUE(rsyslog.start());
    ::qx::kit::forward::Collector target;
    std::string why;
    ASSERT_TRUE(parseCollector("tcp://127.0.0.1:" + std::to_string(rsyslog.port()), target, why)) << why;
    Log log;
    log.append(300);
    Forwarder fwd(target, log.source(), "testhost");
    fwd.start();
    ASSERT_TRUE(eventually([&] { return fwd.taken() == 300; })) << fwd.taken();
    ASSERT_TRUE(eventually([&] { return rsyslog.received().size() == 300; }));
    fwd.stop();
    rsyslog.stop();
    const std::map<uint64_t, int> seen = rsyslog.received();
    EXPECT_EQ(seen.size(), 300u);
    for (const auto &[seq, n] : seen) {
        EXPECT_EQ(n, 1) << seq;
    }
    EXPECT_EQ(log.cursor.load(), 300u);
    std::system(("rm -rf " + dir).c_str());
}

// A CA, a collector's certificate it signed for 127.0.0.1, and a CA of
// nobody's, made with the openssl tool into dir.
bool makeCertificates(const std::string &dir)
{
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string cmd =
        "cd '" + dir + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext &&"
        " openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=qx-test-ca &&"
        " openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=collector &&"
        " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile san.ext &&"
        " openssl req -x509" + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=qx-other-ca"
        " >/dev/null 2>&1";
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

TEST(ForwardToRsyslog, TlsChecksTheCollector)
{
    if (access(kRsyslogd, X_OK) != 0) {
        GTEST_SKIP() << kRsyslogd << " is not installed (tools/install-deps.sh installs it)";
    }
    signal(SIGPIPE, SIG_IGN);  // as qxipcl-dmd does
    char tmpl[] = "/tmp/qx-forward-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_TRUE(makeCertificates(dir));
    Collector rsyslog(dir, "imtcp", dir);
    ASSERT_TRUE(rsyslog.start());
    const std::string port = std::to_string(rsyslog.port());

    const struct {
        const char *why;
        std::string url, ca;
        const char *refusal;  // a fragment of the failure, or nullptr when taken
    } rows[] = {
        {"a CA that did not sign the collector's certificate", "tls://127.0.0.1:" + port,
         dir + "/other.pem", "certificate"},
        {"a name the certificate does not carry", "tls://localhost:" + port, dir + "/ca.pem",
         "certificate"},
        {"an unreadable CA file", "tls://127.0.0.1:" + port, dir + "/missing.pem", "CA certificates"},
        {"the collector's own CA and address", "tls://127.0.0.1:" + port, dir + "/ca.pem", nullptr},
    };
    Log log;
    log.append(50);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        ::qx::kit::forward::Collector target;
        target.caFile = r.ca;
        std::string why;
        ASSERT_TRUE(parseCollector(r.url, target, why)) << why;
        EXPECT_EQ(target.caFile, r.ca);
        Forwarder fwd(target, log.source(), "testhost");
        fwd.start();
        if (r.refusal != nullptr) {
            ASSERT_TRUE(eventually([&] { return !fwd.lastError().empty(); }));
            EXPECT_NE(fwd.lastError().find(r.refusal), std::string::npos) << fwd.lastError();
            EXPECT_EQ(fwd.sent(), 0u);
        } else {
            ASSERT_TRUE(eventually([&] { return fwd.taken() == 50; })) << fwd.lastError();
            ASSERT_TRUE(eventually([&] { return rsyslog.received().size() == 50; }));
        }
        fwd.stop();
    }
    rsyslog.stop();
    const std::map<uint64_t, int> seen = rsyslog.received();
    EXPECT_EQ(seen.size(), 50u);
    for (const auto &[seq, n] : seen) {
        EXPECT_EQ(n, 1) << seq;
    }
    std::system(("rm -rf " + dir).c_str());
}

TEST(ForwardToRsyslog, CollectorUrls)
{
    const struct {
        const char *url;
        bool ok;
        const char *host, *port;
    } rows[] = {
        {"relp://127.0.0.1:2514", true, "127.0.0.1", "2514"},
        {"tcp://collector.example-1:514", true, "collector.example-1", "514"},
        {"tcp://[::1]:6514", true, "::1", "6514"},
        {"tls://collector:6514", true, "collector", "6514"},
        {"udp://127.0.0.1:514", false, "", ""},
        {"tcp://127.0.0.1", false, "", ""},
        {"tcp://:514", false, "", ""},
        {"tcp://127.0.0.1:0", false, "", ""},
        {"tcp://127.0.0.1:65536", false, "", ""},
        {"tcp://127.0.0.1:5x4", false, "", ""},
        {"tcp://user@127.0.0.1:514", false, "", ""},
        {"tcp://[::1:514", false, "", ""},
        {"tcp://a/b:514", false, "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.url);
        ::qx::kit::forward::Collector c;
        std::string why;
        ASSERT_EQ(parseCollector(r.url, c, why), r.ok) << why;
        if (r.ok) {
            EXPECT_EQ(c.host, r.host);
            EXPECT_EQ(c.port, r.port);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

}  // namespace
