// The forwarder against a real collector: Debian's rsyslog with its RELP,
// TCP and TLS inputs, started on 127.0.0.1 with a configuration of this
// test's own (in a temporary folder; no system configuration).  Over RELP
// the collector stops answering and dies while entries are in flight, and
// comes back: every entry arrives exactly once.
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

#include "collector.h"
#include "forwarder.h"
#include "test_certificates.h"

namespace {

using namespace qx::kit::forward;
using namespace std::chrono_literals;
using qxtest::Collector;
using qxtest::eventually;
using qxtest::kRsyslogd;

// A write to a collector that went away raises SIGPIPE (librelp's and
// OpenSSL's writes): the program ignores it, as qxipcl-dmd does.
const bool kPipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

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
        for (uint64_t s = 101; s <= kFirst; ++s) {
            log.append(s);
            fwd->notify();
            if (s % 50 == 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
    });
    const bool half = eventually([&] { return fwd->taken() >= kFirst / 2; });
    // The collector stops answering, then dies with what it had not read:
    // the entries in flight were never acknowledged.
    rsyslog.signal(SIGSTOP);
    producer.join();
    ASSERT_TRUE(half);
    log.append(kSecond);
    fwd->notify();
    ASSERT_TRUE(eventually([&] { return fwd->sent() > fwd->taken(); })) << "entries in flight";
    const uint64_t takenWhenDown = fwd->taken();
    rsyslog.signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return !fwd->lastError().empty(); })) << "the outage is noticed";
    ASSERT_TRUE(rsyslog.start()) << rsyslog.log();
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
              "ticker 77 Qx.1.0.Tick [qxipcl@32473 seq=\"1\" messageId=\"Qx.1.0.Tick\" severity=\"OK\" arg1=\"1\"]");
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

TEST(ForwardToRsyslog, TlsChecksTheCollector)
{
    if (access(kRsyslogd, X_OK) != 0) {
        GTEST_SKIP() << kRsyslogd << " is not installed (tools/install-deps.sh installs it)";
    }
    char tmpl[] = "/tmp/qx-forward-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_TRUE(qxtest::makeCertificates(dir));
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
